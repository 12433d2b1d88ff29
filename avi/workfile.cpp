// The task's work file. Blocks are placed first fit in a list sorted by offset (the first gap that
// holds a block is found in a tree of the gaps, and an offset index unlinks a record without a walk);
// the file is made at the first write (GetTempFileName, _lopen, then multimedia I/O over the DOS
// handle with a buffer) and cut back with chsize when its last block goes. The compression buffer
// is lent and kept as AVI.KeepCompressBuffers says. One registry entry per task, in the player's
// tree keyed by the task handle.
#include "avi/workfile.h"
#include "blockobject.h"

#include <algorithm>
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

// The gaps between listed blocks (and before the first), by start, each subtree knowing its
// largest gap: a treap, so the first gap of at least a size is found in O(log n).
class Gaps {
 public:
  ~Gaps() { Free(root_); }
  void Insert(int32_t start, int32_t size) {
    if (size <= 0) return;
    Node* n = new Node{start, size, size, next_priority(), nullptr, nullptr};
    root_ = Insert(root_, n);
  }
  void Erase(int32_t start) { root_ = Erase(root_, start); }
  // Moves the gap at start to a new start and size that keep its place in the order (a start
  // that stays above the gap before it and below the next); false when there is no such gap.
  bool Change(int32_t start, int32_t new_start, int32_t new_size) { return Change(root_, start, new_start, new_size); }
  // The start of the first gap of at least size bytes, or -1.
  int32_t FirstFit(int32_t size) const {
    const Node* n = root_;
    while (n && n->largest >= size) {
      if (n->left && n->left->largest >= size) {
        n = n->left;
      } else if (n->size >= size) {
        return n->start;
      } else {
        n = n->right;
      }
    }
    return -1;
  }
  int32_t SizeAt(int32_t start) const {
    for (const Node* n = root_; n;) {
      if (start == n->start) return n->size;
      n = start < n->start ? n->left : n->right;
    }
    return 0;
  }

 private:
  struct Node {
    int32_t start, size, largest;
    uint32_t priority;
    Node *left, *right;
  };
  static int32_t largest(const Node* n) { return n ? n->largest : 0; }
  static void Fix(Node* n) { n->largest = std::max(n->size, std::max(largest(n->left), largest(n->right))); }
  uint32_t next_priority() {
    seed_ = seed_ * 1664525u + 1013904223u;
    return seed_;
  }
  // Splits into starts below key and starts at or above it.
  static void Split(Node* n, int32_t key, Node*& below, Node*& rest) {
    if (!n) {
      below = rest = nullptr;
    } else if (n->start < key) {
      Split(n->right, key, n->right, rest);
      below = n;
      Fix(n);
    } else {
      Split(n->left, key, below, n->left);
      rest = n;
      Fix(n);
    }
  }
  static Node* Merge(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->priority > b->priority) {
      a->right = Merge(a->right, b);
      Fix(a);
      return a;
    }
    b->left = Merge(a, b->left);
    Fix(b);
    return b;
  }
  static Node* Insert(Node* root, Node* n) {
    Node *below, *rest;
    Split(root, n->start, below, rest);
    return Merge(Merge(below, n), rest);
  }
  static Node* Erase(Node* root, int32_t start) {
    Node *below, *rest, *at, *above;
    Split(root, start, below, rest);
    Split(rest, start + 1, at, above);
    Free(at);
    return Merge(below, above);
  }
  static bool Change(Node* n, int32_t start, int32_t new_start, int32_t new_size) {
    if (!n) return false;
    bool found;
    if (start == n->start) {
      n->start = new_start;
      n->size = new_size;
      found = true;
    } else {
      found = Change(start < n->start ? n->left : n->right, start, new_start, new_size);
    }
    if (found) Fix(n);
    return found;
  }
  static void Free(Node* n) {
    if (!n) return;
    Free(n->left);
    Free(n->right);
    delete n;
  }
  Node* root_ = nullptr;
  uint32_t seed_ = 12345;
};

}  // namespace

namespace blpavi {

WORKFILE::WORKFILE() {
  keepBuffers = uint16_t(GETSETTING("AVI", "KeepCompressBuffers", 1));
  byOffset_ = new Index;
  try {
    gaps_ = new Gaps;
  } catch (...) {
    delete static_cast<Index*>(byOffset_);
    throw;
  }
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
  delete static_cast<Gaps*>(gaps_);
}

HRESULT WORKFILE::QUERYINTERFACE(REFIID id, void** out) { return blpavi::QueryBlockObject(this, id, out); }

uint32_t WORKFILE::ADDREF() { return ++refCount; }

uint32_t WORKFILE::RELEASE() { return blpavi::ReleaseBlockObject(this); }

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
  auto& gaps = *static_cast<Gaps*>(gaps_);
  // The first gap that holds the block, else the end of the last block.
  int32_t gap = gaps.FirstFit(frame->length);
  int64_t c = gap >= 0 ? gap : (index.empty() ? 0 : end_of(index.rbegin()->second));
  if (c + frame->length > kMostOffset) return false;
  auto [it, fresh] = index.emplace(int32_t(c), frame);  // may throw: nothing is linked yet
  if (!fresh) return false;                             // cannot happen: blocks never overlap
  if (gap >= 0) {  // the gap shrinks from its start, keeping its place among the others
    int32_t left = gaps.SizeAt(gap) - frame->length;
    if (left > 0) {
      gaps.Change(gap, int32_t(c + frame->length), left);
    } else {
      gaps.Erase(gap);
    }
  }
  COMPRESSFRAME* before = it == index.begin() ? nullptr : std::prev(it)->second;
  frame->position = int32_t(c);
  frame->next = before ? before->next : frames;
  if (before) {
    before->next = frame;
  } else {
    frames = frame;
  }
  return true;
}

void WORKFILE::Unlink(COMPRESSFRAME* frame) {
  auto& index = *static_cast<Index*>(byOffset_);
  auto& gaps = *static_cast<Gaps*>(gaps_);
  auto it = index.find(frame->position);
  if (it == index.end() || it->second != frame) return;
  COMPRESSFRAME* before = it == index.begin() ? nullptr : std::prev(it)->second;
  const int32_t from = before ? int32_t(end_of(before)) : 0;
  if (before) {
    before->next = frame->next;
  } else {
    frames = frame->next;
  }
  index.erase(it);
  // The gaps on either side become one; before the last block there is none, the file ends.
  gaps.Erase(int32_t(end_of(frame)));
  if (!frame->next) {
    gaps.Erase(from);
  } else if (!gaps.Change(from, from, frame->next->position - from)) {
    try {
      gaps.Insert(from, frame->next->position - from);
    } catch (...) {
      // Without room for the gap the space is only lost to placement until the next free.
    }
  }
  frame->next = nullptr;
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
  bytesWritten += uint64_t(frame->length);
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
      else bytesWritten += uint64_t(frame->length);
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
