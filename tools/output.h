#pragma once
// Where qtntool's commands write. A regular file (or one that does not exist
// yet) is replaced whole: the data goes to an unnamed temporary file in its
// directory (O_TMPFILE; a named one where the file system lacks it) that is
// named only at Commit, so an interrupted run leaves nothing behind. Standard
// output ("-"), a device, a FIFO or a socket is written in place and never
// replaced. A symbolic link is followed: its target is replaced, the link
// stays.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A temporary name on disk, listed for the signal handler to remove.
struct TemporaryEntry {
  int dirFd = -1;
  char name[256] = {};
  TemporaryEntry* previous = nullptr;
  TemporaryEntry* next = nullptr;
  bool listed = false;
};

// Sets up what every writing command relies on: temporary names are removed
// when a terminating signal arrives, and a file-size limit makes a write fail
// with EFBIG instead of killing the program. Call once at start.
void InstallOutputCleanup();

// `path` fit for a message or a listing: control characters, backslash and
// bytes that are not valid UTF-8 appear as \xNN.
std::string ShownPath(const std::string& path);

// One file being written; made by OutputSet::Add.
class Output {
 public:
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // The descriptor to write to; seekable for a replaced file.
  int fd() const { return fd_; }
  // True for a replaced file, false for standard output, a device, a FIFO
  // or a socket.
  bool replaces() const { return dirFd_ >= 0; }
  const std::string& path() const { return path_; }
  // Writes all of `bytes`; throws std::runtime_error naming the path.
  void WriteAll(const void* bytes, size_t size);
  // The message for a failed write with `error` (an errno value).
  std::string Failure(int error) const;

 private:
  friend class OutputSet;
  explicit Output(const std::string& path);
  void OpenReplacement(const std::string& resolved);
  void OpenInPlace(const std::string& resolved, unsigned fileType);
  void Discard();

  std::string path_;
  int fd_ = -1;
  bool ownsFd_ = true;
  // A replaced file: its directory, its name there, and the temporary name
  // while the file has one (the fallback without O_TMPFILE, and during Commit).
  int dirFd_ = -1;
  std::string name_;
  std::string temporaryName_;
  TemporaryEntry temporary_;
  bool unnamed_ = false;  // O_TMPFILE: no name until Commit
};

// The files one command writes, all or nothing: Commit puts every replaced
// file in place; without it (an error, an exception) none of them is
// touched. Written-in-place outputs get what was written before the error.
class OutputSet {
 public:
  OutputSet() = default;
  ~OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Opens `path` for writing ("-" is standard output). Throws
  // std::runtime_error with a message when it cannot be written.
  Output& Add(const std::string& path);
  // Flushes and names every replaced file, taking on the owner, group and
  // mode (less set-user-ID and set-group-ID) of the file it replaces. Signals
  // wait until all are in place. Throws std::runtime_error on failure, and
  // then no file has been replaced, unless the last step (a rename within
  // one directory) failed part way.
  void Commit();

 private:
  std::vector<std::unique_ptr<Output>> outputs_;
};
