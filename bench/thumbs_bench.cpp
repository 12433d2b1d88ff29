// Speed of the thumbnail cache. Thumbnails a second from 640 x 480 24-bit frames held in memory
// into 160 x 120 through a frame procedure, beside PIL's resize(NEAREST) plus a cube look-up of
// the same frames in the same run (the goal: at least twice PIL's rate); and an n-frame filmstrip
// drawn in time order, 2,000 against 4,000 frames (the goal: within 2.5 times, n log n).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "thumbs/lptc.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Frames {
  std::vector<HGLOBAL> blocks;
  size_t next = 0;
};

// Hands the frames in turn; a negative answer keeps each block the host's, so it is reused.
int16_t FromMemory(void* context, double, BITMAPINFO** info, void** pixels) {
  auto* frames = static_cast<Frames*>(context);
  auto* bytes = static_cast<uint8_t*>(GlobalLock(frames->blocks[frames->next++ % frames->blocks.size()]));
  GlobalUnlock(GlobalHandle(bytes));
  *info = reinterpret_cast<BITMAPINFO*>(bytes);
  *pixels = bytes + 40;
  return -1;
}

HGLOBAL Frame(int32_t width, int32_t height, std::mt19937& random, std::vector<uint8_t>* rgb) {
  const uint32_t row = ((uint32_t(width) * 24 + 31) / 32) * 4;
  HGLOBAL block = GlobalAlloc(GHND, 40 + row * uint32_t(height));
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
  header->biSize = 40;
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = 24;
  for (uint32_t i = 0; i < row * uint32_t(height); ++i) bytes[40 + i] = uint8_t(random());
  if (rgb)  // top row first, red, green, blue: what PIL reads
    for (int32_t y = height - 1; y >= 0; --y)
      for (int32_t x = 0; x < width; ++x)
        for (int c = 2; c >= 0; --c) rgb->push_back(bytes[40 + size_t(y) * row + size_t(x) * 3 + size_t(c)]);
  GlobalUnlock(block);
  return block;
}

double ThumbnailsPerSecond(Frames& frames, int count) {
  LPTCMANAGER* manager = MAKELPTCMANAGER("bench", 0, nullptr);
  LPTCI* instance = manager->OPEN(FromMemory, &frames, 160, 120);
  const auto start = Clock::now();
  for (int k = 0; k < count; ++k)
    if (!instance->GETTHUMBNAIL(k * 0.04, 0.0, nullptr)) std::abort();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  instance->DELETEME();
  manager->DELETEME();
  return count / seconds;
}

double PilPerSecond(const std::string& raw, int frames, int count) {
  const std::string script =
      "import sys,time\n"
      "from PIL import Image, ImageChops\n"
      "data=open(sys.argv[1],'rb').read(); n=int(sys.argv[2]); count=int(sys.argv[3]); size=640*480*3\n"
      "ims=[Image.frombytes('RGB',(640,480),data[i*size:(i+1)*size]) for i in range(n)]\n"
      "lut=[[v//43 for v in range(256)],[6*(v//43) for v in range(256)],[36*(v//43) for v in range(256)]]\n"
      "t=time.perf_counter()\n"
      "for k in range(count):\n"
      "  s=ims[k%n].resize((160,120),Image.NEAREST)\n"
      "  r,g,b=s.split()\n"
      "  cube=ImageChops.add(ImageChops.add(r.point(lut[0]),g.point(lut[1])),b.point(lut[2]))\n"
      "print(count/(time.perf_counter()-t))\n";
  const std::string path = raw + ".py";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const std::string command = "/usr/bin/python3 " + path + " " + raw + " " + std::to_string(frames) + " " +
                              std::to_string(count);
  double rate = 0;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0;
    pclose(pipe);
  }
  std::remove(path.c_str());
  return rate;
}

// Seconds to draw an n-frame filmstrip in time order, then to look every frame up again.
std::pair<double, double> Filmstrip(int n) {
  std::mt19937 random(3);
  Frames frames;
  frames.blocks.push_back(Frame(64, 48, random, nullptr));
  LPTCMANAGER* manager = MAKELPTCMANAGER("strip", 0, nullptr);
  manager->SETCACHELIMITS(0xFFFFFFFF, 0);
  LPTCI* instance = manager->OPEN(FromMemory, &frames, 16, 12);
  auto start = Clock::now();
  for (int k = 0; k < n; ++k) instance->GETTHUMBNAIL(k / 25.0, 0.001, nullptr);
  const double draw = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  for (int pass = 0; pass < 10; ++pass)
    for (int k = 0; k < n; ++k) instance->GETTHUMBNAIL(k / 25.0, 0.001, nullptr);
  const double look = std::chrono::duration<double>(Clock::now() - start).count();
  instance->DELETEME();
  manager->DELETEME();
  GlobalFree(frames.blocks[0]);
  return {draw, look};
}

}  // namespace

int main() {
  std::mt19937 random(1);
  constexpr int kFrames = 8, kCount = 2000;
  Frames frames;
  std::vector<uint8_t> rgb;
  for (int i = 0; i < kFrames; ++i) frames.blocks.push_back(Frame(640, 480, random, &rgb));
  const std::string raw = "/tmp/thumbs_bench_" + std::to_string(getpid()) + ".rgb";
  if (FILE* f = std::fopen(raw.c_str(), "wb")) {
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
  }
  ThumbnailsPerSecond(frames, 200);  // warm up
  const double ours = ThumbnailsPerSecond(frames, kCount);
  const double pil = PilPerSecond(raw, kFrames, kCount);
  std::remove(raw.c_str());
  for (HGLOBAL block : frames.blocks) GlobalFree(block);
  std::printf("thumbnails 640x480 -> 160x120: %.0f/s, PIL resize(NEAREST) + cube %.0f/s, ratio %.2f (goal >= 2)\n",
              ours, pil, pil > 0 ? ours / pil : 0.0);

  Filmstrip(500);  // warm up
  const auto [draw2, look2] = Filmstrip(2000);
  const auto [draw4, look4] = Filmstrip(4000);
  std::printf("filmstrip 2000: draw %.4f s, 10 look-ups %.4f s; 4000: draw %.4f s, look-ups %.4f s\n", draw2,
              look2, draw4, look4);
  std::printf("filmstrip 4000/2000: draw %.2f, look-up %.2f (goal <= 2.5)\n", draw4 / draw2, look4 / look2);
  return 0;
}
