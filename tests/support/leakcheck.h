// The counts every test checks at its end: library heap blocks, global memory blocks and live
// handles of every kind. A LeakCheck taken at the start of a test compares them when Verify() is
// called (or when it goes out of scope); CountedTest is a fixture that does it around each test.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/handles.h"
#include "platform/testing.h"

namespace limner::testing {

class LeakCheck {
 public:
  LeakCheck() { Take(); }
  ~LeakCheck() {
    if (!verified_) Verify();
  }
  LeakCheck(const LeakCheck&) = delete;
  LeakCheck& operator=(const LeakCheck&) = delete;

  // Takes the counts again, as the new start.
  void Take() {
    heap_ = platform::testing::HeapBlocksInUse();
    global_ = platform::testing::GlobalBlocksInUse();
    for (size_t k = 1; k < handles_.size(); ++k)
      handles_[k] = platform::HandleLiveCount(platform::HandleKind(k));
    verified_ = false;
  }

  // Expects every count where it was at the start.
  void Verify() {
    verified_ = true;
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), heap_) << "library heap blocks left";
    EXPECT_EQ(platform::testing::GlobalBlocksInUse(), global_) << "global memory blocks left";
    for (size_t k = 1; k < handles_.size(); ++k)
      EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind(k)), handles_[k])
          << "handles of kind " << k << " left";
  }

 private:
  size_t heap_ = 0;
  size_t global_ = 0;
  std::array<int, size_t(platform::HandleKind::Count_)> handles_{};
  bool verified_ = false;
};

// A fixture whose tests end with every count where it began; heap faults are reset after each.
class CountedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    counts_.Verify();
    platform::testing::HeapResetFaults();
  }
  LeakCheck counts_;
};

}  // namespace limner::testing
