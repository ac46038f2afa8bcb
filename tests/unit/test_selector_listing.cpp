// The selector's listing: what is listed, the captions, the order, the
// drive entries, and directories that fight back.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "failure/failure.h"
#include "selector/listing.h"
#include "selector/selector_screen.h"
#include "test_selector_support.h"

namespace {

using ::testing::ElementsAreArray;

// These captions are hard-coded for three drives, so the tests that use them depend on the probe
// finding exactly three. They stand last in a listing, after the song files, although drive
// entries count as directories.
const std::vector<std::string> kDriveCaptions = {"<A:>", "<B:>", "<C:>"};

// Takes its argument by value and extends that copy, so the expected captions in the case tables
// stay free of drive entries.
std::vector<std::string> WithDrives(std::vector<std::string> captions) {
  captions.insert(captions.end(), kDriveCaptions.begin(), kDriveCaptions.end());
  return captions;
}

enum class Kind { File, Dir, Link };
struct Item {
  Kind kind;
  std::string name;
  std::string target = {};  // links only
};

// Item puts a link's name before its target, while MakeLink takes the target first. A link may be
// made before its target exists, or without one, because creating a symbolic link does not look at
// the target.
void MakeItems(const std::vector<Item>& items) {
  for (const Item& item : items) {
    switch (item.kind) {
      case Kind::File: MakeFile(item.name); break;
      case Kind::Dir: MakeDir(item.name); break;
      case Kind::Link: MakeLink(item.target, item.name); break;
    }
  }
}

// Whatever the directory holds, each listed entry names something that is
// there, its flag says whether that is a directory (links followed), and
// the listing ends with exactly the drive entries.
void ExpectEntriesMatchDirectory() {
  // A failed ASSERT in a void helper leaves only this helper; the calling test goes on.
  ASSERT_GE(sel().EntryCount, sel().DriveCount);
  int listed = sel().EntryCount - sel().DriveCount;
  for (int i = 0; i < listed; ++i) {
    const dirrec& entry = sel().Entries[i];
    SCOPED_TRACE("entry " + std::to_string(i) + " caption " + entry.caption);
    struct stat info;
    // lstat looks at the link itself, so a dangling or looping link such as gone.qtn still counts
    // as present. stat in its place would fail on those names.
    EXPECT_EQ(lstat(entry.name.c_str(), &info), 0) << "listed name is not in the directory";
    // stat follows links, so linked.qtn pointing at a directory must be flagged as one. When stat
    // fails, the && stops before st_mode is read; info would then not describe a link target.
    bool isDir = stat(entry.name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    EXPECT_EQ(entry.isDir, isDir ? 1 : 0);
    EXPECT_NE(entry.name, ".");
  }
  for (int d = 0; d < sel().DriveCount; ++d) {
    const dirrec& entry = sel().Entries[listed + d];
    // Drive d gets the letter 'A' + d, so the first entry after the listed ones is "A:". The name
    // has no angle brackets; those belong to the caption.
    char letter = static_cast<char>('A' + d);
    EXPECT_EQ(entry.isDir, 1);
    EXPECT_EQ(entry.name, (std::string{letter, ':'}));
  }
}

struct ListingCase {
  const char* title;
  std::vector<Item> items;
  std::vector<std::string> captions;  // without the drive entries
};

// The extension is part of the length: 96 + 4 = 100 and 251 + 4 = 255 bytes. 255 is the usual
// limit for one name on Linux file systems, so the longer pair tests the largest name a directory
// can deliver.
const std::string kLong100File = std::string(96, 'f') + ".qtn";
const std::string kLong100Dir = std::string(100, 'd');
const std::string kLong255File = std::string(251, 'g') + ".qtn";
const std::string kLong255Dir = std::string(255, 'h');

// This table must stay below the kLong constants, since objects in one source file are initialised
// in order of definition. Order follows from the byte values of the upper-cased captions: "<A-B>"
// precedes "<A>" because '-' (0x2D) is below '>' (0x3E), and "_x.qtn" follows "B.qtn" because '_'
// (0x5F) is above 'B' (0x42). A dangling link counts as a file, so "gone.qtn" is listed for its
// extension while "gone" is dropped.
const std::vector<ListingCase> kListingCases = {
    {"directories first, then files, each by upper-cased caption",
     {{Kind::File, "b.qtn"}, {Kind::File, "A.QTN"}, {Kind::File, "notes.txt"},
      {Kind::Dir, "zeta"}, {Kind::Dir, "Alpha"}},
     {"<..>", "<Alpha>", "<zeta>", "A.QTN", "b.qtn"}},
    {"extension is the last four characters, any case; directories never count as files",
     {{Kind::File, "x.qtn.bak"}, {Kind::File, "Song.QtN"}, {Kind::File, ".qtn"},
      {Kind::File, "qtn"}, {Kind::File, "aqtn"}, {Kind::File, "a.qt"},
      {Kind::File, "x.QTN "}, {Kind::File, "tune.qtn"}, {Kind::Dir, "music.qtn"}},
     {"<..>", "<music.qtn>", ".qtn", "Song.QtN", "tune.qtn"}},
    {"hidden names are listed",
     {{Kind::Dir, ".config"}, {Kind::File, ".hidden.qtn"}, {Kind::Dir, "Zed"}},
     {"<..>", "<.config>", "<Zed>", ".hidden.qtn"}},
    {"the caption with its brackets is the key, upper-cased",
     {{Kind::Dir, "A"}, {Kind::Dir, "A-B"}, {Kind::File, "_x.qtn"},
      {Kind::File, "a.qtn"}, {Kind::File, "B.qtn"}},
     {"<..>", "<A-B>", "<A>", "a.qtn", "B.qtn", "_x.qtn"}},
    {"links are followed; dangling links and loops are no directories",
     {{Kind::Dir, "real"}, {Kind::Link, "linkdir", "real"}, {Kind::Link, "linked.qtn", "real"},
      {Kind::Link, "gone", "missing"}, {Kind::Link, "gone.qtn", "missing.qtn"},
      {Kind::Link, "loop1", "loop2"}, {Kind::Link, "loop2", "loop1"},
      {Kind::Link, "self.qtn", "self.qtn"}, {Kind::Link, "loopdir", "loopdir/x"},
      {Kind::File, "song.qtn"}, {Kind::Link, "alias.qtn", "song.qtn"}},
     {"<..>", "<linkdir>", "<linked.qtn>", "<real>", "alias.qtn", "gone.qtn", "self.qtn", "song.qtn"}},
    {"control bytes and invalid UTF-8 pass through; bytes compare unsigned",
     {{Kind::File, "\x01\x1b[2J.qtn"}, {Kind::File, "\xff\xfe.qtn"}, {Kind::File, "\n.qtn"},
      {Kind::Dir, "\x7f\x80" "bad"}, {Kind::Dir, "tab\there"}},
     {"<..>", "<tab\there>", "<\x7f\x80" "bad>", "\x01\x1b[2J.qtn", "\n.qtn", "\xff\xfe.qtn"}},
    {"a colon or backslash in a name shortens only the caption",
     {{Kind::File, "a:b.qtn"}, {Kind::File, "x\\y\\z.qtn"}, {Kind::Dir, "p:q"}, {Kind::File, "c.qtn"}},
     {"<..>", "<q>", "b.qtn", "c.qtn", "z.qtn"}},
    {"long names are cut to 74 (directories) or 76 (files) characters and two dots",
     {{Kind::File, kLong100File}, {Kind::Dir, kLong100Dir}, {Kind::File, kLong255File},
      {Kind::Dir, kLong255Dir}},
     {"<..>", "<" + std::string(74, 'd') + "..>", "<" + std::string(74, 'h') + "..>",
      std::string(76, 'f') + "..", std::string(76, 'g') + ".."}},
    {"an empty directory lists its parent only", {}, {"<..>"}},
};

class ListingTest : public SelectorTest {};

TEST_F(ListingTest, ListsSortsAndCaptionsDirectoryContents) {
  ASSERT_EQ(sel().DriveCount, 3);
  for (const ListingCase& c : kListingCases) {
    SCOPED_TRACE(c.title);
    // Each case needs its own empty directory. Declared outside the loop, the items of earlier
    // cases would show up in later listings.
    ScratchDir scratch;
    MakeItems(c.items);
    sel().ScanDirectory();
    EXPECT_THAT(ListedCaptions(), ElementsAreArray(WithDrives(c.captions)));
    ExpectEntriesMatchDirectory();
  }
}

// The name is what later reaches the file system, so it must survive whole: "a:b.qtn" is captioned
// "b.qtn" but has to keep its full name, and a 255-byte name must not be cut along with its
// caption.
TEST_F(ListingTest, NamesStayCompleteBehindShortenedCaptions) {
  ScratchDir scratch;
  MakeItems({{Kind::File, kLong255File}, {Kind::Dir, kLong255Dir}, {Kind::File, "a:b.qtn"}});
  sel().ScanDirectory();
  std::set<std::string> names;
  for (int i = 0; i < sel().EntryCount; ++i) names.insert(sel().Entries[i].name);
  EXPECT_EQ(names, (std::set<std::string>{"..", kLong255File, kLong255Dir, "a:b.qtn", "A:", "B:", "C:"}));
  EXPECT_EQ(sel().Entries[0].name, "..");
  EXPECT_EQ(sel().Entries[0].caption, "<..>");
}

struct CaptionCase {
  std::string name;
  std::string dirCaption;
  std::string fileCaption;
};

TEST(SelectorCaptions, CutAtTheLimitAndNotBefore) {
  // The numbers in f76 and f77 count the extension: 72 + 4 = 76 characters just fit a file
  // caption, 73 + 4 = 77 do not. For directories the limit is 74, so d75 is cut as a directory but
  // stays whole as a file.
  const std::string d74(74, 'd'), d75(75, 'd'), f76(72, 'f'), f77(73, 'f');
  const std::vector<CaptionCase> cases = {
      {"..", "<..>", ".."},
      {d74, "<" + d74 + ">", d74},
      {d75, "<" + d74 + "..>", d75},
      {f76 + ".qtn", "<" + (f76 + ".qtn").substr(0, 74) + "..>", f76 + ".qtn"},
      {f77 + ".qtn", "<" + (f77 + ".qtn").substr(0, 74) + "..>", (f77 + ".qtn").substr(0, 76) + ".."},
      {"dir/sub/x.qtn", "<x.qtn>", "x.qtn"},
  };
  for (const CaptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DirectoryCaption(c.name), c.dirCaption);
    EXPECT_EQ(SongFileCaption(c.name), c.fileCaption);
    // 78 is the widest caption: 76 characters and two dots for a file, or 74, two dots and two
    // brackets for a directory.
    EXPECT_LE(SongFileCaption(c.name).size(), 78u);
  }
}

// The total of 1026 is 1023 directory entries plus three drives. Of the 1023, the parent and dir0
// to dir9 take 11, which leaves 1012 places for the 1100 songs. All 11 directories are expected
// wherever readdir delivers them, so it is the songs that give way.
TEST_F(ListingTest, KeepsTheFirstEntriesDeliveredUpToTheLimit) {
  ScratchDir scratch;
  for (int i = 0; i < 10; ++i) MakeDir("dir" + std::to_string(i));
  for (int i = 0; i < 1100; ++i) MakeFile(NumberedSong("song", i));
  sel().ScanDirectory();
  ASSERT_EQ(sel().EntryCount, 1026);

  // The song files kept are the first 1012 in the platform's own order.
  std::vector<std::string> delivered;
  // The order of readdir is unspecified and need not follow the names, so the test reads the
  // directory itself to learn which songs come first. Nothing may be created or removed between
  // the scan and this pass, or the two orders could differ.
  DIR* dir = opendir(".");
  ASSERT_NE(dir, nullptr);
  while (const dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    // rfind with position 0 tests for a prefix; it leaves out ".", ".." and the dir entries.
    if (name.rfind("song", 0) == 0) delivered.push_back(name);
  }
  closedir(dir);
  // This has to be an ASSERT: with fewer than 1012 names, begin() + 1012 below would run past the
  // end of the vector.
  ASSERT_EQ(delivered.size(), 1100u);
  // A set, because the listing is sorted and only membership can be compared with the delivery
  // order.
  std::set<std::string> expectedFiles(delivered.begin(), delivered.begin() + 1012);

  std::set<std::string> listedFiles;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(sel().Entries[i].isDir, 1) << i;
  for (int i = 11; i < 1023; ++i) {
    EXPECT_EQ(sel().Entries[i].isDir, 0) << i;
    listedFiles.insert(sel().Entries[i].name);
  }
  EXPECT_EQ(listedFiles, expectedFiles);
  // Asking that no entry is less than the one before it lets equal keys stand side by side. The
  // loop ends before the drives, which are directories placed after files and would break the
  // order.
  for (int i = 0; i + 1 < 1023; ++i)
    EXPECT_FALSE(EntryLess(sel().Entries[i + 1], sel().Entries[i])) << "out of order at " << i;
  EXPECT_EQ(sel().Entries[0].caption, "<..>");
  EXPECT_THAT(std::vector<std::string>({sel().Entries[1023].caption, sel().Entries[1024].caption,
                                        sel().Entries[1025].caption}),
              ElementsAreArray(kDriveCaptions));
}

TEST_F(ListingTest, RescanReusesTheArrayAndDropsOldEntries) {
  ScratchDir scratch;
  for (int i = 0; i < 30; ++i) MakeFile(NumberedSong("t", i));
  sel().ScanDirectory();
  // Kept as a raw pointer only to compare addresses: a rescan has to fill the same array, not
  // allocate another.
  const dirrec* array = sel().Entries.get();
  // 34 is the parent, 30 songs and three drives. After the rescan in the empty "sub" just four may
  // remain, although the larger listing occupied the same array.
  EXPECT_EQ(sel().EntryCount, 34);
  MakeDir("sub");
  ASSERT_EQ(chdir("sub"), 0);
  sel().ScanDirectory();
  EXPECT_EQ(sel().Entries.get(), array);
  EXPECT_THAT(ListedCaptions(), ElementsAreArray(WithDrives({"<..>"})));
}

TEST_F(ListingTest, RemovedCurrentDirectoryListsOnlyTheDrives) {
  ScratchDir scratch;
  MakeDir("doomed");
  ASSERT_EQ(chdir("doomed"), 0);
  // The absolute path is needed because the process now stands inside "doomed", where the relative
  // name no longer leads to it, and rmdir refuses ".".
  ASSERT_EQ(rmdir((scratch.path() + "/doomed").c_str()), 0);
  sel().ScanDirectory();
  // Not even "<..>" appears: the parent is listed only if the directory delivers it, and a removed
  // directory delivers nothing.
  EXPECT_THAT(ListedCaptions(), ElementsAreArray(kDriveCaptions));
  // A removed directory has no path any more; the answer is an empty string, not a failure.
  EXPECT_EQ(CurrentDirectory(), "");
}

TEST_F(ListingTest, DirectoryThatCannotBeReadListsOnlyTheDrives) {
  ScratchDir scratch;
  MakeDir("locked");
  MakeFile("locked/inside.qtn");
  // The file inside must be made before this call, since mode 0111 takes away write permission.
  // Execute permission alone still lets chdir in while opendir fails.
  ASSERT_EQ(chmod("locked", 0111), 0);  // may be entered, not read
  ASSERT_EQ(chdir("locked"), 0);
  // Root may read a directory whatever its mode, and then the case cannot be set up. Before
  // skipping, the test steps out and restores the mode, in that order, because "locked" is
  // relative to the scratch directory.
  DIR* probe = opendir(".");
  if (probe != nullptr) {
    closedir(probe);
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    ASSERT_EQ(chmod("locked", 0755), 0);
    GTEST_SKIP() << "this user reads directories regardless of their mode (root)";
  }
  sel().ScanDirectory();
  EXPECT_THAT(ListedCaptions(), ElementsAreArray(kDriveCaptions));
  // Leave first, then restore the mode, so that the relative name resolves and the directory can
  // be read again when it is cleaned up.
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  ASSERT_EQ(chmod("locked", 0755), 0);
}

struct SplitCase {
  std::string path, dir, name, ext;
};

// Of what precedes the first colon, only the first character is kept: "ab:cd:e.f" gives "a:", and
// the second colon stays in the name "cd:e". Slashes come back as backslashes. A dot counts as the
// start of an extension only after the last separator, so "d.ir/file" has none, while ".." splits
// into "." and ".".
TEST(SelectorSplitPath, SplitsAtFirstColonLastSeparatorAndLastDot) {
  const std::vector<SplitCase> cases = {
      {"a/b.x", "a\\", "b", ".x"},
      {"abc", "", "abc", ""},
      {"x:y.tar.gz", "x:", "y.tar", ".gz"},
      {"..", "", ".", "."},
      {".", "", "", "."},
      {"", "", "", ""},
      {".qtn", "", "", ".qtn"},
      {"a\\b/c.d", "a\\b\\", "c", ".d"},
      {"dir/", "dir\\", "", ""},
      {"c:\\x", "c:\\", "x", ""},
      {"ab:cd:e.f", "a:", "cd:e", ".f"},
      {"d.ir/file", "d.ir\\", "file", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE("path " + c.path);
    SplitPathResult r = SplitPath(c.path);
    EXPECT_EQ(r.dir, c.dir);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.ext, c.ext);
  }
}

struct LessCase {
  dirrec a, b;
  bool less;
};

// Most pairs appear in both directions, since a comparison that held both ways would mislead the
// sort; equal keys must give false twice. The byte 0xE4 has to come after 'Z': read as a signed
// char it would be negative and come first.
TEST(SelectorEntryLess, DirectoriesFirstThenUpperCasedCaptionBytes) {
  const std::vector<LessCase> cases = {
      {{1, "A-B", "<A-B>"}, {1, "A", "<A>"}, true},
      {{1, "A", "<A>"}, {1, "A-B", "<A-B>"}, false},
      {{1, "zz", "<zz>"}, {0, "a.qtn", "a.qtn"}, true},
      {{0, "a.qtn", "a.qtn"}, {1, "zz", "<zz>"}, false},
      {{0, "a.qtn", "a.qtn"}, {0, "A.QTN", "A.QTN"}, false},
      {{0, "A.QTN", "A.QTN"}, {0, "a.qtn", "a.qtn"}, false},
      {{0, "abc", "abc"}, {0, "abcd", "abcd"}, true},
      {{0, "abcd", "abcd"}, {0, "abc", "abc"}, false},
      {{0, "a.qtn", "a.qtn"}, {0, "_x.qtn", "_x.qtn"}, true},
      {{0, "z.qtn", "z.qtn"}, {0, "\xe4.qtn", "\xe4.qtn"}, true},
      {{0, "\xe4.qtn", "\xe4.qtn"}, {0, "z.qtn", "z.qtn"}, false},
      // The caption, not the name, is the key.
      {{0, "zzz", "a"}, {0, "aaa", "b"}, true},
  };
  for (const LessCase& c : cases) {
    SCOPED_TRACE(c.a.caption + " vs " + c.b.caption);
    EXPECT_EQ(EntryLess(c.a, c.b), c.less);
  }
}

class SortTest : public SelectorTest {};

// Traced from a0 a1 b2 a3 a4 b5: the pivot is index (0 + 5) / 2 = 2, a "b". The scans stop at b2
// and b5 and swap them, though equal, which puts b5 ahead of b2 for good. The same exchange of
// equals in the left part then carries a4 and a3 to the front.
TEST_F(SortTest, EqualKeysLandWhereThisQuicksortPutsThem) {
  // Captions a a b a a b; the names record where each entry started. The
  // middle pivot, the swaps of equal entries and the recursion bounds fix
  // the order of equal keys: neither the stable order nor the order that a
  // first-, last- or upper-middle pivot would give.
  const char* captions[] = {"a", "a", "b", "a", "a", "b"};
  for (int i = 0; i < 6; ++i)
    sel().Entries[i] = dirrec{0, captions[i] + std::to_string(i), captions[i]};
  // Both bounds are inclusive, so six entries are sorted with 0 and 5. EntryCount plays no part
  // here.
  sel().SortEntries(0, 5);
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) names.push_back(sel().Entries[i].name);
  EXPECT_THAT(names, ElementsAreArray({"a4", "a3", "a0", "a1", "b5", "b2"}));
}

TEST_F(SortTest, SortsAnyOrderAndKeepsEveryEntry) {
  // A fixed seed repeats the same number sequence on each run, so a failure can be reproduced.
  std::mt19937 generator(12345);
  // Size 1 calls the sort with equal bounds, where nothing may move; 1023 is the largest number of
  // entries before the drives in the limit test above.
  for (int size : {1, 2, 3, 7, 64, 1023}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::multiset<std::string> before;
    for (int i = 0; i < size; ++i) {
      // Few distinct keys, so that equal entries are common.
      std::string caption(1 + generator() % 3, static_cast<char>("aAbB_\xe4"[generator() % 6]));
      uint8_t isDir = generator() % 2;
      sel().Entries[i] = dirrec{isDir, caption + std::to_string(i), caption};
      // Each name ends in its index and so is unique; an entry lost or doubled by a bad swap shows
      // up as a difference between the two multisets.
      before.insert(sel().Entries[i].name);
    }
    sel().SortEntries(0, size - 1);
    std::multiset<std::string> after;
    for (int i = 0; i < size; ++i) after.insert(sel().Entries[i].name);
    EXPECT_EQ(before, after);
    for (int i = 0; i + 1 < size; ++i) EXPECT_FALSE(EntryLess(sel().Entries[i + 1], sel().Entries[i])) << i;
  }
}

TEST(SelectorDrives, ProbeAssignsPathsAndStopsAtTheRoot) {
  EXPECT_STREQ(DriveProbePath(0), ".");
  EXPECT_STREQ(DriveProbePath(1), "/fd0/.");
  EXPECT_STREQ(DriveProbePath(2), "/fd1/.");
  EXPECT_STREQ(DriveProbePath(3), "/.");
  // The values lie just outside the valid range 0 to 3 on either side, and further up; each must
  // give a null pointer and not read beyond the table of paths.
  for (int drive : {-1, 4, 26, 27}) EXPECT_EQ(DriveProbePath(drive), nullptr) << drive;
  EXPECT_TRUE(DriveSizeKnown(0));
  EXPECT_TRUE(DriveSizeKnown(3));
  EXPECT_FALSE(DriveSizeKnown(4));
  EXPECT_FALSE(DriveSizeKnown(26));
  EXPECT_EQ(ProbeDriveCount(), 3);
}

TEST(SelectorLifecycle, InitResetsThePositionAndDoneReturnsToTheStart) {
  std::string home = CurrentDirectory();
  // The position and state start out non-zero, so the zeros checked below can only come from Init.
  sel().TopEntry = 7;
  sel().HighlightLine = 9;
  sel().State = 27;
  {
    ScratchDir scratch;
    MakeFile("one.qtn");
    sel().Init();
    EXPECT_EQ(sel().DriveCount, 3);
    EXPECT_EQ(sel().TopEntry, 0);
    EXPECT_EQ(sel().HighlightLine, 0);
    EXPECT_EQ(sel().State, 0);
    EXPECT_THAT(ListedCaptions(), ElementsAreArray(WithDrives({"<..>", "one.qtn"})));
    // Moving away first makes the check of Done meaningful: it has to bring the process back to
    // where Init was called, and not just leave it there.
    ASSERT_EQ(chdir("/"), 0);
    sel().Done();
    EXPECT_EQ(sel().Entries, nullptr);
    EXPECT_EQ(CurrentDirectory(), scratch.path());
  }
  EXPECT_EQ(CurrentDirectory(), home);
}

// Done must report a start directory that has vanished, and must do so before releasing the
// entries. The test therefore has to tidy up afterwards.
TEST(SelectorLifecycle, StartDirectoryGoneIsPathNotFound) {
  std::string home = CurrentDirectory();
  {
    ScratchDir scratch;
    MakeDir("start");
    ASSERT_EQ(chdir("start"), 0);
    sel().Init();
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    ASSERT_EQ(rmdir("start"), 0);
    try {
      sel().Done();
      ADD_FAILURE() << "no failure raised";
    } catch (const RuntimeFailure& failure) {
      EXPECT_EQ(failure.code, 3);
    }
    EXPECT_NE(sel().Entries, nullptr);  // the program ends; nothing is freed
  }
  ASSERT_EQ(chdir(home.c_str()), 0);
  // Makes the present directory the new start, so that the second Done has somewhere to return to
  // and can release the entries the failed one left behind.
  sel().TakeStartDirectory();
  sel().Done();
  EXPECT_EQ(sel().Entries, nullptr);
}

// Each level is entered by its own relative name of 200 bytes, since the whole path would be too
// long for chdir. 30 levels of 201 bytes, slash included, add 6030 bytes, so a buffer of PATH_MAX
// (4096) bytes could not hold the result.
TEST(SelectorLifecycle, CurrentDirectoryOfAnyDepth) {
  ScratchDir scratch;
  std::string expected = scratch.path();
  const std::string level(200, 'p');
  for (int i = 0; i < 30; ++i) {  // about 6000 bytes, beyond one page
    MakeDir(level);
    ASSERT_EQ(chdir(level.c_str()), 0);
    expected += "/" + level;
  }
  EXPECT_EQ(CurrentDirectory(), expected);
}

// A start directory deeper than a path may be long is returned to all the
// same: by its descriptor, not by its name.
TEST(SelectorLifecycle, ReturnsToAStartDirectoryOfAnyDepth) {
  std::string home = CurrentDirectory();
  {
    ScratchDir scratch;
    std::string expected = scratch.path();
    const std::string level(200, 'q');
    for (int i = 0; i < 30; ++i) {  // about 6000 bytes, beyond PATH_MAX
      MakeDir(level);
      ASSERT_EQ(chdir(level.c_str()), 0);
      expected += "/" + level;
    }
    // Guards the premise: with a shorter path, returning by name would work too and the test would
    // prove nothing.
    ASSERT_GT(expected.size(), 4096u);
    sel().Init();
    ASSERT_EQ(chdir("/"), 0);
    sel().Done();
    EXPECT_EQ(CurrentDirectory(), expected);
    // The scratch path itself is short enough for chdir by name, unlike the deep one. The process
    // leaves the deep tree before the scratch directory goes out of scope.
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  }
  EXPECT_EQ(CurrentDirectory(), home);
}

}  // namespace
