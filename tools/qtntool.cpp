// qtntool: inspect, pack, convert, render and trace .QTN songs.
#include "tools/qtntool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "song/song.h"
#include "synth/engine.h"
#include "tools/output.h"

namespace {

std::vector<std::pair<int, SubcommandAdder>>& Registry() {
  static std::vector<std::pair<int, SubcommandAdder>> registry;
  return registry;
}

std::string ErrorText(const std::string& what, const std::string& path) {
  return what + " " + ShownPath(path) + ": " + std::strerror(errno);
}

}  // namespace

SubcommandRegistration::SubcommandRegistration(int order, SubcommandAdder adder) {
  Registry().emplace_back(order, adder);
}

std::string ReadSongForTool(const std::string& path, size_t* fileSize) {
  // Non-blocking, so that a FIFO or a device cannot hold the open up.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(ErrorText("cannot open", path));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info;
  if (fstat(fd, &info) != 0) throw std::runtime_error(ErrorText("cannot read", path));
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    throw std::runtime_error(ErrorText("cannot read", path));
  }
  // The player reads nothing from such a file and so refuses it.
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (fileSize != nullptr) *fileSize = static_cast<size_t>(size);

  // The header alone refuses what is not worth reading: a large file of
  // another kind, or a packed one that would unpack to too much.
  uint8_t header[kSongHeaderSize] = {};
  size_t headerBytes = 0;
  while (headerBytes < sizeof header) {
    ssize_t n = read(fd, header + headerBytes, sizeof header - headerBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(ErrorText("cannot read", path));
    if (n == 0) break;
    headerBytes += static_cast<size_t>(n);
  }
  SongRefusal refusal = ProbeSongHeader(header, headerBytes < sizeof header ? headerBytes : size);
  if (refusal != SongRefusal::None) return RefusalText(refusal);

  ToolEngine().ReleaseSong();
  auto image = std::make_unique<uint8_t[]>(size + 1);
  std::memcpy(image.get(), header, headerBytes);
  size_t done = headerBytes;
  while (done < size) {
    ssize_t n = read(fd, image.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(ErrorText("cannot read", path));
    if (n == 0) break;  // shrank while being read: what is there is checked
    done += static_cast<size_t>(n);
  }
  refusal = ToolEngine().AdoptSongImage(std::move(image), done);
  return refusal == SongRefusal::None ? std::string() : RefusalText(refusal);
}

void WriteFileAtomically(const std::string& path, const void* bytes, size_t size) {
  OutputSet outputs;
  outputs.Add(path).WriteAll(bytes, size);
  outputs.Commit();
}

void FlushStandardOutput() {
  // A flush after a failed write tries the rest again, and fails with the
  // same reason.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  int error = errno != 0 ? errno : EIO;
  throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(error));
}

Engine& ToolEngine() {
  static const std::unique_ptr<Engine> engine = std::make_unique<Engine>(kPlayerRate);
  return *engine;
}

int main(int argc, char** argv) {
  InstallOutputCleanup();

  CLI::App app{"qtntool: inspect, pack, convert, render and trace .QTN songs"};
  app.set_version_flag("--version", "qtntool " RODIZAR_VERSION);
  app.require_subcommand(1);
  auto& registry = Registry();
  std::stable_sort(registry.begin(), registry.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, adder] : registry) adder(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qtntool: %s\n", e.what());
    return 1;
  }
  return 0;
}
