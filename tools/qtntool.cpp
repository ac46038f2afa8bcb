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

namespace {

std::vector<std::pair<int, SubcommandAdder>>& Registry() {
  static std::vector<std::pair<int, SubcommandAdder>> registry;
  return registry;
}

std::string ErrorText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

SubcommandRegistration::SubcommandRegistration(int order, SubcommandAdder adder) {
  Registry().emplace_back(order, adder);
}

std::string ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(ErrorText("cannot open", path));
  struct stat info;
  bool statOk = fstat(fd, &info) == 0;
  if (!statOk || S_ISDIR(info.st_mode)) {
    if (statOk) errno = EISDIR;
    std::string message = ErrorText("cannot read", path);
    close(fd);
    throw std::runtime_error(message);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string message = ErrorText("cannot read", path);
      close(fd);
      throw std::runtime_error(message);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

mode_t ModeForReplacing(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

SongRefusal ReadSongForTool(const std::string& path, size_t* fileSize) {
  std::string bytes = ReadWholeFile(path);
  if (fileSize != nullptr) *fileSize = bytes.size();
  return ToolEngine().LoadSongFromBytes(bytes);
}

void WriteFileAtomically(const std::string& path, const void* bytes, size_t size) {
  std::string temporary = path + ".tmpXXXXXX";
  mode_t mode = ModeForReplacing(path);
  int fd = mkstemp(temporary.data());
  if (fd < 0) throw std::runtime_error(ErrorText("cannot create a temporary file for", path));
  const char* data = static_cast<const char*>(bytes);
  size_t written = 0;
  bool ok = true;
  while (ok && written < size) {
    ssize_t n = write(fd, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) ok = false;
    else written += static_cast<size_t>(n);
  }
  if (ok) ok = fchmod(fd, mode) == 0 && fsync(fd) == 0;
  std::string message = ok ? "" : ErrorText("cannot write", temporary);
  if (close(fd) != 0 && ok) {
    ok = false;
    message = ErrorText("cannot write", temporary);
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    message = ErrorText("cannot rename into", path);
  }
  if (!ok) {
    unlink(temporary.c_str());
    throw std::runtime_error(message);
  }
}

Engine& ToolEngine() {
  static const std::unique_ptr<Engine> engine = std::make_unique<Engine>(kPlayerRate);
  return *engine;
}

int main(int argc, char** argv) {
  CLI::App app{"qtntool: inspect, pack, convert, render and trace .QTN songs"};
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
