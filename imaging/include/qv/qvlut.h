// The look-up-table operator: every 8-bit band of a source is mapped through one column of a
// QVLUT (band i through column min(i, columns - 1)), band by band, and a one-bit source is widened
// to 8 bits through the table's first two rows.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvf.h"
#include "qv/qvtypes.h"

class QV_API QVFLUT : public QVREADCONTEXT {
 public:
  QVFLUT();
  // Destroys the owned table, then the read context (band readers and source).
  ~QVFLUT() override;

  QVLUT* ownedTable;  // null when the caller keeps the table
};

extern "C" {
// A QVFLUT over the source, or null when memory runs out, when table has no entries, or when the
// source cannot be brought into bands the table can map. On null the source and the table stay the
// caller's. With owns non-zero the operator destroys the table with itself; otherwise the caller
// may free the table as soon as the call returns. Rows of 8-bit bands index 256 table rows, a
// one-bit source two; rows the table lacks map to 0.
QV_API QVF* NEWQVFLUT(QVF* input, QVLUT* table, int16_t owns);
}
