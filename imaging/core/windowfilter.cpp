// The window filter QVFRECT: a source without inputs that delivers a pixel accessor's window at the
// place its two position variables hold when a pass starts. With padded window rows every output
// row is one window row; otherwise every output row is the whole window, endlessly. Rewinding makes
// the next row read the window again, so a caller moves the window by changing the variables.
#include <climits>

#include "qv/qvimg.h"
#include "qv/qvimgaccess.h"

QVFRECT::QVFRECT(QVIMGWINDOWACCESS* owner, int32_t* xPosition, int32_t* yPosition)
    : QVFILTER(0), accessor(owner), x(xPosition), y(yPosition) {
  if (!accessor) return;
  const QVPIXTYP& type = accessor->image ? accessor->image->PIXTYP() : QVPIXTYP();
  const HUSPACE& space = accessor->image ? accessor->image->COLORSPACE() : HUNONE;
  int32_t total = accessor->BUFFERSIZE();
  if (accessor->pad) {
    INIT(QVSIZE(accessor->windowWidth, accessor->windowHeight), type, space);
    buffer = new QVMEMBUFFER(total / accessor->windowHeight, accessor->windowHeight);
  } else {
    INIT(QVSIZE(accessor->windowWidth * accessor->windowHeight, INT32_MAX), type, space);
    // The row the filter announces is padded to 32 bits and may be longer than the window itself;
    // the buffer covers both so that a consumer reading a whole row stays inside it.
    int32_t bytes = BYTESPERROW() > total ? BYTESPERROW() : total;
    buffer = new QVMEMBUFFER(bytes, 1);
  }
  if (buffer && !buffer->data) {
    delete buffer;
    buffer = nullptr;
  }
}

QVFRECT::~QVFRECT() { delete buffer; }

const QVBUFFER* QVFRECT::PROCESSROW() {
  if (!buffer) return nullptr;
  if (accessor->pad && !restart && buffer->currentRow + 1 < buffer->rows) {
    ++buffer->currentRow;
    return buffer;
  }
  restart = 0;
  buffer->currentRow = 0;
  accessor->GETWINDOW(*x, *y, buffer->data);
  return buffer;
}

void QVFRECT::PROCESSRESTORE() { restart = 1; }
