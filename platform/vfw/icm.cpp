// The compression manager: a table of installed driver procedures by type and handler, open
// drivers as handles, ICLocate's search, ICCompress and ICDecompress, and the built-in BI_RLE8
// decompressor ("MRLE", output 8-bit BI_RGB of the input's size and colour table).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/rle.h"
#include "platform/vfw.h"

namespace {

// One row of the table. Type and handler together are unique without regard to letter case,
// because ICInstall overwrites a matching row instead of adding a second one.
struct Driver {
  DWORD type;
  DWORD handler;
  DRIVERPROC procedure;
};

// The state behind an HIC. The procedure is copied from the table at open, so a later ICInstall or
// ICRemove of the same codes does not change which procedure an open handle calls.
struct OpenDriver {
  DRIVERPROC procedure;
  // What the driver returned from DRV_OPEN, passed back as its first argument on later messages.
  // It is 0 while DRV_OPEN itself runs.
  DWORD id;
  DWORD type;
  DWORD handler;
};

// Folds A to Z byte by byte so that codes compare without case: 'MRLE' and 'mrle' both give
// 'mrle'. Digits, spaces and other bytes pass unchanged.
DWORD lower_code(DWORD code) {
  DWORD out = 0;
  for (int i = 0; i < 4; ++i) {
    BYTE c = BYTE(code >> (8 * i));
    if (c >= 'A' && c <= 'Z') c = BYTE(c - 'A' + 'a');
    out |= DWORD(c) << (8 * i);
  }
  return out;
}

LRESULT rle_driver(DWORD id, HIC hic, UINT message, LPARAM p1, LPARAM p2);

std::vector<Driver>& drivers() {
  // Built on the first call and not deleted, so the table stays usable while other static objects
  // are destroyed at exit.
  static auto* table = new std::vector<Driver>{{ICTYPE_VIDEO, mmioFOURCC('M', 'R', 'L', 'E'), rle_driver}};
  return *table;
}

OpenDriver* open_of(HIC h) { return platform::HandleAs<OpenDriver>(platform::HandleKind::Other, h); }

// ---- the built-in RLE8 decompressor ----

auto* header(LPARAM p) { return reinterpret_cast<BITMAPINFOHEADER*>(p); }

// A biClrUsed of 0 stands for the full palette of the depth: 8 bits give 1 << 8 = 256 entries, and
// above 8 bits there are none.
DWORD colours_of(const BITMAPINFOHEADER& h) {
  if (h.biClrUsed) return h.biClrUsed;
  return h.biBitCount <= 8 ? DWORD(1) << h.biBitCount : 0;
}

// The limits keep the int arithmetic below in range: the largest image has a stride of 32768 and
// 32767 rows, 1073709056 bytes, which is under 2^31.
bool rle_input(const BITMAPINFOHEADER* in) {
  return in && in->biSize >= 40 && in->biCompression == BI_RLE8 && in->biBitCount == 8 && in->biWidth > 0 &&
         in->biHeight > 0 && in->biWidth <= 32767 && in->biHeight <= 32767 && colours_of(*in) <= 256;
}

// Reads in without a null check, so rle_input must have accepted it first, as the conditions below
// arrange by their order. A null out passes, which lets a caller ask about the input alone.
bool rle_output(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  return !out || (out->biCompression == BI_RGB && out->biBitCount == 8 && out->biWidth == in->biWidth &&
                  out->biHeight == in->biHeight);
}

LRESULT rle_driver(DWORD id, HIC, UINT message, LPARAM p1, LPARAM p2) {
  switch (message) {
    case DRV_OPEN:
      return 1;
    case DRV_CLOSE:
      return 1;
    case ICM_DECOMPRESS_QUERY:
      return rle_input(header(p1)) && rle_output(header(p1), header(p2)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_GET_FORMAT: {
      BITMAPINFOHEADER* in = header(p1);
      if (!rle_input(in)) return ICERR_BADFORMAT;
      // With biClrUsed 0 this is 40 + 4 * 256 = 1064. A call without p2 returns it, so the caller
      // can allocate before asking again.
      LRESULT size = LRESULT(40 + 4 * colours_of(*in));
      if (!p2) return size;
      BITMAPINFOHEADER* out = header(p2);
      std::memcpy(out, in, size_t(size));
      out->biSize = 40;
      out->biCompression = BI_RGB;
      // Rows are padded to four bytes: a width of 5 has a stride of 8, so 5 by 3 pixels take 24
      // bytes.
      out->biSizeImage = DWORD((in->biWidth + 3) / 4 * 4 * in->biHeight);
      return ICERR_OK;
    }
    case ICM_DECOMPRESS_GET_PALETTE: {
      BITMAPINFOHEADER* in = header(p1);
      if (!rle_input(in)) return ICERR_BADFORMAT;
      LRESULT size = LRESULT(40 + 4 * colours_of(*in));
      // The input palette starts after biSize bytes, which may be more than 40, while the output
      // palette goes to offset 40. The output's header fields are left as they were.
      if (p2) std::memcpy(reinterpret_cast<char*>(header(p2)) + 40, reinterpret_cast<char*>(in) + in->biSize,
                          size_t(size - 40));
      return size;
    }
    case ICM_DECOMPRESS_BEGIN:
      return rle_input(header(p1)) && rle_output(header(p1), header(p2)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_END:
      return ICERR_OK;
    case ICM_DECOMPRESS: {
      auto* d = reinterpret_cast<ICDECOMPRESS*>(p1);
      if (!d || !rle_input(d->lpbiInput) || !rle_output(d->lpbiInput, d->lpbiOutput) || !d->lpOutput)
        return ICERR_BADFORMAT;
      int32_t w = d->lpbiInput->biWidth, h = d->lpbiInput->biHeight;
      size_t stride = size_t((w + 3) / 4 * 4);
      auto* image = static_cast<uint8_t*>(d->lpOutput);
      // RLE data can skip pixels by delta and end-of-line codes. In a key frame those become index
      // 0; with ICDECOMPRESS_NOTKEYFRAME lpOutput must still hold the previous image, which shows
      // through.
      if (!(d->dwFlags & ICDECOMPRESS_NOTKEYFRAME)) std::memset(image, 0, stride * size_t(h));
      if (d->lpInput)
        platform::DecodeRle(static_cast<const uint8_t*>(d->lpInput), d->lpbiInput->biSizeImage, 8, image, w, h,
                            stride);
      return ICERR_OK;
    }
    default:
      return ICERR_UNSUPPORTED;
  }
}

}  // namespace

HIC ICOpen(DWORD type, DWORD handler, UINT mode) {
  DRIVERPROC procedure = nullptr;
  DWORD found = 0;
  for (const Driver& d : drivers()) {
    if (lower_code(d.type) == lower_code(type) && lower_code(d.handler) == lower_code(handler)) {
      procedure = d.procedure;
      found = d.handler;
    }
  }
  if (!procedure) return 0;
  auto* open = new (std::nothrow) OpenDriver{procedure, 0, type, found};
  if (!open) return 0;
  // The handle is made before DRV_OPEN because the driver receives it with that message. A driver
  // that answers 0 refuses, and both the handle and the record are then undone.
  HIC h = platform::HandleCreate(platform::HandleKind::Other, open);
  if (h == 0) {
    delete open;
    return 0;
  }
  ICOPEN request{sizeof(ICOPEN), type, found, 0, mode, 0};
  LRESULT id = procedure(0, h, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&request));
  if (id == 0) {
    platform::HandleDestroy(platform::HandleKind::Other, h);
    delete open;
    return 0;
  }
  open->id = DWORD(id);
  return h;
}

LRESULT ICClose(HIC h) {
  OpenDriver* open = open_of(h);
  if (!open) return ICERR_BADHANDLE;
  // The driver hears DRV_CLOSE while its handle and id are still valid; the handle goes next and
  // the record last.
  open->procedure(open->id, h, DRV_CLOSE, 0, 0);
  platform::HandleDestroy(platform::HandleKind::Other, h);
  delete open;
  return ICERR_OK;
}

LRESULT ICSendMessage(HIC h, UINT message, LPARAM p1, LPARAM p2) {
  OpenDriver* open = open_of(h);
  if (!open) return ICERR_BADHANDLE;
  return open->procedure(open->id, h, message, p1, p2);
}

HIC ICLocate(DWORD type, DWORD handler, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, UINT mode) {
  UINT query = mode == ICMODE_COMPRESS ? ICM_COMPRESS_QUERY : ICM_DECOMPRESS_QUERY;
  // Opens one candidate and keeps it if it accepts the formats, otherwise closes it again. The
  // handle that ICLocate returns belongs to the caller, who ends it with ICClose.
  auto attempt = [&](DWORD code) -> HIC {
    HIC h = ICOpen(type, code, mode);
    if (!h) return 0;
    if (ICSendMessage(h, query, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out)) == ICERR_OK) return h;
    ICClose(h);
    return 0;
  };
  // The requested handler gets the first chance. The list below leaves it out, so it is not opened
  // twice.
  if (handler) {
    if (HIC h = attempt(handler)) return h;
  }
  // The table may change while drivers answer: walk a copy of the codes.
  std::vector<DWORD> codes;
  for (const Driver& d : drivers())
    if (lower_code(d.type) == lower_code(type) && lower_code(d.handler) != lower_code(handler))
      codes.push_back(d.handler);
  for (DWORD code : codes)
    if (HIC h = attempt(code)) return h;
  return 0;
}

BOOL ICInstall(DWORD type, DWORD handler, LPARAM param, const char*, UINT flags) {
  if (!(flags & ICINSTALL_FUNCTION) || !param) return FALSE;
  auto procedure = reinterpret_cast<DRIVERPROC>(param);
  for (Driver& d : drivers()) {
    if (lower_code(d.type) == lower_code(type) && lower_code(d.handler) == lower_code(handler)) {
      d.procedure = procedure;
      return TRUE;
    }
  }
  drivers().push_back({type, handler, procedure});
  return TRUE;
}

BOOL ICRemove(DWORD type, DWORD handler, UINT) {
  auto& table = drivers();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (lower_code(it->type) == lower_code(type) && lower_code(it->handler) == lower_code(handler)) {
      table.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

DWORD ICCompress(HIC h, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData, BITMAPINFOHEADER* inFormat,
                 void* inBits, DWORD* ckid, DWORD* outFlags, LONG frame, DWORD frameSize, DWORD quality,
                 BITMAPINFOHEADER* prevFormat, void* prevBits) {
  // The block lives on this stack frame, so a driver must not keep its address after the message
  // returns.
  ICCOMPRESS c{flags, outFormat, outData, inFormat, inBits, ckid, outFlags, frame, frameSize, quality, prevFormat,
               prevBits};
  return DWORD(ICSendMessage(h, ICM_COMPRESS, reinterpret_cast<LPARAM>(&c), sizeof c));
}

DWORD ICDecompress(HIC h, DWORD flags, BITMAPINFOHEADER* format, void* data, BITMAPINFOHEADER* outFormat,
                   void* outBits) {
  ICDECOMPRESS d{flags, format, data, outFormat, outBits, 0};
  // The cast turns a negative ICERR code into a large unsigned number, so compare results with the
  // codes as the same type.
  return DWORD(ICSendMessage(h, ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&d), sizeof d));
}
