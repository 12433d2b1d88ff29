// limner thumbs: thumbnails of a clip (through the animation window) or of numbered image files
// (through a frame procedure) from the thumbnail cache, drawn side by side with 4-pixel gaps into
// a 32-bit memory DC saved as a PNG; --raw also writes each thumbnail's pixels as an 8-bit BMP
// under the cache's 216-colour header.
#include <cstdio>
#include <string>
#include <vector>

#include "animation.h"
#include "cli.h"
#include "platform/gdi.h"
#include "platform/kernel.h"
#include "platform/testing_gdi.h"
#include "session.h"
#include "thumbs/lptc.h"

namespace {

using limner::cli::Fail;

// Low byte first, as BMP fields are stored, whatever the byte order of the host: 0x0108 is written
// as 08 01.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// An 8-bit BMP of the thumbnail's rows: the header's 216 cube entries, the rest black.
bool WriteRawBmp(const std::string& path, const uint8_t* pixels, const BITMAPINFO* header, int width, int height) {
  // BMP rows are padded to a multiple of four bytes: width 81 gives (648 + 31) / 32 = 21 words, or
  // 84 bytes, and width 80 stays at 80.
  const uint32_t rowBytes = ((uint32_t(width) * 8 + 31) / 32) * 4;
  // Also the number of bytes read from pixels, so the caller's rows must already have the same
  // padding.
  const uint32_t image = rowBytes * uint32_t(height);
  // File header, info header and a full colour table: 14 + 40 + 1024 = 1078. The fields and
  // colours pushed below must add up to this.
  const uint32_t offset = 14 + 40 + 256 * 4;
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, offset + image);
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, uint32_t(width));
  // A positive height tells readers that the bottom row comes first; the rows are copied below in
  // the order they arrive.
  Put32(b, uint32_t(height));
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, 0);
  Put32(b, image);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 256);
  Put32(b, 0);
  for (int i = 0; i < 256; ++i) {
    // Entries from 216 on are not read from the header; black fills the table up to the 256
    // colours declared above.
    const RGBQUAD c = i < 216 ? header->bmiColors[i] : RGBQUAD{0, 0, 0, 0};
    b.insert(b.end(), {c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
  }
  b.insert(b.end(), pixels, pixels + image);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), file) == b.size();
  // fclose is called first so that the file is closed even after a short write, and its result
  // counts because buffered bytes may fail to reach the disk just then.
  return std::fclose(file) == 0 && ok;
}

// Checks the options, opens one instance on a clip or a numbered series, draws the strip and
// releases everything in reverse order. A time that yields no thumbnail is reported and leaves its
// place empty without failing the command.
int Run(const limner::cli::Args& args) {
  const bool frames = args.Has("--frames");
  // With --frames the source comes from the option, so the output path is the one positional left
  // and moves from index 1 to 0.
  args.Positionals(frames ? 1 : 2, frames ? 1 : 2);
  const char* clip = frames ? nullptr : args.Positional(0);
  const char* outPath = args.Positional(frames ? 0 : 1);
  const std::vector<int64_t> size = args.Integers("--size", 2, 1, 4096, 'x');
  const std::vector<double> times = args.Reals("--at", 0, -1e6, 1e6);
  const double tolerance = args.OptionalReal("--tolerance", 0, 1e6).value_or(0.0);
  const std::optional<int64_t> limit = args.OptionalInteger("--limit", 0, 0xFFFFFFFFll);
  const char* raw = args.OptionalText("--raw");
  // Its address is handed to OPEN for SeriesFrameProc, so it must outlive the instance; the
  // DELETEME calls at the end come before it goes out of scope.
  limner::FrameSeries series;
  if (frames) {
    std::string why;
    if (!limner::ParseFramePattern(args.Text("--frames"), &series, &why)) return Fail("%s", why.c_str());
    series.fps = args.Real("--fps", 1e-6, 1e6);
  } else if (args.Has("--fps")) {
    throw limner::cli::UsageError("--fps goes with --frames");
  }
  const auto width = uint16_t(size[0]), height = uint16_t(size[1]);
  // Each thumbnail takes its width and a 4-pixel gap, less the gap after the last: three of width
  // 80 make 3 * 84 - 4 = 248. Worked out in 64 bits so that a long list cannot wrap before the
  // test.
  const int64_t across = int64_t(times.size()) * (width + 4) - 4;
  // Bitmap width and drawing positions are passed as int16_t, which ends at 32767.
  if (across > 32767) return Fail("%zu thumbnails of width %u do not fit one strip", times.size(), unsigned(width));

  limner::Library library;
  limner::AnimationClass animation;
  LPTCMANAGER* manager = MAKELPTCMANAGER("limner.LPT", 0, nullptr);
  if (!manager) return Fail("cannot make the thumbnail cache");
  if (limit) manager->SETCACHELIMITS(uint32_t(*limit), 0x00A00000);
  LPTCI* instance = frames ? manager->OPEN(limner::SeriesFrameProc, &series, width, height)
                           : manager->OPEN(clip, width, height);
  if (!instance) {
    // The manager is a plain pointer that nothing releases by itself, so this early return has to
    // do it.
    manager->DELETEME();
    return Fail("cannot open %s", frames ? args.Text("--frames") : clip);
  }

  HDC dc = CreateCompatibleDC(0);
  HBITMAP strip = CreateBitmap(int16_t(across), int16_t(height), 1, 32, nullptr);
  // The old bitmap is kept to be selected back at the end, since GDI cannot delete a bitmap that
  // is still selected into a DC.
  HGDIOBJ previous = SelectObject(dc, strip);
  int status = 0;
  // Paired with ENDOPERATIONS after the loop. A failure inside leaves by break, not return, so
  // that call and the clean-up still run.
  instance->BEGINOPERATIONS();
  for (size_t k = 0; k < times.size(); ++k) {
    const int16_t x = int16_t(k * (width + 4u));
    const double t = times[k];
    BITMAPINFO* header = nullptr;
    // Asked for in both modes: null tells that there is nothing to draw, and the pixels and header
    // also serve --raw. x depends on k alone, so a skipped time does not shift its neighbours.
    uint8_t* pixels = instance->GETTHUMBNAIL(t, tolerance, &header);
    if (!pixels) {
      std::printf("thumb %zu: time %g not drawn\n", k + 1, t);
      continue;
    }
    int16_t dx = x, dy = 0, dw = int16_t(width), dh = int16_t(height);
    if (frames) {
      // A frame procedure's instance has no drawing rectangle: the whole thumbnail is drawn.
      StretchDIBits(dc, x, 0, dw, dh, 0, 0, dw, dh, pixels, header, DIB_RGB_COLORS, SRCCOPY);
    } else {
      // The rectangle that DRAWTHUMBNAIL picks is learned by recording its StretchDIBits calls and
      // taking the last one. Clearing first keeps earlier calls out; if none is recorded, the full
      // thumbnail size set above is reported.
      platform::testing::ClearStretchDIBitsRecording();
      platform::testing::StartStretchDIBitsRecording();
      instance->DRAWTHUMBNAIL(dc, x, 0, t, tolerance);
      platform::testing::StopStretchDIBitsRecording();
      const auto& calls = platform::testing::RecordedStretchDIBits();
      if (!calls.empty()) {
        dx = calls.back().xDest;
        dy = calls.back().yDest;
        dw = calls.back().wDest;
        dh = calls.back().hDest;
      }
      platform::testing::ClearStretchDIBitsRecording();
    }
    std::printf("thumb %zu: time %g drawn %dx%d at %d,%d\n", k + 1, t, int(dw), int(dh), int(dx), int(dy));
    if (raw) {
      // Numbered from 1 like the printed lines, so prefix "t" gives t-1.bmp first.
      const std::string path = std::string(raw) + "-" + std::to_string(k + 1) + ".bmp";
      if (!WriteRawBmp(path, pixels, header, width, height)) {
        status = Fail("cannot write \"%s\"", path.c_str());
        break;
      }
    }
  }
  instance->ENDOPERATIONS();
  // After a failed raw file neither the cache line nor the PNG is written, but the clean-up below
  // still runs.
  if (status == 0) {
    int held = 0;
    for (const auto& f : lptc::testing::Frames(instance)) held += f.thumbnail;
    std::printf("cache: %d frames, %u bytes in memory\n", held, unsigned(manager->CACHERAMSIZE()));
    if (!platform::testing::SaveDCPNG(dc, outPath)) status = Fail("cannot write \"%s\"", outPath);
  }
  SelectObject(dc, previous);
  DeleteObject(strip);
  DeleteDC(dc);
  // The instance came from the manager, so it is released first.
  instance->DELETEME();
  manager->DELETEME();
  return status;
}

}  // namespace

namespace limner::commands {
// A const at namespace scope is otherwise private to its source file; extern gives this one a name
// that others can link to.
extern const cli::Command thumbs = {
    "thumbs",
    "CLIP OUT.png --size WxH --at T[,T...] [--tolerance S] [--limit BYTES] [--raw PREFIX]\n"
    "       --frames PATTERN --fps N OUT.png --size WxH --at T[,T...] [...]",
    "thumbnails of a clip, or of numbered image files, side by side in a PNG",
    {
        {"--size", "WxH", "the thumbnail size"},
        {"--at", "T,...", "the times in seconds"},
        {"--tolerance", "S", "a cached thumbnail within S seconds serves (default 0)"},
        {"--limit", "BYTES", "the cache's memory limit (default 1 MB)"},
        {"--raw", "PREFIX", "also write PREFIX-K.bmp, the 8-bit pixels of thumbnail K"},
        {"--frames", "PATTERN", "numbered image files, one %d or %0Nd in the name"},
        {"--fps", "N", "frames per second of the numbered files"},
    },
    "limner thumbs clip.avi strip.png --size 80x60 --at 0,0.5,1",
    Run,
};
}  // namespace limner::commands
