// RIFF chunk navigation over a multimedia file: descending into chunks (finding one by id and
// form type), ascending past them, and creating chunks whose sizes are written on the way out.
// Chunk headers are read and written as explicit little-endian words.
#include <cstring>

#include "platform/mmsystem.h"

namespace {

// Walks and builds chunks through the file position, which together with the caller's MMCKINFO
// carries the state between calls. mmioDescend reads headers from the current position and leaves
// the file just past the header it accepts. mmioCreateChunk writes a header with a provisional
// size and marks the chunk dirty; the caller then writes the data, and mmioAscend takes the
// position reached as the chunk's end and corrects the size. For a chunk that is not dirty,
// mmioAscend just seeks past it.
DWORD get32(const unsigned char* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
void put32(unsigned char* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

bool has_form(FOURCC id) { return id == FOURCC_RIFF || id == FOURCC_LIST; }

}  // namespace

MMRESULT mmioDescend(HMMIO file, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags) {
  if (!chunk) return MMIOERR_CHUNKNOTFOUND;
  const FOURCC wantId = (flags & MMIO_FINDRIFF) ? FOURCC_RIFF : (flags & MMIO_FINDLIST) ? FOURCC_LIST : chunk->ckid;
  const FOURCC wantType = chunk->fccType;
  // Without a find flag the first header read is accepted, whatever id the caller left in the
  // chunk.
  const bool find = (flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
  int64_t end = INT64_MAX;
  if (parent) end = int64_t(parent->dwDataOffset) + parent->cksize;
  for (;;) {
    LONG at = mmioSeek(file, 0, 1);
    if (at < 0) return MMIOERR_CANNOTSEEK;
    // The parent's size counts from its data offset: offset 8 and size 100 give an end of 108, so
    // a header at 100 still fits and one at 101 does not.
    if (int64_t(at) + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    unsigned char head[12];
    if (mmioRead(file, head, 8) != 8) return MMIOERR_CHUNKNOTFOUND;
    MMCKINFO found{};
    found.ckid = get32(head);
    found.cksize = get32(head + 4);
    found.dwDataOffset = DWORD(at) + 8;
    if (has_form(found.ckid)) {
      if (mmioRead(file, head + 8, 4) != 4) return MMIOERR_CHUNKNOTFOUND;
      found.fccType = get32(head + 8);
    }
    bool match = !find || (found.ckid == wantId && (!(flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) || found.fccType == wantType));
    if (match) {
      *chunk = found;
      return 0;
    }
    // Odd data is followed by a pad byte that the size leaves out: size 5 at offset 20 puts the
    // next header at 26. A LIST that does not match is stepped over whole, so its inner chunks are
    // not searched.
    int64_t next = int64_t(found.dwDataOffset) + found.cksize + (found.cksize & 1);
    if (next > INT32_MAX || next > end) return MMIOERR_CHUNKNOTFOUND;
    if (mmioSeek(file, LONG(next), 0) != next) return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, UINT flags) {
  if (!chunk) return MMIOERR_CANNOTSEEK;
  if (chunk->dwFlags & MMIO_DIRTY) {
    LONG at = mmioSeek(file, 0, 1);
    if (at < 0 || DWORD(at) < chunk->dwDataOffset) return MMIOERR_CANNOTSEEK;
    DWORD size = DWORD(at) - chunk->dwDataOffset;
    if (size != chunk->cksize) {
      unsigned char word[4];
      put32(word, size);
      // The size field is the four bytes just before the data offset.
      if (mmioSeek(file, LONG(chunk->dwDataOffset - 4), 0) < 0 || mmioWrite(file, word, 4) != 4)
        return MMIOERR_CANNOTWRITE;
      chunk->cksize = size;
    }
    // Back to the end of the data, since the pad byte goes there and later chunks follow it.
    if (mmioSeek(file, at, 0) != at) return MMIOERR_CANNOTSEEK;
    if (size & 1) {
      unsigned char pad = 0;
      if (mmioWrite(file, &pad, 1) != 1) return MMIOERR_CANNOTWRITE;
    }
    chunk->dwFlags &= ~MMIO_DIRTY;
    return 0;
  }
  int64_t next = int64_t(chunk->dwDataOffset) + chunk->cksize + (chunk->cksize & 1);
  if (next > INT32_MAX || mmioSeek(file, LONG(next), 0) != next) return MMIOERR_CANNOTSEEK;
  return 0;
}

MMRESULT mmioCreateChunk(HMMIO file, MMCKINFO* chunk, UINT flags) {
  if (!chunk) return MMIOERR_CANNOTWRITE;
  LONG at = mmioSeek(file, 0, 1);
  if (at < 0) return MMIOERR_CANNOTSEEK;
  if (flags & MMIO_CREATERIFF) chunk->ckid = FOURCC_RIFF;
  if (flags & MMIO_CREATELIST) chunk->ckid = FOURCC_LIST;
  unsigned char head[12];
  put32(head, chunk->ckid);
  // If this guess equals the final size, mmioAscend leaves the header alone.
  put32(head + 4, chunk->cksize);
  LONG length = 8;
  if (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) {
    put32(head + 8, chunk->fccType);
    length = 12;
  }
  if (mmioWrite(file, head, length) != length) return MMIOERR_CANNOTWRITE;
  // Eight even when a form type follows, because the type counts as part of the chunk's size.
  chunk->dwDataOffset = DWORD(at) + 8;
  chunk->dwFlags = MMIO_DIRTY;
  return 0;
}
