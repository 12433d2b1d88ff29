// Gradient sources: generated images whose colours run between the key colours of a palette along a
// line, outward from a centre in circles or ellipses, or outward in rectangular rings. The colour
// ramp is computed once at construction; each row is then filled from it by the shape's geometry.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvfilter.h"
#include "qv/qvtypes.h"

// The caller's mapping of a place t along the ramp (0 to 1) to a position on the scale of the key
// colours' positions, channel by channel (0-2 the colour bands, 3 alpha). Used only while a
// gradient is constructed.
class QV_API QVGRADIENTMAP : public QVHEAPOBJECT {
 public:
  virtual ~QVGRADIENTMAP();
  virtual double MAP(double t, int32_t channel) = 0;
};

class QV_API QVFGRADIENT : public QVFILTER {
 public:
  // The output has the size and type given and the colours' base space. Model 0 interpolates red,
  // green and blue apart; 1 and 2 interpolate in HSV with the hue turning downward or upward.
  QVFGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1, const QVSIZE* p2,
              const HUSPACE* colours, const double* positions, QVGRADIENTMAP* map);
  // Frees the ramp and the output buffer.
  ~QVFGRADIENT() override;

  const QVBUFFER* PROCESSROW() override;
  void PROCESSRESTORE() override;
  // Writes output row y into row.
  virtual void FILLROW(void* row, int32_t y) = 0;

  // Whether the ramp, the output and everything the shape reads with are in place.
  virtual bool Complete() const;

  int32_t length;      // L: the ramp has L + 1 entries
  uint32_t* ramp;      // gray values, or colours packed band 0 lowest
  int32_t rowCounter;  // the next row to fill
  QVBUFFER* output;    // one row

 protected:
  // Columns from ... to - 1 take ramp entry index (kept within the ramp).
  void FillEntries(uint8_t* row, int64_t from, int64_t to, int64_t index) const;
  void PutEntry(uint8_t* row, int64_t x, int64_t index) const;
  int32_t Width();
};

class QV_API QVFLINEGRADIENT : public QVFGRADIENT {
 public:
  QVFLINEGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1, const QVSIZE* p2,
                  const HUSPACE* colours, const double* positions, QVGRADIENTMAP* map);
  ~QVFLINEGRADIENT() override;
  void FILLROW(void* row, int32_t y) override;
  bool Complete() const override;

  int32_t x1, x2, y1, y2;  // p1.x, p2.x, p1.y, p2.y
  double slope;            // of the lines through p1 and p2 across the ramp, in columns per row
  double factor;           // ramp entries per column
  int32_t* terms;          // per output column k: k·factor rounded; null when p1.x = p2.x
};

class QV_API QVFCIRCLEGRADIENT : public QVFGRADIENT {
 public:
  QVFCIRCLEGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1, const QVSIZE* p2,
                    const HUSPACE* colours, const double* positions, QVGRADIENTMAP* map);
  ~QVFCIRCLEGRADIENT() override;
  void FILLROW(void* row, int32_t y) override;
  bool Complete() const override;

  int32_t x1, x2, y1, y2;
  int32_t radius;
  int32_t first, end, centre;  // columns of the circle's box within the image
  int32_t* roots;              // 2002 entries: the ramp entry of a squared distance in thousandths
  int64_t* squares;            // j² for every column distance j within the box
  double scale;                // radius²·0.001
};

class QV_API QVFELLIPSEGRADIENT : public QVFGRADIENT {
 public:
  QVFELLIPSEGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1, const QVSIZE* p2,
                     const HUSPACE* colours, const double* positions, QVGRADIENTMAP* map);
  ~QVFELLIPSEGRADIENT() override;
  void FILLROW(void* row, int32_t y) override;
  bool Complete() const override;

  int32_t x1, x2, y1, y2;
  int32_t a, b;  // the half-axes
  int32_t first, end, centre;
  int32_t* roots;
  int64_t* squares;
  double a2, b2, ab, scale;  // a², b², a·b, (a·b)²·0.001
};

class QV_API QVFRECTGRADIENT : public QVFGRADIENT {
 public:
  QVFRECTGRADIENT(QVSIZE size, QVPIXTYP type, int16_t model, const QVSIZE* p1, const QVSIZE* p2,
                  const HUSPACE* colours, const double* positions, QVGRADIENTMAP* map);
  ~QVFRECTGRADIENT() override;
  void FILLROW(void* row, int32_t y) override;

  int32_t x1, x2, y1, y2;
};

extern "C" {
// A gradient of that size (width, height) and pixel type: shape 0 a line from p1 to p2; 1 a circle
// (|dx| = |dy|) or an ellipse around p1 with half-axes |dx| and |dy|; 2 rectangular rings around p1
// with half-sizes |dx| and |dy|. The key colours are the entries of the mapped space colours; the
// output space is its base. positions (one per key colour, rising from 0 to 1) and map may be null.
// Null for another shape, a pixel type other than 2-4, a colour model other than 0-2 for colour
// types, fewer than two key colours, or when memory runs out.
QV_API QVF* NEWQVFGRADIENT(const QVSIZE& size, const QVPIXTYP& type, int16_t shape, int16_t model,
                           const QVSIZE& p1, const QVSIZE& p2, const HUSPACE& colours,
                           const double* positions, QVGRADIENTMAP* map);
}
