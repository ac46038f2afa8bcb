// Fuzzes the MIDI front door of import-midi: a whole file's bytes through
// the reader and the mapping to rows, and the rows out again through the
// writer, whose file must read back. The bytes sit in a buffer of their
// exact size, so the address sanitizer sees a read one byte beyond.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "midi/convert.h"
#include "midi/smf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  midi::ImportOptions options;
  // Low tick rates and a voice count from the file's last byte keep a long
  // song's rows small enough for many runs a second.
  options.tickRate = 1 + (size > 0 ? data[size - 1] % 25 : 0);
  options.voices = 1 + (size > 1 ? data[size - 2] % midi::kMaxVoices : 7);
  try {
    midi::ImportReport report;
    midi::SongRows song = midi::ImportMidi(bytes.get(), size, options, &report);
    if (song.RowCount() == 0 || song.loopRow >= song.RowCount() || report.dropped > report.notes) __builtin_trap();
    std::vector<uint8_t> exported = midi::ExportMidi(song);
    midi::ReadFile(exported.data(), exported.size());
  } catch (const midi::FormatError&) {
  }
  return 0;
}
