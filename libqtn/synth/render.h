#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// Offline rendering: the player's audio path (AudioCallback on 2048-frame
// buffers, ticks included) driven without a device, through
// Engine::StartOfflineRender and Engine::RenderFrames. Used by qtntool, the
// library, the tests and the benchmarks; the output is the player's, frame
// for frame.
#include "song/song.h"

namespace qtn {

struct RenderSettings {
  bool muted[kMaxVoices] = {};  // VoiceMuted for the render
  bool foldPulse = false;       // FoldPulse for the render
};

}  // namespace qtn
