// The player loop's state and one display pass, without SDL.
#include "player/player_state.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "console/console.h"
#include "player/player_screen.h"
#include "synth/engine.h"

bool QuitRequested = false;
uint32_t ShownRow = 0;
uint32_t HistoryRow = 0;
uint8_t HistoryLag = 0;
bool ShowPanels = true;
Engine* PlayerEngine = nullptr;

namespace {
constexpr uint8_t kSongStartHistoryLag = 2;
constexpr uint16_t kPassesPerTickerStep = 3;
}  // namespace

void ResetPlayerForSong() {
  HistoryLag = kSongStartHistoryLag;
  // The device is not open yet, so no tick can race this store.
  PlayerEngine->CurrentRow.store(0, std::memory_order_relaxed);
  ShownRow = 0;
  HistoryRow = 0;
  TickerPhase = 0;
  TickerPos = 0;
}

void PrepareSongScreen() {
  DrawPlayerFrame();
  PlayerEngine->ResetVoicesForSongStart();
  ScopeDivisor = 1;
}

void ShowAudioFailure(std::string_view error) {
  ConWriteLn("?Audio: " + std::string(error) + "  ERROR");
  ConWriteLn("..press any key to continue..");
  ConFlush();
}

void DrawPlayerPass() {
  DrawLagIndicator();
  ShownRow = PlayerEngine->CurrentRow.load(std::memory_order_relaxed);
  if (++TickerPhase >= kPassesPerTickerStep) {
    TickerPhase = 0;
    StepCommentTicker();
  }
  DrawWeightsLine();
  DrawPosition();
  const int voices = std::clamp<int>(PlayerEngine->song.VoiceCount, 1, kMaxVoices);
  for (int voice = 0; voice < voices; ++voice) {
    DrawVoiceLine(voice);
    if (ShowPanels) DrawVoicePanel(voice);
  }
  ShowPlayTime();  // the pass's one render
  if (ShowPanels) {
    FinishPanels();
  } else {
    DrawScope();
  }
}

void EndPlayerPass() {
  // A seek back, a restart or the loop to LoopRow.
  if (ShownRow < HistoryRow) ResetHistory();
}
