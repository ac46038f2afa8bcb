#pragma once
// Song files: the .QTN format, loading and validation, and the row fetch
// that the sequencer calls every tick.
//
// File layout (little-endian): "ORB", flags (bits 0-3 voices, bit 4
// interleaved, bit 6 packed), TickRate u16, LoopRow u32, CommentLength u16,
// UnpackedSize u32; then the comment, then the row block from DataOffset.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr int kMaxVoices = 8;
constexpr uint32_t kSongHeaderSize = 16;
constexpr int kChannelRowBytes = 6;
constexpr uint8_t kFlagVoiceMask = 0x0F;
constexpr uint8_t kFlagInterleaved = 0x10;
constexpr uint8_t kFlagPacked = 0x40;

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

// One voice's register values for one tick. Written by FetchRow on the
// audio thread, read by the player screen: every field is a relaxed atomic.
struct ChannelRow {
  std::atomic<uint16_t> pitchWord{0};
  std::atomic<uint8_t> pulseWidth{0};
  std::atomic<uint8_t> waveform{0};
  std::atomic<uint8_t> volume{0};
  std::atomic<uint8_t> cutoff{0};
};
// The fields packed into a pitchWord.
constexpr uint8_t NoteOf(uint16_t pitchWord) { return pitchWord & 0xFF; }
constexpr uint8_t OctaveOf(uint16_t pitchWord) { return (pitchWord >> 8) & 7; }
constexpr bool NoiseOf(uint16_t pitchWord) { return (pitchWord >> 11) & 1; }
constexpr uint8_t RightLevelOf(uint16_t pitchWord) { return (pitchWord >> 12) & 3; }
constexpr uint8_t LeftLevelOf(uint16_t pitchWord) { return pitchWord >> 14; }

// The song in memory: header and comment unchanged, then the unpacked rows.
extern std::unique_ptr<uint8_t[]> SongImage;
extern size_t ImageSize;

// Values set by a successful load, constant while the song plays.
extern uint8_t SongFlags;
extern uint16_t TickRate;
extern uint32_t LoopRow;
extern uint16_t CommentLength;
extern uint32_t UnpackedSize;
extern uint8_t VoiceCount;      // 1-8
extern uint8_t RowBytes;        // 6 * VoiceCount
extern uint32_t DataOffset;     // 16 + CommentLength
extern uint32_t RowCount;       // at least 1
extern uint32_t SamplesPerTick; // OutputRate / TickRate, at least 1
extern std::string CommentText;
extern bool RowsInterleaved;    // chooses FetchRowInterleaved or FetchRowPlanar

// The row that the next tick plays. Advanced by the audio thread; moved by
// the main thread only while it holds the audio lock.
extern std::atomic<uint32_t> CurrentRow;
// One entry per voice; FetchRow fills entries 0 .. VoiceCount - 1.
extern ChannelRow ChannelRows[kMaxVoices];

// Why a file is not played. The player refuses silently; qtntool tells.
enum class SongRefusal {
  None,
  TooShort,          // under 16 bytes, or shorter than DataOffset
  BadMagic,
  PackedSizeZero,
  UnpackFailed,      // the packed stream is malformed or its size is wrong
  BadVoiceCount,
  ZeroTickRate,
  TickRateTooHigh,   // above OutputRate: no whole frame per tick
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

// Loads the file named by SongPath. True when it is ready to play (SongPath
// then holds its display form); false when refused, with nothing shown. A
// file that cannot be opened or read raises a run-time failure.
bool LoadSong();
// Opens SongPath exactly as given and reads it whole into SongImage.
void ReadSongFile();
// Checks, unpacks and derives the playback values from an image already in
// SongImage/ImageSize. On refusal the image is released.
SongRefusal PrepareSong();
// Replaces a packed SongImage by its unpacked form; true when the decoder
// produced exactly UnpackedSize bytes. Raises 203 when memory runs out.
bool UnpackSong();
// The display form of a path: unchanged up to 28 bytes, else "..." + last 28.
std::string DisplayFormOfPath(const std::string& path);
// Releases the SongImage (after the audio device is closed).
void ReleaseSong();

// Copies row CurrentRow into ChannelRows. Audio thread, every tick.
void FetchRow();
void FetchRowInterleaved();
void FetchRowPlanar();
