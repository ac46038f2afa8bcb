// The player's song start and one display pass, without SDL.
#include "player/player_state.h"

#include <string>

#include "player/audio_output.h"
#include "player/player_screen.h"
#include "player/song_loader.h"

namespace {
constexpr uint8_t kSongStartHistoryLag = 2;
constexpr uint16_t kPassesPerTickerStep = 3;
}  // namespace

Player::Player(Console& console, AudioOutput& output) : con(console), audio(output), engine(output.Player()) {}

bool Player::LoadSong(const std::string& path) {
  if (!LoadSongFile(engine, path)) return false;
  TakeLoadedSong(path);
  return true;
}

void Player::TakeLoadedSong(const std::string& path) {
  qtn_song_info info{};
  qtn_player_info(engine, &info);
  song.path = DisplayFormOfPath(path);
  song.voices = info.voices;
  song.tickRate = info.tick_rate;
  song.rows = info.rows;
  song.comment.assign(info.comment, info.comment_length);
  // The song start as the frame shows it, before the first pass.
  qtn_player_snapshot(engine, &snap);
}

void Player::ResetForSong() {
  view.HistoryLag = kSongStartHistoryLag;
  view.ShownRow = 0;
  view.HistoryRow = 0;
  view.TickerPhase = 0;
  view.TickerPos = 0;
}

void Player::PrepareSongScreen() {
  DrawPlayerFrame();
  view.ScopeDivisor = 1;
}

void Player::ShowAudioFailure(std::string_view error) {
  con.WriteLn("?Audio: " + std::string(error) + "  ERROR");
  con.WriteLn("..press any key to continue..");
  con.Flush();
}

void Player::DrawPlayerPass() {
  qtn_player_snapshot(engine, &snap);
  DrawPass();
}

void Player::DrawPass() {
  DrawLagIndicator();
  view.ShownRow = snap.row;
  if (++view.TickerPhase >= kPassesPerTickerStep) {
    view.TickerPhase = 0;
    StepCommentTicker();
  }
  DrawWeightsLine();
  DrawPosition();
  const int voices = ShownVoices();
  for (int voice = 0; voice < voices; ++voice) {
    DrawVoiceLine(voice);
    if (view.ShowPanels) DrawVoicePanel(voice);
  }
  ShowPlayTime();  // the pass's one render
  if (view.ShowPanels) {
    FinishPanels();
  } else {
    DrawScope();
  }
}

void Player::EndPlayerPass() {
  // A seek back, a restart or the loop to the loop row.
  if (view.ShownRow < view.HistoryRow) ResetHistory();
}
