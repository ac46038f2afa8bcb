#pragma once
// The player loop's state and the core of one display pass, free of SDL so
// that the SDL loop only sleeps, polls and toggles the video mode.
#include <cstdint>
#include <string_view>

#include "console/keys.h"

class Engine;

// The engine the window plays: the program's one engine, for the whole run.
// Set before the first song; the passes and keys below work on it.
extern Engine* PlayerEngine;

extern bool QuitRequested;   // set by Escape; the loop ends after that pass
extern uint32_t ShownRow;    // CurrentRow as read at the start of the pass
extern uint32_t HistoryRow;  // ShownRow when the history last scrolled or reset
extern uint8_t HistoryLag;   // rows ShownRow may run ahead before a scroll
extern bool ShowPanels;      // voice panels, or the oscilloscope; kept across songs

// Song start, after a successful load and before the audio device opens:
// HistoryLag 2, the position and the comment ticker back to the start.
void ResetPlayerForSong();
// Song start, with the device open and still paused: the player frame, the
// voices' phases and tick countdown, and the scope scale.
void PrepareSongScreen();
// The audio device would not open: two lines at the cursor, then a render.
void ShowAudioFailure(std::string_view error);

// One pass up to the key: lag indicator, position read, ticker, weights,
// position, voice lines and panels, the render, then the panel finish or
// the scope.
void DrawPlayerPass();
// Applies one key press and rebuilds the instrument waves, whatever the key.
// Seeks and restart hold the audio lock. Returns ToggleFullScreen for
// Alt+Return, which the SDL side carries out.
KeyAction HandlePlayerKey(uint32_t symbol, uint16_t modifiers);
// End of a pass: when the position went back, the history starts over.
void EndPlayerPass();
