// sound_info FILE: what libsndfile reads back from a sound file, as one JSON
// object (format, frames decoded, rate, channels, title and comment tags), so
// that the tests check qtntool's files with a reader, not by their bytes.
// Exit status 1 when the file cannot be opened as sound.
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sound_info FILE\n");
    return 2;
  }
  SF_INFO info{};
  SNDFILE* sound = sf_open(argv[1], SFM_READ, &info);
  if (sound == nullptr) {
    std::printf("%s\n", nlohmann::json{{"error", sf_strerror(nullptr)}}.dump().c_str());
    return 1;
  }
  // Frames are counted by decoding, so a file that claims more than it holds shows.
  std::vector<short> buffer(4096 * static_cast<size_t>(info.channels));
  sf_count_t decoded = 0;
  for (sf_count_t n; (n = sf_readf_short(sound, buffer.data(), 4096)) > 0;) decoded += n;
  SF_FORMAT_INFO major{};
  major.format = info.format & SF_FORMAT_TYPEMASK;
  sf_command(sound, SFC_GET_FORMAT_INFO, &major, sizeof major);
  SF_FORMAT_INFO sub{};
  sub.format = info.format & SF_FORMAT_SUBMASK;
  sf_command(sound, SFC_GET_FORMAT_INFO, &sub, sizeof sub);
  const char* title = sf_get_string(sound, SF_STR_TITLE);
  const char* comment = sf_get_string(sound, SF_STR_COMMENT);
  nlohmann::json out = {
      {"format", major.extension ? major.extension : "?"},
      {"encoding", sub.name ? sub.name : "?"},
      {"frames", decoded},
      {"rate", info.samplerate},
      {"channels", info.channels},
      {"title", title ? title : ""},
      {"comment", comment ? comment : ""},
  };
  sf_close(sound);
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
