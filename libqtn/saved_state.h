#pragma once
#ifndef QTN_ENGINE_INSIDE
#error "an engine header, private to libqtn: a program reaches the engine through qtn.h"
#endif
// A saved state's bytes (qtn_player_save_state) and the checks a state from
// outside passes before a player takes it on.
//
// A state's exactness is never taken on trust: it holds only when the bytes
// carry this process's own tag for them, which a save writes and no other
// program knows. Anything else restores as a jump, as a seek by row is.
#include <cstdint>

#include "synth/engine.h"

namespace qtn {

struct SavedState {
  uint32_t magic;
  uint32_t rate;
  uint64_t song;      // the SongKey of the song it was saved from
  uint32_t exactTag;  // 0, or this process's tag of the other bytes: the state is exact
  uint32_t reserved;  // 0
  EngineState state;
};
static_assert(std::has_unique_object_representations_v<SavedState>);
constexpr uint32_t kSavedStateMagic = 0x32534E51;  // "QNS2"

// The tag of `saved`'s bytes other than exactTag; never 0.
uint32_t ExactTag(const SavedState& saved);

// Whether every field of `s` lies in the range the engine can reach with
// `engine`'s song and output rate: a row below the song's rows, a tick
// countdown within one tick, register values the tick can set, bytes that
// are padding zero, a flag 0 or 1. Reads the state's bytes, not its bools.
bool StateInRange(const EngineState& s, const Engine& engine);

}  // namespace qtn
