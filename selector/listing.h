#pragma once
// The file selector's listing of the current directory.
#include <cstdint>
#include <string>

constexpr int kEntryCapacity = 1057;
constexpr int kListedEntryLimit = 1023;  // directories and song files
constexpr char SongExtension[] = ".QTN";

struct dirrec {
  uint8_t isDir = 0;    // 1 for a directory or drive entry
  std::string name;     // what is changed into or returned
  std::string caption;  // what the list shows
};
using tdirarr = dirrec[kEntryCapacity];

extern tdirarr* Entries;
extern uint16_t EntryCount;
extern uint8_t DriveCount;
extern std::string StartDir;

// Finds DriveCount, allocates Entries, remembers StartDir, lists it.
void SelectorInit();
// Returns to StartDir (a failure is a run-time failure) and frees Entries.
void SelectorDone();
void ScanDirectory();
void ListDirectories();
void ListSongFiles(const std::string& extension);
void SortEntries(int32_t first, int32_t last);
bool EntryLess(const dirrec& a, const dirrec& b);

struct SplitPathResult {
  std::string dir, name, ext;
};
SplitPathResult SplitPath(const std::string& path);
