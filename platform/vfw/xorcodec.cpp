// The test codec of the compression manager: key frames are the raw bits, deltas the bits XOR the
// previous image. Each install keeps its options by handler code; each open driver keeps the last
// image it compressed, to make deltas against when the caller gives no previous frame.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/testing_vfw.h"

namespace {

using platform::testing::XorCodecOptions;

// Registers a video codec as a driver callback, xor_driver, and answers the manager's messages
// with it. DRV_OPEN creates a Session and returns its id; later messages find the session by that
// id, then the options by the session's code, and fail when either is gone. Compressing checks the
// headers, picks a previous image, writes raw bits or a XOR, and stores the input for the next
// frame. Decompressing a delta XORs it into the output buffer, so that buffer must still hold the
// preceding image.
struct Session {
  DWORD code;
  std::vector<uint8_t> previous;
  int32_t sinceKey = 0;
};

// The map is allocated once and not deleted, so no static destructor can take it away from a late
// driver call.
std::map<DWORD, XorCodecOptions>& installs() {
  static auto* m = new std::map<DWORD, XorCodecOptions>;
  return *m;
}
std::map<DWORD, Session>& sessions() {
  static auto* m = new std::map<DWORD, Session>;
  return *m;
}
// Ids start at 1 because DRV_OPEN returns 0 to refuse.
DWORD g_next_id = 1;

XorCodecOptions* options_of(DWORD code) {
  auto it = installs().find(code);
  return it == installs().end() ? nullptr : &it->second;
}

// Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16 bytes.
// A negative height counts by its size.
int64_t image_bytes(const BITMAPINFOHEADER& h) {
  int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  return (int64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4 * height;
}

// dst = a ^ b over n bytes (dst may be a or b), eight bytes at a time.
void xor_bytes(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    // memcpy allows unaligned buffers. Both words are loaded before the store, which is what lets
    // dst be a or b.
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    std::memcpy(dst + i, &x, 8);
  }
  for (; i < n; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

bool raw_ok(const BITMAPINFOHEADER* h, const XorCodecOptions& o) {
  if (!h || h->biCompression != BI_RGB || h->biWidth <= 0 || h->biHeight == 0) return false;
  // These limits keep the largest image, 32767 x 32767 at 32 bits, at 4294705156 bytes, so its
  // size still fits the DWORD biSizeImage.
  if (h->biWidth > 32767 || h->biHeight > 32767 || h->biHeight < -32767) return false;
  int bits = h->biBitCount;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  return std::find(o.refusedBits.begin(), o.refusedBits.end(), bits) == o.refusedBits.end();
}

// Tests a copy with the compression set to BI_RGB, so packed formats obey the same limits and
// refused depths as raw ones.
bool packed_ok(const BITMAPINFOHEADER* h, DWORD code, const XorCodecOptions& o) {
  if (!h || h->biCompression != code) return false;
  BITMAPINFOHEADER raw = *h;
  raw.biCompression = BI_RGB;
  return raw_ok(&raw, o);
}

// Heights are compared with their sign: a top-down and a bottom-up image store their rows in
// opposite order and cannot be XORed together.
bool same_shape(const BITMAPINFOHEADER* a, const BITMAPINFOHEADER* b) {
  return a->biWidth == b->biWidth && a->biHeight == b->biHeight && a->biBitCount == b->biBitCount;
}

// Header plus four bytes per colour. With biClrUsed 0, an 8-bit image counts 256 colours, 40 +
// 1024 = 1064 bytes, and a 24-bit one just 40.
DWORD format_size(const BITMAPINFOHEADER* h) {
  DWORD colours = h->biClrUsed ? h->biClrUsed : (h->biBitCount <= 8 ? DWORD(1) << h->biBitCount : 0);
  return 40 + 4 * std::min<DWORD>(colours, 256);
}

// Copies the format (colour table included) with the other compression.
void copy_format(const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, DWORD compression) {
  std::memcpy(out, in, format_size(in));
  out->biSize = 40;
  out->biCompression = compression;
  // Packed frames are as long as raw ones, because a XOR does not shrink the data.
  out->biSizeImage = DWORD(image_bytes(*in));
}

LRESULT xor_driver(DWORD id, HIC, UINT message, LPARAM p1, LPARAM p2) {
  auto* in = reinterpret_cast<BITMAPINFOHEADER*>(p1);
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(p2);
  if (message == DRV_OPEN) {
    auto* request = reinterpret_cast<ICOPEN*>(p2);
    // options_of is asked before a session is made, so a code that was not installed leaves
    // nothing behind.
    if (!request || !options_of(request->fccHandler)) return 0;
    XorCodecOptions& o = *options_of(request->fccHandler);
    if (o.counts) ++o.counts->opens;
    DWORD newId = g_next_id++;
    sessions()[newId] = Session{request->fccHandler, {}, 0};
    return newId;
  }
  auto it = sessions().find(id);
  if (it == sessions().end()) return ICERR_BADHANDLE;
  Session& s = it->second;
  XorCodecOptions* found = options_of(s.code);
  if (!found) return ICERR_BADHANDLE;
  XorCodecOptions& o = *found;
  switch (message) {
    case DRV_CLOSE:
      if (o.counts) ++o.counts->closes;
      // Erasing ends the life of s, so nothing may use it after this.
      sessions().erase(it);
      return 1;
    case ICM_COMPRESS_QUERY:
      if (o.counts) ++o.counts->compressQueries;
      if (!raw_ok(in, o)) return ICERR_BADFORMAT;
      return !out || (packed_ok(out, s.code, o) && same_shape(in, out)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT:
      if (!raw_ok(in, o)) return ICERR_BADFORMAT;
      // A null output asks for the number of bytes the format needs.
      if (!out) return LRESULT(format_size(in));
      copy_format(in, out, s.code);
      return ICERR_OK;
    case ICM_COMPRESS_GET_SIZE:
      return raw_ok(in, o) ? LRESULT(image_bytes(*in)) : 0;
    case ICM_COMPRESS_BEGIN:
      // Forgetting the last image makes the next frame a key frame, unless the caller passes a
      // previous one.
      s.previous.clear();
      s.sinceKey = 0;
      return raw_ok(in, o) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_END:
      s.previous.clear();
      return ICERR_OK;
    case ICM_COMPRESS: {
      auto* c = reinterpret_cast<ICCOMPRESS*>(p1);
      if (!c || !raw_ok(c->lpbiInput, o) || !c->lpInput || !c->lpOutput || !c->lpbiOutput) return ICERR_BADPARAM;
      if (o.counts) ++o.counts->compresses;
      size_t bytes = size_t(image_bytes(*c->lpbiInput));
      const uint8_t* previous = nullptr;
      // The caller's previous image wins if its shape matches. Otherwise the stored one serves,
      // and after BEGIN or END it is empty and cannot match.
      if (c->lpPrev && c->lpbiPrev && same_shape(c->lpbiPrev, c->lpbiInput))
        previous = static_cast<const uint8_t*>(c->lpPrev);
      else if (s.previous.size() == bytes)
        previous = s.previous.data();
      // With keyEvery 3, sinceKey runs 0, 1, 2 after a key frame; at 2 the test 2 + 1 >= 3 holds,
      // giving key, delta, delta, key.
      bool key = (c->dwFlags & ICCOMPRESS_KEYFRAME) || !previous || (o.keyEvery > 0 && s.sinceKey + 1 >= o.keyEvery);
      const auto* src = static_cast<const uint8_t*>(c->lpInput);
      auto* dst = static_cast<uint8_t*>(c->lpOutput);
      if (key) {
        std::memmove(dst, src, bytes);
        s.sinceKey = 0;
        if (o.counts) ++o.counts->keyFrames;
      } else {
        xor_bytes(dst, src, previous, bytes);
        ++s.sinceKey;
      }
      // Stores the raw input, not the encoded output, as the next delta is taken against the
      // image. It must follow the XOR, since previous may point into this vector.
      s.previous.assign(src, src + bytes);
      copy_format(c->lpbiInput, c->lpbiOutput, s.code);
      if (c->lpdwFlags) *c->lpdwFlags = key ? AVIIF_KEYFRAME : 0;
      if (c->lpckid) *c->lpckid = 0;
      return ICERR_OK;
    }
    case ICM_DECOMPRESS_QUERY:
      if (o.counts) ++o.counts->decompressQueries;
      if (!packed_ok(in, s.code, o)) return ICERR_BADFORMAT;
      return !out || (raw_ok(out, o) && same_shape(in, out)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_GET_FORMAT:
      if (!packed_ok(in, s.code, o)) return ICERR_BADFORMAT;
      if (!out) return LRESULT(format_size(in));
      copy_format(in, out, BI_RGB);
      return ICERR_OK;
    case ICM_DECOMPRESS_GET_PALETTE: {
      if (!packed_ok(in, s.code, o)) return ICERR_BADFORMAT;
      DWORD size = format_size(in);
      if (out) std::memcpy(reinterpret_cast<char*>(out) + 40, reinterpret_cast<const char*>(in) + 40, size - 40);
      return LRESULT(size);
    }
    case ICM_DECOMPRESS_BEGIN:
      return packed_ok(in, s.code, o) && (!out || (raw_ok(out, o) && same_shape(in, out))) ? ICERR_OK
                                                                                         : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_END:
      return ICERR_OK;
    case ICM_DECOMPRESS: {
      auto* d = reinterpret_cast<ICDECOMPRESS*>(p1);
      if (!d || !packed_ok(d->lpbiInput, s.code, o) || !d->lpbiOutput || !raw_ok(d->lpbiOutput, o) ||
          !same_shape(d->lpbiInput, d->lpbiOutput) || !d->lpOutput)
        return ICERR_BADFORMAT;
      if (o.counts) ++o.counts->decompresses;
      size_t bytes = size_t(image_bytes(*d->lpbiOutput));
      // Reads no more than the input header declares. Bytes beyond that become zero in a key frame
      // and keep the preceding image in a delta.
      size_t have = std::min<size_t>(bytes, d->lpbiInput->biSizeImage);
      const auto* src = static_cast<const uint8_t*>(d->lpInput);
      auto* dst = static_cast<uint8_t*>(d->lpOutput);
      if (!src) return ICERR_BADPARAM;
      if (d->dwFlags & ICDECOMPRESS_NOTKEYFRAME) {
        xor_bytes(dst, dst, src, have);
      } else {
        std::memcpy(dst, src, have);
        std::memset(dst + have, 0, bytes - have);
      }
      return ICERR_OK;
    }
    default:
      return ICERR_UNSUPPORTED;
  }
}

}  // namespace

namespace platform::testing {

bool InstallXorCodec(DWORD code, const XorCodecOptions& options) {
  // Options are stored before registering, so a DRV_OPEN finds them. Installing a code again
  // replaces them for drivers already open too.
  installs()[code] = options;
  return ICInstall(ICTYPE_VIDEO, code, reinterpret_cast<LPARAM>(&xor_driver), "XOR test codec", ICINSTALL_FUNCTION);
}

}  // namespace platform::testing
