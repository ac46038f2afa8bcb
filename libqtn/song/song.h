#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// Song files: the .QTN format, its checks and the row fetch that the
// sequencer calls every tick. Nothing here opens files or knows a device.
//
// File layout (little-endian): "ORB", flags (bits 0-3 voices, bit 4
// interleaved, bit 6 packed), TickRate u16, LoopRow u32, CommentLength u16,
// UnpackedSize u32; then the comment, then the row block from DataOffset.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qtn.h"

namespace qtn {

constexpr int kMaxVoices = 8;
// The window player's output rate. A file is valid or not by its rule at
// this rate, whatever rate a client renders it at.
constexpr uint32_t kPlayerRate = 48000;
constexpr uint32_t kSongHeaderSize = 16;
constexpr int kChannelRowBytes = 6;
// The flags are the public header's, which tools writing songs share.
constexpr uint8_t kFlagVoiceMask = QTN_FLAG_VOICE_MASK;
constexpr uint8_t kFlagInterleaved = QTN_FLAG_INTERLEAVED;
constexpr uint8_t kFlagPacked = QTN_FLAG_PACKED;

struct SongHeader {
  uint8_t magic[3];
  uint8_t flags;
  uint16_t tickRate;
  uint32_t loopRow;
  uint16_t commentLength;
  uint32_t unpackedSize;
};
// Reads the 16 header bytes at `bytes` (the caller guarantees 16 bytes).
SongHeader ParseSongHeader(const uint8_t* bytes);

// One voice's register values for one tick, as the row fetch leaves them.
// Plain bytes: part of the engine's state (synth/state.h).
struct ChannelRow {
  uint16_t pitchWord;
  uint8_t pulseWidth;
  uint8_t waveform;
  uint8_t volume;
  uint8_t cutoff;
};
// The fields packed into a pitchWord.
constexpr uint8_t NoteOf(uint16_t pitchWord) { return pitchWord & 0xFF; }
constexpr uint8_t OctaveOf(uint16_t pitchWord) { return (pitchWord >> 8) & 7; }
constexpr bool NoiseOf(uint16_t pitchWord) { return (pitchWord >> 11) & 1; }
constexpr uint8_t RightLevelOf(uint16_t pitchWord) { return (pitchWord >> 12) & 3; }
constexpr uint8_t LeftLevelOf(uint16_t pitchWord) { return pitchWord >> 14; }

// Why a file is not played. The player refuses silently; qtntool tells.
enum class SongRefusal {
  None,
  TooShort,          // under 16 bytes, or shorter than DataOffset
  BadMagic,
  PackedSizeZero,
  UnpackFailed,      // the packed stream is malformed or its size is wrong
  BadVoiceCount,
  ZeroTickRate,
  TickRateTooHigh,   // above kPlayerRate: no whole frame per tick in the player
  NoRows,
  LoopRowOutOfRange,
  TooLarge,          // rows beyond kMaxRowBytes: no real song is that long
};
// The largest row block a song may have, packed or plain (256 MiB).
constexpr uint64_t kMaxRowBytes = 256u << 20;
// The refusals certain from the 16 header bytes and the file's size alone
// (short, magic, packed size 0, too large), so that a caller can refuse a
// file before reading it; None when the rest is worth reading.
SongRefusal ProbeSongHeader(const uint8_t* header, uint64_t fileSize);
const char* RefusalText(SongRefusal refusal);

// A song in memory, as its file gives it: the header and comment unchanged,
// then the unpacked rows, and the values derived from them. Constant while
// the song plays; what depends on an output rate belongs to the engine.
struct Song {
  // Shared, never written while shared: a seek's worker renders from a copy
  // of the Song while the player plays on (and may load another).
  std::shared_ptr<uint8_t[]> SongImage;
  size_t ImageSize = 0;

  uint8_t SongFlags = 0;
  uint16_t TickRate = 0;
  uint32_t LoopRow = 0;
  uint16_t CommentLength = 0;
  uint32_t UnpackedSize = 0;
  uint8_t VoiceCount = 0;      // 1-8
  uint8_t RowBytes = 0;        // 6 * VoiceCount
  uint32_t DataOffset = 0;     // 16 + CommentLength
  uint32_t RowCount = 0;       // at least 1
  uint32_t SamplesPerTick = 0; // kPlayerRate / TickRate: the player's frames per tick, at least 1
  std::string CommentText;
  bool RowsInterleaved = false; // chooses FetchRowInterleaved or FetchRowPlanar

  bool Loaded() const { return SongImage != nullptr; }

  // Takes `size` bytes of a song file at `image` (copied, unless the header
  // alone refuses them) and prepares them.
  SongRefusal LoadSongFromBytes(const uint8_t* image, size_t size);
  // Takes a whole file's image (owned from now on) and prepares it.
  SongRefusal AdoptSongImage(std::unique_ptr<uint8_t[]> image, size_t size);
  // Checks, unpacks and derives the playback values from the image in
  // SongImage/ImageSize. On refusal the
  // image is released. Memory running out throws std::bad_alloc.
  SongRefusal PrepareSong();
  // Replaces a packed SongImage by its unpacked form; true when the decoder
  // produced exactly UnpackedSize bytes.
  bool UnpackSong();
  void ReleaseSong();

  // Copies row `row` (below RowCount) into `rows` (VoiceCount entries).
  void FetchRow(uint32_t row, ChannelRow* rows) const;
  void FetchRowInterleaved(uint32_t row, ChannelRow* rows) const;
  void FetchRowPlanar(uint32_t row, ChannelRow* rows) const;
};

}  // namespace qtn
