// Instances: an animation file (frames from a hidden window of the host's animation class, asked
// with message 1127) or a host frame procedure, at one thumbnail size. Finding or making the
// thumbnail of a time within a tolerance, getting and checking the frame, and the four edits of
// a frame procedure's timeline.
#include <cmath>
#include <cstring>

#include "lptc_private.h"
#include "platform/smartheap.h"
#include "platform/user.h"

namespace lptc {

// Serves thumbnails by time from a sorted frame list and makes the absent ones on demand. An open
// function finds or builds the cache for a size and wraps it in a TCI. A thumbnail request then
// searches the list, takes a pool block and has Render fill it, from a window's DIB or a frame
// procedure's bitmap. File instances of one size share a cache and its lists, while a frame
// procedure has a cache of its own, and only its timeline can be edited. Lists must stay in time
// order, and each stored block must point back at its frame record.
uint64_t BytesLeft(HFILE file) {
  const LONG here = _llseek(file, 0, 1);
  const LONG end = _llseek(file, 0, 2);
  if (here < 0 || end < 0 || _llseek(file, here, 0) != here || end < here) return 0;
  return uint64_t(end - here);
}

namespace {

// Slack in seconds for the timeline edits, so a time that rounding left just under a boundary
// counts as on it: 1 - 0.9 gives slightly less than 0.1.
constexpr double kEpsilon = 1e-10;
// Both open functions test this before they allocate anything, since two 16-bit dimensions could
// otherwise ask for about 4 GB.
constexpr uint32_t kMaxImageBytes = 16u << 20;

char* Copy(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(MemAllocPtr(length + 1, 0));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// The dictionary's spelling of a file name: upper case, backslashes, and a POSIX absolute path
// taken as lying on drive Z.
char* DictionaryKey(const char* file) {
  const size_t length = std::strlen(file);
  const bool posix = file[0] == '/';
  // The 3 extra bytes are the terminator and room for "Z:". "/home/a.avi" (11 characters) becomes
  // "Z:\HOME\A.AVI", 13 characters and the terminator in 14 bytes.
  auto* key = static_cast<char*>(MemAllocPtr(length + 3, 0));
  if (!key) return nullptr;
  char* out = key;
  if (posix) {
    *out++ = 'Z';
    *out++ = ':';
  }
  for (const char* p = file; *p; ++p) *out++ = *p == '/' ? '\\' : *p;
  *out = 0;
  // The conversion is done in place, so the result is the block allocated above and the caller
  // must free it.
  return AnsiUpper(key);
}

// Unlocks until no lock is left, whoever took it, because GlobalFree fails on a block that is
// still locked.
void FreeBlock(HGLOBAL block) {
  if (!block) return;
  while (GlobalUnlock(block)) {
  }
  GlobalFree(block);
}

// The bytes of the global block that holds pointer, from pointer on; 0 when it is in none.
uint64_t BytesInBlock(const void* pointer, HGLOBAL* handle) {
  *handle = GlobalHandle(pointer);
  if (!*handle) return 0;
  // Locked just long enough to learn the base address; the pointer may lie anywhere inside the
  // block.
  const auto* base = static_cast<const uint8_t*>(GlobalLock(*handle));
  GlobalUnlock(*handle);
  const uint64_t size = GlobalSize(*handle);
  const uint64_t offset = uint64_t(static_cast<const uint8_t*>(pointer) - base);
  // A pointer 40 bytes into a 1064-byte block leaves 1024. One below the base wraps to a huge
  // offset and gives 0.
  return offset <= size ? size - offset : 0;
}

}  // namespace

// A null name_ marks a frame procedure instance. It turns BEGINOPERATIONS and ENDOPERATIONS into
// no-ops and lets the edits through; with a name set it is the other way round.
class TCI final : public LPTCI, public TCFAROBJECT {
 public:
  using TCFAROBJECT::operator new;
  using TCFAROBJECT::operator delete;
  TCI(TCSHAREDMANAGER* manager, TCCACHEFILE* cache) : manager_(manager), cache_(cache) {}
  ~TCI() override {
    // The window goes before file_ is freed, because the request it was created with points at
    // that text. A file's cache stays linked in the manager, so its thumbnails outlast the
    // instance.
    CloseWindow();
    // A frame procedure's cache is private to its instance and goes with it.
    if (cache_->proc) DeleteCache(cache_);
    MemFreePtr(name_);
    MemFreePtr(file_);
  }

  bool OpenFile(const char* file);

  void BEGINOPERATIONS() override {
    if (!name_) return;
    // The claim belongs to the cache, hence to every file instance of this size. Another task's
    // claim is respected while that task lives; one left by an ended task is taken over.
    if (cache_->inOperation && cache_->task != GetCurrentTask() && IsTask(cache_->task)) return;
    cache_->task = GetCurrentTask();
    cache_->inOperation = 1;
  }
  void ENDOPERATIONS() override {
    if (!name_) return;
    cache_->inOperation = 0;
    cache_->task = 0;
    // Closing is not final: the next frame that has to be rendered creates the window again
    // through EnsureWindow.
    CloseWindow();
  }
  void DRAWTHUMBNAIL(HDC dc, int16_t x, int16_t y, double time, double tolerance) override {
    uint8_t* pixels = Thumbnail(time, tolerance);
    if (!pixels || rect_.width == 0 || rect_.height == 0) return;
    // Source and target have equal size, so nothing is scaled. (x, y) is the corner of the whole
    // thumbnail, margins included: with rect_.y = 8, drawing at (100, 50) starts at (100, 58).
    StretchDIBits(dc, int16_t(x + rect_.x), int16_t(y + rect_.y), int16_t(rect_.width), int16_t(rect_.height),
                  int16_t(rect_.x), int16_t(rect_.y), int16_t(rect_.width), int16_t(rect_.height), pixels,
                  reinterpret_cast<BITMAPINFO*>(&cache_->palette), DIB_RGB_COLORS, SRCCOPY);
  }
  uint8_t* GETTHUMBNAIL(double time, double tolerance, BITMAPINFO** header) override {
    uint8_t* pixels = Thumbnail(time, tolerance);
    // The header is filled in even when the pixels are null, so callers must test the returned
    // pointer.
    if (header) *header = reinterpret_cast<BITMAPINFO*>(&cache_->palette);
    return pixels;
  }
  void INSERTFRAMES(double t1, double t2, double t3) override;
  void DELETEFRAMES(double t1, double t2, double t3) override;
  void CLONEFRAMES(double t1, double t2, double t3, uint16_t count) override;
  void INVALIDATEFRAMES(double t1, double t2) override;
  void DELETEME() override { delete this; }

  // Looked up by id on each call instead of kept as a pointer, because another instance's OpenFile
  // can remove the list. Callers must handle null.
  TCFRAMELIST* List() { return ListOfAnimation(cache_, animation_, nullptr); }

 private:
  uint8_t* Thumbnail(double time, double tolerance);
  bool Render(TCTHUMBBLOCK* block, double time);
  bool EnsureWindow();
  void CloseWindow() {
    if (window_) DestroyWindow(window_);
    window_ = 0;
  }
  uint32_t AskSize(WORD id);
  TCFRAMELIST* EditList() { return name_ ? nullptr : List(); }
  // The block goes back to the pool first, since Remove deletes the record that points to it.
  void DropFrame(TCFRAMELIST* list, uint16_t index) {
    if (TCFRAME* frame = list->RecordAt(index))
      if (frame->block) PoolRelease(manager_, frame->block);
    list->Remove(index);
  }
  void SortList(TCFRAMELIST* list);

 public:
  TCSHAREDMANAGER* manager_;
  TCCACHEFILE* cache_;
  char* name_ = nullptr;  // the dictionary's key; null for a frame procedure
  char* file_ = nullptr;  // the name as the host gave it: what the file system and window see
  int16_t slot_ = -1;
  uint32_t animation_ = 0;
  // Image area inside the thumbnail, margins excluded. OpenFile sets it, and Render uses it for
  // each frame of a file.
  DrawRect rect_;
  HWND window_ = 0;
  // Its address is the window's creation parameter and its file field points into file_, so it is
  // kept as long as the instance.
  tagOPENREQUEST request_{};
};

// ---- the hidden window ----

bool TCI::EnsureWindow() {
  // Can be called before every use: an open window is kept, and a frame procedure instance, having
  // no file_, gets false.
  if (window_) return true;
  if (!file_) return false;
  request_ = MakeOpenRequest(file_);
  window_ = CreateWindow(LPTC_ANIMATION_CLASS, "", 0x80000006, 0, 0, 0x7FFF, 0x7FFF, 0, 0,
                         GetModuleHandle("lptc"), &request_);
  if (!window_) {
    char text[127];
    HostMessage1002(0, text, sizeof text);
    OutputDebugString(text);
    return false;
  }
  return true;
}

// The window writes its answer into the record during SendMessage. The record starts zeroed, so an
// unanswered request yields 0, which OpenFile treats as failure.
uint32_t TCI::AskSize(WORD id) {
  tagPARMBLOCK block{};
  block.size = 20;
  block.version = LPTC_PARM_VERSION;
  block.id = id;
  SendMessage(window_, LPTC_FRAMEMESSAGE, 0, reinterpret_cast<LPARAM>(&block));
  return block.value & 0xFFFF;
}

// Ties the file to a registry id and to this cache's list for that id. The window is needed only
// when the list is new or the file changed; on false the caller deletes the instance.
bool TCI::OpenFile(const char* file) {
  file_ = Copy(file);
  name_ = file_ ? DictionaryKey(file) : nullptr;
  if (!name_) return false;
  uint32_t id = RegistryLookup(manager_, name_, file_);
  bool changed = false;
  TCFRAMELIST* list = nullptr;
  uint16_t slot = 0;
  if (id) {
    list = ListOfAnimation(cache_, id, &slot);
    if (RegistryChanged(manager_, id)) {
      // The file changed: its thumbnails go at every size; other sizes start their lists again.
      for (TCCACHEFILE* other = manager_->caches; other; other = other->next) {
        uint16_t at;
        if (TCFRAMELIST* old = ListOfAnimation(other, id, &at)) {
          ReleaseSlotThumbnails(other, old);
          // This cache's list is emptied in place because list and slot still refer to it. Taking
          // records from the end moves no others.
          if (other == cache_) {
            while (old->Count()) old->Remove(uint16_t(old->Count() - 1));
          } else {
            // The two arrays are parallel, so the same index must leave both or later slots would
            // no longer match.
            other->frames.Remove(at);
            other->slotLists.Remove(at);
          }
        }
      }
      RegistryRefresh(manager_, file_, id);
      changed = true;
    }
    if (!list) {
      // Known from another size: this cache starts a list for it.
      list = cache_->frames.AppendNew();
      if (!list || !cache_->slotLists.AppendNew()) return false;
      list->SetHeaderWord(0, uint16_t(id));
      slot = uint16_t(cache_->frames.Count() - 1);
      changed = true;
    }
  } else {
    id = RegistryRegister(manager_, name_, file_);
    if (!id) return false;
    list = cache_->frames.AppendNew();
    if (!list || !cache_->slotLists.AppendNew()) {
      // Undoes the half-made entry, so a failed open leaves neither a list without its slot list
      // nor a registered id.
      if (list) cache_->frames.Remove(uint16_t(cache_->frames.Count() - 1));
      RegistryForget(manager_, name_, id);
      return false;
    }
    list->SetHeaderWord(0, uint16_t(id));
    slot = uint16_t(cache_->frames.Count() - 1);
    cache_->modifiedFrames = cache_->modifiedIndex = 1;
    changed = true;
  }
  animation_ = id;
  slot_ = int16_t(slot);
  if (!changed) {
    // Nothing changed since the list was set up, so the drawn area comes from its header words and
    // no window is opened.
    rect_ = {list->HeaderWord(1), list->HeaderWord(2), list->HeaderWord(3), list->HeaderWord(4)};
    return true;
  }
  uint32_t height = 0, width = 0;
  if (EnsureWindow()) {
    height = AskSize(LPTC_PARM_HEIGHT);
    width = AskSize(LPTC_PARM_WIDTH);
  }
  if (height == 0 || width == 0) {
    // An animation that reports no width or height counts as unopenable. Its thumbnails return to
    // the pool before the records pointing at them are deleted, then the id is forgotten.
    CloseWindow();
    uint16_t at;
    if (TCFRAMELIST* failed = ListOfAnimation(cache_, id, &at)) {
      ReleaseSlotThumbnails(cache_, failed);
      cache_->frames.Remove(at);
      cache_->slotLists.Remove(at);
    }
    RegistryForget(manager_, name_, id);
    return false;
  }
  rect_ = AspectFit(cache_->width, cache_->height, width, height);
  list->SetHeaderWord(1, rect_.width);
  list->SetHeaderWord(2, rect_.height);
  list->SetHeaderWord(3, rect_.x);
  list->SetHeaderWord(4, rect_.y);
  list->SetHeaderWord(5, 1);
  return true;
}

// ---- thumbnails ----

uint8_t* TCI::Thumbnail(double time, double tolerance) {
  TCFRAMELIST* list = List();
  // NaN compares false with everything, so a stored NaN time would break the order the search
  // relies on.
  if (!list || std::isnan(time) || std::isnan(tolerance)) return nullptr;
  // The first frame that is not wholly before the window [time - tolerance, time]: frames earlier
  // than it are more than the tolerance before the time. It matches, or it is where a new frame goes.
  uint16_t low = 0, high = list->Count();
  // With frames at 0, 1 and 2 and time 1.1, tolerance 0.2 ends at index 1, a match; tolerance 0.05
  // ends at index 2, where a new frame keeps the order. If several frames lie within the
  // tolerance, the earliest wins, not the nearest.
  while (low < high) {
    const uint16_t mid = uint16_t(low + (high - low) / 2);
    const double t = list->RecordAt(mid)->time;
    if (t < time && !(std::fabs(t - time) <= tolerance))
      low = uint16_t(mid + 1);
    else
      high = mid;
  }
  TCFRAME* frame = list->RecordAt(low);
  if (!frame || !(std::fabs(frame->time - time) <= tolerance)) {
    cache_->modifiedFrames = 1;
    TCFRAME record{time, 0, nullptr};
    frame = list->InsertCopy(low, &record);
    if (!frame) return nullptr;
  } else if (frame->block) {
    PoolTouch(manager_, frame->block);
    return frame->block->Pixels();
  }
  // Reached for a new frame and also for a known one that holds no thumbnail at present.
  TCTHUMBBLOCK* block = PoolAllocate(manager_, cache_->imageBytes);
  if (!block) return nullptr;
  if (!Render(block, time)) {
    // Nothing was drawn into it: no thumbnail is served, and the next request tries again.
    PoolRelease(manager_, block);
    return nullptr;
  }
  // Linked in both directions only after a successful render, so the list never leads to a block
  // with nothing drawn in it.
  block->owner = frame;
  frame->block = block;
  return block->Pixels();
}

// Both sources end in ParseFrame and then RenderThumbnail. False means the block was not drawn,
// and the caller must release it.
bool TCI::Render(TCTHUMBBLOCK* block, double time) {
  Frame frame;
  if (cache_->proc) {
    BITMAPINFO* info = nullptr;
    void* pixels = nullptr;
    const int16_t answer = cache_->proc(cache_->context, time, &info, &pixels);
    if (answer == 0) {
      OutputDebugString("FrameProc returned an error\r\n");
      return false;
    }
    HGLOBAL infoBlock = 0, pixelBlock = 0;
    const uint64_t infoBytes = info ? BytesInBlock(info, &infoBlock) : 0;
    uint64_t pixelBytes = pixels ? BytesInBlock(pixels, &pixelBlock) : 0;
    // Pixels in the host's own memory (a negative answer keeps them the host's) are taken on trust.
    if (pixels && !pixelBlock) pixelBytes = UINT64_MAX;
    // The BITMAPINFO must lie in a global block, because its readable size is known only from
    // there.
    bool ok = info && pixels && infoBlock &&
              ParseFrame(reinterpret_cast<const uint8_t*>(info), infoBytes, static_cast<const uint8_t*>(pixels),
                         pixelBytes, &frame);
    if (ok) {
      // Fitted anew for each frame, as a frame procedure may answer with a different size every
      // time.
      const DrawRect rect = AspectFit(cache_->width, cache_->height, frame.width, frame.height);
      RenderThumbnail(frame, rect, cache_->width, cache_->height, block->Pixels());
    }
    // Freed after rendering, since the parsed frame may still refer to it, and on a failed parse
    // too. A negative answer leaves the block with the host.
    if (answer > 0 && infoBlock) FreeBlock(infoBlock);
    return ok;
  }
  if (!EnsureWindow()) {
    OutputDebugString("No proc for returning DIB\r\n");
    return false;
  }
  // The window stores a 16-bit global handle here through request.buffer; if it stays 0, no frame
  // was delivered.
  uint16_t handle = 0;
  tagPARMBLOCK request{};
  request.size = 20;
  request.version = LPTC_PARM_VERSION;
  request.id = LPTC_PARM_FRAME;
  const double ms = time * 1000.0 + 0.5;
  // Adding 0.5 and truncating rounds to the nearest millisecond: 0.0667 s gives 67.2, sent as 67.
  // The limits come first because converting an out-of-range double to an integer is undefined.
  request.value = ms >= 2147483647.0 ? 0x7FFFFFFF : ms <= -2147483648.0 ? 0x80000000u : uint32_t(int32_t(ms));
  request.bytes = 2;
  request.buffer = &handle;
  SendMessage(window_, LPTC_FRAMEMESSAGE, 0, reinterpret_cast<LPARAM>(&request));
  if (handle == 0) {
    char text[127];
    HostMessage1002(window_, text, sizeof text);
    OutputDebugString(text);
    return false;
  }
  const auto* dib = static_cast<const uint8_t*>(GlobalLock(handle));
  if (!dib) {
    OutputDebugString("Dib GlobalLock failed\r\n");
    GlobalFree(handle);
    return false;
  }
  const bool ok = ParseFrame(dib, GlobalSize(handle), nullptr, 0, &frame);
  if (ok) RenderThumbnail(frame, rect_, cache_->width, cache_->height, block->Pixels());
  // The window's block belongs to the cache once delivered, so it is freed whether or not parsing
  // succeeded.
  FreeBlock(handle);
  return ok;
}

// ---- timeline edits ----

void TCI::SortList(TCFRAMELIST* list) {
  // Edits may move frames past each other; keep the list in time order (stable, records in place).
  const uint16_t count = list->Count();
  // Insertion sort: lists are nearly ordered after an edit, and the strict comparison leaves equal
  // times as they were.
  for (uint16_t i = 1; i < count; ++i)
    for (uint16_t j = i; j > 0 && list->RecordAt(uint16_t(j - 1))->time > list->RecordAt(j)->time; --j) {
      TCFRAME* a = list->RecordAt(uint16_t(j - 1));
      TCFRAME* b = list->RecordAt(j);
      std::swap(*a, *b);
      // The swap exchanged record contents, not addresses, so each block's back pointer must be
      // set to the record that now holds it.
      if (a->block) a->block->owner = a;
      if (b->block) b->block->owner = b;
    }
}

void TCI::INSERTFRAMES(double t1, double t2, double t3) {
  TCFRAMELIST* list = EditList();
  if (!list) return;
  const double shift = t3 - t1 + t2;
  for (uint16_t i = 0; i < list->Count(); ++i) {
    TCFRAME* f = list->RecordAt(i);
    // With t1 = 1, t2 = 3 and t3 = 0.5 the shift is 2.5: a frame at 3 moves to 5.5 and one at 2
    // stays.
    if (f->time + kEpsilon >= t2) f->time += shift;
  }
  SortList(list);
}

void TCI::DELETEFRAMES(double t1, double t2, double t3) {
  TCFRAMELIST* list = EditList();
  if (!list) return;
  const double shift = t3 - t1 + t2;
  for (uint16_t i = 0; i < list->Count();) {
    TCFRAME* f = list->RecordAt(i);
    // t1 is included and t2 is not. For 1, 3 and 0, frames at 0, 1, 2, 3, 4 lose 1 and 2, and 3
    // and 4 become 1 and 2.
    if (f->time + kEpsilon >= t1 && f->time + kEpsilon < t2) {
      DropFrame(list, i);
      // No step forward here, as the next frame has just moved into index i.
      continue;
    }
    if (f->time + kEpsilon >= t2) f->time -= shift;
    ++i;
  }
  SortList(list);
}

void TCI::INVALIDATEFRAMES(double t1, double t2) {
  TCFRAMELIST* list = EditList();
  if (!list) return;
  for (uint16_t i = 0; i < list->Count();) {
    TCFRAME* f = list->RecordAt(i);
    // Time order allows stopping at the first frame past t2. Both ends are included, and the
    // frames that remain keep their times.
    if (f->time - t2 > kEpsilon) break;
    if (f->time + kEpsilon >= t1) {
      DropFrame(list, i);
      continue;
    }
    ++i;
  }
}

void TCI::CLONEFRAMES(double t1, double t2, double t3, uint16_t count) {
  TCFRAMELIST* list = EditList();
  if (!list) return;
  const double length = t3 - t1 + t2;
  uint16_t first = list->Count(), last = 0, insertAt = list->Count();
  bool range = false, later = false;
  for (uint16_t i = 0; i < list->Count(); ++i) {
    TCFRAME* f = list->RecordAt(i);
    if (f->time + kEpsilon >= t1 && f->time + kEpsilon < t2) {
      if (!range) first = i;
      last = i;
      range = true;
    } else if (f->time + kEpsilon >= t2) {
      // The first frame at or after t2 marks where copies go; without one they go at the end.
      // Later frames move on even if the range holds none.
      if (!later) insertAt = i;
      later = true;
      f->time += count * length;
    }
  }
  if (range)
    for (uint32_t k = count; k >= 1; --k)
      for (int32_t i = last; i >= first; --i) {
        // Going backwards while inserting at one fixed index yields ascending times. Frames 0, 1,
        // 2, 3 with t1 = 1, t2 = 3, t3 = 0 and count 2: 3 moves to 7, then 6, 5, 4 and 3 go in at
        // index 3, giving 0 to 7.
        TCFRAME* source = list->RecordAt(uint16_t(i));
        // A frame without a thumbnail gets no copy; a later request at its cloned time makes one.
        if (!source->block) continue;
        TCTHUMBBLOCK* from = source->block;
        PoolTouch(manager_, from);
        // The allocation may evict; the source stays pinned until it is copied.
        from->pinned = true;
        TCTHUMBBLOCK* copy = PoolAllocate(manager_, cache_->imageBytes);
        from->pinned = false;
        if (!copy) return;
        std::memcpy(copy->Pixels(), from->Pixels(), cache_->imageBytes);
        TCFRAME record{source->time + k * length, 0, nullptr};
        TCFRAME* made = list->InsertCopy(insertAt, &record);
        if (!made) {
          PoolRelease(manager_, copy);
          return;
        }
        made->block = copy;
        copy->owner = made;
        // The range lies before insertAt, so its indexes hold; later frames moved up one.
      }
  SortList(list);
}

// ---- opening ----

LPTCI* OpenProcInstance(TCSHAREDMANAGER* record, FRAMEPROC proc, void* context, uint16_t width, uint16_t height) {
  if (!proc || width == 0 || height == 0 || ThumbImageBytes(width, height) > kMaxImageBytes) return nullptr;
  TCCACHEFILE* cache = NewCache(record, width, height);
  if (!cache) return nullptr;
  cache->proc = proc;
  cache->context = context;
  TCFRAMELIST* list = cache->frames.AppendNew();
  TCI* instance = list && cache->slotLists.AppendNew() ? new (std::nothrow) TCI(record, cache) : nullptr;
  if (!instance) {
    // No instance owns the cache yet, so it is freed here; afterwards TCI's destructor does it. It
    // is not linked into record->caches, so no other open can find it.
    DeleteCache(cache);
    return nullptr;
  }
  instance->slot_ = 0;
  // File ids are non-zero, since 0 from the registry means unknown; List() finds this cache's
  // single list under 0.
  instance->animation_ = 0;
  return instance;
}

LPTCI* OpenFileInstance(TCSHAREDMANAGER* record, const char* file, uint16_t width, uint16_t height) {
  if (!file || width == 0 || height == 0 || ThumbImageBytes(width, height) > kMaxImageBytes) return nullptr;
  TCCACHEFILE* cache = nullptr;
  for (TCCACHEFILE* c = record->caches; c; c = c->next)
    if (c->width == width && c->height == height) {
      cache = c;
      break;
    }
  if (!cache) {
    bool listed = false;
    for (uint16_t i = 0; i < record->sizes.Count(); ++i) {
      // An entry holds three 16-bit words: id at 0, width at 2, height at 4.
      const uint8_t* entry = record->sizes.At(i);
      if (GetWord(entry + 2) == width && GetWord(entry + 4) == height) listed = true;
    }
    if (!listed) {
      uint16_t id = 0;
      // Finds the smallest free id: with 0, 1 and 3 taken it stops at 2. The break comes before
      // the increment, so id keeps the free value.
      for (bool used = true; used; ++id) {
        used = false;
        for (uint16_t i = 0; i < record->sizes.Count(); ++i)
          if (GetWord(record->sizes.At(i)) == id) used = true;
        if (!used) break;
      }
      uint8_t entry[kSizeEntryBytes];
      PutWord(entry, id);
      PutWord(entry + 2, width);
      PutWord(entry + 4, height);
      if (record->sizes.Append(entry) < 0) return nullptr;
      record->modified = 1;
    }
    cache = NewCache(record, width, height);
    if (!cache) return nullptr;
    // Linked at the head only once complete. It stays there even if OpenFile then fails, ready for
    // the next open at this size.
    cache->next = record->caches;
    if (record->caches) record->caches->previous = cache;
    record->caches = cache;
  }
  TCI* instance = new (std::nothrow) TCI(record, cache);
  if (!instance) return nullptr;
  if (!instance->OpenFile(file)) {
    delete instance;
    return nullptr;
  }
  return instance;
}

}  // namespace lptc

namespace lptc::testing {
std::vector<FrameState> Frames(LPTCI* instance) {
  std::vector<FrameState> frames;
  // The cast relies on TCI being the class behind every instance that the two open functions
  // return.
  TCFRAMELIST* list = instance ? static_cast<TCI*>(instance)->List() : nullptr;
  for (uint16_t i = 0; list && i < list->Count(); ++i)
    frames.push_back({list->RecordAt(i)->time, list->RecordAt(i)->block != nullptr});
  return frames;
}
}  // namespace lptc::testing

// ---- the open request ----

tagOPENREQUEST MakeOpenRequest(const char* file) {
  tagOPENREQUEST request{};
  request.size = OPENREQUEST_LONG;
  request.version = LPTC_PARM_VERSION;
  // The pointer is stored, not the text, so the caller's string must live as long as the request
  // is used.
  request.file = file;
  request.filter = "AVIVideo";
  request.flags = OPENREQUEST_FLAGS;
  request.placement[0] = {0, 0, 0x7FFF, 0x7FFF};
  request.placement[1] = {0, 0, 0x7FFF, 0x7FFF};
  return request;
}

bool ReadOpenRequest(const tagOPENREQUEST& request, WORD* flags, RECT* placement) {
  if ((request.size != OPENREQUEST_LONG && request.size != OPENREQUEST_SHORT) ||
      request.version != LPTC_PARM_VERSION)
    return false;
  // Mask bits are removed from the flags: 0x1200 with mask 0x0200 gives 0x1000. Either output may
  // be null, and neither is touched when the request is refused.
  if (flags) *flags = WORD(request.flags & ~request.mask);
  if (placement) *placement = request.placement[0];
  return true;
}
