#pragma once
// The window player: its view state, the song's fixed values, and the core
// of one display pass, free of SDL so that the SDL loop only sleeps, polls
// and toggles the video mode. Main thread only; the engine is reached
// through qtn.h alone.
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/keys.h"
#include "qtn.h"

class AudioOutput;

// What the player screen shows besides the engine's state; kept from pass
// to pass.
struct PlayerView {
  bool QuitRequested = false;  // set by Escape; the loop ends after that pass
  uint32_t ShownRow = 0;       // the row of the pass's snapshot
  uint32_t HistoryRow = 0;     // ShownRow when the history last scrolled or reset
  uint8_t HistoryLag = 0;      // rows ShownRow may run ahead before a scroll
  bool ShowPanels = true;      // voice panels, or the oscilloscope; kept across songs
  uint16_t TickerPhase = 0;    // passes 0, 1, 2 between ticker steps
  // 1-based comment position that enters the ticker at the current step.
  // Wider than the comment length so that a 65535-character comment still
  // runs its full cycle (comment + 79 steps) without wrapping.
  uint32_t TickerPos = 0;
  uint16_t ScopeDivisor = 1;   // scope samples are divided by it; only grows
  // The layout, set by the frame from the voice count.
  bool WidePanels = true;      // 1-4 voices
  uint8_t PanelWidth = kScreenColumns;  // 80 div voices
  uint8_t BarColumn = 7;       // panel-relative column of the volume bar
  uint8_t BarSpacing = 3;      // columns from one bar to the next
};

// The playing song's fixed values, as the screen shows them.
struct SongFacts {
  std::string path;      // the display form of the file's path
  unsigned voices = 0;
  unsigned tickRate = 0;
  uint32_t rows = 0;
  std::string comment;   // code page 437 bytes, for the ticker
};

class Player {
 public:
  // Plays on `audio`'s player, draws into `con`.
  Player(Console& con, AudioOutput& audio);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  Console& con;
  AudioOutput& audio;
  qtn_player* const engine;
  PlayerView view;
  SongFacts song;
  // The engine as the current pass draws it: one read per pass.
  qtn_snapshot snap{};

  // Reads the file at `path` into the engine. True when it is ready to play
  // (its facts and display path taken); false when refused, with nothing
  // shown. A file that cannot be opened or read raises a run-time failure.
  bool LoadSong(const std::string& path);
  // Takes the facts of the song the engine holds now (loaded by its caller),
  // to be shown under `path`.
  void TakeLoadedSong(const std::string& path);
  // Song start, after a successful load and before the audio device opens:
  // HistoryLag 2, the shown position and the comment ticker back to the start.
  void ResetForSong();
  // Song start, with the device open and still paused: the player frame and
  // the scope scale.
  void PrepareSongScreen();
  // The audio device would not open: two lines at the cursor, then a render.
  void ShowAudioFailure(std::string_view error);

  // One pass up to the key: the pass's snapshot, then DrawPass.
  void DrawPlayerPass();
  // The pass from `snap`: lag indicator, shown row, ticker, weights,
  // position, voice lines and panels, the render, then the panel finish or
  // the scope.
  void DrawPass();
  // Applies one key press. Seeks and restart hold the audio lock. Returns
  // ToggleFullScreen for Alt+Return, which the SDL side carries out.
  KeyAction HandleKey(uint32_t symbol, uint16_t modifiers);
  // End of a pass: when the position went back, the history starts over.
  void EndPlayerPass();

  // The screen's parts (player_screen.cpp).
  // Once per song, after the audio device opened: clears the screen, draws
  // the banner, status line and frames, empties the panel area and sets the
  // layout.
  void DrawPlayerFrame();
  // Row 0, columns 0-1: HistoryLag + 1 in hex, dark grey on white with the fold.
  void DrawLagIndicator();
  // One step of the comment ticker on row 4 (every third pass).
  void StepCommentTicker();
  // Row 16: both weight banks, the bank the digit keys edit in grey.
  void DrawWeightsLine();
  // Row 1, columns 69-79: position / length of the song in MM:SS.
  void DrawPosition();
  // Row 7 + voice: the row as fetched (before muting and folding), with bars.
  void DrawVoiceLine(int voice);
  // The voice's panel: labels, current note text and the three bars.
  void DrawVoicePanel(int voice);
  // Writes the play time, renders the screen and erases the play time again.
  void ShowPlayTime();
  // Panel view, after the render: frame lines, bars removed, history scroll.
  void FinishPanels();
  // Scope view, after the render: the output wave and both instrument waves.
  void DrawScope();
  // The position went back: the history (from the engine's row now) and the
  // scope scale start over.
  void ResetHistory();

 private:
  int ShownVoices() const;
  bool IsShownVoice(int voice) const;
  uint32_t RowsPerSecond() const;
  void Seek(int forward);
  void Restart();
  void SwitchView();
};
