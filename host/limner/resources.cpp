// The program's resource table: the flip slider's nine bitmaps (LEFT_UP ... THUMB_GR), which the
// dialog controls load by name from the application's resources. They are drawn here when the
// program starts, as packed 24-bit DIBs: arrow buttons with a triangle, and a raised thumb.
#include <cstdint>
#include <vector>

#include "platform/kernel.h"
#include "platform/user.h"

namespace {

struct Picture {
  int width, height;
  std::vector<uint32_t> rgb;  // top row first, 0x00RRGGBB
  uint32_t& at(int x, int y) { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kFace = 0xC0C0C0, kShadow = 0x808080,
                   kPressed = 0xA0A0A0;

Picture Button(int width, int height, uint32_t face, bool pressed) {
  Picture p{width, height, std::vector<uint32_t>(size_t(width) * size_t(height), face)};
  for (int x = 0; x < width; ++x) p.at(x, 0) = p.at(x, height - 1) = kBlack;
  for (int y = 0; y < height; ++y) p.at(0, y) = p.at(width - 1, y) = kBlack;
  // A raised edge, or a sunken one while pressed.
  for (int x = 1; x < width - 1; ++x) {
    p.at(x, 1) = pressed ? kShadow : kWhite;
    p.at(x, height - 2) = pressed ? kFace : kShadow;
  }
  for (int y = 1; y < height - 1; ++y) {
    p.at(1, y) = pressed ? kShadow : kWhite;
    p.at(width - 2, y) = pressed ? kFace : kShadow;
  }
  return p;
}

Picture Arrow(bool right, bool pressed, bool grey) {
  Picture p = Button(16, 20, pressed ? kPressed : kFace, pressed);
  const int shift = pressed ? 1 : 0;
  // The tip at the side the arrow points to, two rows more in each column behind it.
  for (int c = 0; c < 4; ++c)
    for (int y = 9 - c; y <= 10 + c; ++y) {
      const int x = (right ? 9 - c : 6 + c) + shift;
      p.at(x, y + shift) = grey ? kShadow : kBlack;
    }
  return p;
}

Picture Thumb(bool pressed, bool grey) {
  Picture p = Button(10, 16, pressed ? kPressed : kFace, pressed);
  for (int y = 5; y < 11; ++y) p.at(5, y) = grey ? kShadow : kBlack;  // a grip line
  return p;
}

// The packed DIB of a picture: header, then bottom-up rows of blue, green, red padded to 4 bytes.
std::vector<uint8_t> Dib(const Picture& p) {
  const size_t stride = (size_t(p.width) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b(40 + stride * size_t(p.height), 0);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, uint32_t(p.width), 4);
  put(8, uint32_t(p.height), 4);
  put(12, 1, 2);
  put(14, 24, 2);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint32_t c = p.rgb[size_t(p.height - 1 - y) * size_t(p.width) + size_t(x)];
      uint8_t* q = &b[40 + size_t(y) * stride + size_t(x) * 3];
      q[0] = uint8_t(c);
      q[1] = uint8_t(c >> 8);
      q[2] = uint8_t(c >> 16);
    }
  return b;
}

struct Table {
  std::vector<uint8_t> bits[9];
  platform::Resource entries[10];
  Table() {
    const Picture pictures[9] = {
        Arrow(false, false, false), Arrow(false, true, false), Arrow(false, false, true),
        Arrow(true, false, false),  Arrow(true, true, false),  Arrow(true, false, true),
        Thumb(false, false),        Thumb(true, false),        Thumb(false, true)};
    static const char* const names[9] = {"LEFT_UP",  "LEFT_DN",  "LEFT_GR",  "RIGHT_UP", "RIGHT_DN",
                                         "RIGHT_GR", "THUMB_ON", "THUMB_DN", "THUMB_GR"};
    for (int i = 0; i < 9; ++i) {
      bits[i] = Dib(pictures[i]);
      entries[i] = {RT_BITMAP_NAME, names[i], bits[i].data(), DWORD(bits[i].size())};
    }
    entries[9] = {nullptr, nullptr, nullptr, 0};
  }
};

// Made when the program starts; it lives as long as the program.
[[maybe_unused]] const bool installed = [] {
  static const Table* table = new Table;
  platform::SetProgramResources(table->entries);
  return true;
}();

}  // namespace
