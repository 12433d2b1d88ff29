// The adaptive palette: NEWQVFADAPTIVEDIFFUSE maps an image onto 8-bit indexes of a palette with
// error diffusion (QVADAPTIVEDIFFUSE2NDPASS, qvpalettemap.h). Without a palette from the caller it
// first builds one of at most N colours: QVADAPTIVEDIFFUSE1STPASS reads every pixel once into an
// octree whose leaves never exceed N, merging the deepest, least populated branches, and the
// leaves' average colours become the palette.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"

// Hands on its source's rows unchanged while its band readers sort every pixel (bands in bytes 0,
// 1 and 2 of four-byte pixels) into an octree; destroying it writes the palette into the handle
// given, which must outlive it. Owns the source.
class QV_API QVADAPTIVEDIFFUSE1STPASS : public QVREADCONTEXT {
 public:
  // N is clamped to 1 .. 256.
  QVADAPTIVEDIFFUSE1STPASS(QVREADCONTEXT* source, int32_t colours, HUSPACE* palette);
  ~QVADAPTIVEDIFFUSE1STPASS() override;

  // Pulls every row of the source through band reader 0.
  void RUN();

  QVREADCONTEXT* source;  // also input 0
  int32_t maximumColours;
};

extern "C" {
// The source as 8-bit indexes of a palette, diffused: onto target when it is a mapped space, else
// onto a palette of at most N (1 .. 256) colours built from the source's pixels. A source whose
// space is a palette, with a target that is not mapped, comes back unchanged as its read context.
// Null when memory runs out, when the source cannot be brought to RGB (a non-visual source), or
// when N is outside 1 .. 256 and a palette must be built. The source is then the caller's, except
// where the palette is built from a copy of it (a source that does not read a pixel store): the
// copy takes the source, so a failure after it has been made answers null with the source gone.
QV_API QVF* NEWQVFADAPTIVEDIFFUSE(QVF* source, int32_t colours, const HUSPACE& target);
}
