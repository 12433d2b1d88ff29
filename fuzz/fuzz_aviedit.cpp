// Fuzz target of the editable video stream. The input is an AVI file served from memory; its
// video opens as an edit stream (stored through the XOR test compressor as "ZERE", in 24 bits, or
// in 8-bit grey when the last byte is odd), every frame is decoded, a range is cut and pasted back
// and the pending frames are recompressed. Clips of more than 64 frames or 128 x 128 pixels are
// passed over: each frame becomes a full image in the work file, which only slows the search.
// After each input the work file must be empty and the player's blocks back where they were.
#include <cstring>

#include "avi/editvideo.h"
#include "avi/workfile.h"
#include "fuzzmemoryfile.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "platform/testing_vfw.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace {

size_t g_blocks = 0;  // the player's blocks with the work file made and nothing in it

void Edit(PAVISTREAM source, int16_t bits) {
  PAVISTREAM edit = nullptr;
  if (blpavi::MAKEEDITVIDEOSTREAM(nullptr, source, bits, 1, &edit) != 0 || !edit) return;
  blpavi::EDITVIDEOSTREAM* o = blpavi::EDITVIDEOSTREAM::FROM(edit);
  const LONG length = AVIStreamLength(edit);
  for (LONG p = 0; p < length; ++p) o->GETFRAME(p);
  o->BEGINEDIT();
  LONG at = length / 3, n = length / 3 + 1;
  PAVISTREAM piece = nullptr;
  if (o->CUT(&at, &n, &piece) == 0 && piece) {
    LONG to = 0, pasted = 0;
    o->PASTE(&to, &pasted, piece, 0, -1);
    piece->RELEASE();
  }
  o->ENDEDIT(0);
  LONG bytes = 0, samples = 0;
  o->READ(length / 2, 1, nullptr, 0, &bytes, &samples);
  o->PLAYSTARTING();
  for (LONG p = 0; p < AVIStreamLength(edit); ++p) o->GETFRAME(p);
  edit->RELEASE();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = [] {
    GetCurrentTask();
    fuzz::InstallMemoryFile(mmioFOURCC('F', 'U', 'E', ' '));
    platform::testing::XorCodecOptions options;
    options.keyEvery = 4;
    platform::testing::InstallXorCodec(mmioFOURCC('Z', 'E', 'R', 'E'), options);
    MAKEWORKFILE(nullptr);
    g_blocks = player::testing::BlocksInUse();
    return true;
  }();
  (void)installed;
  fuzz::ServeMemoryFile(data, size);
  PAVIFILE file = nullptr;
  if (AVIFileOpen(&file, "clip.FUE+memory", OF_READ, nullptr) != AVIERR_OK) return 0;
  PAVISTREAM s = nullptr;
  if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) == AVIERR_OK) {
    LONG formatSize = 0;
    BITMAPINFOHEADER h{};
    LONG start = AVIStreamStart(s);
    if (AVIStreamReadFormat(s, start, nullptr, &formatSize) == AVIERR_OK && formatSize >= 40) {
      formatSize = 40;
      AVIStreamReadFormat(s, start, &h, &formatSize);
      int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
      if (AVIStreamLength(s) <= 64 && h.biWidth > 0 && h.biWidth <= 128 && height <= 128)
        Edit(s, size && (data[size - 1] & 1) ? 8 : 24);
    }
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  // Every record and block of the edit went back (the work file keeps only its own name).
  auto* work = static_cast<blpavi::WORKFILE::FACE*>(WORKFILE())->owner;
  if (work->frames || player::testing::BlocksInUse() != g_blocks + (work->path ? 1 : 0)) __builtin_trap();
  return 0;
}
