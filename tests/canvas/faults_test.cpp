// Running out of memory: allocation k = 0, 1, 2 ... of the library fails in a run that makes
// pictures, buffers through a chain, copies, a clone, a merge, a paste and a DIB; each step
// answers 0x80000002 or null, nothing leaks, and a large enough k lets the whole run pass.
#include <gtest/gtest.h>

#include "unknown.h"
#include "canvastest.h"
#include "platform/kernel.h"
#include "rowsource.h"

namespace {

using canvastest::CanvasTest;

class Faults : public CanvasTest {};

// The run; true when every step succeeded. Every failure must be out of memory.
bool RunAll() {
  bool ok = true;
  auto expect = [&](HRESULT result) {
    if (result == S_OK) return true;
    EXPECT_EQ(result, E_OUTOFMEMORY);
    ok = false;
    return false;
  };
  HOLDER<ICANVAS> rgb, plus, clone;
  if (!expect(MAKEPICTURE(CLSID_RGBDIBMODEL, (6u << 16) | 4, rgb.OUT()))) return false;
  if (!expect(MAKEPICTURE(CLSID_RGBPLUSAMODEL, (6u << 16) | 4, plus.OUT()))) return false;
  HOLDER<IPICBUF> hls;
  if (!expect(rgb->MAKEPICBUF(CLSID_HLSMODEL, 1, hls.OUT()))) return false;
  const int16_t pixel[3] = {1000, 2040, 4080};
  if (!hls->SETRECT(pixel, 0, 0, 6, 4)) return false;
  if (!hls->GETPIXELS(0, 0, 6) || !hls->FLUSH()) return false;
  if (!expect(plus->COPYRECT(0, 0, 6, 4, rgb.GET(), 0, 0))) return false;
  if (!expect(rgb->MERGERECT(1, 1, 4, 2, plus.GET(), 0, 0))) return false;
  if (!expect(plus->CLONE(clone.OUT()))) return false;
  auto* rows = new canvastest::NumberedRows(6, 4, 1, HUBITONAL);
  if (!rows || !rows->row) {
    delete rows;  // the test's own source could not be had
    return false;
  }
  if (!expect(clone->PASTE(rows, 0, 0, 0))) return false;
  BITMAPINFO* info = nullptr;
  BYTE* bits = nullptr;
  if (!expect(clone->RECTTODIB(-1, 0, 8, 4, &info, &bits))) return false;
  HGLOBAL handle = GlobalHandle(info);
  GlobalUnlock(handle);
  GlobalFree(handle);
  QVF* pipe = nullptr;
  if (!expect(rgb->PIPELINE(0, 0, 6, 4, 0, &pipe))) return false;
  delete pipe;
  return ok;
}

TEST_F(Faults, EveryAllocationCanFail) {
  size_t blocks = canvas::testing::BlocksInUse();
  int32_t live = canvas::testing::LiveClassObjects();
  bool passed = false;
  for (int32_t k = 0; k < 400 && !passed; ++k) {
    SCOPED_TRACE(k);
    canvas::testing::FailAfter(k);
    passed = RunAll();
    canvas::testing::ResetFaults();
    ASSERT_EQ(canvas::testing::BlocksInUse(), blocks);
    ASSERT_EQ(canvas::testing::LiveClassObjects(), live);
  }
  EXPECT_TRUE(passed);
}

TEST_F(Faults, TheImagingLibrarysMemoryCanFailToo) {
  bool passed = false;
  for (long k = 0; k < 200 && !passed; ++k) {
    SCOPED_TRACE(k);
    platform::testing::HeapFailAfter(k, 1000000);
    passed = RunAll();
    platform::testing::HeapResetFaults();
  }
  EXPECT_TRUE(passed);
}

}  // namespace
