// The fixture of the picture-library tests: besides the shared counts, the library allocator's
// blocks and the live class objects end where they began, and injected faults are reset.
#pragma once

#include "canvas/icanvas.h"
#include "leakcheck.h"
#include "qv/huspace.h"
#include "platform/kernel.h"

namespace canvastest {

// The imaging library's reporter and standard colour spaces, and the current task, made once
// before the first test (they live until the last), so the counts of each test start after them.
class ImagingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    HUINIT();
    GetCurrentTask();  // the task the imaging library asks for, made once
  }
};
inline ::testing::Environment* const kImaging = ::testing::AddGlobalTestEnvironment(new ImagingEnvironment);

class CanvasTest : public limner::testing::CountedTest {
 protected:
  void TearDown() override {
    canvas::testing::ResetFaults();
    EXPECT_EQ(canvas::testing::BlocksInUse(), blocks_) << "picture-library blocks left";
    EXPECT_EQ(canvas::testing::LiveClassObjects(), live_) << "colour models left referenced";
    CountedTest::TearDown();
  }
  size_t blocks_ = canvas::testing::BlocksInUse();
  int32_t live_ = canvas::testing::LiveClassObjects();
};

// A picture of the model and size, or a test failure.
inline ICANVAS* Make(const GUID& model, uint16_t w, uint16_t h) {
  ICANVAS* picture = nullptr;
  HRESULT result = MAKEPICTURE(model, (uint32_t(w) << 16) | h, &picture);
  EXPECT_EQ(result, S_OK);
  return picture;
}

inline IPICBUF* Buffer(ICANVAS* picture, const GUID& model, int16_t translate = 1) {
  IPICBUF* buffer = nullptr;
  EXPECT_EQ(picture->MAKEPICBUF(model, translate, &buffer), S_OK);
  return buffer;
}

}  // namespace canvastest
