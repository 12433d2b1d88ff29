// Palette mapping with error diffusion: each RGB pixel, with the errors carried to it, goes to the
// nearest entry of any palette of up to 256 entries, and its error is split between the pixel to
// the right and the three below. The nearest entry of a colour is searched once per cache cell of
// 32 × 32 × 32 colours, among the entries of a 3 × 3 × 3 block of coarse cells only.
#include <cstring>

#include "convertsteps.h"
#include "qv/qvpalettemap.h"

namespace {

constexpr int16_t kReady = 2;
constexpr int16_t kReleased = 5;
constexpr size_t kCacheCells = 32 * 32 * 32;
constexpr int32_t kFar = 99999999;

int32_t Clamp(int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

int32_t CellOf(int32_t band0, int32_t band1, int32_t band2) {
  return ((band0 >> 6) * 4 + (band1 >> 6)) * 4 + (band2 >> 6);
}

// Whether two coarse cell coordinates lie at most one cell apart.
bool Near(int32_t a, int32_t b) { return a - b <= 1 && b - a <= 1; }

}  // namespace

QVPALETTEMAPREADER::QVPALETTEMAPREADER(QVREADCONTEXT* owningContext, QVREADCONTEXT* from, int32_t bandIndex,
                                       const HUSPACE& palette)
    : QVBANDREADER(owningContext, bandIndex),
      source(from),
      bandValues{nullptr, nullptr, nullptr},
      searched(0),
      cache(nullptr),
      filled(nullptr),
      cells{},
      width(from ? from->width : 0),
      errors(nullptr),
      currentRow(nullptr),
      nextRow(nullptr),
      diffusing(0),
      input(from),
      entryCount(0),
      sourceWidth(width),
      inputBuffer(nullptr),
      output(nullptr),
      outRow(nullptr),
      state(kReady),
      firstIndex(0) {
  int32_t count = palette.REP() ? palette->ENTRYCOUNT() : 0;
  count = count < 0 ? 0 : (count > 256 ? 256 : count);
  int32_t first = palette.REP() ? palette->FIRSTINDEX() : 0;
  entryCount = int16_t(count);
  firstIndex = int16_t(first);
  // At least one entry, black, so that entry 0 of an empty palette still has a colour.
  for (uint8_t*& values : bandValues) values = static_cast<uint8_t*>(qvcalloc(size_t(count > 0 ? count : 1)));
  if (bandValues[0] && bandValues[1] && bandValues[2])
    for (int32_t e = 0; e < count; ++e) {
      uint32_t colour = uint32_t(palette->ENTRY(first + e));
      for (int k = 0; k < 3; ++k) bandValues[k][e] = uint8_t(colour >> (8 * k));
    }
  output = qv::detail::NewRow(width);
  if (output) outRow = static_cast<uint8_t*>(output->ROW());
  if (width >= 1) {
    // Two rows of width + 2 triples of 16-bit errors.
    const size_t rowEntries = (size_t(width) + 2) * 3;
    errors = static_cast<int16_t*>(qvcalloc(rowEntries * 2 * sizeof(int16_t)));
    if (errors) {
      currentRow = errors;
      nextRow = errors + rowEntries;
      diffusing = 1;
    }
    cache = static_cast<uint8_t*>(qvmalloc(kCacheCells));
    filled = static_cast<uint8_t*>(qvcalloc(kCacheCells));
    searched = count;
  }
}

QVPALETTEMAPREADER::~QVPALETTEMAPREADER() {
  if (state != kReleased) QVPALETTEMAPREADER::RELEASE();
}

void QVPALETTEMAPREADER::RELEASE() {
  qvfree(cache);
  qvfree(filled);
  qvfree(errors);
  cache = filled = nullptr;
  errors = currentRow = nextRow = nullptr;
  diffusing = 0;
  for (CANDIDATES*& list : cells) {
    qvfree(list);
    list = nullptr;
  }
  delete output;
  output = nullptr;
  outRow = nullptr;
  for (uint8_t*& values : bandValues) {
    qvfree(values);
    values = nullptr;
  }
  inputBuffer = nullptr;
  state = kReleased;
}

QVBUFFER* QVPALETTEMAPREADER::NEXTROW() {
  if (state == kReleased || !output || !source || band < 0 || band >= 4 || !source->bandReaders[band])
    return nullptr;
  source->state = QVCONTEXT_READING;
  inputBuffer = source->bandReaders[band]->NEXTROW();
  const uint8_t* in = qv::detail::RowOf(inputBuffer, int64_t(sourceWidth) * 4);
  if (!in) return nullptr;
  MAPROW(in, outRow, sourceWidth);
  return output;
}

int32_t QVPALETTEMAPREADER::ROWSREMAINING() {
  QVBANDREADER* reader = source && band >= 0 && band < 4 ? source->bandReaders[band] : nullptr;
  return reader ? reader->ROWSREMAINING() : 0;
}

int16_t QVPALETTEMAPREADER::STATE() { return state; }

QVPALETTEMAPREADER::CANDIDATES* QVPALETTEMAPREADER::CellList(int32_t cell) {
  if (!cells[cell]) {
    auto* list = static_cast<CANDIDATES*>(qvmalloc(sizeof(CANDIDATES)));
    if (!list) return nullptr;
    const int32_t c0 = cell / 16, c1 = cell / 4 % 4, c2 = cell % 4;
    list->count = 0;
    for (int32_t e = 0; e < searched; ++e)
      if (Near(bandValues[0][e] >> 6, c0) && Near(bandValues[1][e] >> 6, c1) &&
          Near(bandValues[2][e] >> 6, c2))
        list->entries[list->count++] = uint8_t(e);
    cells[cell] = list;
  }
  return cells[cell];
}

int32_t QVPALETTEMAPREADER::NEAREST(int32_t band0, int32_t band1, int32_t band2) {
  if (!bandValues[0] || !bandValues[1] || !bandValues[2]) return 0;
  const int32_t r = Clamp(band0), g = Clamp(band1), b = Clamp(band2);
  int32_t best = kFar, answer = 0;
  auto consider = [&](int32_t e) {
    int32_t d0 = bandValues[0][e] - r, d1 = bandValues[1][e] - g, d2 = bandValues[2][e] - b;
    int32_t d = d0 * d0 + d1 * d1 + d2 * d2;
    if (d < best) {
      best = d;
      answer = e;
    }
  };
  const int32_t cell = CellOf(r, g, b);
  if (const CANDIDATES* list = CellList(cell)) {
    for (int32_t i = 0; i < list->count && best != 0; ++i) consider(list->entries[i]);
  } else {
    // No memory for the list: the same candidates, in the same order, straight from the palette.
    const int32_t c0 = cell / 16, c1 = cell / 4 % 4, c2 = cell % 4;
    for (int32_t e = 0; e < searched && best != 0; ++e)
      if (Near(bandValues[0][e] >> 6, c0) && Near(bandValues[1][e] >> 6, c1) &&
          Near(bandValues[2][e] >> 6, c2))
        consider(e);
  }
  return answer;
}

int16_t QVPALETTEMAPREADER::MAPROW(const uint8_t* in, uint8_t* out, int32_t rowWidth) {
  if (rowWidth != width || !cache || !filled || !bandValues[0] || !bandValues[1] || !bandValues[2]) return 0;
  if (diffusing) std::memset(nextRow, 0, (size_t(width) + 2) * 3 * sizeof(int16_t));
  for (int32_t i = 0; i < width; ++i) {
    const uint8_t* pixel = in + int64_t(i) * 4;
    // Triple k of a row belongs to pixel k - 1: here is pixel i's triple of the current row, below
    // pixel i - 1's of the next row, followed by those of pixels i and i + 1.
    int16_t* here = nullptr;
    int16_t* below = nullptr;
    int32_t colour[3] = {pixel[0], pixel[1], pixel[2]};
    if (diffusing) {
      here = currentRow + size_t(i) * 3 + 3;
      below = nextRow + size_t(i) * 3;
      for (int k = 0; k < 3; ++k) colour[k] += here[k];
    }
    for (int32_t& value : colour) value = Clamp(value);
    const size_t index = size_t(((colour[0] >> 3) * 32 + (colour[1] >> 3)) * 32 + (colour[2] >> 3));
    if (!filled[index]) {
      cache[index] = uint8_t(NEAREST(colour[0], colour[1], colour[2]));
      filled[index] = 1;
    }
    const int32_t e = cache[index];
    out[i] = uint8_t(e + firstIndex);
    if (!diffusing) continue;
    for (int k = 0; k < 3; ++k) {
      // The four shares, each division truncated toward zero, add up to the whole error.
      const int32_t x = colour[k] - bandValues[k][e];
      const int32_t downLeft = (3 * x) / 16;
      const int32_t x1 = x - downLeft;
      const int32_t down = (5 * x1) / 16;
      const int32_t x2 = x1 - down;
      const int32_t downRight = x2 / 16;
      below[k] = int16_t(below[k] + downLeft);
      below[3 + k] = int16_t(below[3 + k] + down);
      below[6 + k] = int16_t(below[6 + k] + downRight);
      here[3 + k] = int16_t(here[3 + k] + x2 - downRight);
    }
  }
  if (diffusing) {
    int16_t* done = currentRow;
    currentRow = nextRow;
    nextRow = done;
  }
  return 1;
}

QVADAPTIVEDIFFUSE2NDPASS::QVADAPTIVEDIFFUSE2NDPASS(QVREADCONTEXT* source, const HUSPACE& palette)
    : QVREADCONTEXT(1) {
  if (!source) return;
  INIT(source->DIMENSIONS(), QVPIXTYP(2), palette, 0);
  inputs[0] = source;
  for (int32_t i = 0; i < bandReaderCount; ++i)
    SETBANDREADER(i, new QVPALETTEMAPREADER(this, source, i, palette));
}

QVADAPTIVEDIFFUSE2NDPASS::~QVADAPTIVEDIFFUSE2NDPASS() {}
