// The file reader: the library's side of one open image file. Its set-up turns the reader module's
// numbered fields into a pixel type, a colour space (with the file's palette), a tiling and a stored
// form (encoded, direct or by rows) and picks the codecs; then it hands out whole tiles, or rows
// one after another through its read context QVFILECXT. The file is suspended between requests.
#include <algorithm>
#include <cstring>

#include "qv/qvcodecregistry.h"
#include "qv/qvfields.h"
#include "qv/qvfileaccess.h"
#include "qv/qvfilereader.h"
#include "qv/qvservice.h"
#include "qv/qvtaskstate.h"

namespace {

const char kOpenError[] = "File open error";
const char kReadError[] = "File read error";
const char kMissingPalette[] = "File read error - missing palette";
const char kUnknownPhotometric[] = "File read error - unknown photometric";
const char kTileCodecBitonal[] = "CCITT G3 1D BYTE-ALIGN";
const char kTileCodec[] = "TIFF LZW";

// The largest row, tile or image (in bytes of the memory layout) a file may describe: every size
// the library hands on is a signed 32-bit count.
constexpr int64_t kMaxBytes = 0x7FFFFFFF;
// The largest row, so that a row's bit count fits 32 bits too.
constexpr int64_t kMaxRowBytes = int64_t(1) << 28;

char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(qvmalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// Reports through HUREP as a run-time error; the module's own text, when it has one, instead.
void Report(QVFORMATOBJECT* format, const char* message) {
  if (format) {
    QVFORMATERROR error = format->LASTERROR();
    if (error.text) message = error.text;
  }
  if (HUREP) HUREP->REPORT("QV", nullptr, 0, nullptr, message);
}

// A field of the format object: its value cell, or false when the module does not know it.
bool Field(QVFORMATOBJECT* format, int32_t number, QVFIELDVALUE& cell) {
  cell = QVFIELDVALUE{};
  return format->GETFIELD(number, &cell) != 0;
}

int32_t IntegerField(QVFORMATOBJECT* format, int32_t number, int32_t fallback) {
  QVFIELDVALUE cell;
  return Field(format, number, cell) ? cell.integer : fallback;
}

float RealField(QVFORMATOBJECT* format, int32_t number, float fallback) {
  QVFIELDVALUE cell;
  return Field(format, number, cell) ? cell.real : fallback;
}

// What ALLOWEDVALUES answers for a field: whether the module knows it, and the value.
bool Allowed(QVFORMATOBJECT* format, int32_t number, int32_t& value) {
  QVFIELDVALUE cell = qv::FieldInteger(value);
  if (!format->ALLOWEDVALUES(number, &cell)) return false;
  value = cell.integer;
  return true;
}

void CountReadFailure() {
  if (QVTASKSTATE* state = qv::CurrentTaskState()) ++state->fileReadFailures;
}

// The stored bytes of every strip or tile of an encoded file are within what one strip may hold:
// QVSTRIPBYTES, or room for a row of the tile with the worst expansion a codec can have.
bool StoredBytesBounded(const uint32_t* counts, int64_t tiles, int64_t tileRowBytes) {
  const int64_t limit = std::max<int64_t>(QVSTRIPBYTES, 4 * tileRowBytes + 4096);
  for (int64_t i = 0; i < tiles; ++i)
    if (int64_t(counts[i]) > limit) return false;
  return true;
}

void ClearLastWord(void* row, int32_t bytesPerRow) {
  if (row && bytesPerRow >= 4) std::memset(static_cast<uint8_t*>(row) + bytesPerRow - 4, 0, 4);
}

void ApplyFixup(const QVSAMPLEFIXUP* fixup, void* row, int32_t pixels, int32_t rowBytes) {
  if (!fixup || !fixup->function) return;
  // The fix-up widens in place; it runs only on rows that can hold its output.
  if (qv::SampleFixupRowBytes(*fixup, pixels) > rowBytes) return;
  fixup->function(row, pixels, fixup);
}

// The palette space of a photometric-3 file from field 320, or an empty handle when the map is
// missing or cannot be made.
HUSPACE PaletteSpace(QVFORMATOBJECT* format, int32_t levels, int32_t storedBits, int32_t memoryBits,
                     bool& missing) {
  missing = false;
  QVFIELDVALUE map;
  if (!Field(format, QVFIELD_COLORMAP, map) || !map.pointer) {
    missing = true;
    return HUSPACE();
  }
  int32_t componentBits = storedBits;
  int32_t order = QVDEFAULT_MAPCOMPONENTORDER;
  int32_t layout = QVDEFAULT_MAPLAYOUT;
  // A reader module tells its map's form through GETFIELD.
  QVFIELDVALUE cell;
  bool bitsGiven = Field(format, QVFIELD_MAPCOMPONENTBITS, cell);
  if (bitsGiven) componentBits = cell.integer;
  bool orderGiven = Field(format, QVFIELD_MAPCOMPONENTORDER, cell);
  if (orderGiven) order = cell.integer;
  bool layoutGiven = Field(format, QVFIELD_MAPLAYOUT, cell);
  if (layoutGiven) layout = cell.integer;
  if (!bitsGiven && !orderGiven && !layoutGiven) {
    // The library's own layout: a table of 2^(bits in memory) colours, copied whole.
    int32_t entries = qv::MapEntries(memoryBits);
    if (entries > 256) entries = 256;
    return HUSPACE(
        HUSPACEREPCONSTRUCTOR1(HURGB, entries, 0, static_cast<const HURGB8*>(map.pointer), nullptr));
  }
  // Component form: levels entries (at most 256, as bits per sample is at most 8).
  HURGB8 colours[256];
  for (int32_t i = 0; i < levels && i < 256; ++i) {
    uint32_t rgb[3];
    for (int32_t c = 0; c < 3; ++c) {
      rgb[c] = qv::ReadMapComponent(map.pointer, qv::MapElement(i, c, levels, order, layout), componentBits);
    }
    colours[i] = HURGB8(rgb[0] | rgb[1] << 8 | rgb[2] << 16 | 0xFFu << 24);
  }
  return HUSPACE(HUSPACEREPCONSTRUCTOR1(HURGB, levels, 0, colours, nullptr));
}

}  // namespace

namespace qv {

uint32_t FileReadFailures() {
  QVTASKSTATE* state = CurrentTaskState();
  return state ? state->fileReadFailures : 0;
}

}  // namespace qv

// ---- QVFILEREADER ----

QVFILEREADER::QVFILEREADER(const char* file, const char* formatText, QVFORMATOBJECT* object)
    : formatName(CopyText(formatText)), format(object), colorSpace(HUNONE), fileName(CopyText(file)) {}

QVFILEREADER::~QVFILEREADER() {
  FreeStrip();
  qvfree(band);
  band = bandCursor = nullptr;
  if (fixup) {
    qv::FreeSampleFixupTable(*fixup);
    qvfree(fixup);
    fixup = nullptr;
  }
  // The codecs may run the module's code: they go before the module is let go.
  delete encoder;
  delete decoder;
  encoder = decoder = nullptr;
  if (format) {
    format->CLOSE();
    delete format;
    format = nullptr;
  }
  channel = qv::ReleaseChannel(channel);
  qvfree(compression);
  qvfree(fileName);
  qvfree(formatName);
  module = qv::ReleaseModule(module);
}

void QVFILEREADER::HOLDCHANNEL(QVFILEACCESS* held) {
  if (held == channel) return;
  qv::AddChannelRef(held);
  qv::ReleaseChannel(channel);
  channel = held;
}

void QVFILEREADER::HOLDMODULE(QVMODULENODE* node) {
  if (node == module) return;
  qv::ReleaseModule(module);
  module = qv::HoldModule(node);
}

int16_t QVFILEREADER::ISVALID() { return 1; }
int16_t QVFILEREADER::REOPEN() { return format ? format->REOPEN() : 0; }
void QVFILEREADER::SUSPEND() {
  if (format) format->SUSPEND();
}
void QVFILEREADER::SPARE5() {}
uint32_t* QVFILEREADER::REFCOUNT() { return &refCount; }
char** QVFILEREADER::FILENAME() { return &fileName; }
char** QVFILEREADER::FORMATNAME() { return &formatName; }
int32_t QVFILEREADER::IMAGECOUNT() { return imageCount; }
double QVFILEREADER::XRESOLUTION() { return centimetres ? double(xResolution) * 2.54 : double(xResolution); }
double QVFILEREADER::YRESOLUTION() { return centimetres ? double(yResolution) * 2.54 : double(yResolution); }
QVSIZE QVFILEREADER::SIZE(int32_t) { return QVSIZE(height, width); }
int16_t QVFILEREADER::ORIENTATION() { return orientation; }
int16_t QVFILEREADER::SPARE15() { return 1; }
QVPIXTYP QVFILEREADER::PIXTYP() { return pixtyp; }
const HUSPACE& QVFILEREADER::COLORSPACE() { return colorSpace; }
ChanCodec* QVFILEREADER::ENCODER() { return encoder; }
ChanCodec* QVFILEREADER::DECODER() { return decoder; }
int32_t QVFILEREADER::SPARE21() { return 0; }

int16_t QVFILEREADER::TILING() {
  if (rowsPerTile >= height) return 1;
  return columnsPerTile == width ? 2 : 3;
}

QVSIZE QVFILEREADER::TILESIZE() { return QVSIZE(rowsPerTile, columnsPerTile); }
QVSIZE QVFILEREADER::TILECOUNTS() { return QVSIZE(tilesDown, tilesAcross); }
int32_t QVFILEREADER::TILEINDEX(QVSIZE position) { return position.first * tilesAcross + position.second; }
int16_t QVFILEREADER::ISENCODED(int32_t) { return encodedTiles; }

uint32_t QVFILEREADER::TILEBYTES(int32_t index) {
  if (encodedTiles) {
    if (!storedBytes || index < 0 || int64_t(index) >= int64_t(tilesDown) * tilesAcross) return 0;
    return storedBytes[index];
  }
  return uint32_t(int64_t(rowsPerTile) * bytesPerRow);
}

int32_t QVFILEREADER::TILEWIDTH() { return columnsPerTile; }

QVSIZE QVFILEREADER::EDGETILESIZE(int32_t index) {
  if (edgeTilesClipped == 0) return QVSIZE(rowsPerTile, columnsPerTile);
  if (edgeTilesClipped != 1 || tilesAcross <= 0) return QVSIZE(-1, -1);
  int32_t tileRow = index / tilesAcross;
  int32_t tileColumn = index % tilesAcross;
  int32_t rows = tileRow == tilesDown - 1 ? height - (tilesDown - 1) * rowsPerTile : rowsPerTile;
  int32_t columns =
      tileColumn == tilesAcross - 1 ? width - (tilesAcross - 1) * columnsPerTile : columnsPerTile;
  return QVSIZE(rows, columns);
}

QVSIZE QVFILEREADER::NEXTTILE(QVSIZE position) {
  if (position.second + 1 < tilesAcross) return QVSIZE(position.first, position.second + 1);
  if (position.first + 1 < tilesDown) return QVSIZE(position.first + 1, 0);
  return QVSIZE(-1, -1);
}

QVSIZE QVFILEREADER::SPARE30() { return QVSIZE(0, 0); }
void QVFILEREADER::SPARE31() {}

void QVFILEREADER::READTILE(int32_t index, void* buffer) {
  if (!format || !buffer || index < 0 || int64_t(index) >= int64_t(tilesDown) * tilesAcross) return;
  if (encodedTiles || directTiles) {
    if (!format->READSTRIP(index, buffer)) {
      CountReadFailure();
      Report(format, kReadError);
    }
    return;
  }
  // By rows: each row into its own row of the buffer. A file stored bottom row first gives picture
  // row p as its stored row height - 1 - p; its rows are asked last first, so the module reads them
  // in the order they are stored.
  int32_t firstRow = (index / tilesAcross) * rowsPerTile;
  int32_t rows = EDGETILESIZE(index).first;
  if (rows < 0 || rows > rowsPerTile) rows = rowsPerTile;
  auto* bytes = static_cast<uint8_t*>(buffer);
  bool failed = false;
  for (int32_t k = 0; k < rows; ++k) {
    int32_t r = bottomUp ? rows - 1 - k : k;
    uint8_t* row = bytes + int64_t(r) * bytesPerRow;
    ClearLastWord(row, bytesPerRow);
    if (!format->READROW(StoredRow(firstRow + r), row)) failed = true;
    ApplyFixup(fixup, row, width, bytesPerRow);
  }
  // One report for the tile: a file that lies about its size fails every row after its end.
  if (failed) {
    CountReadFailure();
    Report(format, kReadError);
  }
}

void QVFILEREADER::ReadFailed() {
  readFailed = 1;
  CountReadFailure();
  // Once a read: the rows of a file that ends early all fail, and a report each would bury the
  // host in messages.
  if (readErrorReported) return;
  readErrorReported = 1;
  Report(format, kReadError);
}

int32_t QVFILEREADER::StoredRow(int32_t pictureRow) const {
  return bottomUp ? height - 1 - pictureRow : pictureRow;
}

void QVFILEREADER::RESETROWS() {
  nextRow = 0;
  nextTile = 0;
  rowsLeftInTile = 0;
  FreeStrip();
  qvfree(band);
  band = bandCursor = nullptr;
  decoderStopped = 0;
  readErrorReported = 0;
  readFailed = 0;
  bandRowInTiles = 0;
}

int16_t QVFILEREADER::NEWFRAME() {
  RESETROWS();
  if (!format || !colorSpace.REP() || colorSpace->KIND() != HUKIND_PALETTE) return 1;
  bool missing = false;
  HUSPACE palette = PaletteSpace(format, levels, storedBitsPerPixel, bitsPerPixel, missing);
  if (missing || !palette.REP()) return 0;
  colorSpace = palette;
  return 1;
}

// Reads the stored bytes of one tile into a new strip buffer (rounded up to 4 bytes), reopening the
// file for the read and suspending it after; false, with the read failed, when no buffer can be had
// or the module cannot deliver the strip.
bool QVFILEREADER::LoadStrip(int32_t index) {
  FreeStrip();
  uint32_t bytes = TILEBYTES(index);
  if (int64_t(bytes) > kMaxBytes - 3) {
    ReadFailed();
    return false;
  }
  stripBuffer = static_cast<uint8_t*>(qvcalloc((size_t(bytes) + 3) / 4 * 4 + 4));
  if (!stripBuffer) {
    ReadFailed();
    return false;
  }
  stripCursor = stripBuffer;
  stripSize = stripLeft = bytes;
  REOPEN();
  bool read = format->READSTRIP(index, stripBuffer) != 0;
  SUSPEND();
  if (!read) {
    ReadFailed();
    FreeStrip();
  }
  return read;
}

// Decodes tile `index` whole into `rows` rows of tileRowBytes at tile (direct tiles are copied as
// stored); stored bytes that end before the tile's last row fail the read.
void QVFILEREADER::LoadTileRows(int32_t index, int32_t rows, int32_t tileRowBytes, uint8_t* tile) {
  if (!LoadStrip(index)) return;
  if (encodedTiles && decoder) {
    QVMEMBUFFER buffer(tileRowBytes, rows, tile);
    decoder->BEGIN(QVSIZE(rows, columnsPerTile), rows, int32_t(stripSize));
    // One call decodes every row the bytes hold.
    decoder->PROCESS(&buffer, stripBuffer);
    if (decoder->ROWSDONE() < rows) ReadFailed();
    decoder->END();
  } else if (!encodedTiles) {
    const int64_t bytes = int64_t(rows) * tileRowBytes;
    if (int64_t(stripSize) < bytes) ReadFailed();
    std::memcpy(tile, stripBuffer, size_t(std::min<int64_t>(bytes, stripSize)));
  }
  FreeStrip();
}

void QVFILEREADER::FreeStrip() {
  qvfree(stripBuffer);
  stripBuffer = stripCursor = nullptr;
  stripSize = stripLeft = 0;
}

void QVFILEREADER::READNEXTROW(QVBUFFER* rowBuffer) {
  if (!rowBuffer || !format) return;
  auto* row = static_cast<uint8_t*>(rowBuffer->ROW());
  if (!row) return;
  ClearLastWord(row, bytesPerRow);
  if (nextRow >= height) return;  // every row was delivered
  if (encodedTiles || directTiles) {
    if (columnsPerTile == width) {
      NextStripRow(rowBuffer, row);
    } else {
      NextTiledRow(row);
    }
  } else {
    if (!format->READROW(StoredRow(nextRow), row)) ReadFailed();
    ApplyFixup(fixup, row, width, bytesPerRow);
  }
  ++nextRow;
}

// Strips: one row a call from the strip buffer, through the decoder or copied as stored.
void QVFILEREADER::NextStripRow(QVBUFFER* rowBuffer, uint8_t* row) {
  if (rowsLeftInTile == 0) {
    if (int64_t(nextTile) >= int64_t(tilesDown) * tilesAcross) return;
    int32_t rows = EDGETILESIZE(nextTile).first;
    if (rows <= 0 || rows > rowsPerTile) rows = rowsPerTile;
    bool loaded = LoadStrip(nextTile);
    ++nextTile;
    // A strip that cannot be had has failed the read; its rows are still counted, so that the
    // rows after it keep their places.
    decoderStopped = loaded ? 0 : 1;
    if (encodedTiles && loaded) decoder->BEGIN(QVSIZE(rows, columnsPerTile), 1, int32_t(stripSize));
    rowsLeftInTile = rows;
  }
  if (encodedTiles) {
    // A row the decoder does not bring out (its strip's compressed bytes ended before it, or the
    // strip could not be had) fails the read.
    bool decoded = false;
    if (!decoderStopped) {
      const int32_t before = decoder->ROWSDONE();
      int16_t answer = decoder->PROCESS(rowBuffer, stripBuffer);
      decoded = decoder->ROWSDONE() > before;
      if (answer != QVCODEC_NEEDROWS) decoderStopped = 1;
    }
    if (!decoded) ReadFailed();
  } else if (stripLeft >= uint32_t(bytesPerRow)) {
    std::memcpy(row, stripCursor, size_t(bytesPerRow));
    stripCursor += bytesPerRow;
    stripLeft -= uint32_t(bytesPerRow);
  } else if (stripBuffer) {
    ReadFailed();  // a strip shorter than its rows
  }
  if (--rowsLeftInTile == 0) {
    if (encodedTiles && stripBuffer) decoder->END();
    FreeStrip();
  }
}

// Tiles narrower or wider than the image: a band of full rows is put together from every tile of
// a tile row, and its rows are handed out one a call. A band holds at most what one strip may
// (QvStripRows), so a row of tiles wider than that is gone through in several bands, each decoding
// every tile of the row again and keeping its own rows of it.
void QVFILEREADER::NextTiledRow(uint8_t* row) {
  if (rowsLeftInTile == 0) {
    qvfree(band);
    band = bandCursor = nullptr;
    if (tilesAcross <= 0 || nextTile / tilesAcross >= tilesDown) return;
    int32_t first = nextTile;
    int32_t rows = EDGETILESIZE(first).first;
    if (rows <= 0 || rows > rowsPerTile) rows = rowsPerTile;
    const int32_t from = bandRowInTiles;
    const int32_t bandRows = std::min(rows - from, QvStripRows(bytesPerRow));
    bandRowInTiles += bandRows;
    if (bandRowInTiles >= rows) {
      bandRowInTiles = 0;
      nextTile += tilesAcross;
    }
    int32_t tileRowBytes = qv::PaddedRowBytes(columnsPerTile, bitsPerPixel);
    band = static_cast<uint8_t*>(qvcalloc(size_t(bandRows) * size_t(bytesPerRow)));
    auto* tile = static_cast<uint8_t*>(qvmalloc(size_t(rows) * size_t(tileRowBytes)));
    if (!band || !tile) {
      qvfree(tile);
      qvfree(band);
      band = nullptr;
      ReadFailed();
      return;
    }
    for (int32_t across = 0; across < tilesAcross && !readFailed; ++across) {
      std::memset(tile, 0, size_t(rows) * size_t(tileRowBytes));
      LoadTileRows(first + across, rows, tileRowBytes, tile);
      int64_t firstColumn = int64_t(across) * columnsPerTile;
      int64_t columns = std::min<int64_t>(columnsPerTile, width - firstColumn);
      if (columns <= 0) continue;
      for (int32_t r = 0; r < bandRows; ++r) {
        QVCOPYBITS(tile + int64_t(from + r) * tileRowBytes, 0, band + int64_t(r) * bytesPerRow,
                   int32_t(firstColumn * bitsPerPixel), int32_t(columns * bitsPerPixel));
      }
    }
    qvfree(tile);
    bandCursor = band;
    rowsLeftInTile = bandRows;
  }
  if (!bandCursor) return;
  std::memcpy(row, bandCursor, size_t(bytesPerRow));
  bandCursor += bytesPerRow;
  if (--rowsLeftInTile == 0) {
    qvfree(band);
    band = bandCursor = nullptr;
  }
}

QVREADCONTEXT* QVFILEREADER::NEWREADCONTEXT() {
  if (!format || height <= 0 || width <= 0) return nullptr;
  RESETROWS();
  auto* context = new QVFILECXT(this);
  if (!context) return nullptr;
  context->INIT(QVSIZE(height, width), pixtyp, colorSpace, 0);
  auto* bandReader = new QVFILEBANDREADER(context, this, context->BYTESPERROW());
  if (!bandReader || !bandReader->row) {
    delete bandReader;
    context->reader = nullptr;  // nothing was reopened, so nothing is suspended
    delete context;
    return nullptr;
  }
  context->SETBANDREADER(0, bandReader);
  if (!REOPEN()) {
    Report(format, kOpenError);
    context->reader = nullptr;
    delete context;
    return nullptr;
  }
  return context;
}

// ---- set-up ----

int16_t QVFILEREADERSETUP(QVFILEREADER* reader) {
  if (!reader || !reader->format) return 0;
  QVFORMATOBJECT* format = reader->format;
  if (!format->OPEN(QVFORMAT_READ)) {
    Report(format, kOpenError);
    return 0;
  }
  reader->imageCount = 1;
  reader->encodedTiles = reader->directTiles = reader->bottomUp = 0;
  QVFIELDVALUE cell;
  if (Field(format, QVFIELD_COMPRESSION, cell) && cell.pointer) {
    qvfree(reader->compression);
    reader->compression = CopyText(static_cast<const char*>(cell.pointer));
  }

  const int32_t bitsPerSample = IntegerField(format, QVFIELD_BITSPERSAMPLE, QVDEFAULT_BITSPERSAMPLE);
  const int32_t samples = IntegerField(format, QVFIELD_SAMPLESPERPIXEL, QVDEFAULT_SAMPLESPERPIXEL);
  const int32_t photometric = IntegerField(format, QVFIELD_PHOTOMETRIC, QvDefaultPhotometric(samples));
  const int32_t width = IntegerField(format, QVFIELD_IMAGEWIDTH, QVDEFAULT_IMAGEWIDTH);
  const int32_t height = IntegerField(format, QVFIELD_IMAGEHEIGHT, QVDEFAULT_IMAGEHEIGHT);
  // Neither 0 nor a missing field gives a tile dimension: the image's own is taken then.
  int32_t columnsPerTile = IntegerField(format, QVFIELD_TILEWIDTH, 0);
  int32_t rowsPerTile = IntegerField(format, QVFIELD_TILELENGTH, 0);
  if (columnsPerTile == 0) columnsPerTile = width;
  if (rowsPerTile == 0) rowsPerTile = height;
  reader->edgeTilesClipped =
      int16_t(IntegerField(format, QVFIELD_EDGETILESCLIPPED, QVDEFAULT_EDGETILESCLIPPED));
  reader->storedBytes =
      Field(format, QVFIELD_STRIPBYTECOUNTS, cell) ? static_cast<const uint32_t*>(cell.pointer) : nullptr;
  reader->orientation = int16_t(IntegerField(format, QVFIELD_ORIENTATION, QVDEFAULT_ORIENTATION));
  reader->xResolution = RealField(format, QVFIELD_XRESOLUTION, QVDEFAULT_RESOLUTION);
  reader->yResolution = RealField(format, QVFIELD_YRESOLUTION, QVDEFAULT_RESOLUTION);
  reader->centimetres =
      IntegerField(format, QVFIELD_RESOLUTIONUNIT, QVDEFAULT_RESOLUTIONUNIT) == QVRESUNIT_CENTIMETRE ? 1 : 0;

  // What the memory layout can hold: 1 to 8 bits a sample, 1 to 4 samples, a size that is not
  // empty, and rows, tiles and a whole image whose byte counts fit the library's 32-bit sizes.
  // Anything else (a deeper palette among it) is refused before anything is allocated for it.
  const int32_t bitsPerBand = bitsPerSample == 1 ? 1 : 8;
  const int32_t bitsPerPixel = (samples > 1 ? 4 : 1) * bitsPerBand;
  const int64_t rowBytes = (int64_t(width) * bitsPerPixel + 31) / 32 * 4;
  const int64_t tileRowBytes = (int64_t(columnsPerTile) * bitsPerPixel + 31) / 32 * 4;
  if (rowsPerTile > height) rowsPerTile = height;  // a tile taller than the image holds no more
  bool fits = bitsPerSample >= 1 && bitsPerSample <= 8 && samples >= 1 && samples <= 4 && width > 0 &&
              height > 0 && columnsPerTile > 0 && rowsPerTile > 0 && rowBytes <= kMaxRowBytes &&
              tileRowBytes <= kMaxRowBytes && rowBytes * height <= kMaxBytes &&
              tileRowBytes * rowsPerTile <= kMaxBytes;
  int64_t tilesAcross = fits ? (int64_t(width) + columnsPerTile - 1) / columnsPerTile : 0;
  int64_t tilesDown = fits ? (int64_t(height) + rowsPerTile - 1) / rowsPerTile : 0;
  if (!fits || tilesAcross * tilesDown > kMaxBytes) {
    Report(format, kReadError);
    return 0;
  }
  reader->width = width;
  reader->height = height;
  reader->columnsPerTile = columnsPerTile;
  reader->rowsPerTile = rowsPerTile;
  reader->tilesAcross = int32_t(tilesAcross);
  reader->tilesDown = int32_t(tilesDown);
  reader->bitsPerPixel = bitsPerPixel;
  reader->levels = int32_t(1) << bitsPerSample;
  const bool whiteIsZero = photometric == QVPHOTOMETRIC_WHITEISZERO;

  // Colour space and pixel type.
  if (bitsPerPixel == 1) {
    reader->colorSpace = HUBITONAL;
    reader->pixtyp = QVPIXTYP(1);
  } else if (photometric == QVPHOTOMETRIC_WHITEISZERO || photometric == QVPHOTOMETRIC_BLACKISZERO) {
    reader->colorSpace = HUGRAY;
    reader->pixtyp = QVPIXTYP(2);
  } else if (photometric == QVPHOTOMETRIC_RGB) {
    reader->colorSpace = HURGB;
    reader->pixtyp = QVPIXTYP(samples == 3 ? 3 : 4);
  } else if (photometric == QVPHOTOMETRIC_PALETTE) {
    bool missing = false;
    HUSPACE palette = PaletteSpace(format, reader->levels, bitsPerSample * samples, bitsPerPixel, missing);
    if (missing) {
      Report(format, kMissingPalette);
      return 0;
    }
    if (!palette.REP()) return 0;  // out of memory, reported by the allocator
    reader->colorSpace = palette;
    reader->pixtyp = QVPIXTYP(2);
  } else {
    Report(format, kUnknownPhotometric);
    return 0;
  }
  // Rows in memory must be exactly what the pixel type describes: the read context's row buffers
  // are made for the type, and the decoder and the module write rows of the memory layout.
  if (qv::PixTypInfo(reader->pixtyp).bitsPerPixel != bitsPerPixel) {
    Report(format, kReadError);
    return 0;
  }
  reader->bytesPerRow = int32_t(rowBytes);

  // The stored bits of a pixel, three samples counting as four for a module that gives them so.
  int32_t storedSamples = samples;
  int32_t ignored = 0;
  if (samples == 3 && Allowed(format, QVFIELD_FOURBYTERGB, ignored)) storedSamples = 4;
  reader->storedBitsPerPixel = storedSamples * bitsPerSample;

  // The codec: the registry's by name, else the module's own, registered under its name.
  QVCODECID id = reader->compression ? QVFINDCODEC(reader->compression) : 0;
  QVCODECREGISTRY::ENTRY* entry = id ? qv::CodecEntry(id) : nullptr;
  if (!entry || !entry->decoder) {
    if (CompressionCodec* own = format->GETDECODER()) {
      ChanCodec* decoder = CompressionChanCodec::WRAP(own);
      ChanCodec* encoder = nullptr;
      if (decoder) {
        if (CompressionCodec* ownEncoder = format->GETENCODER())
          encoder = CompressionChanCodec::WRAP(ownEncoder);
        const char* name = decoder->NAME();
        QVCODECID known = QVFINDCODEC(name);
        QVCODECID found = QVREGISTERCODEC(name, encoder, decoder, nullptr, known ? &known : nullptr);
        if (found) {
          id = found;
          entry = qv::CodecEntry(id);
          // The prototypes run the module's code: they go when the module is unloaded.
          if (entry && reader->module) entry->supplier = reader->module->module;
        }
      }
    }
  }
  const bool holdsCodec = entry && (entry->encoder || entry->decoder);
  // Encoded tiles need a decoder; an entry with an encoder alone cannot read them.
  reader->encodedTiles = reader->storedBytes && entry && entry->decoder ? 1 : 0;
  if (!holdsCodec) {
    // Rows the module stores in the memory layout are taken as they are; a bottom-up file is read
    // last row first.
    int32_t storedRowBytes = IntegerField(format, QVFIELD_STOREDROWBYTES, -1);
    bool noInversion = !whiteIsZero;
    reader->directTiles =
        storedRowBytes == reader->bytesPerRow && noInversion && tileRowBytes == rowBytes ? 1 : 0;
    // Rows stored bottom row first: the library's value 5, or TIFF's 4 (row 0 at the bottom).
    if (reader->orientation == QVORIENTATION_BOTTOMUP || reader->orientation == 4) {
      reader->bottomUp = 1;
      reader->orientation = QVORIENTATION_TOPDOWN;
    }
    // The library's own codec for the image's tiles in memory.
    const char* tileCodec = bitsPerPixel == 1 ? kTileCodecBitonal : kTileCodec;
    qvfree(reader->compression);
    reader->compression = CopyText(tileCodec);
    id = QVFINDCODEC(tileCodec);
    entry = id ? qv::CodecEntry(id) : nullptr;
  }
  // Strips, and tiles, larger than one strip may be (QVSTRIPBYTES) are read row by row instead.
  const int64_t tileBytes = tileRowBytes * rowsPerTile;
  const bool stripsOfRows = columnsPerTile == width;
  if (reader->directTiles && rowsPerTile > 1 && tileBytes > QVSTRIPBYTES) reader->directTiles = 0;
  if (reader->encodedTiles &&
      (!StoredBytesBounded(reader->storedBytes, tilesAcross * tilesDown, tileRowBytes) ||
       (!stripsOfRows && rowsPerTile > 1 && tileBytes > QVSTRIPBYTES)))
    reader->encodedTiles = 0;
  if (!reader->encodedTiles && !reader->directTiles) {
    // Rows come one at a time, each as wide as the image: the tiles are strips of whole rows.
    reader->columnsPerTile = width;
    reader->tilesAcross = 1;
  }
  reader->codecId = id;

  // The sample fix-up of rows read by rows or decoded.
  reader->fixup = static_cast<QVSAMPLEFIXUP*>(qvcalloc(sizeof(QVSAMPLEFIXUP)));
  if (!reader->fixup) return 0;
  int16_t kind = reader->colorSpace->KIND();
  // One-bit rows in memory have bit 1 white, as the bitonal space's table says (entry 1 is white)
  // and every operator takes it: a file whose zero is white is inverted on the way in. The fix-up
  // inverts one-bit rows whose white-is-zero flag is false, so it is given the opposite of the
  // file's for them.
  const bool fixupWhiteIsZero = bitsPerPixel == 1 ? !whiteIsZero : whiteIsZero;
  QVMAKESAMPLEFIXUP(int16_t(reader->storedBitsPerPixel), fixupWhiteIsZero ? -1 : 0, 0, kind, reader->fixup);

  // The codecs, cloned from the prototypes.
  if (entry && entry->encoder) {
    reader->encoder = entry->encoder->CLONE();
    if (reader->encoder) reader->encoder->SETUP(reader->colorSpace, reader->pixtyp, nullptr);
  }
  if (entry && entry->decoder) {
    reader->decoder = entry->decoder->CLONE();
    if (reader->decoder) reader->decoder->SETUP(reader->colorSpace, reader->pixtyp, reader->fixup);
  }
  if (reader->encodedTiles && !reader->decoder) return 0;  // out of memory for the clone

  format->SUSPEND();
  return 1;
}

// ---- QVFILECXT and its band reader ----

QVFILECXT::QVFILECXT(QVFILEREADER* owner) : QVREADCONTEXT(0), reader(owner) {}

QVFILECXT::~QVFILECXT() {
  if (reader) reader->SUSPEND();
}

QVFILEBANDREADER::QVFILEBANDREADER(QVFILECXT* owner, QVFILEREADER* source, int32_t bytesPerRow)
    : QVBANDREADER(owner, 0),
      context(owner),
      reader(source),
      rowsRemaining(source ? source->height : 0),
      row(NEWQVBUFFER(bytesPerRow, nullptr)) {}

QVFILEBANDREADER::~QVFILEBANDREADER() { delete row; }

void QVFILEBANDREADER::START(int16_t) { state = 2; }
void QVFILEBANDREADER::RESTORE() {}
void QVFILEBANDREADER::RELEASE() {}

QVBUFFER* QVFILEBANDREADER::NEXTROW() {
  if (rowsRemaining > 0 && reader) {
    reader->READNEXTROW(row);
    --rowsRemaining;
    // A failed read delivers no further rows: whatever pulls them stops at once.
    if (reader->readFailed) rowsRemaining = 0;
  }
  return row;
}

int32_t QVFILEBANDREADER::ROWSREMAINING() { return rowsRemaining; }
int16_t QVFILEBANDREADER::STATE() { return state; }
void QVFILEBANDREADER::SPARE1() {}
void QVFILEBANDREADER::SPARE2() {}
