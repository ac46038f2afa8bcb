#include "song_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "qtn.h"

namespace {

// Reads up to `size` bytes; the count read, or -1 with errno set.
ssize_t ReadFully(int fd, char* to, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, to + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string ReadSongFile(const std::string& path, std::string& bytes) {
  bytes.clear();
  // Non-blocking, so that opening a FIFO or a device cannot hang; such files
  // are then refused below without a read.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return std::strerror(errno);
  struct stat status;
  if (fstat(file.get(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(status.st_mode)) return "not a regular file";

  const uint64_t size = static_cast<uint64_t>(status.st_size);
  char header[QTN_HEADER_SIZE];
  const ssize_t got = ReadFully(file.get(), header, sizeof header);
  if (got < 0) return std::strerror(errno);
  // The header alone refuses what is not a song or is beyond the engine's
  // limit, before memory is set aside for the whole file.
  const int probe = qtn_probe(header, static_cast<size_t>(got), size);
  if (probe != QTN_OK) return std::string("refused: ") + qtn_strerror(probe);

  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return qtn_strerror(QTN_ENOMEM);
  }
  std::memcpy(bytes.data(), header, static_cast<size_t>(got));
  const ssize_t rest = ReadFully(file.get(), bytes.data() + got, bytes.size() - static_cast<size_t>(got));
  if (rest < 0) return std::strerror(errno);
  // A file that shrank since fstat is loaded as it now is; the loader judges it.
  bytes.resize(static_cast<size_t>(got + rest));
  return "";
}
