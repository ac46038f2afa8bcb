#pragma once
// The engine a unit test works on: every test starts with a fresh one, as a
// fresh program would, and the player plays it.
#include <gtest/gtest.h>

#include <memory>

#include "player/player_state.h"
#include "synth/engine.h"

inline Engine* E = nullptr;

class FreshEngineForEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    engine_ = std::make_unique<Engine>(kPlayerRate);
    E = engine_.get();
    PlayerEngine = E;
  }
  void OnTestEnd(const testing::TestInfo&) override {
    PlayerEngine = nullptr;
    E = nullptr;
    engine_.reset();
  }
  std::unique_ptr<Engine> engine_;
};

inline const bool kFreshEngineInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshEngineForEachTest);
  return true;
}();
