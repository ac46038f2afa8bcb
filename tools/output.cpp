#include "tools/output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Temporary names that exist on disk right now, for the signal handler to
// remove: a list threaded through the Outputs themselves, so that any number
// of jobs is covered. Every thread that takes cleanupLock has the cleanup
// signals blocked, so the handler, which takes it too, never waits on its own
// thread; it keeps the lock to the end, so no name is made after its sweep.
// A spin lock, as a mutex is not for signal handlers.
std::atomic_flag cleanupLock = ATOMIC_FLAG_INIT;
TemporaryEntry* temporaries = nullptr;

void LockCleanup() {
  while (cleanupLock.test_and_set(std::memory_order_acquire)) sched_yield();
}
void UnlockCleanup() { cleanupLock.clear(std::memory_order_release); }

// The signals whose default action ends the program.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};
constexpr int kSymlinkHops = 40;  // as the kernel's own limit

void RemoveTemporariesAndDie(int signal) {
  LockCleanup();
  for (TemporaryEntry* entry = temporaries; entry != nullptr; entry = entry->next)
    unlinkat(entry->dirFd, entry->name, 0);
  // SA_RESETHAND restored the default action; it runs once the handler returns.
  raise(signal);
}

sigset_t CleanupSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCleanupSignals) sigaddset(&set, signal);
  return set;
}

// Holds the cleanup signals back on this thread for as long as it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set = CleanupSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// The cleanup list held, with the signals back on this thread: what is done
// meanwhile (making or removing a name, and listing it) is seen by the
// handler whole or not at all.
class CleanupHeld {
 public:
  CleanupHeld() { LockCleanup(); }
  ~CleanupHeld() { UnlockCleanup(); }
  CleanupHeld(const CleanupHeld&) = delete;
  CleanupHeld& operator=(const CleanupHeld&) = delete;

 private:
  SignalsHeld signals_;  // first in, last out
};

// Both under CleanupHeld.
void ListTemporary(TemporaryEntry& entry, int dirFd, const std::string& name) {
  entry.dirFd = dirFd;
  std::snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
  entry.previous = nullptr;
  entry.next = temporaries;
  if (temporaries != nullptr) temporaries->previous = &entry;
  temporaries = &entry;
  entry.listed = true;
}

void UnlistTemporary(TemporaryEntry& entry) {
  if (!entry.listed) return;
  if (entry.previous != nullptr) entry.previous->next = entry.next;
  else temporaries = entry.next;
  if (entry.next != nullptr) entry.next->previous = entry.previous;
  entry.listed = false;
}

std::string ErrorMessage(const std::string& what, const std::string& path, int error) {
  return what + " " + ShownPath(path) + ": " + std::strerror(error);
}

// A name for a temporary file: hidden, short enough beside any name.
std::string TemporaryName() {
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    static std::atomic<unsigned> counter{0};
    unsigned value = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    std::memcpy(random, &value, 4);
    random[4] = random[5] = 0;
  }
  std::string name = ".qtntool-";
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (unsigned char byte : random) name += kDigits[byte % 36];
  return name;
}

// A path's directory and its last component.
struct PathParts {
  std::string directory;
  std::string name;
};
// Built, not assigned: GCC 12 at -O3 warns falsely (-Wrestrict) on
// assigning a literal to a string that may share the path's buffer.
PathParts SplitPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string("."), path};
  return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};  // "/" for a name in the root
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

int ConnectToSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    int error = errno;
    close(fd);
    errno = error;
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

// Length of the valid UTF-8 sequence of a printable character at `p`
// (code points from U+00A0 on), or 0.
size_t PrintableUtf8Length(const unsigned char* p, size_t left) {
  unsigned char lead = p[0];
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || length > left) return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return code >= 0xA0 ? length : 0;
}

}  // namespace

void InstallOutputCleanup() {
  for (int signal : kCleanupSignals) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // left ignored, as asked
    struct sigaction action{};
    action.sa_handler = RemoveTemporariesAndDie;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  // Past RLIMIT_FSIZE a write then fails with EFBIG, which is reported and
  // cleaned up like any other failed write.
  signal(SIGXFSZ, SIG_IGN);
}

std::string ShownPath(const std::string& path) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(path.data());
  for (size_t i = 0; i < path.size();) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = c >= 0x80 ? PrintableUtf8Length(bytes + i, path.size() - i) : 0;
    if (length > 0) {
      out.append(path, i, length);
      i += length;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
    ++i;
  }
  return out;
}

Output::Output(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    ownsFd_ = false;
    return;
  }
  // Follow symbolic links to the file that is meant, one hop at a time.
  std::string resolved = path;
  for (int hop = 0;; ++hop) {
    struct stat info;
    if (lstat(resolved.c_str(), &info) != 0) {
      if (errno != ENOENT) throw std::runtime_error(ErrorMessage("cannot write", path, errno));
      OpenReplacement(resolved);  // a new file
      return;
    }
    if (S_ISREG(info.st_mode)) {
      OpenReplacement(resolved);
      return;
    }
    if (S_ISDIR(info.st_mode)) throw std::runtime_error(ErrorMessage("cannot write", path, EISDIR));
    if (!S_ISLNK(info.st_mode)) {
      OpenInPlace(resolved, info.st_mode & S_IFMT);
      return;
    }
    if (hop == kSymlinkHops) throw std::runtime_error(ErrorMessage("cannot write", path, ELOOP));
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    ssize_t length = readlink(resolved.c_str(), target.data(), target.size());
    if (length < 0) throw std::runtime_error(ErrorMessage("cannot write", path, errno));
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target[0] == '/') {
      resolved = target;
    } else {
      resolved = SplitPath(resolved).directory + "/" + target;
    }
  }
}

Output::~Output() { Discard(); }

void Output::OpenReplacement(const std::string& resolved) {
  PathParts parts = SplitPath(resolved);
  const std::string& directory = parts.directory;
  name_ = parts.name;
  if (name_.empty() || name_ == "." || name_ == "..") throw std::runtime_error(ErrorMessage("cannot write", path_, EISDIR));
  dirFd_ = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) throw std::runtime_error(ErrorMessage("cannot write", path_, errno));
  // Unnamed, so that nothing is left if the program dies before Commit.
  fd_ = openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    unnamed_ = true;
    return;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    throw std::runtime_error(ErrorMessage("cannot write", path_, errno));
  // The file system has no unnamed files: a hidden name the signal handler removes.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName();
    int error;
    {
      // Made and listed at once: a signal never finds it made but not listed.
      CleanupHeld held;
      fd_ = openat(dirFd_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
      error = errno;
      if (fd_ >= 0) {
        temporaryName_ = name;
        ListTemporary(temporary_, dirFd_, name);
        return;
      }
    }
    errno = error;
    if (errno != EEXIST) break;
  }
  throw std::runtime_error(ErrorMessage("cannot create a temporary file for", path_, errno));
}

void Output::OpenInPlace(const std::string& resolved, unsigned fileType) {
  // A FIFO waits here for its reader, as any writer of a FIFO does.
  fd_ = fileType == S_IFSOCK ? ConnectToSocket(resolved) : open(resolved.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error(ErrorMessage("cannot write", path_, errno));
}

void Output::WriteAll(const void* bytes, size_t size) {
  const char* data = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(Failure(n == 0 ? EIO : errno));
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string Output::Failure(int error) const { return ErrorMessage("cannot write", path_, error); }

void Output::Discard() {
  if (fd_ >= 0 && ownsFd_) close(fd_);
  fd_ = -1;
  if (!temporaryName_.empty()) {
    CleanupHeld held;
    unlinkat(dirFd_, temporaryName_.c_str(), 0);
    UnlistTemporary(temporary_);
    temporaryName_.clear();
  }
  if (dirFd_ >= 0) close(dirFd_);
  dirFd_ = -1;
}

Output& OutputSet::Add(const std::string& path) {
  outputs_.push_back(std::unique_ptr<Output>(new Output(path)));
  return *outputs_.back();
}

void OutputSet::Commit() {
  const mode_t newMode = NewFileMode();
  // First everything that may fail on a full disk or a slow device: owner,
  // mode and data on disk.
  for (auto& output : outputs_) {
    if (!output->replaces()) {
      if (output->ownsFd_ && close(output->fd_) != 0) {
        output->fd_ = -1;
        throw std::runtime_error(output->Failure(errno));
      }
      output->fd_ = -1;
      continue;
    }
    struct stat old;
    mode_t mode = newMode;
    if (fstatat(output->dirFd_, output->name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
      // Only root can give a file away; others keep what they can.
      if (fchown(output->fd_, old.st_uid, old.st_gid) != 0) (void)!fchown(output->fd_, static_cast<uid_t>(-1), old.st_gid);
      mode = old.st_mode & 07777 & ~(S_ISUID | S_ISGID);
    }
    if (fchmod(output->fd_, mode) != 0 || fsync(output->fd_) != 0) throw std::runtime_error(output->Failure(errno));
  }
  // Then the names: each unnamed file gets a temporary one, and only when all
  // have theirs do the renames put them in place, with signals held back so
  // that the set is not left half replaced.
  SignalsHeld held;
  for (auto& output : outputs_) {
    if (!output->replaces()) continue;
    if (output->unnamed_) {
      char procPath[64];
      std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", output->fd_);
      int error = EEXIST;
      for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        std::string name = TemporaryName();
        error = 0;
        CleanupHeld listing;
        // Without /proc, AT_EMPTY_PATH does the same for a privileged caller.
        if (linkat(AT_FDCWD, procPath, output->dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            (errno == EEXIST || linkat(output->fd_, "", output->dirFd_, name.c_str(), AT_EMPTY_PATH) != 0))
          error = errno;
        if (error == 0) {
          output->temporaryName_ = name;
          ListTemporary(output->temporary_, output->dirFd_, name);
        }
      }
      // On failure the destructors remove the names given so far.
      if (error != 0) throw std::runtime_error(output->Failure(error));
      output->unnamed_ = false;
    }
    int fd = output->fd_;
    output->fd_ = -1;
    if (close(fd) != 0) throw std::runtime_error(output->Failure(errno));
  }
  for (auto& output : outputs_) {
    if (!output->replaces()) continue;
    CleanupHeld listing;
    if (renameat(output->dirFd_, output->temporaryName_.c_str(), output->dirFd_, output->name_.c_str()) != 0)
      throw std::runtime_error(ErrorMessage("cannot rename into", output->path_, errno));
    output->temporaryName_.clear();
    UnlistTemporary(output->temporary_);
  }
}
