#pragma once
// Loudness of the player's exact output (EBU R128 integrated loudness and
// true peak, through libebur128), and the gain that brings a song to a
// target without letting its true peak pass a ceiling. The gain is applied
// after the engine, so a normalised stream is no longer the player's own.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <ebur128.h>

namespace loudness {

constexpr double kTargetLufs = -18.0;  // ReplayGain 2.0's reference level
constexpr double kCeilingDbtp = -1.0;  // the highest true peak a normalised stream reaches
// The most of a song any measurement renders: the default length of nearly
// every real song, yet a bound on the time and work a measurement can take
// (about twenty seconds of one core), however long a song plays.
constexpr double kMeasureLimitSeconds = 1800.0;

struct Measure {
  double integratedLufs;  // -HUGE_VAL for silence
  double truePeak;        // linear, 1.0 the full scale of 16 bits
  double truePeakDbtp;    // the same in dB; -HUGE_VAL for silence
  bool cut = false;       // the song's default length passed kMeasureLimitSeconds: only that much was measured
};

// What a caller may ask of a long measurement: a way to stop it from another
// thread, and word of how far it has come.
struct MeasureControl {
  // Asked after each slice (16384 frames): true ends the measurement, and
  // MeasureSong returns false with the error "cancelled".
  std::function<bool()> cancelled;
  // Called after each slice with the frames done and the frames to do, on the measuring thread.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Accumulates interleaved stereo 16-bit frames at one rate. libebur128's
// true peak (its 4x oversampling) costs four times its loudness, so each
// channel's true peak has a meter and a thread of its own while the caller's
// thread measures the loudness: a third of the time on three cores.
class Meter {
 public:
  // Throws std::runtime_error when libebur128 cannot start (out of memory).
  explicit Meter(unsigned rate);
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  void Add(const int16_t* stereo, size_t frames);
  // Waits for the peak meters; call once, after the last Add.
  Measure Result();

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

// Renders the song in `data` (a whole file) at `rate` for its default
// length (to the last row, then once round the loop), or the first
// kMeasureLimitSeconds of it when that is longer (out.cut), and measures
// that. False with the library's reason in `error` when the song is
// refused, or "cancelled".
bool MeasureSong(const void* data, size_t size, unsigned rate, Measure& out, std::string& error,
                 const MeasureControl& control = {});

// The gain in dB that brings `m` to `target`, lowered where needed so that
// its true peak stays at or under `ceiling`. 0 for silence.
double NormalizeGainDb(const Measure& m, double target = kTargetLufs, double ceiling = kCeilingDbtp);

// ReplayGain 2.0 track gain (dB to the -18 LUFS reference, unlimited) and
// peak (linear true peak), as players that honour ReplayGain expect them.
double ReplayGainDb(const Measure& m);

// Scales `count` samples by `gainDb`, rounding to nearest, held to 16 bits.
void ApplyGain(int16_t* samples, size_t count, double gainDb);

}  // namespace loudness
