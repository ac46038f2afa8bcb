#pragma once
// Scratch directories for the selector tests: made with mkdtemp, entered,
// and removed again together with everything in them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "selector/listing.h"
#include "selector/selector_screen.h"
#include "test_console_support.h"

// The selector a test works on: a new one for every test, as a program
// start has, and a console to draw it on.
inline std::unique_ptr<Selector> testSelector;

inline Selector& sel() { return *testSelector; }

class FreshSelectorForEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    testSelector = std::make_unique<Selector>();
    ResetConsole();
  }
  void OnTestEnd(const testing::TestInfo&) override { testSelector.reset(); }
};

inline const bool kFreshSelectorInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshSelectorForEachTest);
  return true;
}();

// A fresh directory under /tmp that is the current directory for the
// object's lifetime; the previous current directory is restored at the end.
class ScratchDir {
 public:
  ScratchDir() : previous_(CurrentDirectory()) {
    char pattern[] = "/tmp/rodizar-selector-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = made ? made : "";
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~ScratchDir() {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

inline void MakeFile(const std::string& name) {
  int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << "cannot create file " << name;
  close(fd);
}

// "<prefix><number>.qtn", built by appending: GCC 12 at -O3 takes
// "literal" + std::string&& for an overlapping copy (a false -Wrestrict).
inline std::string NumberedSong(const char* prefix, int number) {
  std::string name = prefix;
  name += std::to_string(number);
  name += ".qtn";
  return name;
}

inline void MakeDir(const std::string& name) {
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0) << "cannot create directory " << name;
}

inline void MakeLink(const std::string& target, const std::string& name) {
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << "cannot create link " << name;
}

// The captions of the current listing, in order.
inline std::vector<std::string> ListedCaptions() {
  std::vector<std::string> captions;
  for (int i = 0; i < sel().EntryCount; ++i) captions.push_back(sel().Entries[i].caption);
  return captions;
}

// Replaces the listing with `listed` song files f000.qtn ... followed by
// `drives` drive entries, for tests of the page that need no directory.
inline void FillListing(int listed, int drives) {
  ASSERT_NE(sel().Entries, nullptr);
  ASSERT_LE(listed + drives, kEntryCapacity);
  for (int i = 0; i < listed; ++i) {
    std::string name = "f" + std::to_string(1000 + i).substr(1) + ".qtn";
    sel().Entries[i] = dirrec{0, name, name};
  }
  for (int i = 0; i < drives; ++i) {
    char letter = static_cast<char>('A' + i);
    sel().Entries[listed + i] = dirrec{1, std::string{letter, ':'}, std::string{'<', letter, ':', '>'}};
  }
  sel().EntryCount = static_cast<uint16_t>(listed + drives);
  sel().DriveCount = static_cast<uint8_t>(drives);
}

// Every selector test starts from Init in the test's own working
// directory and ends with Done, which must bring it back there.
class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = CurrentDirectory();
    ASSERT_FALSE(home_.empty());
    sel().Init();
    sel().PageSize = 47;
  }
  void TearDown() override {
    sel().Done();
    EXPECT_EQ(sel().Entries, nullptr);
    EXPECT_EQ(CurrentDirectory(), home_);
  }
  std::string home_;
};
