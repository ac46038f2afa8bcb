#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// Offline rendering: the player's audio path (AudioCallback on 2048-frame
// buffers, ticks included) driven without a device. The library renders
// through Engine::RenderFrames; Engine::StartOfflineRender and these
// settings set an engine up without a player, for the engine's own tests
// and benchmarks. The output is the player's, frame for frame.
#include "song/song.h"

namespace qtn {

struct RenderSettings {
  bool muted[kMaxVoices] = {};  // VoiceMuted for the render
  bool foldPulse = false;       // FoldPulse for the render
};

}  // namespace qtn
