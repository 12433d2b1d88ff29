// Tiles and their representations: locking a representation into memory (decoding the raw rows
// from the encoded bytes, encoding them the other way, or fetching either from the image file or
// the checkpoint file), writing locks that cut a representation's backing, constant and attached
// tiles, the copy made before a shared tile is written, and the tile's part in the memory budget:
// the release table that decides what is written to the checkpoint file and what is freed.
#include <algorithm>
#include <cstring>

#include "core_private.h"
#include "qv/huspace.h"
#include "qv/qvbuffer.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvfilereader.h"
#include "qv/qvtile.h"
#include "qv/qvtilememory.h"

namespace {

constexpr const char* kDefaultCodec = "TIFF LZW";
constexpr const char* kBitonalCodec = "CCITT G3 1D BYTE-ALIGN";
// An encoding normally fits five output buffers; an encoder that needs more gets more, so that no
// tile is left without its encoded form for lack of buffers, up to a bound that keeps an encoder
// that never finishes from taking buffers without end.
constexpr int32_t kMostEncodeBuffers = 64;

uint32_t StaleFlag(int16_t rep) { return rep == QVTILE_RAW ? QVTILE_RAWSTALE : QVTILE_ENCODEDSTALE; }

int32_t RowBytes(int32_t columns, int32_t bits) {
  int64_t bytes = (int64_t(std::max(columns, 0)) * std::max(bits, 0) + 31) / 32 * 4;
  return bytes > INT32_MAX ? INT32_MAX : int32_t(bytes);
}

// A block of size bytes charged to the record first (which may free other tiles), as ceil(size / 4)
// units and as many 4-byte words. Null (and nothing charged) when it cannot be allocated.
void* AllocCharged(QVTASKSTATE* state, uint32_t size, bool zero) {
  size_t bytes = size_t((uint64_t(size) + 3) & ~uint64_t(3));
  QVCHARGETILEMEMORY(state, size);
  void* block = zero ? qvcalloc(bytes) : qvmalloc(bytes);
  if (!block) QVUNCHARGETILEMEMORY(state, size);
  return block;
}

void FreeData(QVTASKSTATE* state, QVTILEREP& rep) {
  if (rep.data && !rep.attached) {
    QVUNCHARGETILEMEMORY(state, rep.size);
    qvfree(rep.data);
  }
  rep.data = nullptr;
}

void HoldReader(QVFILEREADERBASE* reader) {
  if (uint32_t* count = reader ? reader->REFCOUNT() : nullptr) ++*count;
}

void DropReader(QVFILEREADERBASE*& reader) {
  if (!reader) return;
  uint32_t* count = reader->REFCOUNT();
  if (count && *count > 0 && --*count == 0) delete reader;
  reader = nullptr;
}

void FreeSlots(QVTASKSTATE* state, QVSLOTLIST& list) {
  if (!list.slots) return;
  if (state) {
    QVFREESLOTS(*state, list);
  } else {
    qvfree(list.slots);
    list = QVSLOTLIST{};
  }
}

// Writes the representation to the checkpoint file (slots taken when it has none). False when
// checkpointing is off or the save failed; the representation then has no slots.
bool Save(QVTASKSTATE* state, QVTILEREP& rep) {
  if (!state || !state->checkpointEnabled || !rep.data) return false;
  qv::detail::BusyScope busy(state);
  if (!rep.slotList.slots && !QVALLOCSLOTS(*state, rep.slotList, rep.size)) return false;
  if (!QVCHECKPOINTIO(*state, rep.slotList, 1, rep.data)) {
    QVFREESLOTS(*state, rep.slotList);
    return false;
  }
  return true;
}

// ---- codecs, cloned for every use ----

const char* DefaultCodecName(int32_t bits) { return bits == 1 ? kBitonalCodec : kDefaultCodec; }

bool SameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

ChanCodec* RegistryPrototype(const char* name, bool encoder) {
  QVCODECID id = name ? QVFINDCODEC(name) : 0;
  QVCODECREGISTRY::ENTRY* entry = id ? qv::CodecEntry(id) : nullptr;
  if (!entry) return nullptr;
  return encoder ? entry->encoder : entry->decoder;
}

// Rows as the tile keeps them: no fix-up, as many bits in as out.
QVSAMPLEFIXUP IdentityFixup(int32_t bits) {
  return QVSAMPLEFIXUP{nullptr, nullptr, int16_t(bits), int16_t(bits), 0, 0};
}

ChanCodec* Prepare(ChanCodec* prototype, const QVSAMPLEFIXUP* fixup) {
  ChanCodec* codec = prototype ? prototype->CLONE() : nullptr;
  if (codec) codec->SETUP(HUNONE, QVPIXTYP(0), fixup);
  return codec;
}

ChanCodec* NewEncoder(const QVTILE& tile) {
  QVSAMPLEFIXUP identity = IdentityFixup(tile.bitsPerElement);
  ChanCodec* prototype =
      tile.encoder ? tile.encoder : RegistryPrototype(DefaultCodecName(tile.bitsPerElement), true);
  return Prepare(prototype, &identity);
}

// The decoder of an encoded form: the file's own, with its fix-up, for bytes read from the file;
// for bytes the tile encoded itself, the decoder of the scheme it encoded with, taking the rows
// back as they were. A blank tile has no decoder of its own: it takes the registry's partner of
// its encoder.
ChanCodec* NewDecoder(const QVTILE& tile, const QVTILEREP& encoded) {
  QVSAMPLEFIXUP identity = IdentityFixup(tile.bitsPerElement);
  if (encoded.fileBytes && tile.decoder) {
    const QVSAMPLEFIXUP* fixup = tile.decoder->FIXUP();
    return Prepare(tile.decoder, fixup ? fixup : &identity);
  }
  const char* name = tile.encoder ? tile.encoder->NAME() : DefaultCodecName(tile.bitsPerElement);
  if (tile.decoder && SameName(tile.decoder->NAME(), name)) return Prepare(tile.decoder, &identity);
  return Prepare(RegistryPrototype(name, false), &identity);
}

// Decodes an encoded form in memory into rows × bytes per row bytes at destination. Rows the
// decoder could not produce are left zero; answers whether every row came.
bool DecodeInto(const QVTILE& codecs, const QVTILEREP& encoded, void* destination) {
  const int32_t rows = std::max(codecs.ROWS(), 0);
  const size_t total = size_t(codecs.RAWBYTES());
  ChanCodec* decoder = NewDecoder(codecs, encoded);
  if (!decoder) {
    std::memset(destination, 0, total);
    return false;
  }
  int32_t bytes = encoded.size > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(encoded.size);
  decoder->BEGIN(QVSIZE(rows, codecs.COLUMNS()), rows, bytes);
  QVMEMBUFFER buffer(codecs.bytesPerRow, rows, destination);
  int16_t answer = QVCODEC_FAILED;
  // Answer 3 asks for the rows after those done; every row is in the buffer, so it can only come
  // back a bounded number of times.
  for (int32_t call = 0; call <= rows; ++call) {
    answer = decoder->PROCESS(&buffer, encoded.data);
    if (answer != QVCODEC_NEEDROWS) break;
    buffer.currentRow = std::clamp(decoder->ROWSDONE(), 0, rows);
  }
  int32_t done = std::clamp(decoder->ROWSDONE(), 0, rows);
  decoder->END();
  delete decoder;
  if (answer == QVCODEC_FINISHED) return true;
  size_t kept = size_t(done) * size_t(codecs.bytesPerRow);
  if (kept < total) std::memset(static_cast<uint8_t*>(destination) + kept, 0, total - kept);
  return false;
}

struct EncodedPiece {
  void* block;
  int32_t used;
};

}  // namespace

// ---- representations ----

namespace {

void DestroyRep(QVTILE& tile, int16_t r) {
  QVTILEREP* rep = tile.reps[r];
  if (!rep) return;
  FreeData(tile.ring, *rep);
  DropReader(rep->source);
  FreeSlots(tile.ring, rep->slotList);
  delete rep;
  tile.reps[r] = nullptr;
}

// Fetches a representation that exists but is not in memory: from its image file, from the
// checkpoint file, or, when it has lost its backing, as zeros. The caller has it locked.
bool LoadRep(QVTILE& tile, int16_t r) {
  QVTILEREP& rep = *tile.reps[r];
  if (rep.source) {
    uint32_t stored = rep.source->TILEBYTES(rep.sourceIndex);
    uint32_t size = stored;
    // Raw rows are read in place: the block holds at least the whole tile, whatever the file says.
    if (r == QVTILE_RAW) {
      int64_t raw = tile.RAWBYTES();
      if (raw > int64_t(UINT32_MAX)) return false;
      size = std::max(stored, uint32_t(raw));
    }
    void* data = AllocCharged(tile.ring, size, true);
    if (!data) return false;
    rep.size = size;
    rep.data = data;
    rep.source->REOPEN();
    rep.source->READTILE(rep.sourceIndex, data);
    rep.source->SUSPEND();
    return true;
  }
  void* data = AllocCharged(tile.ring, rep.size, !rep.slotList.slots || !tile.ring);
  if (!data) return false;
  rep.data = data;
  if (rep.slotList.slots && tile.ring) QVCHECKPOINTIO(*tile.ring, rep.slotList, 0, data);
  return true;
}

// Cuts the file backing of a representation, fetching its bytes first. False (backing kept) when
// they cannot be had.
bool CutSource(QVTILE& tile, int16_t r) {
  QVTILEREP* rep = tile.reps[r];
  if (!rep || !rep->source) return true;
  if (!rep->data && !LoadRep(tile, r)) return false;
  DropReader(rep->source);
  return true;
}

void FillConstant(QVTILE& tile) {
  QVTILEREP* raw = tile.reps[QVTILE_RAW];
  if (tile.constant.count != 0 && raw && raw->data) {
    FreeSlots(tile.ring, raw->slotList);
    auto* data = static_cast<uint8_t*>(raw->data);
    size_t bytes = size_t(std::min<int64_t>(tile.RAWBYTES(), raw->size));
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) c[i] = uint32_t(tile.constant.value[i]) & 0xFF;
    switch (tile.bitsPerElement) {
      case 1:
        std::memset(data, c[0] ? 0xFF : 0x00, bytes);
        break;
      case 8:
        std::memset(data, int(c[0]), bytes);
        break;
      case 32: {
        uint32_t alpha = tile.constant.count == 4 ? c[3] : 0xFF;
        uint32_t word = c[0] << HUSHIFTTABLE[0] | c[1] << HUSHIFTTABLE[1] | c[2] << HUSHIFTTABLE[2] |
                        alpha << HUSHIFTTABLE[3];
        for (size_t at = 0; at + 4 <= bytes; at += 4) std::memcpy(data + at, &word, 4);
        break;
      }
      default:
        break;
    }
  }
  tile.flags &= ~QVTILE_CONSTANT;
  tile.constant = QVPIXEL{0, {0, 0, 0, 0}};
}

// Gives a tile without raw rows its raw representation: the constant value, the decoded encoded
// form, or zeros when the tile holds neither. The caller has the raw rows locked.
bool Decode(QVTILE& tile) {
  int64_t raw = tile.RAWBYTES();
  if (raw > int64_t(UINT32_MAX)) return false;
  const bool constant = (tile.flags & QVTILE_CONSTANT) != 0;
  QVTILEREP* encoded = tile.reps[QVTILE_ENCODED];
  const bool fromEncoded = !constant && encoded && !(tile.flags & QVTILE_ENCODEDSTALE);
  // The encoded form is locked first, so that charging the raw block cannot free it meanwhile.
  void* source = fromEncoded ? tile.LOCK(QVTILE_ENCODED) : nullptr;
  if (fromEncoded && !source) return false;
  auto* rep = new QVTILEREP;
  bool filled = constant && tile.constant.count != 0 &&
                (tile.bitsPerElement == 1 || tile.bitsPerElement == 8 || tile.bitsPerElement == 32);
  void* data = rep ? AllocCharged(tile.ring, uint32_t(raw), !source && !filled) : nullptr;
  if (!data) {
    delete rep;
    if (source) tile.UNLOCK(QVTILE_ENCODED);
    return false;
  }
  rep->size = uint32_t(raw);
  rep->data = data;
  tile.reps[QVTILE_RAW] = rep;
  if (constant) {
    FillConstant(tile);
  } else if (source) {
    DecodeInto(tile, *tile.reps[QVTILE_ENCODED], data);
  }
  if (source) tile.UNLOCK(QVTILE_ENCODED);
  return true;
}

// Gives a tile without an encoded form one, encoded from the raw rows (made first when missing).
// The caller has the encoded form locked. False when the encoder fails or memory runs out; every
// buffer is freed then.
bool Encode(QVTILE& tile) {
  void* rows = tile.LOCK(QVTILE_RAW);
  if (!rows) return false;
  ChanCodec* encoder = NewEncoder(tile);
  if (!encoder) {
    tile.UNLOCK(QVTILE_RAW);
    return false;
  }
  const int32_t rowCount = std::max(tile.ROWS(), 0);
  // Each output buffer holds 4/3 of the raw size, and at least the encoder's largest row.
  int64_t chunk = tile.RAWBYTES() * 4 / 3;
  chunk = std::max<int64_t>(chunk, int64_t(encoder->MAXOUTPUT(tile.bytesPerRow, 1)) + 1);
  chunk = std::min<int64_t>(chunk, INT32_MAX);

  encoder->BEGIN(QVSIZE(rowCount, tile.COLUMNS()), rowCount, int32_t(chunk));
  QVMEMBUFFER input(tile.bytesPerRow, rowCount, rows);
  auto* pieces = static_cast<EncodedPiece*>(qvmalloc(kMostEncodeBuffers * sizeof(EncodedPiece)));
  int32_t count = 0;
  int64_t total = 0;
  int16_t answer = QVCODEC_FAILED;
  while (pieces && count < kMostEncodeBuffers) {
    void* block = qvmalloc(size_t(chunk));
    if (!block) break;
    pieces[count] = EncodedPiece{block, 0};
    answer = encoder->PROCESS(&input, block);
    for (int32_t call = 0; answer == QVCODEC_NEEDROWS && call <= rowCount; ++call) {
      input.currentRow = std::clamp(encoder->ROWSDONE(), 0, rowCount);
      answer = encoder->PROCESS(&input, block);
    }
    // The bytes the encoder used of this buffer.
    pieces[count].used = std::clamp(encoder->BYTESDONE(), 0, int32_t(chunk));
    total += pieces[count].used;
    ++count;
    if (answer != QVCODEC_NEEDBUFFER) break;
  }
  encoder->END();
  delete encoder;

  bool done = answer == QVCODEC_FINISHED && total <= int64_t(UINT32_MAX);
  auto* rep = done ? new QVTILEREP : nullptr;
  void* data = rep ? AllocCharged(tile.ring, uint32_t(total), false) : nullptr;
  if (data) {
    auto* at = static_cast<uint8_t*>(data);
    for (int32_t i = 0; i < count; ++i) {
      std::memcpy(at, pieces[i].block, size_t(pieces[i].used));
      at += pieces[i].used;
    }
    rep->size = uint32_t(total);
    rep->data = data;
    tile.reps[QVTILE_ENCODED] = rep;
  } else {
    delete rep;
  }
  for (int32_t i = 0; i < count; ++i) qvfree(pieces[i].block);
  qvfree(pieces);
  tile.UNLOCK(QVTILE_RAW);
  return data != nullptr;
}

// The representation in memory, made or fetched when missing; null when it cannot be had.
void* Available(QVTILE& tile, int16_t r) {
  if (!tile.reps[r]) {
    bool made = r == QVTILE_RAW ? Decode(tile) : Encode(tile);
    if (!made || !tile.reps[r]) return nullptr;
  } else if (!tile.reps[r]->data && !LoadRep(tile, r)) {
    return nullptr;
  }
  return tile.reps[r]->data;
}

// A new raw representation in this tile holding a copy of source's raw rows, wherever they are.
bool CopyRaw(QVTILE& copy, QVTILE& source) {
  QVTILEREP& from = *source.reps[QVTILE_RAW];
  auto* rep = new QVTILEREP;
  if (!rep) return false;
  rep->size = from.size;
  // Pinned, so that charging the copy's block cannot free the source's rows meanwhile.
  ++source.locks[QVTILE_RAW];
  bool made = false;
  if (from.data) {
    rep->data = AllocCharged(copy.ring, rep->size, false);
    if (rep->data) std::memcpy(rep->data, from.data, from.size);
    made = rep->data != nullptr;
  } else if (from.source) {
    rep->source = from.source;
    rep->sourceIndex = from.sourceIndex;
    HoldReader(rep->source);
    copy.reps[QVTILE_RAW] = rep;
    ++copy.locks[QVTILE_RAW];
    made = LoadRep(copy, QVTILE_RAW);
    --copy.locks[QVTILE_RAW];
    copy.reps[QVTILE_RAW] = nullptr;
    DropReader(rep->source);
  } else {
    bool fromFile = from.slotList.slots && source.ring;
    rep->data = AllocCharged(copy.ring, rep->size, !fromFile);
    if (rep->data && fromFile) QVCHECKPOINTIO(*source.ring, from.slotList, 0, rep->data);
    made = rep->data != nullptr;
  }
  source.UNLOCK(QVTILE_RAW);
  if (!made) {
    FreeData(copy.ring, *rep);
    delete rep;
    return false;
  }
  copy.reps[QVTILE_RAW] = rep;
  return true;
}

// A new raw representation in this tile decoded from source's encoded form with source's codecs.
bool DecodeFrom(QVTILE& copy, QVTILE& source) {
  int64_t raw = copy.RAWBYTES();
  if (raw > int64_t(UINT32_MAX)) return false;
  void* encoded = source.LOCK(QVTILE_ENCODED);
  if (!encoded) return false;
  auto* rep = new QVTILEREP;
  void* data = rep ? AllocCharged(copy.ring, uint32_t(raw), false) : nullptr;
  if (data) {
    rep->size = uint32_t(raw);
    rep->data = data;
    DecodeInto(source, *source.reps[QVTILE_ENCODED], data);
    copy.reps[QVTILE_RAW] = rep;
  } else {
    delete rep;
  }
  source.UNLOCK(QVTILE_ENCODED);
  return data != nullptr;
}

// The per-kind filter of CHECKPOINT and RELEASESHARED: kind 2 leaves shared tiles alone; kind 1
// acts on a shared tile at the visit of its last sharer.
bool PassesKind(QVTILE& tile, int32_t kind) {
  if (kind == QVTILEMEM_UNSHARED) return tile.shareCount <= 1;
  if (kind == QVTILEMEM_SHARED) {
    ++tile.visitCount;
    return tile.visitCount >= tile.shareCount;
  }
  return true;
}

void LinkToCallingTask(QVTILE& tile) {
  if (QVTASKSTATE* state = qv::CurrentTaskState()) qv::detail::LinkTile(*state, tile);
}

}  // namespace

// ---- tiles ----

QVTILE::QVTILE(int32_t bits, QVSIZE tileSize)
    : bitsPerElement(bits),
      size(tileSize),
      bytesPerRow(RowBytes(tileSize.second, bits)),
      flags(QVTILE_CONSTANT) {
  LinkToCallingTask(*this);
}

QVTILE::QVTILE(int32_t bits, QVFILEREADERBASE* reader, int32_t index)
    : bitsPerElement(bits), size(), bytesPerRow(0), flags(0) {
  LinkToCallingTask(*this);
  if (!reader) {
    flags = QVTILE_CONSTANT;
    return;
  }
  size = reader->EDGETILESIZE(index);
  bytesPerRow = RowBytes(size.second, bits);
  decoder = reader->DECODER();
  encoder = reader->ENCODER();
  codecOwner = reader;
  HoldReader(reader);
  auto* rep = new QVTILEREP;
  if (!rep) {
    complete = 0;
    return;
  }
  int16_t r = reader->ISENCODED(index) ? QVTILE_ENCODED : QVTILE_RAW;
  rep->size = reader->TILEBYTES(index);
  rep->source = reader;
  rep->sourceIndex = index;
  rep->fileBytes = r == QVTILE_ENCODED ? 1 : 0;
  HoldReader(reader);
  reps[r] = rep;
}

QVTILE::QVTILE(QVTILE& source, int16_t blank)
    : bitsPerElement(source.bitsPerElement),
      size(source.size),
      constant(source.constant),
      bytesPerRow(source.bytesPerRow),
      flags(source.flags & QVTILE_CONSTANT) {
  LinkToCallingTask(*this);
  if (blank) {
    flags = QVTILE_CONSTANT;
    return;
  }
  bool made = true;
  if (source.reps[QVTILE_RAW] && !(source.flags & QVTILE_RAWSTALE)) {
    made = CopyRaw(*this, source);
  } else if (source.reps[QVTILE_ENCODED] && !(source.flags & QVTILE_ENCODEDSTALE)) {
    made = DecodeFrom(*this, source);
  } else if (!(source.flags & QVTILE_CONSTANT)) {
    // The source holds no pixels: both read as zeros.
    flags = QVTILE_CONSTANT;
    constant = QVPIXEL{0, {0, 0, 0, 0}};
  }
  if (reps[QVTILE_RAW]) flags &= ~QVTILE_CONSTANT;
  if (!made) complete = 0;
}

QVTILE::~QVTILE() {
  DestroyRep(*this, QVTILE_RAW);
  DestroyRep(*this, QVTILE_ENCODED);
  qv::detail::UnlinkTile(*this);
  DropReader(codecOwner);
}

void* QVTILE::LOCK(int16_t rep) {
  if (rep != QVTILE_RAW && rep != QVTILE_ENCODED) return nullptr;
  if (locks[rep] == UINT16_MAX) return nullptr;
  ++locks[rep];
  void* data = Available(*this, rep);
  if (!data) --locks[rep];
  return data;
}

void QVTILE::UNLOCK(int16_t rep) {
  if (rep != QVTILE_RAW && rep != QVTILE_ENCODED) return;
  if (locks[rep] == 0) return;
  if (--locks[rep] != 0) return;
  if (flags & StaleFlag(rep)) {
    DestroyRep(*this, rep);
    flags &= ~StaleFlag(rep);
  }
  if (ring) ring->tileMemoryExhausted = 0;
}

void* QVTILE::LOCKFORWRITE(int16_t rep, int16_t dropOther) {
  if (rep != QVTILE_RAW && rep != QVTILE_ENCODED) return nullptr;
  flags &= ~StaleFlag(rep);
  void* data = LOCK(rep);
  if (!data) return nullptr;
  FreeSlots(ring, reps[rep]->slotList);
  CutSource(*this, rep);
  const int16_t other = int16_t(1 - rep);
  if (dropOther && reps[other]) {
    if (locks[other] != 0) {
      flags |= StaleFlag(other);
      CutSource(*this, other);
    } else {
      DestroyRep(*this, other);
    }
  }
  return data;
}

void* QVTILE::ATTACHMEMORY(void* memory) {
  if (reps[QVTILE_RAW]) {
    if (locks[QVTILE_RAW] != 0) return nullptr;
    DestroyRep(*this, QVTILE_RAW);
  }
  int64_t raw = RAWBYTES();
  if (raw > int64_t(UINT32_MAX)) return nullptr;
  auto* rep = new QVTILEREP;
  if (!rep) return nullptr;
  rep->size = uint32_t(raw);
  if (memory) {
    rep->data = memory;
    rep->attached = 1;
  } else if (!(rep->data = AllocCharged(ring, rep->size, true))) {
    delete rep;
    return nullptr;
  }
  flags = (flags & ~QVTILE_CONSTANT) | QVTILE_ATTACHED;
  constant = QVPIXEL{0, {0, 0, 0, 0}};
  reps[QVTILE_RAW] = rep;
  return LOCKFORWRITE(QVTILE_RAW, 1);
}

void QVTILE::SETCONSTANT(const QVPIXEL& value) {
  flags |= QVTILE_CONSTANT;
  constant = value;
  if (reps[QVTILE_ENCODED]) {
    if (locks[QVTILE_ENCODED] != 0) {
      flags |= QVTILE_ENCODEDSTALE;
      CutSource(*this, QVTILE_ENCODED);
    } else {
      DestroyRep(*this, QVTILE_ENCODED);
    }
  }
  if (reps[QVTILE_RAW]) {
    if (locks[QVTILE_RAW] != 0) {
      FillConstant(*this);
      CutSource(*this, QVTILE_RAW);
    } else {
      DestroyRep(*this, QVTILE_RAW);
    }
  }
}

void QVTILE::SETENCODER(ChanCodec* codec) { encoder = codec; }

int16_t QVTILE::ISDEFINED() const {
  bool raw = reps[QVTILE_RAW] && !(flags & QVTILE_RAWSTALE);
  bool encoded = reps[QVTILE_ENCODED] && !(flags & QVTILE_ENCODEDSTALE);
  return raw || encoded ? 1 : 0;
}

// ---- the tile's part in the memory budget ----

uint32_t QVTILE::MEMORY(int32_t kind) {
  uint32_t inMemory = 0, fromSource = 0, inFile = 0;
  for (const QVTILEREP* rep : reps) {
    if (!rep) continue;
    if (rep->data) inMemory += rep->size;
    if (rep->source) {
      fromSource += rep->size;
    } else if (rep->slotList.slots) {
      inFile += rep->size;
    }
  }
  switch (kind) {
    case QVTILEMEM_INMEMORY:
    case QVTILEMEM_UNITS:
      return inMemory;
    case QVTILEMEM_SHARED:
      return shareCount > 1 ? inMemory / shareCount : inMemory;
    case QVTILEMEM_UNSHARED:
      return shareCount == 1 ? inMemory : 0;
    case QVTILEMEM_FROMSOURCE:
      return fromSource;
    case QVTILEMEM_INFILE:
      return inFile;
    case QVTILEMEM_FULL: {
      uint32_t raw = reps[QVTILE_RAW] ? reps[QVTILE_RAW]->size : uint32_t(RAWBYTES());
      return raw + (reps[QVTILE_ENCODED] ? reps[QVTILE_ENCODED]->size : 0);
    }
    default:
      return 0;
  }
}

void QVTILE::CHECKPOINT(int32_t kind) {
  if (!PassesKind(*this, kind)) return;
  QVTILEREP* raw = reps[QVTILE_RAW];
  QVTILEREP* encoded = reps[QVTILE_ENCODED];
  if (raw && raw->data && !raw->BACKED()) {
    if ((flags & QVTILE_RAWSTALE) || locks[QVTILE_RAW] || (encoded && encoded->BACKED())) return;
    Save(ring, *raw);
  } else if (encoded && encoded->data && !encoded->BACKED() && !(flags & QVTILE_ENCODEDSTALE) &&
             !locks[QVTILE_ENCODED]) {
    Save(ring, *encoded);
  }
  visitCount = 0;
}

void QVTILE::RELEASESHARED(int16_t force, int32_t kind) {
  if (!force && !PassesKind(*this, kind)) return;
  RELEASE(force);
  visitCount = 0;
}

void QVTILE::RELEASE(int16_t force) {
  QVTASKSTATE* state = ring;
  if (!state) return;
  const bool F = force != 0;
  const bool P = state->checkpointMode == 0;
  bool M[2], B[2];
  int L[2];
  for (int16_t r = 0; r < 2; ++r) {
    // A stale representation no longer holds the tile's pixels: it is locked until its holder is
    // done and then destroyed, so it never keeps the tile's pixels for the table.
    const QVTILEREP* rep = (flags & StaleFlag(r)) ? nullptr : reps[r];
    M[r] = rep && rep->data;
    B[r] = rep && rep->BACKED();
    L[r] = locks[r] ? 2 : (reservations[r] ? 1 : 0);
  }
  const int S = M[0] + 2 * M[1] + 4 * B[0] + 8 * B[1];
  bool save0 = false, save1 = false, drop0 = false, drop1 = false;
  switch (S) {
    case 1:
      save0 = (P && L[0] == 0) || F;
      break;
    case 2:
      save1 = (P && L[1] == 0) || F;
      break;
    case 3:
      if (!F && P) {
        drop1 = L[1] == 0;
        save0 = L[0] == 0;
      } else if (!F) {
        drop0 = L[0] == 0;
        save1 = L[1] == 0;
      } else if (P) {
        save0 = drop1 = true;
      } else {
        drop0 = save1 = true;
      }
      break;
    case 5:
      drop0 = (P && L[0] == 0) || F;
      break;
    case 9:
      drop0 = F;
      break;
    case 10:
      drop1 = (P && L[1] == 0) || F;
      break;
    case 11:
      drop1 = (P && L[1] == 0) || F;
      drop0 = (P && L[0] == 0) || F;
      break;
    default:
      break;
  }
  auto saveAndFree = [&](int16_t r) {
    if (Save(state, *reps[r])) FreeData(state, *reps[r]);
  };
  auto drop = [&](int16_t r) {
    if (reps[r]->BACKED()) {
      FreeData(state, *reps[r]);
    } else {
      DestroyRep(*this, r);
    }
  };
  if (save1 && L[1] != 2 && state->checkpointEnabled) saveAndFree(QVTILE_ENCODED);
  if (save0 && L[0] != 2 && state->checkpointEnabled) saveAndFree(QVTILE_RAW);
  if (drop1 && L[1] != 2 && state->checkpointEnabled) drop(QVTILE_ENCODED);
  if (drop0 && L[0] != 2) drop(QVTILE_RAW);
}

QVTILELOCK::~QVTILELOCK() {
  if (tile) tile->UNLOCK(rep);
}

namespace qv::detail {

void RecallFromCheckpoint(QVTILE& tile) {
  for (int16_t r = 0; r < 2; ++r) {
    QVTILEREP* rep = tile.reps[r];
    if (!rep || !rep->slotList.slots) continue;
    if (!rep->data && tile.LOCK(r)) tile.UNLOCK(r);
    if (tile.reps[r]) FreeSlots(tile.ring, tile.reps[r]->slotList);
  }
}

void DetachTile(QVTILE& tile) {
  RecallFromCheckpoint(tile);
  // An encoded form the tile made itself is decoded with the task's codec registry, which goes
  // with the record: the raw rows are made now.
  const QVTILEREP* encoded = tile.reps[QVTILE_ENCODED];
  bool rawCurrent = tile.reps[QVTILE_RAW] && !(tile.flags & QVTILE_RAWSTALE);
  bool needsRegistry = !(encoded && encoded->fileBytes && tile.codecOwner);
  if (encoded && !(tile.flags & QVTILE_ENCODEDSTALE) && !rawCurrent && needsRegistry &&
      tile.LOCK(QVTILE_RAW)) {
    tile.UNLOCK(QVTILE_RAW);
  }
  // Codecs not held through a reader may belong to the record as well.
  if (!tile.codecOwner) {
    tile.encoder = nullptr;
    tile.decoder = nullptr;
  }
  UnlinkTile(tile);
}

}  // namespace qv::detail
