// Fuzz target of the AVI reader with GetFrame. The input is the file, served from memory by an
// installed I/O procedure so the reader runs through multimedia I/O as it does on disk. Every
// stream is described and read; video frames are decoded at up to 64 positions, forward and back.
#include <cstring>
#include <vector>

#include "fuzzmemoryfile.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "platform/testing_vfw.h"
#include "platform/vfw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = [] {
    fuzz::InstallMemoryFile(mmioFOURCC('F', 'U', 'Z', ' '));
    platform::testing::InstallXorCodec(mmioFOURCC('X', 'O', 'R', 'T'));
    return true;
  }();
  (void)installed;
  fuzz::ServeMemoryFile(data, size);
  PAVIFILE file = nullptr;
  if (AVIFileOpen(&file, "clip.FUZ+memory", OF_READ, nullptr) != AVIERR_OK) return 0;
  AVIFILEINFO fi;
  AVIFileInfo(file, &fi, sizeof fi);
  std::vector<uint8_t> buffer;
  for (LONG n = 0;; ++n) {
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(file, &s, 0, n) != AVIERR_OK) break;
    AVISTREAMINFO info;
    AVIStreamInfo(s, &info, sizeof info);
    LONG start = AVIStreamStart(s), length = AVIStreamLength(s);
    LONG step = length > 64 ? length / 64 : 1;
    for (LONG p = start; p < start + length; p += step) {
      LONG bytes = 0, samples = 0;
      if (AVIStreamRead(s, p, 4, nullptr, 0, &bytes, &samples) != AVIERR_OK || bytes <= 0 || bytes > (1 << 24))
        continue;
      buffer.resize(size_t(bytes));
      AVIStreamRead(s, p, 4, buffer.data(), bytes, &bytes, &samples);
      AVIStreamFindSample(s, p, FIND_PREV | FIND_KEY);
      AVIStreamFindSample(s, p, FIND_NEXT | FIND_ANY);
    }
    AVIStreamSampleToTime(s, start + length);
    if (info.fccType == streamtypeVIDEO) {
      if (PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr)) {
        for (LONG p = start; p < start + length; p += step) AVIStreamGetFrame(frames, p);
        AVIStreamGetFrame(frames, start);
        AVIStreamGetFrame(frames, start + length - 1);
        AVIStreamGetFrameClose(frames);
      }
      BITMAPINFOHEADER wanted{40, 0, 0, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      LONG formatSize = 40;
      AVIStreamReadFormat(s, start, &wanted, &formatSize);
      wanted.biSize = 40;
      wanted.biBitCount = 32;
      wanted.biCompression = BI_RGB;
      wanted.biClrUsed = 0;
      if (PGETFRAME frames = AVIStreamGetFrameOpen(s, &wanted)) {
        AVIStreamGetFrame(frames, start + length / 2);
        AVIStreamGetFrameClose(frames);
      }
    }
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  return 0;
}
