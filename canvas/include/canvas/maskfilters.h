// The picture library's own row operators: the outline, matte and exclusive-or stages the drag
// picture builds its feedback from, the alpha normaliser, the alpha-keeping matte blends, the
// checkerboard, the mask intersection and the two chroma keys. Each is a QVFILTER whose
// INITIALIZE declares the output, makes the row buffer and connects the inputs.
#pragma once

#include <cstdint>

#include "canvas/icanvas.h"
#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvfilter.h"

// Ownership after a failed INITIALIZE: the operators that connect first (EDGEFILTER,
// NORMALIZEALPHA and the chroma keys) own their input from the call on, whatever it answers; the
// others (ALPHAMATTEFILTER, the XOR filters, the blends, QVFINTERSECTMASK) leave every input with
// the caller when they fail.

// 255 where the mask is set and a neighbour of the eight is 0 or outside the mask, else 0.
class ICANVAS_API EDGEFILTER : public QVFILTER {
 public:
  EDGEFILTER();
  ~EDGEFILTER() override;
  HRESULT INITIALIZE(QVF* mask);
  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;

  QVBUFFER* row;
  uint8_t* work;  // three rows of width bytes
  uint8_t* previous;
  uint8_t* current;
  uint8_t* next;
  int32_t height;
  int32_t width;
  int32_t rowsRead;
  int16_t firstRow;

 private:
  void ReadInto(uint8_t* target);
};

// ((255 - matte) x (alpha + 1)) >> 8: the alpha where the matte leaves it.
class ICANVAS_API ALPHAMATTEFILTER : public QVFILTER {
 public:
  ALPHAMATTEFILTER();
  ~ALPHAMATTEFILTER() override;
  HRESULT INITIALIZE(QVF* alpha, QVF* matte);
  const QVBUFFER* PROCESSROW() override;

  QVBUFFER* row;
  int32_t width;
};

// An image with its bytes inverted where a mask is set.
class ICANVAS_API XORFILTER : public QVFILTER {
 public:
  ~XORFILTER() override;
  HRESULT INITIALIZE(QVF* image, QVF* mask);
  const QVBUFFER* PROCESSROW() override;
  virtual void XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) = 0;

  QVBUFFER* row;
  int32_t width;

 protected:
  XORFILTER();
};

// One-byte pixels: image XOR mask.
class ICANVAS_API XORU8_1FILTER : public XORFILTER {
 public:
  void XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) override;
};

// Four-byte pixels: the colour bytes XOR the mask byte; byte 3 is 255 where the mask is set.
class ICANVAS_API XORU8_3FILTER : public XORFILTER {
 public:
  void XORROW(uint8_t* out, const uint8_t* image, const uint8_t* mask) override;
};

// Premultiplied pixels made opaque: colours divided by their alpha, alpha 255; a one-band image
// becomes 255 throughout.
class ICANVAS_API NORMALIZEALPHA : public QVFILTER {
 public:
  NORMALIZEALPHA();
  ~NORMALIZEALPHA() override;
  HRESULT INITIALIZE(QVF* image);
  const QVBUFFER* PROCESSROW() override;

  QVBUFFER* row;
  int32_t width;
  int32_t bands;
};

// A where the byte matte is 255, B where it is 0, each of the four bytes mixed in between.
class ICANVAS_API QVFALPHAMATTEBLEND : public QVFILTER {
 public:
  QVFALPHAMATTEBLEND();
  ~QVFALPHAMATTEBLEND() override;
  // 1 done, 0 failed.
  int16_t INITIALIZE(QVF* a, QVF* b, QVF* matte);
  const QVBUFFER* PROCESSROW() override;
  // How the matte input is connected.
  virtual QVPIXTYP MATTETYPE();
  virtual HUSPACE MATTESPACE();

  QVBUFFER* row;
  int32_t width;
};

// A where the one-bit matte is set, else B.
class ICANVAS_API QVFALPHAMATTEBLEND1 : public QVFALPHAMATTEBLEND {
 public:
  const QVBUFFER* PROCESSROW() override;
  QVPIXTYP MATTETYPE() override;
  HUSPACE MATTESPACE() override;
};

// A checkerboard of two colours, without inputs.
class ICANVAS_API ALPHABACKGROUNDFILTER : public QVFILTER {
 public:
  ALPHABACKGROUNDFILTER();
  ~ALPHABACKGROUNDFILTER() override;
  HRESULT INITIALIZE(int16_t x, int16_t y, uint16_t w, uint16_t h, uint16_t squareWidth, uint16_t squareHeight,
                     RGBAPACKED first, RGBAPACKED second);
  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;

  QVBUFFER* row;
  uint16_t columnPhase;
  uint16_t rowPhase;
  uint16_t squareWidth;
  uint16_t squareHeight;
  uint16_t rowCounter;
  int32_t width;
  RGBAPACKED rowColour;
  RGBAPACKED firstColour;
  RGBAPACKED flip;  // the exclusive-or of the two colours

 private:
  void FillRow();
};

// Mask A scaled by mask B, or by B's inverse.
class ICANVAS_API QVFINTERSECTMASK : public QVFILTER {
 public:
  explicit QVFINTERSECTMASK(int16_t invert);
  ~QVFINTERSECTMASK() override;
  HRESULT INITIALIZE(QVF* a, QVF* b);
  const QVBUFFER* PROCESSROW() override;

  QVBUFFER* row;
  int32_t width;
  int16_t invert;
};

// 0 where the key source's byte is the key index, else 255.
class ICANVAS_API CHROMAINDEXFILTER : public QVFILTER {
 public:
  CHROMAINDEXFILTER();
  ~CHROMAINDEXFILTER() override;
  HRESULT INITIALIZE(QVF* key, int16_t index);
  const QVBUFFER* PROCESSROW() override;

  QVBUFFER* row;
  int32_t width;
  int16_t index;
};

// 0 where the key source's colour lies in the tolerance box and sphere around the key, else 255.
class ICANVAS_API CHROMACOLORFILTER : public QVFILTER {
 public:
  CHROMACOLORFILTER();
  ~CHROMACOLORFILTER() override;
  HRESULT INITIALIZE(QVF* key, int16_t red, int16_t green, int16_t blue, int16_t tolerance);
  const QVBUFFER* PROCESSROW() override;

  QVBUFFER* row;
  int32_t width;
  int16_t keyRed, keyBlue, keyGreen;
  int16_t lowRed, lowBlue, lowGreen;
  int16_t highRed, highBlue, highGreen;
  uint32_t squaredTolerance;

 private:
  // Per channel (red, green, blue), the squared distance of each value from the key, or a value
  // past any tolerance outside the channel's bounds: one sum then decides both tests.
  uint32_t distance[3][256];
};
