// Tiles: one rectangle of one plane of a pixel store, holding its pixels in up to two
// representations, the raw rows and the same rows compressed by a channel codec. Either is made
// from the other on demand and either may be out of memory while its bytes can still be fetched
// from the image file the tile came from or from the task's checkpoint file. A caller pins a
// representation by locking it; the task's tile memory (qvtilememory.h) frees what is not pinned.
// Tiles are reached only through their grid, and only by the task that made them.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"
#include "qv/qvtypes.h"

class ChanCodec;
class QVFILEREADERBASE;
struct QVTASKSTATE;

// Representation indexes.
constexpr int16_t QVTILE_RAW = 0;
constexpr int16_t QVTILE_ENCODED = 1;

// Tile flags.
constexpr uint32_t QVTILE_CONSTANT = 0x02;      // the pixels are the constant value; no raw rows needed
constexpr uint32_t QVTILE_RAWSTALE = 0x04;      // destroyed at the last unlock of the raw rows
constexpr uint32_t QVTILE_ENCODEDSTALE = 0x08;  // destroyed at the last unlock of the encoded bytes
constexpr uint32_t QVTILE_ATTACHED = 0x10;      // the raw rows live in the caller's memory

// Kinds of QVTILE::MEMORY (and of QVTILEMEMORYUSED, CHECKPOINT and RELEASESHARED where they apply).
constexpr int32_t QVTILEMEM_INMEMORY = 0;     // bytes of the representations in memory
constexpr int32_t QVTILEMEM_SHARED = 1;       // in memory, divided among the images sharing the tile
constexpr int32_t QVTILEMEM_UNSHARED = 2;     // in memory, only for tiles no other image shares
constexpr int32_t QVTILEMEM_UNITS = 16;       // in memory (QVTILEMEMORYUSED: the charged units × 4)
constexpr int32_t QVTILEMEM_FROMSOURCE = 17;  // of the representations an image file backs
constexpr int32_t QVTILEMEM_INFILE = 18;      // of the representations only the checkpoint file backs
constexpr int32_t QVTILEMEM_FULL = 19;        // the raw size (rows × bytes per row) + the encoded size

// Where a representation's copy lies in the checkpoint file: lastIndex + 1 slots, the first
// lastIndex of them full, the last (slots[0]) holding lastPiece bytes. Pieces are in ascending
// slot order: slots[lastIndex] holds the first bytes.
struct QVSLOTLIST {
  uint32_t lastPiece = 0;
  uint32_t lastIndex = 0;
  uint32_t* slots = nullptr;  // null: no copy in the file
};

// One representation of a tile. In memory when data is not null; backed when its bytes can be
// fetched again without the tile (it has a source reader or slots).
class QV_API QVTILEREP : public QVHEAPOBJECT {
 public:
  QVTILEREP() = default;
  QVTILEREP(const QVTILEREP&) = delete;
  QVTILEREP& operator=(const QVTILEREP&) = delete;

  bool INMEMORY() const { return data != nullptr; }
  bool BACKED() const { return source != nullptr || slotList.slots != nullptr; }

  void* data = nullptr;                // a charged block of ceil(size / 4) × 4 bytes, or the caller's memory
  uint32_t size = 0;                   // rows × bytes per row (raw), or the encoded byte count
  QVFILEREADERBASE* source = nullptr;  // one reference held; null when not backed by a file
  int32_t sourceIndex = 0;             // tile or strip number in the source
  QVSLOTLIST slotList;
  int16_t attached = 0;  // data is the caller's: never charged, freed or copied away
  // Encoded bytes in the image file's own form (read from the file), decoded with the file's
  // decoder and its sample fix-up; 0 for bytes the tile encoded itself from its raw rows.
  int16_t fileBytes = 0;
};

class QV_API QVTILE : public QVHEAPOBJECT {
 public:
  // A blank tile of size (rows, columns) with elements of that many bits: constant with a value of
  // count 0, no representation, share count 1. Linked into the calling task's tile ring (a task
  // that has not entered the library keeps the tile outside any ring, uncharged).
  QVTILE(int32_t bitsPerElement, QVSIZE size);
  // A tile over tile or strip index of an image file: size from the reader's EDGETILESIZE, one
  // representation without data (encoded when the reader's tiles are, else raw) backed by the
  // reader. The tile borrows the reader's codecs and holds a reference on the reader so that they
  // stay valid while the tile lives.
  QVTILE(int32_t bitsPerElement, QVFILEREADERBASE* reader, int32_t index);
  // The copy made before writing a shared tile: geometry, constant value and flags of source,
  // share count 1, no codecs of its own. Unless blank is set, the copy gets the source's pixels as
  // raw rows. Test ISCOMPLETE: when memory for those rows cannot be had, the copy has no pixels
  // and must not be used in the source's place.
  QVTILE(QVTILE& source, int16_t blank);
  // Destroys both representations and leaves the ring (the cursor steps back to the previous tile).
  ~QVTILE();
  QVTILE(const QVTILE&) = delete;
  QVTILE& operator=(const QVTILE&) = delete;

  // Locks rep (QVTILE_RAW or QVTILE_ENCODED) and answers its data, building it from the other
  // representation or fetching it from its file when it is not in memory. Pair every non-null
  // answer with one UNLOCK. Null when the data cannot be had (memory ran out, or the encoder
  // failed): no lock is taken then, so do not UNLOCK.
  void* LOCK(int16_t rep);
  // Lowers the lock count of rep; at 0 a stale representation is destroyed and the task's
  // exhausted flag cleared. Nothing when rep is not locked.
  void UNLOCK(int16_t rep);
  // Locks rep for writing: its file and checkpoint backing are cut. With dropOther the other
  // representation goes (or, when it is locked, is marked stale). Answers as LOCK.
  void* LOCKFORWRITE(int16_t rep, int16_t dropOther);
  // For a tile without raw rows: raw rows in the caller's memory (never charged or freed), or in a
  // new charged block when memory is null, locked for writing for the tile's whole life. Null when
  // the block cannot be allocated.
  void* ATTACHMEMORY(void* memory);
  // Makes every pixel the value (count 0: a blank tile). Locked representations stay in place:
  // locked raw rows are filled at once, a locked encoded form is marked stale.
  void SETCONSTANT(const QVPIXEL& value);
  // The encoder the tile compresses its raw rows with (borrowed: it must outlive the tile's use
  // of it). Null, the default of a blank tile, uses the calling task's registry codec: "CCITT G3
  // 1D BYTE-ALIGN" for 1-bit elements, "TIFF LZW" otherwise. Codecs are cloned for every use.
  void SETENCODER(ChanCodec* codec);

  // The tile's part in the task's memory budget (qvtilememory.h).
  uint32_t MEMORY(int32_t kind);
  void CHECKPOINT(int32_t kind);
  void RELEASESHARED(int16_t force, int32_t kind);
  // Writes to the checkpoint file and frees representations by the release table; force also
  // takes reserved (not locked) representations. A locked representation is never touched.
  void RELEASE(int16_t force);

  // Reservations: soft pins the movers of the grid keep on tiles they are about to use.
  void RESERVE(int16_t rep) {
    if (reservations[rep & 1] != UINT16_MAX) ++reservations[rep & 1];
  }
  void UNRESERVE(int16_t rep) {
    if (reservations[rep & 1] != 0) --reservations[rep & 1];
  }
  // The raw rows while they are locked (null otherwise).
  void* RAWDATA() const { return reps[QVTILE_RAW] ? reps[QVTILE_RAW]->data : nullptr; }
  // A raw or encoded representation exists that is not stale.
  int16_t ISDEFINED() const;
  // Pixels are to be had: false only for a copy that could not get its source's pixels.
  int16_t ISCOMPLETE() const { return complete; }
  int32_t ROWS() const { return size.first; }
  int32_t COLUMNS() const { return size.second; }
  // rows × bytes per row, in 64 bits.
  int64_t RAWBYTES() const { return int64_t(size.first > 0 ? size.first : 0) * bytesPerRow; }

  // The task's ring: the record whose tile memory this tile is charged to (null once the task has
  // left the library, when the tile goes on uncharged), and the neighbours in the ring.
  QVTASKSTATE* ring = nullptr;
  QVTILE* next = nullptr;
  QVTILE* prev = nullptr;
  int32_t bitsPerElement;
  QVSIZE size;                   // (rows, columns)
  ChanCodec* decoder = nullptr;  // borrowed
  ChanCodec* encoder = nullptr;  // borrowed
  QVPIXEL constant = {0, {0, 0, 0, 0}};
  int32_t bytesPerRow;  // ((bits × columns + 31) div 32) × 4
  uint32_t flags = 0;
  QVTILEREP* reps[2] = {nullptr, nullptr};
  uint16_t locks[2] = {0, 0};
  uint16_t reservations[2] = {0, 0};
  uint32_t shareCount = 1;  // images whose grids hold the tile
  uint32_t visitCount = 0;  // visits of the per-kind operations since the last action
  // The reader whose codecs the tile borrows (one reference held), or null.
  QVFILEREADERBASE* codecOwner = nullptr;
  int16_t complete = 1;
};

// Holds one locked representation of a tile and unlocks it when destroyed; the holder's user keeps
// a value and a position (the tile's near corner) with it. The constructor does not lock.
class QV_API QVTILELOCK : public QVHEAPOBJECT {
 public:
  QVTILELOCK(QVTILE* tile, int16_t rep, int16_t value, const QVSIZE& position)
      : tile(tile), rep(rep), value(value), position(position) {}
  ~QVTILELOCK();
  QVTILELOCK(const QVTILELOCK&) = delete;
  QVTILELOCK& operator=(const QVTILELOCK&) = delete;

  QVTILE* tile;
  int16_t rep;
  int16_t value;
  QVSIZE position;
};
