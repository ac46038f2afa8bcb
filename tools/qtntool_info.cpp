// qtntool info: a song's header fields and what the player derives from
// them, or why the player would refuse it; over many files, in parallel.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/batch.h"
#include "tools/format/song_format.h"
#include "loudness/loudness.h"
#include "tools/output.h"
#include "tools/progress.h"
#include "tools/qtntool.h"

namespace {

struct InfoOptions {
  std::vector<std::string> files;
  bool json = false;
  bool jsonl = false;
  bool loudness = false;
  unsigned jobs = 0;
};

// The comment as printable ASCII: code page 437 bytes outside it appear as
// \xNN, so the line stays readable on any terminal.
std::string PrintableComment(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

double Seconds(uint64_t frames) { return static_cast<double>(frames) / QTN_PLAYER_RATE; }

// Frames to the nearest millisecond, for text; the JSON has the frames.
uint64_t Milliseconds(uint64_t frames) { return (frames * 1000 + QTN_PLAYER_RATE / 2) / QTN_PLAYER_RATE; }

std::string SecondsText(uint64_t milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(milliseconds / 1000),
                static_cast<unsigned long long>(milliseconds % 1000));
  return text;
}

// A measurement for JSON: silence has no loudness and no peak (null).
nlohmann::ordered_json Finite(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// The default length and its parts as every client shows them, by the
// library's one rule.
struct ShownLengths {
  uint64_t totalSeconds = 0, firstPassSeconds = 0, loopSeconds = 0;
  std::string total, firstPass, loop;
};

ShownLengths Shown(const ToolSong& song) {
  qtn_shown_lengths lengths{};
  qtn_player_shown_lengths(song.player.get(), 1, &lengths);
  auto clock = [](uint64_t seconds) {
    char text[32];
    qtn_clock_text(seconds, text, sizeof text);
    return std::string(text);
  };
  return {lengths.total, lengths.first_pass, lengths.loop,
          clock(lengths.total), clock(lengths.first_pass), clock(lengths.loop)};
}

std::string SongText(const ToolSong& song, const loudness::Measure* measure) {
  const qtn_song_info& info = song.info;
  const qtn_lengths& lengths = song.lengths;
  const size_t rowBlock = song.bytes.size() - song.DataOffset();
  std::string text;
  char line[512];
  auto add = [&](const std::string& s) { text += s; };
  std::snprintf(line, sizeof line, "  flags:          0x%02X\n", song.Flags());
  add(ShownPath(song.path) + "\n" + line);
  std::snprintf(line, sizeof line, "  voices:         %u\n  layout:         %s\n", info.voices,
                info.interleaved ? "interleaved" : "planar");
  add(line);
  if (info.packed)
    std::snprintf(line, sizeof line, "  storage:        packed, %zu bytes unpack to %u\n", rowBlock, song.UnpackedSize());
  else
    std::snprintf(line, sizeof line, "  storage:        plain, %zu bytes of rows\n", rowBlock);
  add(line);
  std::snprintf(line, sizeof line,
                "  tick rate:      %u rows per second, %u frames per tick\n"
                "  rows:           %u of %zu bytes\n"
                "  loop row:       %u\n",
                info.tick_rate, info.frames_per_tick, info.rows, song.RowBytes(), info.loop_row);
  add(line);
  // The first pass plays to the last row, then the loop goes round from the
  // loop row; the default length is the first pass and the loop once more.
  // Each shown part is rounded once and the totals are their sums, so that
  // what is shown adds up.
  const uint64_t intro = Milliseconds(lengths.intro_frames);
  const uint64_t loop = Milliseconds(lengths.loop_frames);
  add("  first pass:     " + SecondsText(intro + loop) + ", rows 0 to " + std::to_string(info.rows - 1) + ": " +
      SecondsText(intro) + " to the loop row, then the loop\n");
  add("  loop:           " + SecondsText(loop) + ", rows " + std::to_string(info.loop_row) + " to " +
      std::to_string(info.rows - 1) + "\n");
  add("  default length: " + SecondsText(intro + 2 * loop) + ": the first pass, then the loop once more\n");
  const ShownLengths shown = Shown(song);
  add("  shown as:       " + shown.total + " (first pass " + shown.firstPass + " + loop " + shown.loop +
      "), as every player shows it\n");
  if (measure != nullptr) {
    std::snprintf(line, sizeof line, "  loudness:       %.2f LUFS\n  true peak:      %.2f dBTP\n",
                  measure->integratedLufs, measure->truePeakDbtp);
    add(line);
    if (measure->cut) {
      std::snprintf(line, sizeof line, "  measured:       the first %.0f s of the default length only\n",
                    loudness::kMeasureLimitSeconds);
      add(line);
    }
  }
  add("  comment:        " + std::to_string(info.comment_length) + " bytes \"" +
      PrintableComment(info.comment, info.comment_length) + "\"\n");
  return text;
}

// The same for JSON: the header as stored, then what the player derives
// from it.
nlohmann::ordered_json SongJson(const ToolSong& song, const loudness::Measure* measure) {
  const qtn_song_info& info = song.info;
  const qtn_lengths& lengths = song.lengths;
  nlohmann::ordered_json entry;
  entry["playable"] = true;
  entry["file_size"] = song.fileSize;
  entry["header"] = {
      {"flags", song.Flags()},
      {"voices", info.voices},
      {"interleaved", info.interleaved != 0},
      {"packed", info.packed != 0},
      {"tick_rate", info.tick_rate},
      {"loop_row", info.loop_row},
      {"comment_length", info.comment_length},
      {"unpacked_size", song.UnpackedSize()},
  };
  entry["row_block_bytes"] = song.bytes.size() - song.DataOffset();
  entry["rows"] = info.rows;
  entry["row_bytes"] = song.RowBytes();
  entry["frames_per_tick"] = info.frames_per_tick;
  // The lengths every client shows, in frames at the player's rate too: the
  // first pass is the intro (to the loop row) and the loop; the default
  // length the first pass and the loop once more; a render of --loops N
  // lasts the intro and N + 1 loops.
  const uint64_t firstPass = lengths.intro_frames + lengths.loop_frames;
  entry["lengths"] = {
      {"rate", QTN_PLAYER_RATE},
      {"intro_rows", lengths.intro_rows},
      {"intro_frames", lengths.intro_frames},
      {"intro_seconds", lengths.intro_seconds},
      {"first_pass_rows", info.rows},
      {"first_pass_frames", firstPass},
      {"first_pass_seconds", Seconds(firstPass)},
      {"loop_rows", lengths.loop_rows},
      {"loop_frames", lengths.loop_frames},
      {"loop_seconds", lengths.loop_seconds},
      {"default_frames", lengths.default_frames},
      {"default_seconds", lengths.default_seconds},
  };
  const ShownLengths shown = Shown(song);
  entry["shown_lengths"] = {
      {"default", shown.total},
      {"first_pass", shown.firstPass},
      {"loop", shown.loop},
      {"default_seconds", shown.totalSeconds},
      {"first_pass_seconds", shown.firstPassSeconds},
      {"loop_seconds", shown.loopSeconds},
  };
  if (measure != nullptr) {
    // What was measured: the default length, or the bound's first part of it.
    const double measured = measure->cut ? loudness::kMeasureLimitSeconds : lengths.default_seconds;
    entry["loudness"] = {
        {"integrated_lufs", Finite(measure->integratedLufs)},
        {"true_peak_dbtp", Finite(measure->truePeakDbtp)},
        {"measured_seconds", measured},
        {"cut", measure->cut},
    };
  }
  entry["comment"] = info.comment_utf8;
  return entry;
}

// One file's result, made on a worker thread and printed on the main one.
struct Result {
  bool playable = false;
  std::string text;              // for the text listing (standard output)
  std::string error;             // for standard error
  nlohmann::ordered_json entry;  // for JSON
};

Result Describe(const std::string& path, const InfoOptions& options,
               const std::function<void(double fraction)>& measuring) {
  const bool json = options.json || options.jsonl;
  Result result;
  try {
    ToolSong song;
    std::string refusal = LoadSongOrRefusal(path, song);
    if (!refusal.empty()) {
      if (json) result.entry = {{"playable", false}, {"refusal", refusal}};
      else result.text = ShownPath(path) + ": refused: " + refusal + "\n";
      return result;
    }
    loudness::Measure measure{};
    if (options.loudness) {
      // The song as a fresh player plays it, up to the bound of every measurement.
      loudness::MeasureControl control;
      control.progress = [&](uint64_t done, uint64_t total) {
        measuring(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
      };
      std::string error;
      if (!loudness::MeasureSong(song.bytes.data(), song.bytes.size(), QTN_PLAYER_RATE, measure, error, control))
        throw std::runtime_error(ShownPath(path) + ": cannot measure: " + error);
    }
    const loudness::Measure* measured = options.loudness ? &measure : nullptr;
    result.playable = true;
    if (json) result.entry = SongJson(song, measured);
    else result.text = SongText(song, measured);
  } catch (const std::exception& e) {
    if (json) result.entry = {{"playable", false}, {"error", e.what()}};
    else result.error = e.what();
  }
  return result;
}

std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  // File names need not be UTF-8; JSON text must be.
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void RunInfo(const InfoOptions& options) {
  const std::vector<std::string>& files = options.files;
  std::vector<Result> results(files.size());
  bool allPlayable = true;
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  // Measuring takes a while: a bar on a terminal, taken away while a result
  // is printed.
  const std::string measuring = files.size() == 1 ? "measuring " + ShownPath(files[0]) : "measuring";
  ProgressBar bar(measuring, files.size());
  const bool barShown = options.loudness && bar.shown();
  auto print = [&](size_t i) {
    if (barShown) bar.Clear();
    Result result = std::move(results[i]);
    allPlayable = allPlayable && result.playable;
    if (options.json || options.jsonl) {
      nlohmann::ordered_json named = {{"file", files[i]}};
      named.update(result.entry);
      if (options.jsonl) {
        std::printf("%s\n", JsonText(named, -1).c_str());
        FlushStandardOutput();
      } else {
        document.push_back(std::move(named));
      }
      return;
    }
    std::fputs(result.text.c_str(), stdout);
    FlushStandardOutput();
    if (!result.error.empty()) std::fprintf(stderr, "qtntool: %s\n", result.error.c_str());
  };
  RunBatch(
      files.size(), JobCount(options.jobs),
      [&](size_t i) {
        results[i] = Describe(files[i], options, [&](double fraction) { bar.Set(i, fraction); });
        bar.Set(i, 1.0);
      },
      print, [&] {
        if (barShown) bar.Draw();
      });
  if (barShown) bar.End();
  if (options.json) {
    std::printf("%s\n", JsonText(document, 2).c_str());
    FlushStandardOutput();
  }
  if (!allPlayable) throw CLI::RuntimeError(1);
}

void AddInfo(CLI::App& app) {
  static InfoOptions options;
  CLI::App* info = app.add_subcommand("info", "Show songs' header fields and derived values");
  info->add_option("FILE", options.files, "Song files")->required();
  CLI::Option* json =
      info->add_flag("--json", options.json, "One JSON document (an array with an object per file) instead of text");
  CLI::Option* jsonl = info->add_flag("--jsonl", options.jsonl,
                                      "One JSON object per file, one per line, each written as soon as it is known");
  jsonl->excludes(json);
  static const std::string loudnessHelp =
      "Also measure EBU R128 integrated loudness and true peak of the default length, or of its first " +
      std::to_string(static_cast<int>(loudness::kMeasureLimitSeconds)) +
      " seconds when it is longer (renders it; on a terminal a bar shows how far it has come)";
  info->add_flag("--loudness", options.loudness, loudnessHelp);
  info->add_option("--jobs", options.jobs, "Files worked on at once, 1 to 1024 (default: one per core)")
      ->option_text("N")
      ->check(CLI::Range(1u, 1024u));
  info->footer(
      "A song the player would refuse is shown as one line, FILE: refused: REASON.\n"
      "The output is in the order of the files, however many are worked on at once.\n"
      "Exit status 0 when every file is playable, 1 otherwise.");
  info->callback([] { RunInfo(options); });
}

const SubcommandRegistration kInfo(10, AddInfo);

}  // namespace
