// Pixel selectors: does pixel (x, y) of an image belong to a selection? By bit value, by a list of
// RGB colours within a tolerance (quantised colour keys in a hashed set), by the hues of a list of
// colours within a tolerance in degrees, or by a list of gray levels within a tolerance. Every
// selector reads its image through a read accessor; the mask fills (qv/qvseedfill.h) ask them.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"
#include "qv/qvtypes.h"

// The abstract selector. The caller of a factory owns it and deletes it; the image it reads must
// outlive it (its accessor borrows the image and adds no reference).
class QV_API QVPIXSEL : public QVHEAPOBJECT {
 public:
  virtual ~QVPIXSEL();
  // 1 when pixel (x, y) belongs to the selection; 0 outside the image.
  virtual int16_t SELECT(int32_t x, int32_t y) = 0;
};

// A set of 32-bit keys in buckets of chains sorted in ascending order.
class QV_API QVCOLORHASH : public QVHEAPOBJECT {
 public:
  struct Node {
    uint32_t key;
    Node* next;
  };

  // Check VALID() after construction: the two arrays could be allocated.
  explicit QVCOLORHASH(uint32_t buckets);
  ~QVCOLORHASH();
  QVCOLORHASH(const QVCOLORHASH&) = delete;
  QVCOLORHASH& operator=(const QVCOLORHASH&) = delete;

  bool VALID() const { return heads != nullptr && counts != nullptr; }
  // The number of keys now in the key's bucket; a key already present, or whose node cannot be
  // allocated, leaves the count as it was.
  uint32_t ADD(uint32_t key);
  int16_t CONTAINS(uint32_t key) const;
  // Frees every node; every head and count becomes 0.
  void CLEAR();

  Node** heads = nullptr;      // bucketCount chains, null when empty
  uint32_t* counts = nullptr;  // keys per bucket
  uint32_t bucketCount;
};

// Selects the pixels of a 1-bit image whose bit is the wanted one.
class QV_API QVPIXSELBITONAL : public QVPIXSEL {
 public:
  QVPIXSELBITONAL(QVIMGACCESS* accessor, int32_t value);  // takes over the accessor
  ~QVPIXSELBITONAL() override;
  QVPIXSELBITONAL(const QVPIXSELBITONAL&) = delete;
  QVPIXSELBITONAL& operator=(const QVPIXSELBITONAL&) = delete;
  int16_t SELECT(int32_t x, int32_t y) override;

  QVIMGACCESS* accessor;  // owned, a basic accessor
  int32_t wanted;         // 1 or 0
};

// Selects the colours of a 32-bit image (bytes R, G, B; byte 3 ignored) whose key at the
// quantisation shift is in the set, or every other colour.
class QV_API QVPIXSELRGB : public QVPIXSEL {
 public:
  // Takes over the accessor. Check VALID(): the colour set could be made.
  QVPIXSELRGB(QVIMGACCESS* accessor, const HURGB8* colours, int32_t count, double tolerance, int16_t include);
  ~QVPIXSELRGB() override;
  QVPIXSELRGB(const QVPIXSELRGB&) = delete;
  QVPIXSELRGB& operator=(const QVPIXSELRGB&) = delete;
  int16_t SELECT(int32_t x, int32_t y) override;
  bool VALID() const { return colours != nullptr; }

  int16_t include;  // non-zero: the listed colours; 0: all others
  int32_t level;    // tolerance 0 .. 255
  int32_t shift;    // quantisation 0 .. 4 bits per band
  QVIMGACCESS* accessor;
  QVCOLORHASH* colours = nullptr;  // owned
};

// Selects the pixels of a 32-bit image whose hue (in whole degrees) is marked in the table.
class QV_API QVPIXSELHUE : public QVPIXSEL {
 public:
  QVPIXSELHUE(QVIMGACCESS* accessor, const HURGB8* colours, int32_t count, double tolerance, int16_t include);
  ~QVPIXSELHUE() override;
  QVPIXSELHUE(const QVPIXSELHUE&) = delete;
  QVPIXSELHUE& operator=(const QVPIXSELHUE&) = delete;
  int16_t SELECT(int32_t x, int32_t y) override;

  int32_t tolerance;  // degrees 0 .. 180
  QVIMGACCESS* accessor;
  uint8_t table[362];  // 0 .. 359 the hues, 361 colours without hue (R = G = B); 1 selected
};

// Selects the pixels of an 8-bit image whose level is marked in the table.
class QV_API QVPIXSELGRAY : public QVPIXSEL {
 public:
  QVPIXSELGRAY(QVIMGACCESS* accessor, const uint8_t* levels, int32_t count, double tolerance,
               int16_t include);
  ~QVPIXSELGRAY() override;
  QVPIXSELGRAY(const QVPIXSELGRAY&) = delete;
  QVPIXSELGRAY& operator=(const QVPIXSELGRAY&) = delete;
  int16_t SELECT(int32_t x, int32_t y) override;

  int32_t tolerance;  // levels 0 .. 255
  QVIMGACCESS* accessor;
  uint8_t table[256];  // 1 selected
};

// Each answers a new selector owned by the caller, or null when the image has no pixels or memory
// runs out. The bitonal selector reads 1-bit images, the gray selector 8-bit images, the RGB and
// hue selectors 32-bit images (pixel types 3 and 4); over an image of another pixel width a
// selector selects nothing. A negative count or a null list is an empty list.
extern "C" {
QV_API QVPIXSEL* NEWQVPIXSELBITONAL(const QVIMG& image, int32_t value);
QV_API QVPIXSEL* NEWQVPIXSELRGB(const QVIMG& image, const HURGB8* colours, int32_t count, double tolerance,
                                int16_t include);
QV_API QVPIXSEL* NEWQVPIXSELHUE(const QVIMG& image, const HURGB8* colours, int32_t count, double tolerance,
                                int16_t include);
QV_API QVPIXSEL* NEWQVPIXSELGRAY(const QVIMG& image, const uint8_t* levels, int32_t count, double tolerance,
                                 int16_t include);
}
