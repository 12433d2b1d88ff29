// Alpha compositing of premultiplied RGBA rows: the two-input operators over, in, out, atop, xor
// and plus, A in a matte over B, the one-input darken, dissolve and opaque, and the scaling of an
// image by a gray matte. Every operator delivers pixel type 4 in HURGB, colour bytes already
// multiplied by the alpha in byte 3; an input without a fourth band counts as opaque.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"

// Base of the one-input operators.
class QV_API QVFALPHA1COMPOSITE : public QVFILTER {
 public:
  ~QVFALPHA1COMPOSITE() override;
  // Pulls the input's row and hands it to COMPOSITEROW; null when the row is missing or short.
  const QVBUFFER* PROCESSROW() override;
  // Fills the output row (SIZE width pixels, four bytes each) from the input row.
  virtual void COMPOSITEROW(uint8_t* out, const uint8_t* a) = 0;

  int16_t inputType;  // 3 or 4, the pixel type the input is connected at
  int32_t factor;     // used as 0..255; a value outside is taken as the nearer end
  QVBUFFER* output;   // one row, owned

 protected:
  QVFALPHA1COMPOSITE(QVF* a, int32_t factor);
  // The factor as a byte.
  uint8_t Factor() const;
};

// Base of the operators over inputs A and B.
class QV_API QVFALPHA2COMPOSITE : public QVFILTER {
 public:
  ~QVFALPHA2COMPOSITE() override;
  // Pulls A's row, then B's, and hands them to COMPOSITEROW; null when a row is missing or short.
  const QVBUFFER* PROCESSROW() override;
  virtual void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) = 0;

  int16_t typeA;  // 3 or 4
  int16_t typeB;  // 3 or 4
  QVBUFFER* output;

 protected:
  QVFALPHA2COMPOSITE(QVF* a, QVF* b);
};

// Base of the operator over A, B and a matte. A matte of four bands is reduced to its alpha band.
class QV_API QVFALPHA3COMPOSITE : public QVFILTER {
 public:
  ~QVFALPHA3COMPOSITE() override;
  // Pulls A's row, B's and the matte's, and hands them to COMPOSITEROW.
  const QVBUFFER* PROCESSROW() override;
  virtual void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* m) = 0;

  int16_t typeA;
  int16_t typeB;
  QVBUFFER* output;

 protected:
  QVFALPHA3COMPOSITE(QVF* a, QVF* b, QVF* matte);
};

// A over B.
class QV_API QVFAOVERB : public QVFALPHA2COMPOSITE {
 public:
  QVFAOVERB(QVF* a, QVF* b);
  ~QVFAOVERB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) override;
};

// A in B: A where B is opaque.
class QV_API QVFAINB : public QVFALPHA2COMPOSITE {
 public:
  QVFAINB(QVF* a, QVF* b);
  ~QVFAINB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) override;
};

// A out B: A where B is transparent.
class QV_API QVFAOUTB : public QVFALPHA2COMPOSITE {
 public:
  QVFAOUTB(QVF* a, QVF* b);
  ~QVFAOUTB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) override;
};

// A atop B: A in B, over B; the alpha is B's.
class QV_API QVFAATOPB : public QVFALPHA2COMPOSITE {
 public:
  QVFAATOPB(QVF* a, QVF* b);
  ~QVFAATOPB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) override;
};

// A xor B: A out B plus B out A.
class QV_API QVFAXORB : public QVFALPHA2COMPOSITE {
 public:
  QVFAXORB(QVF* a, QVF* b);
  ~QVFAXORB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) override;
};

// A plus B, each byte saturated at 255.
class QV_API QVFAPLUSB : public QVFALPHA2COMPOSITE {
 public:
  QVFAPLUSB(QVF* a, QVF* b);
  ~QVFAPLUSB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b) override;
};

// A in the matte, over B.
class QV_API QVFAINCOVERB : public QVFALPHA3COMPOSITE {
 public:
  QVFAINCOVERB(QVF* a, QVF* b, QVF* matte);
  ~QVFAINCOVERB() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a, const uint8_t* b, const uint8_t* m) override;
};

// Colours scaled by the factor; the alpha kept.
class QV_API QVFDARKEN : public QVFALPHA1COMPOSITE {
 public:
  QVFDARKEN(QVF* a, int32_t factor);
  ~QVFDARKEN() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a) override;
};

// Colours and alpha scaled by the factor.
class QV_API QVFDISSOLVE : public QVFALPHA1COMPOSITE {
 public:
  QVFDISSOLVE(QVF* a, int32_t factor);
  ~QVFDISSOLVE() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a) override;
};

// Colours kept; the alpha scaled by the factor (an opaque input takes the factor as its alpha).
class QV_API QVFOPAQUE : public QVFALPHA1COMPOSITE {
 public:
  QVFOPAQUE(QVF* a, int32_t factor);
  ~QVFOPAQUE() override;
  void COMPOSITEROW(uint8_t* out, const uint8_t* a) override;
};

// A's four bytes scaled by a gray matte, or by its inverse: the matte becomes the alpha of an
// opaque A, its colour premultiplied by it.
class QV_API QVFALPHAATTACH : public QVFILTER {
 public:
  QVFALPHAATTACH(QVF* a, QVF* matte, int16_t invert);
  ~QVFALPHAATTACH() override;
  const QVBUFFER* PROCESSROW() override;

  int16_t invert;  // non-zero: scale by 255 - matte
  QVBUFFER* output;
};

extern "C" {
// The compositing operator of the code: 0 A over B, 1 A in B, 2 A out B, 3 A atop B, 4 A xor B,
// 5 A in the matte over B (A over B without a matte), 6 A plus B. Codes 1 and 2 over a B without
// four bands make a QVFALPHAATTACH of A with B as the matte. Null for another code, a missing A or
// B, an input that cannot be brought to RGB (or a matte to gray), or when memory runs out; the
// inputs then stay the caller's, otherwise the operator owns them.
QV_API QVF* NEWQVFALPHACOMPOSITE(int16_t code, QVF* a, QVF* b, QVF* matte);
// Code 16 QVFDARKEN, 17 QVFDISSOLVE, 18 QVFOPAQUE over the source with the factor (0..255); null
// for another code and as NEWQVFALPHACOMPOSITE.
QV_API QVF* NEWQVFALPHAUNARY(int16_t code, QVF* source, int32_t factor);
// A QVFALPHAATTACH; null as NEWQVFALPHACOMPOSITE.
QV_API QVF* NEWQVFALPHAATTACH(QVF* a, QVF* matte, int16_t invert);
}
