#pragma once
// The shell's shared values: the song to play next and the banner row.
#include <string>
#include <string_view>

constexpr int kBannerLength = 80;

// The 80-byte code page 437 banner row shown by the help text and the player.
extern const std::string_view ProgramBanner;

// Path of the song to play next; LoadSong (app/song_file.h) replaces it by
// its display form.
extern std::string SongPath;

// The complete help text: banner (no line end), syntax line, envvar line.
std::string HelpText();

// What --help prints: plain ASCII, each line ended.
std::string UsageText();
