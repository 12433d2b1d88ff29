// The host's animation window for the thumbnail cache and its frame procedure over numbered image
// files. The window takes the 40-byte open request by its size word, opens the clip as a medium of
// the player through the AVI plug-in's "AVIVideo" filter and answers message 1127 from its
// parameters: ids 16 and 17 the frame width and height, id 2000 a
// moveable global block holding the packed DIB of the frame at the time in milliseconds.
#include "animation.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "avi/mmioproc.h"
#include "avi/plugin.h"
#include "player/blpplay.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "platform/vfw.h"
#include "qv/qvconvert.h"
#include "qv/qvfiledesc.h"
#include "qv/qvimg.h"
#include "session.h"
#include "thumbs/lptc.h"

namespace limner {

namespace {

// One open clip: a medium of the player, opened through the AVI plug-in's "AVIVideo" filter, whose
// parameters give the frame size (ids 16, 17) and the frame at a time (id 2000).
struct Medium {
  player::Opener opener;
  tagHOSTRECORD host{};
  tagMEDIUM* medium = nullptr;
  int32_t width = 0, height = 0;
  ~Medium() {
    if (medium) opener.Close(medium);
    opener.Unload();
  }
  // GETPARM of id into value (and buffer); the filter's answer (PARM_VALUE, PARM_COPIED, or a code).
  int16_t Get(WORD id, int32_t* value, void* buffer = nullptr, DWORD bytes = 0, int32_t in = 0) {
    tagPARMBLOCK block{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(in), bytes, buffer};
    int16_t code = GETMEDIUMPARM(&host, medium, &block);
    if (value) *value = int32_t(block.value);
    return code;
  }
};

std::map<HWND, Medium*> media;

Medium* OpenMedium(const tagOPENREQUEST* request) {
  if (!request || (request->size != OPENREQUEST_LONG && request->size != OPENREQUEST_SHORT) ||
      request->version != LPTC_PARM_VERSION || !request->file)
    return nullptr;
  if (request->size == OPENREQUEST_LONG && (!request->filter || std::strcmp(request->filter, "AVIVideo") != 0))
    return nullptr;
  auto* medium = new Medium;
  medium->host.time = NO_TIME;
  tagOPENREQUEST open{};
  open.size = OPENREQUEST_LONG;
  open.version = PARMBLOCK_VERSION;
  open.file = request->file;
  open.filter = "AVIVideo";
  open.flags = MEDIUM_OWNBASE;
  open.placement[0] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  open.placement[1] = open.placement[0];
  bool ok = medium->opener.Load("blpavi") == 0 && medium->opener.Open(&medium->host, &open, &medium->medium) == 0 &&
            medium->medium != nullptr;
  ok = ok && medium->Get(16, &medium->width) == PARM_VALUE && medium->Get(17, &medium->height) == PARM_VALUE &&
       medium->width > 0 && medium->height > 0;
  if (!ok) {
    delete medium;
    return nullptr;
  }
  return medium;
}

// The frame at ms as a moveable global block holding header, colour table and rows; 0 on failure.
HGLOBAL FrameBlock(Medium* medium, int32_t ms) {
  void* copy = nullptr;
  if (medium->Get(2000, nullptr, &copy, sizeof copy, ms) != PARM_COPIED || !copy) return 0;
  const auto* dib = static_cast<const uint8_t*>(copy);
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  const uint64_t colours = header.biBitCount <= 8 ? (header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount) : 0;
  const int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
  const uint64_t rows = ((uint64_t(header.biWidth) * header.biBitCount + 31) / 32) * 4 * uint64_t(height);
  const uint64_t bytes = header.biSize + colours * 4 + rows;
  HGLOBAL block = bytes <= 0x7FFFFFFF ? GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes)) : 0;
  if (block) {
    std::memcpy(GlobalLock(block), dib, size_t(bytes));
    GlobalUnlock(block);
  }
  FREEBLOCK(copy);
  return block;
}

LRESULT AnimationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
      Medium* medium = OpenMedium(static_cast<const tagOPENREQUEST*>(create->lpCreateParams));
      if (!medium) return -1;
      media[window] = medium;
      return 0;
    }
    case WM_DESTROY: {
      auto it = media.find(window);
      if (it != media.end()) {
        delete it->second;
        media.erase(it);
      }
      return 0;
    }
    case LPTC_FRAMEMESSAGE: {
      auto it = media.find(window);
      auto* block = reinterpret_cast<tagPARMBLOCK*>(lParam);
      if (it == media.end() || !block || block->size != 20 || block->version != LPTC_PARM_VERSION) return 0;
      Medium* medium = it->second;
      if (block->id == LPTC_PARM_WIDTH) block->value = uint32_t(medium->width);
      if (block->id == LPTC_PARM_HEIGHT) block->value = uint32_t(medium->height);
      if (block->id == LPTC_PARM_FRAME && block->buffer && block->bytes >= 2) {
        const WORD handle = FrameBlock(medium, int32_t(block->value));
        std::memcpy(block->buffer, &handle, 2);
      }
      return 1;
    }
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

AnimationClass::AnimationClass() {
  AVIFileInit();
  blpavi::InstallMmioProc();
  WNDCLASS c{};
  c.lpfnWndProc = AnimationProc;
  c.lpszClassName = LPTC_ANIMATION_CLASS;
  ok_ = RegisterClass(&c) != 0;
}

AnimationClass::~AnimationClass() {
  if (ok_) UnregisterClass(LPTC_ANIMATION_CLASS, 0);
  blpavi::RemoveMmioProc();
  AVIFileExit();
}

// ---- numbered image files ----

bool ParseFramePattern(const char* pattern, FrameSeries* series, std::string* why) {
  const char* first = std::strchr(pattern, '%');
  if (!first) {
    *why = "the pattern holds no %d";
    return false;
  }
  const char* p = first + 1;
  int width = 0;
  if (*p == '0') {
    ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 3) width = width * 10 + (*p++ - '0'), ++digits;
    if (digits == 0 || digits > 2 || width == 0) {
      *why = "the pattern's %0Nd needs a width of 1 to 99";
      return false;
    }
  }
  if (*p != 'd') {
    *why = "the pattern holds a % other than %d or %0Nd";
    return false;
  }
  if (std::strchr(p + 1, '%')) {
    *why = "the pattern holds more than one %";
    return false;
  }
  series->before.assign(pattern, size_t(first - pattern));
  series->after = p + 1;
  series->width = width;
  return true;
}

std::string FrameSeries::Name(int64_t frame) const {
  std::string digits = std::to_string(frame < 0 ? -frame : frame);
  if (digits.size() < size_t(width) - (frame < 0 ? 1 : 0) && width > 0)
    digits.insert(0, size_t(width) - digits.size() - (frame < 0 ? 1 : 0), '0');
  return before + (frame < 0 ? "-" : "") + digits + after;
}

int16_t SeriesFrameProc(void* context, double time, BITMAPINFO** info, void** pixels) {
  auto* series = static_cast<FrameSeries*>(context);
  const double number = std::floor(time * series->fps + 0.5);
  if (!std::isfinite(number) || std::fabs(number) > 1e15) return 0;
  const std::string name = series->Name(int64_t(number));
  QVFILEDESC* in = OpenForReading(name.c_str());
  if (!in) {
    ++series->failures;
    return 0;
  }
  QVIMG image(QVIMGREPCONSTRUCTOR7(in, 0, QVSIZEANY));
  qv::ReleaseDesc(in);
  if (!image.REP() || !image->ISVALID()) {
    ++series->failures;
    return 0;
  }
  const QVSIZE size = image->SIZE();
  const int32_t width = size.WIDTH(), height = size.second;
  if (width < 1 || width > 32767 || height < 1 || height > 32767) {
    ++series->failures;
    return 0;
  }
  QVF* rows = NEWQVFCONVERT(image->NEWREADCONTEXT(QVSIZE(0, 0), QVSIZE(0, 0), 0, -1), HURGB, QVPIXTYP(3));
  if (!rows) {
    ++series->failures;
    return 0;
  }
  const uint32_t rowBytes = ((uint32_t(width) * 24 + 31) / 32) * 4;
  HGLOBAL block = GlobalAlloc(GHND, 40 + uint64_t(rowBytes) * uint32_t(height));
  auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
  if (!bytes) {
    delete rows;
    GlobalFree(block);
    ++series->failures;
    return 0;
  }
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
  header->biSize = 40;
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = 24;
  // The read road's rows come top first as red, green, blue, filler; the DIB is bottom-up BGR.
  for (int32_t r = 0; r < height && rows->ROWSREMAINING() > 0; ++r) {
    const auto* row = static_cast<const uint8_t*>(rows->GETNEXTROW());
    if (!row) break;
    uint8_t* out = bytes + 40 + size_t(height - 1 - r) * rowBytes;
    for (int32_t x = 0; x < width; ++x) {
      out[3 * x] = row[4 * x + 2];
      out[3 * x + 1] = row[4 * x + 1];
      out[3 * x + 2] = row[4 * x];
    }
  }
  delete rows;
  *info = reinterpret_cast<BITMAPINFO*>(bytes);
  *pixels = bytes + 40;
  return 1;
}

}  // namespace limner
