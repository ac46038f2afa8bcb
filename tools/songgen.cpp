// songgen: writes the demo songs. Its source is the songs' source: the files
// in songs/ are exactly what `songgen songs` writes.
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tools/songgen/score_encoder.h"
#include "tools/songgen/songs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: songgen OUTDIR\n");
    return 2;
  }
  std::string outDir = argv[1];
  try {
    for (const Score& song : DemoSongs()) {
      std::vector<uint8_t> bytes = EncodeSong(song);
      std::string path = outDir + "/" + song.fileName;
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
      if (!out) throw std::runtime_error("cannot write " + path);
      std::printf("%s: %zu bytes, %u rows, %u s\n", path.c_str(), bytes.size(), song.rowCount,
                  song.rowCount / song.tickRate);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "songgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
