// Picture buffers: the common APICBUF (gathers, scatters, rectangle copies), PICBUFDIRECT over a
// picture's own pixels, and PICBUFXLATE, which reaches a picture in another model through a
// chain of at most two translation stages found in the models' lists.
#include <cstring>

#include "canvasimpl.h"

// ---- APICBUF ----

APICBUF::APICBUF(const GUID& model) : AUNKNOWN(nullptr), modelId(model) {}
APICBUF::~APICBUF() = default;

HRESULT APICBUF::QUERYINTERFACE(REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    *out = static_cast<AUNKNOWN*>(this);
    ADDREF();
    return S_OK;
  }
  return LOOKUP(id, out);
}

HRESULT APICBUF::LOOKUP(REFIID id, void** out) {
  if (IsEqualIID(id, IID_IPICBUF)) {
    *out = static_cast<IPICBUF*>(this);
    ADDREF();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t APICBUF::ADDREF() { return ++refCount; }

// The callback is copied out first, because releaseCallback is a member and goes with the object.
// It runs after the destructor is through, so it must not touch this buffer.
uint32_t APICBUF::RELEASE() {
  if (--refCount > 0) return refCount;
  RELEASECALLBACK callback = releaseCallback;
  delete this;
  callback();
  return 0;
}

const GUID& APICBUF::MODELID() { return modelId; }

// The pixels are packed: COPYPIXEL returns the address just past what it wrote, and that feeds the
// next call. The first null ends the loop and is returned.
void* APICBUF::GATHERPIXELS(void* destination, const int16_t* xs, const int16_t* ys, uint16_t n) {
  for (uint16_t i = 0; i < n && destination; ++i) destination = COPYPIXEL(destination, xs[i], ys[i]);
  return destination;
}

const void* APICBUF::SCATTERPIXELS(const void* source, const int16_t* xs, const int16_t* ys, uint16_t n) {
  for (uint16_t i = 0; i < n && source; ++i) source = PUTPIXEL(source, xs[i], ys[i]);
  return source;
}

// Clips first to this picture and then to the source, copies the rows that both cover, and
// blackens what only the first clip kept. A target wholly outside the picture counts as success.
HRESULT APICBUF::COPYRECT(int16_t x, int16_t y, uint16_t w, uint16_t h, ICANVAS* source, int16_t sx, int16_t sy) {
  if (!source) return E_POINTER;
  ICANVAS* picture = PICTURE();
  if (!picture->CLIPRECT(&x, &y, &w, &h, &sx, &sy, &w, &h)) return S_OK;
  // The second clip narrows x, y, w and h in place, so the full rectangle is kept for the margins.
  // With x0 0 and w0 10, and x 3 and w 4 left by the source, the right margin starts at 7 and is 0
  // + 10 - 3 - 4 = 3 wide.
  int16_t x0 = x, y0 = y;
  uint16_t w0 = w, h0 = h;
  HOLDER<ICOLORMODEL> model;
  HRESULT result = FINDCOLORMODEL(MODELID(), model.OUT());
  if (FAILED(result)) return result;
  const void* black = model->BLACK();

  // A source with a size but no pixels gives nothing: the whole rectangle becomes black.
  APICTURE* own = canvas::OwnPicture(source);
  bool covered = (!own || own->HASPIXELS()) && source->CLIPRECT(&sx, &sy, &w, &h, &x, &y, &w, &h);
  if (covered) {
    HOLDER<IPICBUF> from;
    result = source->MAKEPICBUF(MODELID(), 1, from.OUT());
    if (FAILED(result)) return result;
    // Rows of one picture copied downwards are taken from the bottom, so none is read after it
    // was overwritten.
    bool bottomUp = source == picture && y > sy;
    for (uint16_t k = 0; k < h; ++k) {
      // With y 5, sy 3 and h 4, rows 6, 5, 4, 3 go to 8, 7, 6, 5. From the top, row 3 would
      // overwrite row 5 before it was read.
      uint16_t i = bottomUp ? uint16_t(h - 1 - k) : k;
      const void* row = from->GETPIXELS(sx, int16_t(sy + i), w);
      if (!row) return E_OUTOFMEMORY;
      if (!PUTPIXELS(row, x, int16_t(y + i), w)) return E_OUTOFMEMORY;
    }
  } else {
    // Nothing covered: the whole rectangle is black.
    return SETRECT(black, x0, y0, w0, h0) ? S_OK : E_OUTOFMEMORY;
  }
  // The uncovered margins: above, left, right, below.
  if (!SETRECT(black, x0, y0, w0, uint16_t(y - y0)) || !SETRECT(black, x0, y, uint16_t(x - x0), h) ||
      !SETRECT(black, int16_t(x + w), y, uint16_t(x0 + w0 - x - w), h) ||
      !SETRECT(black, x0, int16_t(y + h), w0, uint16_t(y0 + h0 - y - h)))
    return E_OUTOFMEMORY;
  return S_OK;
}

// ---- PICBUFDIRECT ----

PICBUFDIRECT::PICBUFDIRECT(const GUID& model, GENERICPICTURE* p, uint16_t bpp)
    : APICBUF(model),
      picture(p),
      bytesPerPixel(bpp),
      pendingAddress(nullptr),
      direct(1),
      pendingX(0),
      pendingY(0),
      pendingCount(0) {
  // This keeps the picture object alive, but its pixels may still go, which is why RunAt tests
  // block on each call.
  picture->ADDREF();
}

PICBUFDIRECT::~PICBUFDIRECT() { picture->RELEASE(); }

ICANVAS* PICBUFDIRECT::PICTURE() { return picture; }
BOOL PICBUFDIRECT::ISDIRECT() { return direct; }
BOOL PICBUFDIRECT::SETDIRECT(int16_t flag) {
  direct = flag;
  return TRUE;
}

// The run must lie within one row: with a width of 8, x 5 and n 3 pass, while n 4 gives null. An n
// of 0 passes as long as x is not beyond the width.
uint8_t* PICBUFDIRECT::RunAt(int16_t x, int16_t y, uint16_t n) const {
  if (!picture->block || x < 0 || y < 0 || y >= picture->height || int32_t(x) + n > picture->width) return nullptr;
  return picture->PixelAt(x, y);
}

// In direct mode the caller gets the picture's own memory and changes show at once; otherwise it
// gets the scratch run, which reaches the picture only through FLUSH and is reused by the next
// call. With copy false the run is not loaded, so the caller must fill all n pixels.
void* PICBUFDIRECT::Pending(int16_t x, int16_t y, uint16_t n, bool copy) {
  pendingX = x, pendingY = y, pendingCount = n;
  // Cleared before the check, so that after a refused run FLUSH answers FALSE instead of storing
  // an older one.
  pendingAddress = nullptr;
  uint8_t* at = RunAt(x, y, n);
  if (!at) return nullptr;
  if (direct) {
    pendingAddress = at;
  } else {
    uint8_t* run = scratch.Grow(n, bytesPerPixel);
    if (!run) return nullptr;
    if (copy) std::memcpy(run, at, size_t(n) * bytesPerPixel);
    pendingAddress = run;
  }
  return pendingAddress;
}

void* PICBUFDIRECT::GETPIXELS(int16_t x, int16_t y, uint16_t n) { return Pending(x, y, n, true); }
void* PICBUFDIRECT::GETPIXEL(int16_t x, int16_t y) { return Pending(x, y, 1, true); }
void* PICBUFDIRECT::GETADDRESS(int16_t x, int16_t y, uint16_t n) { return Pending(x, y, n, false); }

BOOL PICBUFDIRECT::FLUSH() {
  if (pendingCount == 0) return TRUE;
  uint16_t n = pendingCount;
  pendingCount = 0;
  if (!pendingAddress) return FALSE;
  // The run is looked up again: the picture may have lost its pixels since.
  uint8_t* at = RunAt(pendingX, pendingY, n);
  if (!at) return FALSE;
  if (pendingAddress != at) std::memmove(at, pendingAddress, size_t(n) * bytesPerPixel);
  return TRUE;
}

const void* PICBUFDIRECT::PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) {
  uint8_t* at = RunAt(x, y, n);
  if (!at || !source) return nullptr;
  // The source may already be this run: PICBUFXLATE::Back converts straight into the address a
  // direct base hands out, then passes it here. memmove also allows overlap, as when COPYRECT
  // shifts a row sideways.
  if (at != source) std::memmove(at, source, size_t(n) * bytesPerPixel);
  return static_cast<const uint8_t*>(source) + size_t(n) * bytesPerPixel;
}

const void* PICBUFDIRECT::PUTPIXEL(const void* source, int16_t x, int16_t y) { return PUTPIXELS(source, x, y, 1); }

void* PICBUFDIRECT::COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) {
  uint8_t* at = RunAt(x, y, n);
  if (!at || !destination) return nullptr;
  std::memmove(destination, at, size_t(n) * bytesPerPixel);
  return static_cast<uint8_t*>(destination) + size_t(n) * bytesPerPixel;
}

void* PICBUFDIRECT::COPYPIXEL(void* destination, int16_t x, int16_t y) { return COPYPIXELS(destination, x, y, 1); }

namespace {
// n copies of a pixel of b bytes. The pixel is taken first: it may lie inside the run itself.
void FillPixels(uint8_t* run, const void* pixel, uint32_t n, uint32_t b) {
  if (n == 0) return;
  if (b == 1) {
    std::memset(run, *static_cast<const uint8_t*>(pixel), n);
    return;
  }
  // Wider pixels are staged here, so b must not exceed 16.
  uint8_t one[16];
  std::memcpy(one, pixel, b);
  std::memcpy(run, one, b);
  // Each pass copies the finished part behind itself: for n 10 the filled length goes 1, 2, 4, 8,
  // 10. more never exceeds done, so the two ranges never overlap, as memcpy demands.
  for (uint32_t done = 1; done < n;) {
    uint32_t more = done < n - done ? done : n - done;
    std::memcpy(run + size_t(done) * b, run, size_t(more) * b);
    done += more;
  }
}
}  // namespace

// This replaces the pending run, so earlier changes have to be flushed first.
const void* PICBUFDIRECT::SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) {
  if (!pixel) return nullptr;
  auto* run = static_cast<uint8_t*>(GETADDRESS(x, y, n));
  if (!run) return nullptr;
  FillPixels(run, pixel, n, bytesPerPixel);
  if (!FLUSH()) return nullptr;
  return static_cast<const uint8_t*>(pixel) + bytesPerPixel;
}

const void* PICBUFDIRECT::SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  if (!pixel) return nullptr;
  // An empty rectangle succeeds without a bounds check; COPYRECT relies on this for margins of no
  // width or height.
  if (w == 0 || h == 0) return static_cast<const uint8_t*>(pixel) + bytesPerPixel;
  for (uint16_t i = 0; i < h; ++i)
    if (!SETPIXELS(pixel, x, int16_t(y + i), w)) return nullptr;
  return static_cast<const uint8_t*>(pixel) + bytesPerPixel;
}

// ---- PICBUFXLATE ----

PICBUFXLATE::PICBUFXLATE(const GUID& model, IPICBUF* b)
    : APICBUF(model), base(b), head(nullptr), tail(nullptr), pendingX(0), pendingY(0), pendingCount(0),
      pictureHasImage(int16_t(b->PICTURE()->HASIMAGE() != 0)) {
  base->ADDREF();
}

PICBUFXLATE::~PICBUFXLATE() {
  while (head) {
    XLATESTAGE* stage = head;
    head = head->next;
    delete stage;
  }
  base->RELEASE();
}

ICANVAS* PICBUFXLATE::PICTURE() { return base->PICTURE(); }
// With a stage in the chain, runs are converted copies and cannot be direct, so SETDIRECT then
// accepts only 0 and does not tell the base.
BOOL PICBUFXLATE::ISDIRECT() { return head ? FALSE : base->ISDIRECT(); }
BOOL PICBUFXLATE::SETDIRECT(int16_t flag) { return head ? BOOL(flag == 0) : base->SETDIRECT(flag); }

// A stage stands for the step into the given model: to leads there from the base's side, back
// leads towards the base, and the size and image flag describe the pixels that to yields.
XLATESTAGE* PICBUFXLATE::NewStage(TRANSLATOR to, TRANSLATOR back, ICOLORMODEL* model) {
  auto* stage = new XLATESTAGE;
  if (!stage) return nullptr;
  stage->to = to;
  stage->back = back;
  stage->bytesPerPixel = model->BYTECOUNT(1);
  stage->hasImage = int16_t(model->HASIMAGE() != 0);
  return stage;
}

void PICBUFXLATE::PushFront(XLATESTAGE* stage) {
  stage->next = head;
  stage->previous = nullptr;
  if (head) head->previous = stage; else tail = stage;
  head = stage;
}

void PICBUFXLATE::PushBack(XLATESTAGE* stage) {
  stage->previous = tail;
  stage->next = nullptr;
  if (tail) tail->next = stage; else head = stage;
  tail = stage;
}

void PICBUFXLATE::Unlink(XLATESTAGE* stage) {
  (stage->previous ? stage->previous->next : head) = stage->next;
  (stage->next ? stage->next->previous : tail) = stage->previous;
  delete stage;
}

// Builds the chain from the base's model at head to this buffer's model at tail. A direct
// translator is tried first; then, if depth allows, the models listed by either side, with a
// recursive call finding the other step. E_NOTIMPL leaves the chain as it was, so another
// candidate can be tried.
HRESULT PICBUFXLATE::FINDCHAIN(int16_t depth, ICOLORMODEL* from, ICOLORMODEL* to) {
  TRANSLATOR forward = nullptr, backward = nullptr;
  // Either model may know the pair. When to is asked, the two results change places, because its
  // way to from is the backward one here.
  if (from->GETTRANSLATOR(to, &forward, &backward) || to->GETTRANSLATOR(from, &backward, &forward)) {
    XLATESTAGE* stage = NewStage(forward, backward, to);
    if (!stage) return E_OUTOFMEMORY;
    // A chain of one stage sits where the search for it started: at the front when searching
    // forwards from the base model's side, at the end otherwise; with one stage both agree.
    PushBack(stage);
    return S_OK;
  }
  // The factory passes 2, so the recursive call arrives with 1 and may only find a direct
  // translator.
  if (depth <= 1) return E_NOTIMPL;
  for (int16_t i = 0;; ++i) {
    const GUID* viaFrom = from->LISTTRANSLATIONS(to, i);
    const GUID* viaTo = to->LISTTRANSLATIONS(from, i);
    if (!viaFrom && !viaTo) break;
    if (viaFrom) {
      HOLDER<ICOLORMODEL> m;
      if (SUCCEEDED(FINDCOLORMODEL(*viaFrom, m.OUT())) && from->GETTRANSLATOR(m.GET(), &forward, &backward)) {
        // Remembers where the inner search begins to add, since the stage into m must stand just
        // before those additions.
        XLATESTAGE* saveTail = tail;
        HRESULT result = FINDCHAIN(int16_t(depth - 1), m.GET(), to);
        if (result == E_OUTOFMEMORY) return result;
        if (SUCCEEDED(result)) {
          XLATESTAGE* stage = NewStage(forward, backward, m.GET());
          if (!stage) {
            // Drop what the inner search put at the end.
            while (tail != saveTail) Unlink(tail);
            return E_OUTOFMEMORY;
          }
          // The stage goes in front of the stages the inner search added.
          XLATESTAGE* first = saveTail ? saveTail->next : head;
          stage->next = first;
          stage->previous = saveTail;
          (saveTail ? saveTail->next : head) = stage;
          first->previous = stage;
          return S_OK;
        }
      }
    }
    if (viaTo) {
      HOLDER<ICOLORMODEL> m;
      if (SUCCEEDED(FINDCOLORMODEL(*viaTo, m.OUT())) && to->GETTRANSLATOR(m.GET(), &backward, &forward)) {
        // Here the known step is the last one, out of m. The inner search adds the way into m
        // first, so this stage simply goes to the end.
        HRESULT result = FINDCHAIN(int16_t(depth - 1), from, m.GET());
        if (result == E_OUTOFMEMORY) return result;
        if (SUCCEEDED(result)) {
          XLATESTAGE* stage = NewStage(forward, backward, to);
          if (!stage) return E_OUTOFMEMORY;
          PushBack(stage);
          return S_OK;
        }
      }
    }
  }
  return E_NOTIMPL;
}

// For a chain A to B to C, the base's A pixels become B in the head's run and C in the tail's,
// where FLUSH finds them again.
void* PICBUFXLATE::GETPIXELS(int16_t x, int16_t y, uint16_t n) {
  const void* previous = base->GETPIXELS(x, y, n);
  if (!previous) return nullptr;
  pendingX = x, pendingY = y, pendingCount = n;
  for (XLATESTAGE* stage = head; stage; stage = stage->next) {
    uint8_t* run = stage->scratch.Grow(n, stage->bytesPerPixel);
    if (!run) return nullptr;
    stage->to(run, previous, n);
    previous = run;
  }
  return const_cast<void*>(previous);
}

void* PICBUFXLATE::GETPIXEL(int16_t x, int16_t y) { return GETPIXELS(x, y, 1); }

// The last stage converts straight into the destination, so a pending run in the tail's scratch
// stays untouched. tail is used without a test, so FINDCHAIN must have succeeded before.
void* PICBUFXLATE::COPYPIXELS(void* destination, int16_t x, int16_t y, uint16_t n) {
  if (!destination) return nullptr;
  const void* previous = base->GETPIXELS(x, y, n);
  if (!previous) return nullptr;
  for (XLATESTAGE* stage = head; stage != tail; stage = stage->next) {
    uint8_t* run = stage->scratch.Grow(n, stage->bytesPerPixel);
    if (!run) return nullptr;
    stage->to(run, previous, n);
    previous = run;
  }
  tail->to(destination, previous, n);
  return static_cast<uint8_t*>(destination) + size_t(n) * tail->bytesPerPixel;
}

void* PICBUFXLATE::COPYPIXEL(void* destination, int16_t x, int16_t y) { return COPYPIXELS(destination, x, y, 1); }

// The bounds are checked here because the base is not asked until the write back. The caller must
// fill all n pixels before FLUSH.
void* PICBUFXLATE::GETADDRESS(int16_t x, int16_t y, uint16_t n) {
  ICANVAS* picture = PICTURE();
  APICTURE* own = canvas::OwnPicture(picture);
  if (x < 0 || y < 0 || y >= picture->HEIGHT() || int32_t(x) + n > picture->WIDTH() || (own && !own->HASPIXELS()))
    return nullptr;
  pendingX = x, pendingY = y, pendingCount = n;
  return tail->scratch.Grow(n, tail->bytesPerPixel);
}

BOOL PICBUFXLATE::FLUSH() {
  if (pendingCount == 0) return TRUE;
  uint16_t n = pendingCount;
  pendingCount = 0;
  if (!tail->scratch.data) return FALSE;
  return PUTPIXELS(tail->scratch.data, pendingX, pendingY, n) != nullptr;
}

// Converts n pixels down the chain into the run the base hands out for x, y. Unless the base is
// direct, the picture is still unchanged afterwards, and the caller must put the result into the
// base.
const void* PICBUFXLATE::Back(const void* source, int16_t x, int16_t y, uint16_t n) {
  // Writing alpha alone into a picture with image: the current pixels go forward first, so the
  // way back keeps their colours.
  if (pictureHasImage && !tail->hasImage) {
    const void* previous = base->GETPIXELS(x, y, n);
    if (!previous) return nullptr;
    // Stops at the first stage without image, at the latest at the tail. The tail's run must not
    // be overwritten, as it is the source itself when FLUSH is the caller.
    for (XLATESTAGE* stage = head; stage && stage->hasImage; stage = stage->next) {
      uint8_t* run = stage->scratch.Grow(n, stage->bytesPerPixel);
      if (!run) return nullptr;
      stage->to(run, previous, n);
      previous = run;
    }
  }
  const void* current = source;
  // Each stage writes into the run of the stage before it, sized for that model; the head has none
  // before it and writes to the base's address.
  for (XLATESTAGE* stage = tail; stage != head; stage = stage->previous) {
    uint8_t* run = stage->previous->scratch.Grow(n, stage->previous->bytesPerPixel);
    if (!run) return nullptr;
    stage->back(run, current, n);
    current = run;
  }
  void* address = base->GETADDRESS(x, y, n);
  if (!address) return nullptr;
  head->back(address, current, n);
  return address;
}

const void* PICBUFXLATE::PUTPIXELS(const void* source, int16_t x, int16_t y, uint16_t n) {
  if (!source) return nullptr;
  const void* address = Back(source, x, y, n);
  if (!address || !base->PUTPIXELS(address, x, y, n)) return nullptr;
  return static_cast<const uint8_t*>(source) + size_t(n) * tail->bytesPerPixel;
}

const void* PICBUFXLATE::PUTPIXEL(const void* source, int16_t x, int16_t y) { return PUTPIXELS(source, x, y, 1); }

const void* PICBUFXLATE::SETPIXELS(const void* pixel, int16_t x, int16_t y, uint16_t n) {
  if (!pixel) return nullptr;
  const uint8_t* next = static_cast<const uint8_t*>(pixel) + tail->bytesPerPixel;
  // With no colours to keep, one pixel is converted and the base repeats it. Otherwise each target
  // pixel has colours of its own to be merged with the alpha, so a whole run is built and flushed.
  if (!pictureHasImage || tail->hasImage) {
    const void* converted = Back(pixel, x, y, 1);
    if (!converted || !base->SETPIXELS(converted, x, y, n)) return nullptr;
    return next;
  }
  auto* run = static_cast<uint8_t*>(GETADDRESS(x, y, n));
  if (!run) return nullptr;
  for (uint16_t i = 0; i < n; ++i) std::memcpy(run + size_t(i) * tail->bytesPerPixel, pixel, tail->bytesPerPixel);
  return FLUSH() ? next : nullptr;
}

const void* PICBUFXLATE::SETRECT(const void* pixel, int16_t x, int16_t y, uint16_t w, uint16_t h) {
  if (!pixel) return nullptr;
  const uint8_t* next = static_cast<const uint8_t*>(pixel) + tail->bytesPerPixel;
  if (w == 0 || h == 0) return next;
  if (!pictureHasImage || tail->hasImage) {
    const void* converted = Back(pixel, x, y, 1);
    if (!converted || !base->SETRECT(converted, x, y, w, h)) return nullptr;
    return next;
  }
  // The colours under the alpha differ from row to row, so SETPIXELS merges each row by itself.
  for (uint16_t i = 0; i < h; ++i)
    if (!SETPIXELS(pixel, x, int16_t(y + i), w)) return nullptr;
  return next;
}

// ---- the factory ----

namespace canvas {

// On success *out carries a new reference, even when it is the base itself, and the caller keeps
// its own on base. On failure *out is not written.
HRESULT MAKEANYPICBUF(IPICBUF* base, const GUID& baseModel, const GUID& model, int16_t translate, IPICBUF** out) {
  if (IsEqualGUID(baseModel, model)) {
    base->ADDREF();
    *out = base;
    return S_OK;
  }
  if (!translate) return E_NOTIMPL;
  HOLDER<ICOLORMODEL> from, to;
  HRESULT result = FINDCOLORMODEL(baseModel, from.OUT());
  if (FAILED(result)) return result;
  result = FINDCOLORMODEL(model, to.OUT());
  if (FAILED(result)) return result;
  // The buffer keeps the id of the model itself, which lives as long as the model does.
  auto* buffer = new PICBUFXLATE(to->MODELID(), base);
  if (!buffer) return E_OUTOFMEMORY;
  buffer->ADDREF();
  // The chain must stand before the buffer is handed out, since methods such as PUTPIXELS use head
  // and tail untested.
  result = buffer->FINDCHAIN(2, from.GET(), to.GET());
  if (FAILED(result)) {
    buffer->RELEASE();
    return result;
  }
  *out = buffer;
  return S_OK;
}

}  // namespace canvas
