// Fuzz target of story blocks: each input is read into a story replacing it and, into another
// story, inserted at a cursor; both are laid out, walked by the caret's units, copied, enumerated
// and written as blocks again, and a block written must read back.
#include <cstdint>
#include <cstdlib>

#include "platform/smartheap.h"
#include "platform/testing.h"
#include "rtx.h"

namespace {

struct Setup {
  HDC dc = 0;
  RTXVIEW view;
  Setup() {
    platform::testing::UseFontFolder("/usr/share/fonts/truetype/dejavu");
    dc = CreateCompatibleDC(0);
    RtxViewOpen(&view, dc);
  }
};

// Every layout unit from a few places, a deep copy and an enumeration of what was read.
void Walk(RTXSTORY* story) {
  static const uint16_t units[] = {1, 2, 3, 5, 8, 9, 24, 25, 26, 27};
  for (uint16_t at : {uint16_t(1), uint16_t(story->EndPos() / 2), story->EndPos()}) {
    story->TrackerMove(0, at);
    for (uint16_t unit : units) story->TrackerMove(RTXMV_UNIT | RTXMV_KEEPANCHOR, unit);
  }
  RTXSTORY* copy = story->DeepCopy();
  RTXENUMSTORYREC rec;
  rec.text = [](const char*, uint16_t, const RTXTEXTATTR*, void*) { return int16_t(1); };
  if (copy) RtxEnumStory(copy, &rec);
  RtxStoryDestroy(copy);
}

void Check(RTXSTORY* story) {
  story->Layout(0);
  Walk(story);
  uint8_t* block = nullptr;
  uint32_t size = 0;
  if (RtxGetStory(story, &block, &size) == 0) {
    if (RtxSetStory(story, block, size) != 0) std::abort();
    MemFreePtr(block);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size > 0x20000) return 0;
  RTXSTORY* a = RtxStoryCreate(&setup->view, 0);
  RTXSTORY* b = RtxStoryCreate(&setup->view, 0);
  if (a && b) {
    RtxSetStory(a, data, uint32_t(size));
    Check(a);
    b->ReadBlockAt(b->head, data, uint32_t(size));
    Check(b);
  }
  RtxStoryDestroy(a);
  RtxStoryDestroy(b);
  return 0;
}
