// The constant source: a filter without inputs whose every row repeats one pixel, written in the
// layout of its pixel type (packed bits all set or clear, one byte, or four-byte pixels).
#include <cstring>

#include "qv/qvfilter.h"

QVFCONST::QVFCONST(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space, const QVPIXEL& value)
    : QVFILTER(0), pixel(value), output(nullptr) {
  INIT(size, type, space);
  output = NEWQVBUFFER(BYTESPERROW(), nullptr);
}

QVFCONST::~QVFCONST() { delete output; }

const QVBUFFER* QVFCONST::PROCESSROW() {
  if (!output) return nullptr;
  auto* row = static_cast<uint8_t*>(output->ROW());
  int32_t bytes = output->BYTESPERROW();
  if (!row || bytes <= 0) return output;
  switch (PIXTYP().code) {
    case 1:
      std::memset(row, pixel.value[0] != 0 ? 0xFF : 0x00, size_t(bytes));
      break;
    case 2:
      std::memset(row, uint8_t(pixel.value[0]), size_t(bytes));
      break;
    case 3:
    case 4: {
      // A type-3 pixel carries no band in its fourth byte, so that byte keeps what it held.
      int bands = PIXTYP().code == 4 ? 4 : 3;
      for (int32_t at = 0; at + 4 <= bytes; at += 4)
        for (int b = 0; b < bands; ++b) row[at + b] = uint8_t(pixel.value[b]);
      break;
    }
    default:
      break;
  }
  return output;
}

QVF* NEWQVFCONST(const QVSIZE& size, const QVPIXTYP& type, const HUSPACE& space, const QVPIXEL& pixel) {
  if (!QVPIXTYPISCOMPATIBLE(type, space)) return nullptr;
  if (pixel.count < qv::PixTypInfo(type).bands) return nullptr;
  auto* source = new QVFCONST(size, type, space, pixel);
  if (!source) return nullptr;
  // Everything must be in place before the source is handed out: the adapter, its band reader and
  // the row buffer.
  QVREADCONTEXT* context = source->CASTTOREADCONTEXT();
  if (!context || !context->bandReaders[0] || !source->output) {
    delete source;
    return nullptr;
  }
  return source;
}
