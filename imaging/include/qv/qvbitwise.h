// Bitwise operators: two row sources combined bit by bit in whole 32-bit words (OR, AND, XOR and
// their inverted forms), or one source inverted. QVFBITWISE pulls one row of each input and hands
// them to COMBINEROW, which each operation class supplies; every bit of a row takes part, also
// the unused fourth byte of three-band pixels and the padding at the end of the row.
#pragma once

#include <cstdint>

#include "qv/qvbuffer.h"
#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvfilter.h"

class QV_API QVFBITWISE : public QVFILTER {
 public:
  // Output of the smaller width and height of the two, in a's pixel type and space; each input
  // is connected in its own type and space.
  QVFBITWISE(QVF* a, QVF* b);
  // Destroys the output buffer, then the filter part.
  ~QVFBITWISE() override;

  // Combines the next rows of both inputs; null when an input row is missing or shorter than the
  // output row.
  const QVBUFFER* PROCESSROW() override;
  // Combines BYTESPERROW / 4 words of a and b into out.
  virtual void COMBINEROW(void* out, const void* a, const void* b) = 0;

  QVBUFFER* output;  // one row, owned
};

class QV_API QVFBITOR : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITOR() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // A OR B
};

class QV_API QVFBITORREVERSE : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITORREVERSE() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // A OR NOT B
};

class QV_API QVFBITORINVERTED : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITORINVERTED() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // NOT A OR B
};

class QV_API QVFBITNAND : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITNAND() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // NOT (A AND B)
};

class QV_API QVFBITAND : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITAND() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // A AND B
};

class QV_API QVFBITANDREVERSE : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITANDREVERSE() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // A AND NOT B
};

class QV_API QVFBITANDINVERTED : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITANDINVERTED() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // NOT A AND B
};

class QV_API QVFBITNOR : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITNOR() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // NOT (A OR B)
};

class QV_API QVFBITXOR : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITXOR() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // A XOR B
};

class QV_API QVFBITEQUIV : public QVFBITWISE {
 public:
  using QVFBITWISE::QVFBITWISE;
  ~QVFBITEQUIV() override;
  void COMBINEROW(void* out, const void* a, const void* b) override;  // NOT (A XOR B)
};

// The complement of one source, in its own size, type and space.
class QV_API QVFBITINVERT : public QVFILTER {
 public:
  explicit QVFBITINVERT(QVF* a);
  ~QVFBITINVERT() override;

  // The complement of the next input row; null when it is missing or shorter than the output row.
  const QVBUFFER* PROCESSROW() override;

  QVBUFFER* output;  // one row, owned
};

extern "C" {
// By code: 0 answers b and destroys a; 1 destroys a, then answers NOT b; 2 answers a and destroys
// b; 3 destroys b, then answers NOT a; 4 to 13 answer a new operator over both (OR, OR NOT B,
// NOT A OR, NAND, AND, AND NOT B, NOT A AND, NOR, XOR, EQUIV), which owns them. Null, with both
// inputs left to the caller, for any other code, when an input the answer is made of is null,
// when a and b are the same object, or when codes 4 to 13 are given a b of fewer bits per pixel
// than a (its rows could not cover the output's). Null also when memory runs out or an input
// cannot be connected: for codes 1 and 3 the input named for destruction is then already
// destroyed and the other stays the caller's; for codes 4 to 13 both stay the caller's.
QV_API QVF* NEWQVFBITWISE(QVF* a, QVF* b, int16_t code);
}
