// The fixture of the player tests: the platform's counts and the player's live blocks where they
// began, and the player's faults and scripts reset after each test.
#pragma once

#include "leakcheck.h"
#include "platform/kernel.h"
#include "player/blpplay.h"

class PlayerTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();  // the process's first task is made on first use: not a leak of the test
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
    bytes_ = player::testing::BytesInUse();
  }
  void TearDown() override {
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    EXPECT_EQ(player::testing::BytesInUse(), bytes_) << "player bytes left";
    player::testing::ResetFaults();
    player::testing::ScriptSaveDialog({});
    player::SetNewHandler(nullptr);
    player::SetCancelAt(-1);
    player::SetProgressObserver(nullptr);
    player::ClearSettings();
    CountedTest::TearDown();
  }

 private:
  size_t blocks_ = 0;
  size_t bytes_ = 0;
};
