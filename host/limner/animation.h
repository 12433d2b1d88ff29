// The host's side of the thumbnail cache: the animation window class "Limner Studio Animation"
// that opens a clip from the open request it is created with and answers message 1127 (frame size
// and frames as packed DIBs in global blocks), and a frame procedure over numbered image files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"

namespace limner {

// Registers the animation window class for the scope's life (with the AVI read side started).
class AnimationClass {
 public:
  AnimationClass();
  ~AnimationClass();
  AnimationClass(const AnimationClass&) = delete;
  AnimationClass& operator=(const AnimationClass&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Numbered image files: PATTERN holds exactly one "%d" or "%0Nd" (N one or two digits) and no other
// '%'. The time t reads frame floor(t x fps + 0.5).
struct FrameSeries {
  std::string before, after;
  int width = 0;  // digits of %0Nd, 0 for %d
  double fps = 1;
  int failures = 0;  // frames that could not be read
  std::string Name(int64_t frame) const;
};
// False, with why filled, for a pattern of another form.
bool ParseFramePattern(const char* pattern, FrameSeries* series, std::string* why);

// The frame procedure over a FrameSeries context: a packed 24-bit DIB in a global block read
// through the imaging library's read road (the library must be started), answering 1 so the cache
// frees it; 0 when the file cannot be read.
int16_t SeriesFrameProc(void* context, double time, BITMAPINFO** info, void** pixels);

}  // namespace limner
