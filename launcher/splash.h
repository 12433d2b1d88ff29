// The splash launcher's own pieces, kept apart from its window so tests, the host and the fuzz
// target can use them: reading the command line, naming and counting a numbered frame series,
// and loading one BMP frame into a global block whose header is checked against hard limits.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

namespace flash {

// What the command line says.
struct CommandLine {
  bool ok = true;                  // false: a first word of 260 characters or more
  std::string splash;              // the splash file ("" : the default)
  COLORREF mainColour = 0x0000FFFF;
  COLORREF shadowColour = 0x00000000;
  uint16_t interval = 0;
  bool hasStatus = false;
  std::string status;
  bool hasProgram = false;         // false: the default program is started
  std::string program;             // the program line
};
// The splash word (the first blank-delimited word unless the line is empty or begins with a
// slash) and the rest of the line.
bool SplitSplash(const char* line, std::string& splash, const char*& rest);
// Reads the switches from rest into line; the program line is what follows the last switch.
void ReadSwitches(const char* rest, CommandLine& line);
CommandLine ParseCommandLine(const char* line);

// A frame series made from the splash name: frame n is base + n (zero-padded to width digits when
// the name's digits began with 0) + "." + extension.
struct Series {
  std::string base;
  std::string extension;
  bool numbered = false;
  unsigned width = 0;     // 0: unpadded
  uint32_t first = 0;
  uint32_t lastPossible = 0;
  std::string Name(uint32_t n) const;
};
Series MakeSeries(const std::string& splash);
// The frames present from first upward; 0 when the first is missing.
uint32_t CountFrames(const Series& series);

// Header limits: a frame larger than these is refused.
constexpr int32_t kMaxSide = 32767;
constexpr uint64_t kMaxImage = 64ull << 20;
constexpr uint32_t kMaxColours = 256;

// Loads the BMP file into *block (GMEM_MOVEABLE: the packed header, colour table and pixels).
// The frame is read into a new block, which replaces *block (freeing it) only when the whole
// frame was read; on failure *block is untouched. False on failure.
bool LoadFrame(const char* path, HGLOBAL* block);
// The pixels of a packed frame (header, colour table, pixels), null when it does not hold them.
const void* FrameBits(const void* packed, DWORD size);

}  // namespace flash
