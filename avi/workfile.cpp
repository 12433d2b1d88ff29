// The task's work file. Blocks are placed first fit in a list sorted by offset (the walk starts
// after the run of blocks that has no gap, and an offset index unlinks a record without a walk);
// the file is made at the first write (GetTempFileName, _lopen, then multimedia I/O over the DOS
// handle with a buffer) and cut back with chsize when its last block goes. The compression buffer
// is lent and kept as AVI.KeepCompressBuffers says. One registry entry per task, in the player's
// tree keyed by the task handle.
#include "avi/workfile.h"

#include <cstring>
#include <map>
#include <new>

#include "platform/kernel.h"
#include "player/blpplay.h"

namespace {

using Index = std::map<int32_t, COMPRESSFRAME*>;

void* g_registry = nullptr;  // the player's tree: task -> WORKFILE, for every task

constexpr int64_t kMostOffset = 0x7FFFFFFF;

int64_t end_of(const COMPRESSFRAME* f) { return int64_t(f->position) + f->length; }

}  // namespace

namespace blpavi {

WORKFILE::WORKFILE() {
  keepBuffers = uint16_t(GETSETTING("AVI", "KeepCompressBuffers", 1));
  byOffset_ = new Index;
}

WORKFILE::~WORKFILE() {
  // Only an entry that still names this object goes: after RELEASEWORKFILE the task's entry may
  // be a successor's.
  if (task && FINDINTREE(g_registry, task) == this) REMOVEFROMTREE(&g_registry, task);
  FREEBLOCK(keptBuffer);
  keptBuffer = nullptr;
  // The multimedia layer leaves the DOS handle open, so it is closed exactly once here.
  if (hmmio) mmioClose(hmmio, MMIO_FHOPEN);
  if (dosFile != -1) _lclose(dosFile);
  if (path) {
    platform::remove(path);
    FREEBLOCK(path);
  }
  for (COMPRESSFRAME* f = frames; f;) {
    COMPRESSFRAME* next = f->next;
    if (f->source) f->source->RELEASE();
    FREEBLOCK(f);
    f = next;
  }
  delete static_cast<Index*>(byOffset_);
}

HRESULT WORKFILE::QUERYINTERFACE(REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(this);
    ADDREF();
    return S_OK;
  }
  return LOOKUP(id, out);
}

uint32_t WORKFILE::ADDREF() { return ++refCount; }

uint32_t WORKFILE::RELEASE() {
  if (refCount == 0 || --refCount > 0) return refCount;
  this->~WORKFILE();
  FREEBLOCK(this);
  return 0;
}

HRESULT WORKFILE::LOOKUP(REFIID id, void** out) {
  if (IsEqualIID(id, IID_IWORKFILE)) {
    *out = &face;
    ADDREF();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT WORKFILE::CreateFile() {
  if (hmmio) return S_OK;
  char name[144];
  if (GetTempFileName(0, "avi", 0, name) == 0) return AVIERR_FILEOPEN;
  path = static_cast<char*>(DUPBLOCK(name, DWORD(std::strlen(name) + 1), 0));
  if (!path) {
    platform::remove(name);
    return E_OUTOFMEMORY;
  }
  HRESULT h = AVIERR_FILEOPEN;
  dosFile = _lopen(path, OF_READWRITE | OF_SHARE_EXCLUSIVE);
  if (dosFile != -1) {
    MMIOINFO info{};
    info.dwFlags = MMIO_READWRITE | MMIO_ALLOCBUF;
    info.adwInfo[0] = dosFile;
    hmmio = mmioOpen(nullptr, &info, MMIO_READWRITE | MMIO_ALLOCBUF);
    if (hmmio) return S_OK;
    _lclose(dosFile);
    dosFile = -1;
  }
  // Nothing is left behind, and the next write tries again.
  platform::remove(path);
  FREEBLOCK(path);
  path = nullptr;
  return h;
}

bool WORKFILE::Place(COMPRESSFRAME* frame) {
  auto& index = *static_cast<Index*>(byOffset_);
  COMPRESSFRAME* before = contiguous_;
  int64_t c = before ? end_of(before) : 0;
  COMPRESSFRAME* q = before ? before->next : frames;
  while (q && int64_t(q->position) - c < frame->length) {
    before = q;
    c = end_of(q);
    q = q->next;
  }
  if (c + frame->length > kMostOffset) return false;
  index.emplace(int32_t(c), frame);  // may throw: nothing is linked yet
  frame->position = int32_t(c);
  frame->next = q;
  if (before) {
    before->next = frame;
  } else {
    frames = frame;
  }
  // The run without gaps grows over the new block and whatever now touches it.
  COMPRESSFRAME* run = contiguous_;
  if (!run && frames && frames->position == 0) run = frames;
  while (run && run->next && run->next->position == end_of(run)) run = run->next;
  contiguous_ = run;
  return true;
}

void WORKFILE::Unlink(COMPRESSFRAME* frame) {
  auto& index = *static_cast<Index*>(byOffset_);
  auto it = index.find(frame->position);
  if (it == index.end() || it->second != frame) return;
  COMPRESSFRAME* before = it == index.begin() ? nullptr : std::prev(it)->second;
  if (before) {
    before->next = frame->next;
  } else {
    frames = frame->next;
  }
  index.erase(it);
  frame->next = nullptr;
  if (contiguous_ && frame->position <= contiguous_->position) contiguous_ = before;
}

HRESULT WORKFILE::WRITEFRAME(const void* buffer, COMPRESSFRAME* frame) {
  if (!frame || frame->length < 0 || (frame->length > 0 && !buffer)) return AVIERR_BADPARAM;
  if (frame->length == 0) return S_OK;  // an empty frame is never listed
  Unlink(frame);  // written again: placed anew
  HRESULT h = CreateFile();
  if (h != S_OK) return h;
  try {
    if (!Place(frame)) return AVIERR_INTERNAL;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (mmioSeek(hmmio, frame->position, 0) != frame->position) return AVIERR_INTERNAL;
  if (frame->length > 0 && mmioWrite(hmmio, buffer, frame->length) != frame->length) return AVIERR_INTERNAL;
  return S_OK;
}

HRESULT WORKFILE::WRITEDIB(const void* buffer, int16_t headerSize, int32_t imageSize, COMPRESSFRAME** out,
                           int16_t undo) {
  if (!out) return AVIERR_BADPARAM;
  *out = nullptr;
  if (headerSize < 0 || imageSize < 0 || !buffer) return AVIERR_BADPARAM;
  if (int64_t(headerSize) + imageSize > kMostOffset) return AVIERR_INTERNAL;
  auto* frame = static_cast<COMPRESSFRAME*>(ALLOCBLOCK(sizeof(COMPRESSFRAME), BLOCK_ZEROINIT));
  if (!frame) return E_OUTOFMEMORY;
  frame->references = 1;
  frame->undoReferences = undo ? 1 : 0;
  frame->headerLength = headerSize;
  frame->length = headerSize + imageSize;
  if (frame->length == 0) {  // an empty frame is never listed
    *out = frame;
    return S_OK;
  }
  HRESULT h = CreateFile();
  if (h == S_OK) {
    try {
      if (!Place(frame)) h = AVIERR_INTERNAL;
    } catch (...) {
      h = E_OUTOFMEMORY;
    }
    if (h == S_OK) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      if (mmioSeek(hmmio, frame->position, 0) != frame->position ||
          (headerSize > 0 && mmioWrite(hmmio, bytes, headerSize) != headerSize) ||
          (imageSize > 0 && mmioWrite(hmmio, bytes + headerSize, imageSize) != imageSize))
        h = AVIERR_INTERNAL;
      if (h != S_OK) Unlink(frame);
    }
  }
  if (h != S_OK) {
    FREEBLOCK(frame);
    return h;
  }
  *out = frame;
  return S_OK;
}

HRESULT WORKFILE::READFRAMEHEADER(void* buffer, COMPRESSFRAME* frame) {
  if (!frame) return AVIERR_BADPARAM;
  if (frame->headerLength <= 0) return S_OK;
  if (!hmmio || !buffer || mmioSeek(hmmio, frame->position, 0) != frame->position ||
      mmioRead(hmmio, buffer, frame->headerLength) != frame->headerLength)
    return AVIERR_FILEREAD;
  return S_OK;
}

HRESULT WORKFILE::READFRAMEIMAGE(void* buffer, COMPRESSFRAME* frame) {
  if (!frame) return AVIERR_BADPARAM;
  if (frame->length <= 0) return S_OK;
  if (frame->source) return AVIStreamRead(frame->source, frame->position, 1, buffer, frame->length, nullptr, nullptr);
  if (!hmmio || !buffer || mmioSeek(hmmio, frame->position, 0) != frame->position ||
      mmioRead(hmmio, buffer, frame->length) != frame->length)
    return AVIERR_FILEREAD;
  return S_OK;
}

void WORKFILE::FREEFRAME(COMPRESSFRAME* frame, int16_t undo) {
  if (!frame) return;
  if (frame->references > 0) --frame->references;
  if (undo && frame->undoReferences > 0) --frame->undoReferences;
  if (frame->references > 0) return;
  if (!frame->source) {
    auto& index = *static_cast<Index*>(byOffset_);
    auto it = index.find(frame->position);
    if (it != index.end() && it->second == frame) {  // an unlisted record is only released
      const bool last = frame->next == nullptr;
      int64_t e = it == index.begin() ? 0 : end_of(std::prev(it)->second);
      Unlink(frame);
      if (last && hmmio) {
        // Buffered bytes past the new end must not reach the file after it is cut.
        mmioFlush(hmmio, MMIO_EMPTYBUF);
        chsize(dosFile, LONG(e));  // a failed truncation is ignored
      }
    }
  }
  if (frame->source) frame->source->RELEASE();
  FREEBLOCK(frame);
}

HRESULT WORKFILE::COMPACT() { return S_OK; }

HRESULT WORKFILE::COMPRESSBUFFER(int32_t size, int16_t edit, void** out) {
  if (!out || size < 0) return AVIERR_BADPARAM;
  *out = nullptr;
  if (keepBuffers == 0) {
    *out = ALLOCHUGE(DWORD(size), 0);
    if (!*out) return AVIERR_MEMORY;
  } else {
    if (!keptBuffer || keptSize < size) {
      void* grown = REALLOCHUGE(keptBuffer, DWORD(size), 0);
      if (!grown) return AVIERR_MEMORY;
      keptBuffer = grown;
      keptSize = size;
    }
    *out = keptBuffer;
  }
  if (edit) inEdit = 1;
  return S_OK;
}

void WORKFILE::COMPRESSBUFFERDONE(void* buffer, int16_t edit) {
  if (keepBuffers == 0) {
    if (buffer) FREEBLOCK(buffer);
    return;
  }
  if (!edit && !inEdit) COMPRESSBUFFERENDEDIT();
}

void WORKFILE::COMPRESSBUFFERENDEDIT() {
  if (keepBuffers <= 1) {
    FREEBLOCK(keptBuffer);
    keptBuffer = nullptr;
    keptSize = 0;
  }
  inEdit = 0;
}

void WORKFILE::COMPRESSBUFFERFREEANIMATION() {
  if (keepBuffers <= 2) {
    FREEBLOCK(keptBuffer);
    keptBuffer = nullptr;
    keptSize = 0;
  }
}

}  // namespace blpavi

extern "C" {

HRESULT MAKEWORKFILE(IWORKFILE** out) {
  if (out) *out = nullptr;
  const HTASK task = GetCurrentTask();
  auto* file = static_cast<blpavi::WORKFILE*>(FINDINTREE(g_registry, task));
  if (!file) {
    void* memory = ALLOCBLOCK(sizeof(blpavi::WORKFILE), BLOCK_ZEROINIT);
    if (!memory) return E_OUTOFMEMORY;
    try {
      file = new (memory) blpavi::WORKFILE;
    } catch (...) {
      FREEBLOCK(memory);
      return E_OUTOFMEMORY;
    }
    if (!ADDTOTREE(&g_registry, file, 16, task)) {
      file->~WORKFILE();
      FREEBLOCK(memory);
      return E_OUTOFMEMORY;
    }
    file->task = task;
    file->ADDREF();  // the registry's
  }
  if (out) {
    file->ADDREF();
    *out = file->interface();
  }
  return S_OK;
}

IWORKFILE* WORKFILE() {
  auto* file = static_cast<blpavi::WORKFILE*>(FINDINTREE(g_registry, GetCurrentTask()));
  return file ? file->interface() : nullptr;
}

uint32_t RELEASEWORKFILE() {
  auto* file = static_cast<blpavi::WORKFILE*>(REMOVEFROMTREE(&g_registry, GetCurrentTask()));
  return file ? file->RELEASE() : 0;
}

}  // extern "C"
