#include "tools/songgen/score_encoder.h"

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "qtn.h"
#include "tools/format/pack.h"
#include "tools/format/song_format.h"

using songformat::kChannelRowBytes;
using songformat::kFlagInterleaved;
using songformat::kHeaderSize;

namespace {

void PutLittleEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The six bytes of a cell in file order; the pitch word low byte first.
std::array<uint8_t, kChannelRowBytes> RowBytesOf(const Cell& cell) {
  uint16_t pitchWord = PitchWordOf(cell);
  return {static_cast<uint8_t>(pitchWord & 0xFF), static_cast<uint8_t>(pitchWord >> 8),
          cell.pulseWidth, cell.waveform, cell.volume, cell.cutoff};
}

}  // namespace

uint16_t PitchWordOf(const Cell& cell) {
  return static_cast<uint16_t>(cell.note | (cell.octave & 7) << 8 | (cell.noise ? 1 : 0) << 11 |
                               (cell.rightLevel & 3) << 12 | (cell.leftLevel & 3) << 14);
}

std::vector<uint8_t> EncodePlainSong(const Score& score) {
  size_t voices = score.cells.size();
  if (voices < 1 || voices > QTN_MAX_VOICES || score.rowCount == 0 ||
      score.loopRow >= score.rowCount || score.tickRate == 0 || score.comment.size() > 65535)
    throw std::runtime_error(score.fileName + ": not a playable song");
  std::vector<uint8_t> out{'O', 'R', 'B'};
  out.push_back(static_cast<uint8_t>(voices | (score.interleaved ? kFlagInterleaved : 0)));
  PutLittleEndian(out, score.tickRate, 2);
  PutLittleEndian(out, score.loopRow, 4);
  PutLittleEndian(out, score.comment.size(), 2);
  PutLittleEndian(out, 0, 4);  // UnpackedSize: a plain file has none
  out.insert(out.end(), score.comment.begin(), score.comment.end());
  if (score.interleaved) {
    for (uint32_t row = 0; row < score.rowCount; ++row)
      for (size_t voice = 0; voice < voices; ++voice) {
        auto bytes = RowBytesOf(score.cells[voice][row]);
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
  } else {
    // Planar: plane by plane (pitch high, pitch low, pulse, waveform, volume,
    // cutoff), voice by voice within a plane, row by row within a voice.
    static constexpr int kPlaneOfByte[kChannelRowBytes] = {1, 0, 2, 3, 4, 5};
    for (int plane = 0; plane < kChannelRowBytes; ++plane)
      for (size_t voice = 0; voice < voices; ++voice)
        for (uint32_t row = 0; row < score.rowCount; ++row) {
          auto bytes = RowBytesOf(score.cells[voice][row]);
          for (int i = 0; i < kChannelRowBytes; ++i)
            if (kPlaneOfByte[i] == plane) out.push_back(bytes[i]);
        }
  }
  return out;
}

namespace {

// The default length of `file` as the player renders it.
std::vector<int16_t> Render(const std::vector<uint8_t>& file, const std::string& name) {
  std::unique_ptr<qtn_player, decltype(&qtn_player_free)> player(qtn_player_new(QTN_PLAYER_RATE, nullptr),
                                                                 qtn_player_free);
  if (!player) throw std::runtime_error("out of memory");
  const int code = qtn_player_load(player.get(), file.data(), file.size());
  if (code != QTN_OK) throw std::runtime_error(name + ": refused: " + qtn_strerror(code));
  qtn_player_set_loops(player.get(), 1);
  std::vector<int16_t> sound(2 * qtn_player_song_frames(player.get(), 1));
  sound.resize(2 * qtn_player_render(player.get(), sound.data(), sound.size() / 2));
  return sound;
}

}  // namespace

std::vector<uint8_t> EncodeSong(const Score& score) {
  std::vector<uint8_t> plain = EncodePlainSong(score);
  std::vector<uint8_t> file = score.packed ? PackSongImage(plain.data(), plain.size()) : plain;
  // The library must take the file, and the packed form must play exactly
  // as the plain one over the whole default length.
  if (score.packed && Render(file, score.fileName) != Render(plain, score.fileName))
    throw std::runtime_error(score.fileName + ": does not load back to its rows");
  if (!score.packed) Render(file, score.fileName);
  return file;
}
