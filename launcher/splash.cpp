// The launcher's command line, its numbered frame series and the checked reading of one BMP
// frame. A frame's header is measured in 64-bit arithmetic against fixed limits before any
// memory is taken, and a frame replaces the shown one only once it is whole.
#include "splash.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi.h"
#include "platform/kernel.h"

namespace flash {

namespace {

bool Blank(char c) { return c == ' '; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

bool SplitSplash(const char* line, std::string& splash, const char*& rest) {
  splash.clear();
  rest = line ? line : "";
  if (!*rest || *rest == '/') return true;
  const char* end = rest;
  while (*end && !Blank(*end)) ++end;
  if (end - rest >= 260) return false;
  splash.assign(rest, end);
  rest = end;
  return true;
}

void ReadSwitches(const char* p, CommandLine& line) {
  for (;;) {
    while (Blank(*p)) ++p;
    if (*p != '/') break;
    char letter = p[1];
    p += letter ? 2 : 1;
    switch (letter) {
      case 'C':
      case 'c': {
        uint32_t value = 0;
        for (; *p && !Blank(*p); ++p) {
          int digit = HexValue(*p);
          if (digit < 0) return;  // no program line
          value = value << 4 | uint32_t(digit);
        }
        (letter == 'C' ? line.mainColour : line.shadowColour) = value;
        break;
      }
      case 'S': {
        char delimiter = *p;
        if (!delimiter) return;
        const char* end = std::strchr(p + 1, delimiter);
        if (!end) return;
        line.status.assign(p + 1, end);
        line.hasStatus = true;
        p = end + 1;
        break;
      }
      case 'T': {
        uint16_t value = 0;
        for (; *p && !Blank(*p); ++p) value = uint16_t(value * 10 + uint16_t(*p - '0'));
        line.interval = value;
        break;
      }
      default:
        return;
    }
  }
  if (*p) {
    line.program = p;
    line.hasProgram = true;
  }
}

CommandLine ParseCommandLine(const char* text) {
  CommandLine line;
  const char* rest = nullptr;
  if (!SplitSplash(text, line.splash, rest)) {
    line.ok = false;
    return line;
  }
  ReadSwitches(rest, line);
  return line;
}

std::string Series::Name(uint32_t n) const {
  if (!numbered) return base + "." + extension;
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return base + digits + "." + extension;
}

Series MakeSeries(const std::string& splash) {
  Series s;
  size_t dir = splash.find_last_of("\\:!/");
  size_t start = dir == std::string::npos ? 0 : dir + 1;
  size_t dot = splash.rfind('.');
  std::string stem = splash;
  if (dot != std::string::npos && dot >= start) {
    s.extension = splash.substr(dot + 1);
    stem = splash.substr(0, dot);
  }
  size_t k = 0;
  while (k < stem.size() - start && stem[stem.size() - 1 - k] >= '0' && stem[stem.size() - 1 - k] <= '9') ++k;
  s.base = stem.substr(0, stem.size() - k);
  if (k == 0) return s;
  std::string digits = stem.substr(stem.size() - k);
  s.numbered = true;
  uint64_t first = 0;
  for (char c : digits) first = first * 10 + uint64_t(c - '0');
  if (digits[0] == '0') {
    s.width = unsigned(k);
    uint64_t last = 1;
    for (size_t i = 0; i < k && last <= 0xFFFFFFFFull; ++i) last *= 10;
    s.lastPossible = last - 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(last - 1);
  } else {
    s.lastPossible = 999999;
  }
  if (first > 0xFFFFFFFFull) first = 0xFFFFFFFFull;
  s.first = uint32_t(first);
  return s;
}

uint32_t CountFrames(const Series& series) {
  UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  uint32_t count = 0;
  for (uint64_t n = series.first; n <= series.lastPossible; ++n) {
    std::string name = series.Name(uint32_t(n));
    OFSTRUCT info;
    if (OpenFile(name.c_str(), &info, OF_EXIST) == HFILE_ERROR &&
        OpenFile(name.c_str(), &info, OF_EXIST | OF_SHARE_DENY_NONE) == HFILE_ERROR)
      break;
    ++count;
    if (!series.numbered) break;  // every number names the same file
  }
  SetErrorMode(previous);
  return count;
}

namespace {

struct Measured {
  uint32_t headerSize;
  uint32_t colours;
  uint32_t imageSize;
  uint32_t bitsOffset;
};

// The sizes the header gives, checked: false for a header that cannot describe a frame here.
bool Measure(const uint8_t* file, const uint8_t* info, Measured& m) {
  m.headerSize = Le32(info);
  int32_t width = int32_t(Le32(info + 4));
  int32_t height = int32_t(Le32(info + 8));
  uint16_t bitCount = Le16(info + 14);
  uint32_t compression = Le32(info + 16);
  uint32_t imageSize = Le32(info + 20);
  uint32_t used = Le32(info + 32);
  m.bitsOffset = Le32(file + 10);
  if (m.headerSize < 40 || m.headerSize > 1024) return false;
  if (width <= 0 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) return false;
  if (bitCount == 0 || bitCount > 32) return false;
  uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
  // Uncompressed rows take what their size says, whatever biSizeImage claims, so a frame that
  // says fewer bytes than its rows need is read whole or refused, never drawn past its block.
  uint64_t needed = (uint64_t(width) * bitCount + 31) / 32 * 4 * rows;
  bool runLength = compression == BI_RLE8 || compression == BI_RLE4;
  if (runLength ? imageSize == 0 : imageSize < needed) imageSize = uint32_t(std::min<uint64_t>(needed, kMaxImage + 1));
  if (imageSize > kMaxImage) return false;
  // A run-length 4-bit frame carries its 16 colours as well, like every frame of 8 bits or fewer.
  if (used == 0 && bitCount <= 8 && (compression == BI_RGB || compression == BI_RLE8 || compression == BI_RLE4))
    used = 1u << bitCount;
  if (used > kMaxColours) return false;
  m.colours = used;
  m.imageSize = imageSize;
  return true;
}

// Whether the file holds what the header measured (the colours after the headers, the bits at
// their offset), so that a frame is never given a block larger than its file can fill. Leaves the
// file where it was.
bool FitsFile(HFILE file, const Measured& m) {
  const LONG here = _llseek(file, 0, 1);
  const LONG length = _llseek(file, 0, 2);
  if (here < 0 || length < 0 || _llseek(file, here, 0) != here) return false;
  const uint64_t colourEnd = 14ull + m.headerSize + 4ull * m.colours;
  return colourEnd <= uint64_t(length) && uint64_t(m.bitsOffset) + m.imageSize <= uint64_t(length);
}

}  // namespace

bool LoadFrame(const char* path, HGLOBAL* block) {
  if (!path || !block) return false;
  OFSTRUCT info;
  HFILE file = OpenFile(path, &info, OF_READ | OF_SHARE_DENY_NONE);
  if (file == HFILE_ERROR) return false;
  bool ok = false;
  HGLOBAL fresh = 0;
  uint8_t head[14 + 40];
  Measured m{};
  if (_lread(file, head, 14) == 14 && head[0] == 'B' && head[1] == 'M' && _lread(file, head + 14, 40) == 40 &&
      Measure(head, head + 14, m) && FitsFile(file, m)) {
    uint64_t total = uint64_t(m.headerSize) + 4ull * m.colours + m.imageSize;
    fresh = GlobalAlloc(GMEM_MOVEABLE, DWORD(total));
    if (auto* p = static_cast<uint8_t*>(fresh ? GlobalLock(fresh) : nullptr)) {
      std::memcpy(p, head + 14, 40);
      // The header's own size field keeps its value; the sizes the frame was measured with are
      // written back, so a reader of the block sees what the block holds.
      LONG rest = LONG(m.headerSize - 40 + 4 * m.colours);
      ok = _hread(file, p + 40, rest) == rest && _llseek(file, LONG(m.bitsOffset), 0) == LONG(m.bitsOffset) &&
           m.bitsOffset <= 0x7FFFFFFF &&
           _hread(file, p + m.headerSize + 4 * m.colours, LONG(m.imageSize)) == LONG(m.imageSize);
      if (ok) {
        for (int i = 0; i < 4; ++i) {
          p[20 + i] = uint8_t(m.imageSize >> (8 * i));
          p[32 + i] = uint8_t(m.colours >> (8 * i));
        }
      }
      GlobalUnlock(fresh);
    }
  }
  _lclose(file);
  if (!ok) {
    if (fresh) GlobalFree(fresh);
    return false;
  }
  if (*block) GlobalFree(*block);
  *block = fresh;
  return true;
}

const void* FrameBits(const void* packed, DWORD size) {
  if (!packed || size < 40) return nullptr;
  const auto* p = static_cast<const uint8_t*>(packed);
  uint64_t offset = uint64_t(Le32(p)) + 4ull * Le32(p + 32);
  if (offset + Le32(p + 20) > size) return nullptr;
  return p + offset;
}

}  // namespace flash
