// Blends of two images, not premultiplied: by a matte (A where it is 255 or its bit is 1, B where
// it is 0, a mix in between) or by one constant weight. Both images are brought to one-byte gray
// when both colour spaces are gray maps, else to three-band RGB; the result is in that form too.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"

// A × m + B × (255 − m) / 255 by a matte of one bit or one byte per pixel.
class QV_API QVFMATTEBLEND : public QVFILTER {
 public:
  QVFMATTEBLEND(QVF* a, QVF* b, QVF* matte);
  ~QVFMATTEBLEND() override;
  // Pulls the matte's row, then A's and B's; null when a row is missing or short.
  const QVBUFFER* PROCESSROW() override;

  int32_t width;  // pixels
  int32_t mode;   // 0 one-bit matte, RGB; 1 one-bit matte, gray; 2 byte matte, RGB; 3 byte matte, gray
  QVBUFFER* output;
};

// (A & M) | (B & ~M) on 32-bit words, for three one-bit inputs.
class QV_API QVFMATTEBLENDBITONAL : public QVFILTER {
 public:
  QVFMATTEBLENDBITONAL(QVF* a, QVF* b, QVF* matte);
  ~QVFMATTEBLENDBITONAL() override;
  const QVBUFFER* PROCESSROW() override;

  int32_t words;  // 32-bit words per row
  QVBUFFER* output;
};

// A × w + B × (1 − w) through two tables of 256 bytes made once.
class QV_API QVFCONSTBLEND : public QVFILTER {
 public:
  // A weight outside 0..1 is taken as the nearer end, and one that is not a number as 0.
  QVFCONSTBLEND(QVF* a, QVF* b, double weight);
  ~QVFCONSTBLEND() override;
  // Pulls A's row, then B's; null when a row is missing or short.
  const QVBUFFER* PROCESSROW() override;

  int32_t width;  // pixels
  int16_t mode;   // 0 gray, 1 RGB
  QVBUFFER* output;
  uint8_t weightA[256];  // truncate(v × w)
  uint8_t weightB[256];  // v − weightA[v]
};

extern "C" {
// A QVFMATTEBLENDBITONAL when A, B and the matte all have pixel type 1, else a QVFMATTEBLEND. The
// output has the smallest width and height of the three. Null when an input is missing or cannot
// be brought to the working form, or when memory runs out; the inputs then stay the caller's.
QV_API QVF* NEWQVFMATTEBLEND(QVF* a, QVF* b, QVF* matte);
// A QVFCONSTBLEND with the share of A, 0 to 1; null as NEWQVFMATTEBLEND.
QV_API QVF* NEWQVFCONSTBLEND(QVF* a, QVF* b, double weight);
}
