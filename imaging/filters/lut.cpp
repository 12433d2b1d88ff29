// The look-up-table operator: a read context whose band readers map each 8-bit band of the source
// through a column of a QVLUT, or widen one-bit rows to bytes through the table's first two rows.
// A source that cannot be mapped band by band is first converted to banded RGB. The tables are
// built once at construction, so each output byte costs one table read.
#include <cstring>

#include "convertsteps.h"
#include "qv/qvbuffer.h"
#include "qv/qvconvert.h"
#include "qv/qvlut.h"

namespace {

constexpr int32_t kByteValues = 256;

// Entry (row, column) of a table, 0 for a row the table does not have.
int32_t TableEntry(const QVLUT& table, int32_t row, int32_t column) {
  if (row >= table.rows) return 0;
  return table.entries[int64_t(row) * table.columns + column];
}

QVBUFFER* PullBand(QVREADCONTEXT* source, int32_t band) {
  if (!source || band < 0 || band >= 4 || !source->bandReaders[band]) return nullptr;
  source->state = QVCONTEXT_READING;
  return source->bandReaders[band]->NEXTROW();
}

}  // namespace

using qv::detail::HasEveryBandReader;
using qv::detail::RowOf;

// Maps one 8-bit band through its column.
class QVFLUTBANDREADER : public QVBANDREADER {
 public:
  QVFLUTBANDREADER(QVFLUT* worksFor, QVREADCONTEXT* from, int32_t bandIndex, const QVLUT& lut)
      : QVBANDREADER(worksFor, bandIndex),
        source(from),
        table(static_cast<int32_t*>(qvcalloc(kByteValues * sizeof(int32_t)))),
        tableRows(lut.rows),
        inputBuffer(nullptr),
        output(nullptr),
        width(from->width),
        outRow(nullptr),
        state(2) {
    int32_t column = bandIndex < lut.columns - 1 ? bandIndex : lut.columns - 1;
    if (table)
      for (int32_t v = 0; v < kByteValues; ++v) table[v] = TableEntry(lut, v, column);
    // The row is padded to a multiple of four bytes, as every row between sources is.
    int64_t bytes = (int64_t(width) + 3) / 4 * 4;
    if (width >= 0 && bytes <= INT32_MAX) output = NEWQVBUFFER(int32_t(bytes), nullptr);
    if (output) outRow = static_cast<uint8_t*>(output->ROW());
  }
  ~QVFLUTBANDREADER() override {
    qvfree(table);
    if (state != 5) RELEASE();
  }

  bool Ready() const { return table && output; }

  QVBUFFER* NEXTROW() override {
    if (state == 5 || !output) return nullptr;
    inputBuffer = PullBand(source, band);
    const uint8_t* in = RowOf(inputBuffer, width);
    if (!in) return nullptr;
    for (int32_t j = 0; j < width; ++j) outRow[j] = uint8_t(table[in[j]]);
    return output;
  }
  int32_t ROWSREMAINING() override {
    QVBANDREADER* reader = band < 4 ? source->bandReaders[band] : nullptr;
    return reader ? reader->ROWSREMAINING() : 0;
  }
  int16_t STATE() override { return state; }
  void RELEASE() override {
    delete output;
    output = nullptr;
    outRow = nullptr;
    inputBuffer = nullptr;
    state = 5;
  }

  QVREADCONTEXT* source;
  int32_t* table;  // one entry per byte value
  int32_t tableRows;
  QVBUFFER* inputBuffer;
  QVBUFFER* output;
  int32_t width;
  uint8_t* outRow;
  int16_t state;  // 2 after construction, 5 once released
};

// Widens packed bits, most significant first, to one byte each.
class QVFLUTEXPANDREADER : public QVBANDREADER {
 public:
  QVFLUTEXPANDREADER(QVFLUT* worksFor, QVREADCONTEXT* from, const QVLUT& lut)
      : QVBANDREADER(worksFor, 0), source(from), inputBytes(0), output(nullptr), outRow(nullptr) {
    uint8_t off = uint8_t(TableEntry(lut, 0, 0));
    uint8_t on = uint8_t(TableEntry(lut, 1, 0));
    for (int v = 0; v < kByteValues; ++v)
      for (int bit = 0; bit < 8; ++bit) expansion[v][bit] = (v & (0x80 >> bit)) ? on : off;
    int64_t bytes = (int64_t(from->width) + 7) / 8;
    if (from->width >= 0 && bytes * 8 <= INT32_MAX) {
      inputBytes = int32_t(bytes);
      output = NEWQVBUFFER(inputBytes * 8, nullptr);
    }
    if (output) outRow = static_cast<uint8_t*>(output->ROW());
  }
  ~QVFLUTEXPANDREADER() override { delete output; }

  bool Ready() const { return output != nullptr; }

  QVBUFFER* NEXTROW() override {
    if (!output) return nullptr;
    const uint8_t* in = RowOf(PullBand(source, band), inputBytes);
    if (!in) return nullptr;
    for (int32_t i = 0; i < inputBytes; ++i) std::memcpy(outRow + int64_t(i) * 8, expansion[in[i]], 8);
    return output;
  }
  int32_t ROWSREMAINING() override {
    return source->bandReaders[0] ? source->bandReaders[0]->ROWSREMAINING() : 0;
  }
  int16_t STATE() override { return 0; }

  QVREADCONTEXT* source;
  int32_t inputBytes;  // (width + 7) / 8
  QVBUFFER* output;    // 8 bytes per input byte
  uint8_t* outRow;
  uint8_t expansion[kByteValues][8];
};

QVFLUT::QVFLUT() : QVREADCONTEXT(1), ownedTable(nullptr) {}

QVFLUT::~QVFLUT() { delete ownedTable; }

QVF* NEWQVFLUT(QVF* input, QVLUT* table, int16_t owns) {
  QVREADCONTEXT* source = input ? input->CASTTOREADCONTEXT() : nullptr;
  if (!source || !table || !table->entries || table->rows <= 0 || table->columns <= 0) return nullptr;
  auto* lut = new QVFLUT();
  if (!lut) return nullptr;

  QVREADCONTEXT* mapped = source;
  QVIMAGECOLORCONVERT* conversion = nullptr;
  bool ready = true;
  if (source->PIXTYP() == 1) {
    lut->INIT(source->DIMENSIONS(), QVPIXTYP(2), source->COLORSPACE(), 0);
    auto* reader = new QVFLUTEXPANDREADER(lut, source, *table);
    ready = reader && reader->Ready();
    lut->SETBANDREADER(0, reader);
  } else {
    const HUSPACE& space = source->COLORSPACE();
    int16_t kind = space.REP() ? space->KIND() : int16_t(-1);
    int32_t readers = source->bandReaderCount;
    // Bytes of a bitonal space are indexes like those of a palette (a two-entry palette from
    // index 0 is bitonal), so they are mapped directly too.
    bool direct =
        (kind == HUKIND_RGB && readers > 1) ||
        ((kind == HUKIND_PALETTE || kind == HUKIND_GRAY || kind == HUKIND_BITONAL) && table->columns == 1);
    if (direct) {
      lut->INIT(source->DIMENSIONS(), source->PIXTYP(), space, readers > 1 ? 1 : 0);
    } else {
      // Banded RGB needs three bands: a one-band source becomes three-band RGB so that every
      // column of the table maps a band of its own.
      int16_t code = source->PIXTYP().code;
      QVPIXTYP type(code == 3 || code == 4 ? code : 3);
      conversion = new QVIMAGECOLORCONVERT(source, type, HURGB, 1);
      ready = conversion && HasEveryBandReader(*conversion);
      if (conversion) {
        lut->INIT(conversion->DIMENSIONS(), conversion->PIXTYP(), HURGB, 1);
        mapped = conversion;
      }
    }
    for (int32_t i = 0; ready && i < lut->bandReaderCount; ++i) {
      auto* reader = new QVFLUTBANDREADER(lut, mapped, i, *table);
      ready = reader && reader->Ready();
      lut->SETBANDREADER(i, reader);
    }
  }

  if (!ready) {
    if (conversion) {
      // The source stays the caller's: take it back before the conversion goes.
      conversion->inputs[0] = nullptr;
      conversion->input = nullptr;
      delete conversion;
    }
    delete lut;
    return nullptr;
  }
  lut->inputs[0] = mapped;
  if (owns) lut->ownedTable = table;
  return lut;
}
