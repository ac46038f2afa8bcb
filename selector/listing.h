#pragma once
// The file selector's listing of the current directory.
#include <cstdint>
#include <memory>
#include <string>

constexpr int kEntryCapacity = 1057;
constexpr int kListedEntryLimit = 1023;  // directories and song files
constexpr char SongExtension[] = ".QTN";
constexpr int kMaxDriveNumber = 26;          // drive letters A-Z
constexpr int kDirCaptionTextLimit = 74;     // longer directory texts are cut, ".." appended
constexpr int kFileCaptionTextLimit = 76;    // the same for song files

struct dirrec {
  uint8_t isDir = 0;    // 1 for a directory or drive entry
  std::string name;     // what is changed into or returned
  std::string caption;  // what the list shows
};

// The listing of the current directory, and the directory the selector
// returns to when it is done.
class Listing {
 public:
  Listing() = default;
  ~Listing();
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  std::unique_ptr<dirrec[]> Entries;  // kEntryCapacity entries
  uint16_t EntryCount = 0;
  uint8_t DriveCount = 0;

  // Takes the current directory as the one Done returns to, by a
  // descriptor, so that the return works at any depth.
  void TakeStartDirectory();
  // Finds DriveCount, allocates Entries, takes the start directory, lists
  // it. A failed allocation is run-time failure 203. Calling it again
  // replaces the earlier array.
  void InitListing();
  // Returns to the start directory (one that is gone, or could not be taken,
  // is failure 3, "path not found") and frees Entries.
  void Done();
  // Rebuilds Entries for the current directory: "..", the sub-directories
  // and the song files (at most kListedEntryLimit together, sorted), then one
  // entry per drive. A directory that cannot be listed gives the drive
  // entries only. Needs Entries (InitListing).
  void ScanDirectory();
  void ListDirectories();
  void ListSongFiles(const std::string& extension);
  // Unstable in-place quicksort of Entries[first .. last] by EntryLess.
  void SortEntries(int32_t first, int32_t last);

 private:
  void AppendEntry(uint8_t isDir, std::string name, std::string caption);
  void AppendDriveEntries();

  int startDirFd_ = -1;
};

// Directories first, then by upper-cased caption, bytes compared unsigned.
bool EntryLess(const dirrec& a, const dirrec& b);

struct SplitPathResult {
  std::string dir, name, ext;
};
SplitPathResult SplitPath(const std::string& path);

// The path the drive probe asks about for drive number 0-26, or nullptr.
const char* DriveProbePath(int drive);
// True when the file system statistics of the drive's path can be had.
bool DriveSizeKnown(int drive);
// The highest drive number 1-26 whose probe passes; 0 when none does.
uint8_t ProbeDriveCount();
// The current directory as an absolute path; empty when it cannot be had
// (for instance when it has been removed).
std::string CurrentDirectory();
// The caption texts: "<" text ">" for directories, the bare text for files.
std::string DirectoryCaption(const std::string& name);
std::string SongFileCaption(const std::string& name);
