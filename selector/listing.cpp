// Listing of the current directory for the file selector: sub-directories,
// song files and the drive entries, ordered for display.
#include "selector/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "console/console.h"
#include "failure/failure.h"

namespace {

// getcwd() refuses a buffer that is too small; a deep directory can need far
// more than PATH_MAX. The cap only stops a runaway.
constexpr size_t kFirstCwdBuffer = 256;
constexpr size_t kMaxCwdBuffer = size_t{1} << 24;

// d_type is a hint only: a symbolic link, or a file system that reports
// DT_UNKNOWN, needs stat(), which follows links. A dangling link or a link
// loop fails there and so is no directory.
bool IsDirectory(DIR* dir, const dirent& item) {
  if (item.d_type == DT_DIR) return true;
  if (item.d_type != DT_LNK && item.d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(dirfd(dir), item.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

std::string DisplayText(const std::string& name, size_t limit) {
  SplitPathResult parts = SplitPath(name);
  std::string text = parts.name + parts.ext;
  if (text.size() > limit) {
    text.resize(limit);
    text += "..";
  }
  return text;
}

bool HasExtension(const std::string& name, const std::string& extension) {
  size_t start = name.size() > 4 ? name.size() - 4 : 0;
  return StrUpCase(std::string_view(name).substr(start)) == extension;
}

}  // namespace

const char* DriveProbePath(int drive) {
  switch (drive) {
    case 0: return ".";
    case 1: return "/fd0/.";
    case 2: return "/fd1/.";
    case 3: return "/.";
    default: return nullptr;
  }
}

bool DriveSizeKnown(int drive) {
  const char* path = DriveProbePath(drive);
  struct statfs info;
  return path != nullptr && statfs(path, &info) == 0;
}

uint8_t ProbeDriveCount() {
  // Drive 0 is the current directory, not a letter: passing there still
  // leaves no drive entries.
  uint8_t count = kMaxDriveNumber;
  while (count > 0 && !DriveSizeKnown(count)) --count;
  return count;
}

std::string CurrentDirectory() {
  std::string buffer(kFirstCwdBuffer, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= kMaxCwdBuffer) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string DirectoryCaption(const std::string& name) {
  // Appended, not "<" + text: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  std::string caption = "<";
  caption += DisplayText(name, kDirCaptionTextLimit);
  caption += '>';
  return caption;
}

std::string SongFileCaption(const std::string& name) {
  return DisplayText(name, kFileCaptionTextLimit);
}

Listing::~Listing() {
  if (startDirFd_ >= 0) close(startDirFd_);
}

void Listing::AppendEntry(uint8_t isDir, std::string name, std::string caption) {
  dirrec& entry = Entries[EntryCount++];
  entry.isDir = isDir;
  entry.name = std::move(name);
  entry.caption = std::move(caption);
}

void Listing::AppendDriveEntries() {
  for (int drive = 0; drive < DriveCount; ++drive) {
    char letter = static_cast<char>('A' + drive);
    AppendEntry(1, std::string{letter, ':'}, std::string{'<', letter, ':', '>'});
  }
}

void Listing::InitListing() {
  DriveCount = ProbeDriveCount();
  Entries.reset(new (std::nothrow) dirrec[kEntryCapacity]);
  if (Entries == nullptr) RaiseRuntimeFailure(kFailOutOfMemory);
  EntryCount = 0;
  TakeStartDirectory();
  ScanDirectory();
}

void Listing::TakeStartDirectory() {
  if (startDirFd_ >= 0) close(startDirFd_);
  // O_PATH: a directory that may be entered but not read can be returned to.
  startDirFd_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

void Listing::Done() {
  // A descriptor outlives the directory's removal; returning into a removed
  // directory stays what it was by path, "path not found".
  struct stat info;
  if (startDirFd_ < 0 || fstat(startDirFd_, &info) != 0 || info.st_nlink == 0) RaiseRuntimeFailure(FailureCodeForChdirErrno(ENOENT));
  if (fchdir(startDirFd_) != 0) RaiseRuntimeFailure(FailureCodeForChdirErrno(errno));
  close(startDirFd_);
  startDirFd_ = -1;
  Entries.reset();
  EntryCount = 0;
}

void Listing::ScanDirectory() {
  EntryCount = 0;
  if (Entries == nullptr) return;
  ListDirectories();
  ListSongFiles(SongExtension);
  if (EntryCount != 0) SortEntries(0, EntryCount - 1);
  AppendDriveEntries();
}

// Both passes keep the order in which the platform delivers the names, so
// that the limit cuts the same entries as the listing shows; a directory
// that cannot be opened or read simply adds nothing.
void Listing::ListDirectories() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  while (const dirent* item = readdir(dir)) {
    if (EntryCount >= kListedEntryLimit) break;
    std::string name = item->d_name;
    if (name == "." || !IsDirectory(dir, *item)) continue;
    AppendEntry(1, name, DirectoryCaption(name));
  }
  closedir(dir);
}

void Listing::ListSongFiles(const std::string& extension) {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  while (const dirent* item = readdir(dir)) {
    if (EntryCount >= kListedEntryLimit) break;
    std::string name = item->d_name;
    if (!HasExtension(name, extension) || IsDirectory(dir, *item)) continue;
    AppendEntry(0, name, SongFileCaption(name));
  }
  closedir(dir);
}

bool EntryLess(const dirrec& a, const dirrec& b) {
  if (a.isDir != b.isDir) return a.isDir > b.isDir;
  // std::string compares like memcmp: bytes as unsigned values, a prefix first.
  return StrUpCase(a.caption) < StrUpCase(b.caption);
}

// Hoare's partition with the middle entry as pivot. Entries with equal keys
// end up in the order this exact procedure leaves them.
void Listing::SortEntries(int32_t first, int32_t last) {
  dirrec* list = Entries.get();
  int32_t i = first;
  int32_t j = last;
  const dirrec pivot = list[(first + last) / 2];
  do {
    while (EntryLess(list[i], pivot)) ++i;
    while (EntryLess(pivot, list[j])) --j;
    if (i <= j) {
      std::swap(list[i], list[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (first < j) SortEntries(first, j);
  if (i < last) SortEntries(i, last);
}

SplitPathResult SplitPath(const std::string& path) {
  SplitPathResult result;
  std::string p = path;
  for (char& ch : p)
    if (ch == '/') ch = '\\';
  size_t colon = p.find(':');
  if (colon != std::string::npos) {
    result.dir = std::string{p[0], ':'};
    p.erase(0, colon + 1);
  }
  for (size_t slash = p.find('\\'); slash != std::string::npos; slash = p.find('\\')) {
    result.dir.append(p, 0, slash + 1);
    p.erase(0, slash + 1);
  }
  size_t dot = p.rfind('.');
  if (dot != std::string::npos) {
    result.ext = p.substr(dot);
    result.name = p.substr(0, dot);
  } else {
    result.name = std::move(p);
  }
  return result;
}
