// The player's built-in filter "AVIVideo": plays an AVI clip as a medium. Its DATAINIT opens the
// file itself or takes a file view registered under "@<id>", its show-at-time draws the frame of a
// time into the host's window, and its GETPARM/SETPARM answer the few parameters a player needs.
// Also here: the registry of file views, the frame layout, and the opener that loads a plug-in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <strings.h>

#include "platform/kernel.h"
#include "platform/user.h"
#include "player/blpplay.h"

namespace {

// Opener::Load asks a filter's information procedure for a record of function pointers, Open
// allocates a medium with its own copy of that record, and BaseDataInit hangs a BaseState with the
// open clip on it. Show and parameter calls then reach that state through the medium's base
// pointer and take frames through FrameAt, which opens the frame reader on first use. Close runs
// the filter's free entry before it frees the blocks, so media must be closed before Unload gives
// up the module holding that code. Registered views live in a table of their own, which holds one
// reference while each medium using a view holds another.
const BYTE kConstant[4] = {0x57, 0, 0, 0};

// Ids start at 1 and are not reused after a view is forgotten, which leaves 0 free to mean that
// registration failed.
struct Views {
  std::map<int32_t, IAVIFile*> views;
  int32_t next = 1;
};
Views& views() {
  // Allocated once and not destroyed, so the table stays usable while other static objects are
  // torn down at exit.
  static auto* v = new Views;
  return *v;
}

// What the base filter keeps of a medium.
struct BaseState {
  // Holds one reference, released in DropState, whether the file was opened by name or came from
  // the view table.
  PAVIFILE file = nullptr;
  PAVISTREAM video = nullptr;
  // Stays null until FrameAt first needs a frame, so opening a medium does not yet require a
  // working decoder.
  PGETFRAME frames = nullptr;
  AVIFILEINFO info{};
  RECT16 placement{RECT_UNSET, RECT_UNSET, 0, 0};
  RECT16 source{0, 0, 0, 0};
  int32_t position = 0;  // parameter 8
  int32_t shown = 0;     // parameter 30: the time last shown
};

// Dereferences the medium, so it must not be null; the result is null before BaseDataInit and
// after DropState.
BaseState* state_of(void* medium) { return static_cast<BaseState*>(static_cast<tagMEDIUM*>(medium)->base); }

// Turns a video library result into the host's code, with 0 for success. An unknown view id, for
// example, becomes AVIERR_FILEOPEN in BaseDataInit and reaches the host as 262; results not listed
// become HOSTERR_VIDEO.
int16_t MapVideoError(HRESULT h) {
  switch (h) {
    case AVIERR_OK: return 0;
    case AVIERR_MEMORY: return HOSTERR_MEMORY;
    case AVIERR_FILEOPEN: return 262;
    case AVIERR_FILEREAD: return 1794;
    case AVIERR_BADFORMAT: return 770;
    case AVIERR_NODATA: return HOSTERR_UNSUPPORTED;
    case AVIERR_UNSUPPORTED: return HOSTERR_NOITEM;
    default: return HOSTERR_VIDEO;
  }
}

// Releases in reverse order of opening: the frame reader depends on the stream, and the stream on
// the file. The state was built by placement new inside a block, so its destructor is called by
// hand before the block is freed. Clearing base makes a second call do nothing.
void DropState(tagMEDIUM* m) {
  BaseState* s = state_of(m);
  if (!s) return;
  if (s->frames) AVIStreamGetFrameClose(s->frames);
  if (s->video) AVIStreamRelease(s->video);
  if (s->file) AVIFileRelease(s->file);
  s->~BaseState();
  FREEBLOCK(s);
  m->base = nullptr;
}

// The sample of a medium time, clamped to the clip.
LONG SampleAt(BaseState* s, int32_t time) {
  // Negative times count as 0. The upper clamp below applies only to a clip with samples: with
  // first 0 and length 100, a sample of 150 becomes 99.
  LONG sample = AVIStreamTimeToSample(s->video, time < 0 ? 0 : time);
  LONG first = AVIStreamStart(s->video), length = AVIStreamLength(s->video);
  if (sample < first) sample = first;
  if (length > 0 && sample >= first + length) sample = first + length - 1;
  return sample;
}

// The frame at a time as a packed DIB the frame reader owns; null when there is none.
const BITMAPINFOHEADER* FrameAt(BaseState* s, int32_t time) {
  if (!s || !s->video) return nullptr;
  // A failed open leaves frames null, so the next request tries again. A reader once opened is
  // kept until DropState.
  if (!s->frames && !(s->frames = AVIStreamGetFrameOpen(s->video, nullptr))) return nullptr;
  return static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(s->frames, SampleAt(s, time)));
}

// The bytes of a packed DIB: header, colours and bottom-up rows, in 64 bits.
uint64_t PackedBytes(const BITMAPINFOHEADER& h) {
  // A colour count of 0 means the full table for depths up to 8 bits, so 8 bits give 256 entries,
  // and no table for deeper formats.
  uint64_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (uint64_t(1) << h.biBitCount) : 0);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4 after
  // truncation, and times 4 that makes 16 bytes. Negating in 64 bits keeps the most negative width
  // from overflowing.
  uint64_t row = (uint64_t(uint32_t(h.biWidth < 0 ? -int64_t(h.biWidth) : h.biWidth)) * h.biBitCount + 31) / 32 * 4;
  uint64_t height = uint64_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  return uint64_t(h.biSize) + 4 * colours + row * height;
}

// A call without a buffer is a size query: it stores the size needed and returns PARM_SIZE. A
// shorter buffer receives only the leading bytes of the rectangle.
int16_t CopyRect(const RECT16& r, tagPARMBLOCK* b) {
  if (!b->buffer) {
    b->bytes = sizeof(RECT16);
    return PARM_SIZE;
  }
  std::memcpy(b->buffer, &r, b->bytes < sizeof(RECT16) ? b->bytes : sizeof(RECT16));
  return PARM_COPIED;
}

// A block shorter than RECT16 replaces only the leading fields and leaves the others as they were;
// a null buffer changes nothing.
void TakeRect(RECT16& r, const tagPARMBLOCK* b) {
  if (b->buffer) std::memcpy(&r, b->buffer, b->bytes < sizeof(RECT16) ? b->bytes : sizeof(RECT16));
}

// Plain numbers come back in the block's value with PARM_VALUE, while rectangles and the frame go
// through its buffer. The medium must not be null; GETMEDIUMPARM filters that out before calling.
extern "C" int16_t BaseGetParm(void*, void* medium, WORD id, tagPARMBLOCK* b) {
  auto* m = static_cast<tagMEDIUM*>(medium);
  BaseState* s = state_of(m);
  if (!b || !s) return HOSTERR_NOITEM;
  auto value = [&](int32_t v) {
    b->value = DWORD(v);
    return PARM_VALUE;
  };
  switch (id) {
    case 8: return value(s->position);
    case 16: return value(m->width);
    case 17: return value(m->height);
    case 30: return value(s->shown);
    case 31: return value(m->start);
    case 33: return value(m->length);
    case 52: return value(m->hold);
    case 34: return CopyRect(s->placement, b);
    case 35: return CopyRect(s->source, b);
    // Here value is an input, the clip time wanted, and the start offset that BaseShow subtracts
    // is not applied. The buffer must hold a pointer, since it receives the address of a block and
    // not the pixels.
    case 2000: {
      if (!b->buffer || b->bytes < sizeof(void*)) return HOSTERR_MEMORY;
      const BITMAPINFOHEADER* frame = FrameAt(s, int32_t(b->value));
      if (!frame) return HOSTERR_VIDEO;
      uint64_t bytes = PackedBytes(*frame);
      if (bytes > 0x7FFFFFFF) return HOSTERR_MEMORY;
      // The frame belongs to the reader, so the caller gets a copy that outlives it. Nothing here
      // keeps the new block, so freeing it falls to whoever receives the pointer.
      void* copy = DUPBLOCK(frame, DWORD(bytes), 0);
      if (!copy) return HOSTERR_MEMORY;
      std::memcpy(b->buffer, &copy, sizeof copy);
      return PARM_COPIED;
    }
    default: return HOSTERR_NOITEM;
  }
}

// Returns 0 on success, unlike BaseGetParm, which answers with a PARM code; SETMEDIUMPARM turns
// that 0 into 1 for its caller.
extern "C" int16_t BaseSetParm(void*, void* medium, WORD id, tagPARMBLOCK* b) {
  auto* m = static_cast<tagMEDIUM*>(medium);
  BaseState* s = state_of(m);
  if (!b || !s) return HOSTERR_NOITEM;
  switch (id) {
    case 8: s->position = int32_t(b->value); return 0;
    case 31: m->start = int32_t(b->value); return 0;
    case 33: m->length = int32_t(b->value); return 0;
    case 52: m->hold = int32_t(b->value); return 0;
    case 34: TakeRect(s->placement, b); return 0;
    case 35: TakeRect(s->source, b); return 0;
    default: return HOSTERR_NOITEM;
  }
}

extern "C" int32_t BaseEvent(void*, void*, int32_t, WORD event, WORD, intptr_t) {
  return event == 1171 || event == 1189 ? 1 : 0;
}

extern "C" int16_t BaseSave(WORD, void*, void*) { return HOSTERR_UNSUPPORTED; }

// Drops what the medium holds: 0x04 the name copy, 0x02 the clip; neither when the other medium
// holds the very same item.
extern "C" int16_t BaseFree(void* medium, uint32_t flags, void* other) {
  auto* m = static_cast<tagMEDIUM*>(medium);
  auto* o = static_cast<tagMEDIUM*>(other);
  if (!m) return 0;
  if ((flags & 0x04) && m->fileName) {
    if (!o || o->fileName != m->fileName) FREEBLOCK(m->fileName);
    m->fileName = nullptr;
  }
  if ((flags & 0x02) && m->base) {
    // DropState clears base itself; when the other medium shares the state, only this medium's
    // pointer is cleared and the clip stays open.
    if (!o || o->base != m->base) DropState(m);
    m->base = nullptr;
  }
  return 0;
}

extern "C" int16_t BaseShow(void* host, void* medium, int32_t time, int32_t, int32_t) {
  auto* h = static_cast<tagHOSTRECORD*>(host);
  auto* m = static_cast<tagMEDIUM*>(medium);
  BaseState* s = m ? state_of(m) : nullptr;
  if (!h || !s) return HOSTERR_NOITEM;
  // Host time becomes clip time: with start 2000, a host time of 5000 asks for 3000.
  int32_t t = time - m->start;
  // The frame at length stands still for the hold time, then the clip goes on, delayed by it. With
  // length 1000 and hold 200, times 1000 to 1200 show 1000, and 1300 shows 1100. NO_TIME as the
  // length switches this off.
  if (m->length < NO_TIME && t > m->length) t = t - m->hold > m->length ? t - m->hold : m->length;
  const BITMAPINFOHEADER* frame = FrameAt(s, t);
  if (!frame) return HOSTERR_VIDEO;
  // Keeps the host's time, not the shifted t, and only once a frame was found, so parameter 30
  // does not report a failed show.
  s->shown = time;
  RECT16 dest, src;
  player::Layout(s->placement, s->source, int16_t(m->width), int16_t(m->height), &dest, &src);
  HDC dc = GetDC(h->window26);
  if (!dc) return HOSTERR_NOITEM;
  SetStretchBltMode(dc, COLORONCOLOR);
  uint64_t colours = frame->biClrUsed ? frame->biClrUsed : (frame->biBitCount <= 8 ? (1u << frame->biBitCount) : 0);
  // The pixels of a packed DIB follow the header and a colour table of 4 bytes per entry.
  const BYTE* bits = reinterpret_cast<const BYTE*>(frame) + frame->biSize + 4 * colours;
  // StretchDIBits counts the source from the bottom row.
  int16_t srcHeight = int16_t(src.bottom - src.top);
  // The layout counts rows from the top: in a clip 240 high, a source of rows 0 to 200 starts 40
  // rows above the bottom.
  int16_t srcY = int16_t(m->height - src.bottom);
  StretchDIBits(dc, dest.left, dest.top, int16_t(dest.right - dest.left), int16_t(dest.bottom - dest.top), src.left,
                srcY, int16_t(src.right - src.left), srcHeight, bits, reinterpret_cast<const BITMAPINFO*>(frame),
                DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(h->window26, dc);
  return 0;
}

// Opens the request's file, or the registered view "@<id>", and fills the medium's host part.
extern "C" int16_t BaseDataInit(void*, int16_t, void* medium, void*, int32_t, tagOPENREQUEST* request) {
  auto* m = static_cast<tagMEDIUM*>(medium);
  if (!m || !request || !request->file) return HOSTERR_UNSUPPORTED;
  void* block = ALLOCBLOCK(sizeof(BaseState), BLOCK_ZEROINIT);
  if (!block) return HOSTERR_MEMORY;
  // Placement new applies the field defaults, among them the unset placement, which zeroed memory
  // alone would not give.
  auto* s = new (block) BaseState;
  // Attached at once, so that each failure below can hand the whole clean-up to DropState.
  m->base = s;
  const char* name = request->file;
  HRESULT h = AVIERR_OK;
  if (name[0] == '@') {
    char* end = nullptr;
    long id = std::strtol(name + 1, &end, 10);
    // The id must be positive and fill the rest of the name: "@12" looks up view 12, while "@",
    // "@0" and "@12x" fail. A name beginning with @ is not tried as a file.
    IAVIFile* view = (end && *end == 0 && id > 0 && id <= 0x7FFFFFFF) ? player::FindFileView(int32_t(id)) : nullptr;
    if (view) {
      // FindFileView lends its pointer without a reference. This one belongs to the medium, so the
      // clip survives ForgetFileView and DropState can release it like an opened file.
      view->ADDREF();
      s->file = view;
    } else {
      h = AVIERR_FILEOPEN;
    }
  } else {
    h = AVIFileOpen(&s->file, name, OF_SHARE_DENY_WRITE, nullptr);
  }
  if (h == AVIERR_OK) h = AVIFileInfo(s->file, &s->info, sizeof s->info);
  if (h == AVIERR_OK) h = AVIFileGetStream(s->file, &s->video, streamtypeVIDEO, 0);
  // Rate and scale feed the MULDIV32 below, which returns -1 for a zero divisor, so such a clip is
  // refused here.
  if (h == AVIERR_OK && (s->info.dwRate == 0 || s->info.dwScale == 0)) h = AVIERR_BADFORMAT;
  // Open frees just the medium and its filter record when this call fails, so the state must be
  // gone before returning.
  if (h != AVIERR_OK) {
    DropState(m);
    return MapVideoError(h);
  }
  size_t length = std::strlen(name) + 1;
  m->fileName = static_cast<char*>(DUPBLOCK(name, DWORD(length), 0));
  if (!m->fileName) {
    DropState(m);
    return HOSTERR_MEMORY;
  }
  AVISTREAMINFO info;
  // The video stream's own rectangle overrides the size in the file header; if the stream cannot
  // be queried, the header's size stays.
  if (AVIStreamInfo(s->video, &info, sizeof info) == AVIERR_OK) {
    s->info.dwWidth = DWORD(info.rcFrame.right - info.rcFrame.left);
    s->info.dwHeight = DWORD(info.rcFrame.bottom - info.rcFrame.top);
  }
  // Flags named in the mask are dropped: flags 7 with mask 2 leave 5.
  m->flags = request->flags & WORD(~request->mask);
  m->width = WORD(s->info.dwWidth);
  m->height = WORD(s->info.dwHeight);
  m->constant = kConstant;
  m->start = 0;
  m->length = NO_TIME;
  m->hold = 0;
  int32_t scaled = MULDIV32(int32_t(s->info.dwLength), int32_t(s->info.dwRate), int32_t(s->info.dwScale));
  m->length44 = m->length48 = m->length76 = scaled;
  m->fileLength = int32_t(s->info.dwLength);
  m->word121 = 1600;
  // With the starts unset, Layout reads the other two fields as a width and height and centres the
  // picture.
  s->placement = {RECT_UNSET, RECT_UNSET, int16_t(m->width), int16_t(m->height)};
  s->source = {0, 0, int16_t(m->width), int16_t(m->height)};
  return 0;
}

// The information procedure: load and unload (1, 2), the record (6), an open request check (7),
// the capabilities word (8), task start and end (9, 10).
extern "C" int16_t AviVideoInfo(int16_t index, int16_t type, void* record) {
  // The module offers one filter, at index 0. For any other index the answer 0 makes Load's first
  // call fail.
  if (index != 0) return 0;
  switch (type) {
    case 1:
    case 9:
    case 10: return 1;
    case 2: return 0;
    // Success is 0 here, whereas requests 1 and 9 succeed with a nonzero answer; Load tests them
    // accordingly.
    case 6: {
      if (!record) return HOSTERR_UNSUPPORTED;
      auto* r = static_cast<tagFILTERINFO*>(record);
      std::memset(r, 0, sizeof *r);
      r->mediumSize = BASE_MEDIUM_SIZE;
      r->number = 1;
      r->dataInit = reinterpret_cast<FARPROC>(&BaseDataInit);
      r->showAtTime = reinterpret_cast<FARPROC>(&BaseShow);
      r->event = reinterpret_cast<FARPROC>(&BaseEvent);
      r->getParm = &BaseGetParm;
      r->setParm = &BaseSetParm;
      r->save = reinterpret_cast<FARPROC>(&BaseSave);
      r->free = reinterpret_cast<FARPROC>(&BaseFree);
      r->dialogHook = nullptr;
      return 0;
    }
    case 7: return 0;
    case 8:
      if (record) *static_cast<BYTE*>(record) = 0x01;
      return 0;
    default: return 0;
  }
}

}  // namespace

extern "C" FILTERINFOPROC FINDFILTER(const char* name, int16_t* index) {
  if (name && strcasecmp(name, "AVIVideo") == 0) {
    if (index) *index = 0;
    return &AviVideoInfo;
  }
  if (index) *index = -1;
  return nullptr;
}

namespace player {

// Returns the new id, or 0 on failure. The reference is added after the map insertion, so an
// insertion that throws leaves the view's count untouched.
int32_t RegisterFileView(IAVIFile* view) {
  if (!view) return 0;
  Views& v = views();
  if (v.next <= 0) return 0;
  try {
    int32_t id = v.next++;
    v.views[id] = view;
    view->ADDREF();
    return id;
  } catch (...) {
    return 0;
  }
}

void ForgetFileView(int32_t id) {
  auto it = views().views.find(id);
  if (it == views().views.end()) return;
  IAVIFile* view = it->second;
  // The entry goes first, so a lookup cannot find the view while its last reference may be going
  // away.
  views().views.erase(it);
  view->RELEASE();
}

IAVIFile* FindFileView(int32_t id) {
  auto it = views().views.find(id);
  return it == views().views.end() ? nullptr : it->second;
}

// Per axis: an unset source start is 0, an unset destination start centres the source, a
// negative destination start crops the source, and both extents take the smaller one.
void Layout(const RECT16& placement, const RECT16& source, int16_t width, int16_t height, RECT16* destination,
            RECT16* shown) {
  // An unset end takes the full extent. With an unset start the end is itself the extent,
  // otherwise the extent is end minus start, so 20 to 120 gives 100.
  auto axis = [](int16_t start, int16_t end, int16_t full, int32_t& at, int32_t& extent) {
    at = start;
    extent = end == RECT_UNSET ? full : (start == RECT_UNSET ? end : int32_t(end) - start);
  };
  int32_t dl, dw, dt, dh, sl, sw, st, sh;
  axis(placement.left, placement.right, width, dl, dw);
  axis(placement.top, placement.bottom, height, dt, dh);
  axis(source.left, source.right, width, sl, sw);
  axis(source.top, source.bottom, height, st, sh);
  auto fit = [](int32_t& d, int32_t& dExtent, int32_t& s, int32_t& sExtent, int32_t full) {
    if (s == RECT_UNSET) s = 0;
    // Must precede the negative test, which also crops a source too large to centre. Placement
    // extent 100 and source extent 320 give d = -110; the source then starts at 110 and 100 pixels
    // are drawn at 0.
    if (d == RECT_UNSET) d = (dExtent - sExtent) / 2;
    if (d < 0) {
      sExtent += d;
      s -= d;
      d = 0;
    }
    // Keeps the destination inside the full extent: at d = 110 of 320, at most 210 pixels remain.
    if (dExtent > full - d) dExtent = full - d;
    int32_t e = dExtent < sExtent ? dExtent : sExtent;
    dExtent = sExtent = e;
  };
  fit(dl, dw, sl, sw, width);
  fit(dt, dh, st, sh, height);
  if (destination) *destination = {int16_t(dl), int16_t(dt), int16_t(dl + dw), int16_t(dt + dh)};
  if (shown) *shown = {int16_t(sl), int16_t(st), int16_t(sl + sw), int16_t(st + sh)};
}

Opener::~Opener() { Unload(); }

int16_t Opener::Load(const char* module) {
  Unload();
  if (module) {
    module_ = LoadLibrary(module);
    if (!module_) return HOSTERR_UNSUPPORTED;
    info_ = reinterpret_cast<FILTERINFOPROC>(GetProcAddress(module_, "GETFILTERINFO"));
  } else {
    int16_t index = 0;
    info_ = FINDFILTER("AVIVideo", &index);
  }
  // Until request 1 is accepted loaded_ stays false, so this Unload frees the module without
  // sending it requests 10 and 2.
  if (!info_ || info_(0, 1, nullptr) == 0) {
    Unload();
    return HOSTERR_UNSUPPORTED;
  }
  loaded_ = true;
  std::memset(&record_, 0, sizeof record_);
  // The record is checked before any medium is built from it: the size must cover the host's own
  // tagMEDIUM, and dataInit must exist because Open calls it without a test.
  if (info_(0, 6, &record_) != 0 || record_.mediumSize < BASE_MEDIUM_SIZE || !record_.dataInit ||
      MediumBytes(record_.mediumSize) < sizeof(tagMEDIUM) || info_(0, 9, nullptr) == 0) {
    Unload();
    return HOSTERR_UNSUPPORTED;
  }
  return 0;
}

// The closing requests run code inside the module, so they come before FreeLibrary. Calling it
// again is harmless, as the pointers and the flag are cleared.
void Opener::Unload() {
  if (info_ && loaded_) {
    info_(0, 10, nullptr);
    info_(0, 2, nullptr);
  }
  loaded_ = false;
  info_ = nullptr;
  if (module_) FreeLibrary(module_);
  module_ = 0;
}

int16_t Opener::Open(tagHOSTRECORD* host, tagOPENREQUEST* request, tagMEDIUM** medium) {
  if (medium) *medium = nullptr;
  if (!info_ || !medium || !request) return HOSTERR_UNSUPPORTED;
  auto* m = static_cast<tagMEDIUM*>(ALLOCBLOCK(DWORD(MediumBytes(record_.mediumSize)), BLOCK_ZEROINIT));
  // Each medium owns its copy of the record, so setting its host leaves record_ and other media
  // unchanged.
  auto* r = static_cast<tagFILTERINFO*>(DUPBLOCK(&record_, sizeof record_, 0));
  if (!m || !r) {
    FREEBLOCK(m);
    FREEBLOCK(r);
    return HOSTERR_MEMORY;
  }
  r->host = host;
  m->filter = r;
  auto init = reinterpret_cast<DATAINITPROC>(r->dataInit);
  int16_t code = init(host, 0, m, nullptr, 0, request);
  if (code != 0) {
    FREEBLOCK(m->filter);
    FREEBLOCK(m);
    return code;
  }
  *medium = m;
  return 0;
}

void Opener::Close(tagMEDIUM* medium) {
  if (!medium) return;
  // All flags set and no other medium means that the filter gives up everything it holds; its
  // record is still needed for this call and is freed afterwards.
  if (medium->filter && medium->filter->free) reinterpret_cast<FREEPROC>(medium->filter->free)(medium, 0xFFFFFFFF, nullptr);
  FREEBLOCK(medium->filter);
  FREEBLOCK(medium);
}

}  // namespace player
