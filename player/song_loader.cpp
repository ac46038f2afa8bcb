#include "player/song_loader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "failure/failure.h"

namespace {

constexpr size_t kDisplayPathLength = 28;

// Closes the descriptor on every way out, a raised failure included.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
  // The close the program checks: a failure here is a read error too.
  void CloseChecked() {
    const int result = close(fd);
    fd = -1;
    if (result != 0) RaiseRuntimeFailure(FailureCodeForErrno(errno));
  }
};

// Reads up to `size` bytes at `into`; returns how many there were.
size_t ReadUpTo(int fd, uint8_t* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, into + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseRuntimeFailure(FailureCodeForErrno(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

std::unique_ptr<uint8_t[]> AllocateImage(size_t size) {
  // At least one byte, so that an empty file still has an image to refuse.
  uint8_t* block = new (std::nothrow) uint8_t[size > 0 ? size : 1];
  if (block == nullptr) RaiseRuntimeFailure(kFailOutOfMemory);
  return std::unique_ptr<uint8_t[]>(block);
}

}  // namespace

bool LoadSongFile(qtn_player* player, const std::string& path) {
  // Non-blocking, so that a FIFO or device named like a song cannot hang the
  // open; such files report size 0 and are then refused as too short.
  FileCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) RaiseRuntimeFailure(FailureCodeForErrno(errno));
  struct stat info;
  if (fstat(file.fd, &info) != 0) RaiseRuntimeFailure(FailureCodeForErrno(errno));
  // Reading a directory fails with EISDIR; fail before allocating for it.
  if (S_ISDIR(info.st_mode)) RaiseRuntimeFailure(FailureCodeForErrno(EISDIR));

  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The header first: a file that is no song, or one too large to be one,
  // is refused before the rest is read.
  uint8_t header[QTN_HEADER_SIZE];
  size_t got = 0;
  if (size >= QTN_HEADER_SIZE) {
    got = ReadUpTo(file.fd, header, QTN_HEADER_SIZE);
    if (got == QTN_HEADER_SIZE && qtn_probe(header, got, size) != QTN_OK) {
      file.CloseChecked();
      qtn_player_unload(player);
      return false;
    }
  }
  std::unique_ptr<uint8_t[]> image = AllocateImage(static_cast<size_t>(size));
  std::copy(header, header + got, image.get());
  if (got == QTN_HEADER_SIZE || size < QTN_HEADER_SIZE) {
    got += ReadUpTo(file.fd, image.get() + got, static_cast<size_t>(size) - got);
  }
  file.CloseChecked();
  if (got != size) RaiseRuntimeFailure(kFailShortRead);

  const int result = qtn_player_load(player, image.get(), static_cast<size_t>(size));
  if (result == QTN_ENOMEM) RaiseRuntimeFailure(kFailOutOfMemory);
  return result == QTN_OK;
}

std::string DisplayFormOfPath(const std::string& path) {
  if (path.size() <= kDisplayPathLength) return path;
  return "..." + path.substr(path.size() - kDisplayPathLength);
}
