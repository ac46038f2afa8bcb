#pragma once
// The engine a unit test works on: every test starts with a fresh one, as a
// fresh program would.
#include <gtest/gtest.h>

#include <memory>

#include "synth/engine.h"

// The engine's own tests, benchmarks and fuzz targets work on its insides.
using namespace qtn;

inline Engine* E = nullptr;

class FreshEngineForEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    engine_ = std::make_unique<Engine>(kPlayerRate);
    E = engine_.get();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    E = nullptr;
    engine_.reset();
  }
  std::unique_ptr<Engine> engine_;
};

inline const bool kFreshEngineInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshEngineForEachTest);
  return true;
}();
