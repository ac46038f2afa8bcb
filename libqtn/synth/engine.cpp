/*
 * Sets up an engine's starting state, loads songs and rewinds them; tick timing is recomputed only
 * when a load returns None, since a refusal leaves no song.
 */
#include "synth/engine.h"

namespace qtn {

Engine::Engine(uint32_t outputRate) : Tables(outputRate), EngineState{}, SoundSettings{} {
  LoadDefaultInstrument();
  ClearVoiceRegisters();
}

SongRefusal Engine::LoadSongFromBytes(std::string_view bytes) {
  const SongRefusal refusal = song.LoadSongFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (refusal == SongRefusal::None) PrepareTicks();
  return refusal;
}

void Engine::StartSong() {
  CurrentRow = 0;
  Position = 0;
  ResetVoicesForSongStart();
}

}  // namespace qtn
