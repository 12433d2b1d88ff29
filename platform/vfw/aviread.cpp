// The RIFF reader of AVI files: the hdrl list (avih; one strl per stream with strh, strf and strn;
// indx, vprp, JUNK and the odml list passed over), the movi list and the idx1 index. Every word is
// decoded little-endian from bytes checked to lie inside their chunk and the file; lying sizes are
// cut at the enclosing chunk, and index entries must point inside movi. Without an index (or with
// one that names no samples) the movi list is walked, LIST rec included; ix## and ##pc chunks are
// never samples.
#include <algorithm>
#include <cstring>
#include <new>

#include "avi_internal.h"

namespace platform::vfw {
namespace {

constexpr int64_t kMaxHeaderBytes = 16 << 20;  // hdrl lists are a few KB; refuse absurd ones
constexpr size_t kMaxStreams = 100;           // sample ids carry two decimal digits

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

constexpr FOURCC code(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

struct Reader {
  HMMIO file;
  int64_t size = 0;
  bool read(int64_t at, void* out, int64_t count) {
    if (at < 0 || count < 0 || at + count > size || at + count > INT32_MAX) return false;
    if (mmioSeek(file, LONG(at), 0) != at) return false;
    return mmioRead(file, out, LONG(count)) == count;
  }
};

// The stream a sample chunk belongs to ("00dc", "01wb" ...), or -1 for anything else (ix##, ##pc,
// lists, JUNK).
int stream_of(FOURCC id) {
  char c[4] = {char(id), char(id >> 8), char(id >> 16), char(id >> 24)};
  if (c[0] < '0' || c[0] > '9' || c[1] < '0' || c[1] > '9') return -1;
  if (c[2] == 'p' && c[3] == 'c') return -1;
  return (c[0] - '0') * 10 + (c[1] - '0');
}

// Walks the sub-chunks of [at, end) of a block in memory; fn(id, data, size) for each. Sizes past
// the block are cut at its end.
template <class Fn>
void each_chunk(const uint8_t* base, size_t at, size_t end, Fn fn) {
  while (at + 8 <= end) {
    FOURCC id = get32(base + at);
    uint64_t size = get32(base + at + 4);
    size_t data = at + 8;
    size_t have = size_t(std::min<uint64_t>(size, end - data));
    fn(id, base + data, have);
    uint64_t next = uint64_t(data) + size + (size & 1);
    if (next > end) break;
    at = size_t(next);
  }
}

HRESULT parse_strl(const uint8_t* p, size_t n, StreamData& s) {
  bool haveHeader = false;
  HRESULT result = AVIERR_OK;
  each_chunk(p, 4, n, [&](FOURCC id, const uint8_t* d, size_t size) {
    if (id == code("strh")) {
      if (size < 48) {
        result = AVIERR_BADFORMAT;
        return;
      }
      AVISTREAMINFO& i = s.info;
      i.fccType = get32(d);
      i.fccHandler = get32(d + 4);
      i.dwFlags = get32(d + 8);
      i.wPriority = get16(d + 12);
      i.wLanguage = get16(d + 14);
      i.dwInitialFrames = get32(d + 16);
      i.dwScale = get32(d + 20);
      i.dwRate = get32(d + 24);
      i.dwStart = get32(d + 28);
      i.dwLength = get32(d + 32);
      i.dwSuggestedBufferSize = get32(d + 36);
      i.dwQuality = get32(d + 40);
      i.dwSampleSize = get32(d + 44);
      if (size >= 56) {
        i.rcFrame = {int16_t(get16(d + 48)), int16_t(get16(d + 50)), int16_t(get16(d + 52)), int16_t(get16(d + 54))};
      }
      haveHeader = true;
    } else if (id == code("strf")) {
      s.format.assign(d, d + size);
    } else if (id == code("strn")) {
      size_t length = strnlen(reinterpret_cast<const char*>(d), size);
      length = std::min<size_t>(length, sizeof s.info.szName - 1);
      std::memcpy(s.info.szName, d, length);
      s.info.szName[length] = '\0';
    }
  });
  if (result != AVIERR_OK) return result;
  if (!haveHeader || s.info.dwRate == 0 || s.info.dwScale == 0) return AVIERR_BADFORMAT;
  if (s.info.dwStart > uint32_t(INT32_MAX) / 2) return AVIERR_BADFORMAT;
  if (s.info.fccType == streamtypeVIDEO) {
    if (s.format.size() < 40) return AVIERR_BADFORMAT;
    const uint8_t* f = s.format.data();
    uint32_t headerSize = get32(f);
    uint16_t bits = get16(f + 14);
    uint32_t used = get32(f + 32);
    if (headerSize < 40 || headerSize > s.format.size() || used > 256) return AVIERR_BADFORMAT;
    if (bits <= 8 && used > (1u << bits)) return AVIERR_BADFORMAT;
    if (s.info.dwSampleSize != 0) s.info.dwSampleSize = 0;  // video frames are one sample a chunk
  } else if (s.info.fccType == streamtypeAUDIO) {
    if (s.format.size() < 14) return AVIERR_BADFORMAT;
  }
  return AVIERR_OK;
}

HRESULT parse_hdrl(const std::vector<uint8_t>& h, AviData& out, uint32_t& usPerFrame) {
  HRESULT result = AVIERR_OK;
  bool haveMain = false;
  each_chunk(h.data(), 4, h.size(), [&](FOURCC id, const uint8_t* d, size_t size) {
    if (result != AVIERR_OK) return;
    if (id == code("avih")) {
      if (size < 40) {
        result = AVIERR_BADFORMAT;
        return;
      }
      usPerFrame = get32(d);
      out.info.dwMaxBytesPerSec = get32(d + 4);
      out.info.dwFlags = get32(d + 12) & 0x00010930u;
      out.info.dwSuggestedBufferSize = get32(d + 28);
      out.info.dwWidth = get32(d + 32);
      out.info.dwHeight = get32(d + 36);
      haveMain = true;
    } else if (id == FOURCC_LIST && size >= 4 && get32(d) == code("strl")) {
      if (out.streams.size() >= kMaxStreams) {
        result = AVIERR_BADFORMAT;
        return;
      }
      out.streams.emplace_back();
      result = parse_strl(d, size, out.streams.back());
    }
  });
  if (result == AVIERR_OK && (!haveMain || out.streams.empty())) result = AVIERR_BADFORMAT;
  return result;
}

// Adds a sample chunk found in movi or the index. Chunks past the end of movi are refused.
bool add_chunk(AviData& out, int stream, int64_t offset, uint64_t size, bool key, int64_t moviEnd) {
  if (stream < 0 || size_t(stream) >= out.streams.size()) return true;  // not a sample: passed over
  if (offset < 0 || uint64_t(offset) + size > uint64_t(moviEnd)) return false;
  out.streams[size_t(stream)].chunks.push_back({offset, uint32_t(size), key});
  return true;
}

// Walks [at, end) of movi (and LIST rec inside it) with chunk headers read from the file. A chunk
// cut off by the end of the file ends the walk.
HRESULT walk_movi(Reader& r, int64_t at, int64_t end, AviData& out, int depth) {
  while (at + 8 <= end) {
    uint8_t head[12];
    if (!r.read(at, head, 8)) return AVIERR_FILEREAD;
    FOURCC id = get32(head);
    uint64_t size = get32(head + 4);
    int64_t data = at + 8;
    if (id == FOURCC_LIST) {
      if (depth < 4 && data + 4 <= end && r.read(data, head + 8, 4) && get32(head + 8) == code("rec ")) {
        HRESULT h = walk_movi(r, data + 4, std::min<int64_t>(end, data + int64_t(size)), out, depth + 1);
        if (h != AVIERR_OK) return h;
      }
    } else if (data + int64_t(size) <= end) {
      if (!add_chunk(out, stream_of(id), data, size, true, end)) return AVIERR_BADFORMAT;
    } else {
      break;
    }
    at = data + int64_t(size) + int64_t(size & 1);
  }
  return AVIERR_OK;
}

HRESULT read_index(Reader& r, const std::vector<uint8_t>& idx, int64_t moviList, int64_t moviEnd, AviData& out) {
  size_t entries = idx.size() / 16;
  // Offsets count from the movi list's form type, or (some writers) from the file's start: the
  // first sample entry decides, by the chunk id found where it points.
  int64_t base = -1;
  for (size_t e = 0; e < entries && base < 0; ++e) {
    const uint8_t* p = idx.data() + 16 * e;
    if (stream_of(get32(p)) < 0) continue;
    uint32_t offset = get32(p + 8);
    for (int64_t candidate : {moviList, int64_t(0)}) {
      uint8_t head[4];
      if (r.read(candidate + offset, head, 4) && get32(head) == get32(p)) {
        base = candidate;
        break;
      }
    }
    if (base < 0) return AVIERR_BADFORMAT;
  }
  if (base < 0) return AVIERR_OK;  // an index without samples: the caller walks movi
  for (size_t e = 0; e < entries; ++e) {
    const uint8_t* p = idx.data() + 16 * e;
    int stream = stream_of(get32(p));
    if (stream < 0) continue;
    int64_t header = base + get32(p + 8);
    if (header < moviList + 4) return AVIERR_BADFORMAT;
    if (!add_chunk(out, stream, header + 8, get32(p + 12), (get32(p + 4) & AVIIF_KEYFRAME) != 0, moviEnd))
      return AVIERR_BADFORMAT;
  }
  return AVIERR_OK;
}

// Sample tables, lengths and the file's summary from the chunks found.
HRESULT finish(AviData& out, uint32_t usPerFrame) {
  for (StreamData& s : out.streams) {
    AVISTREAMINFO& i = s.info;
    int64_t length;
    if (i.dwSampleSize > 0) {
      s.firstSample.reserve(s.chunks.size() + 1);
      int64_t total = 0;
      for (const Chunk& c : s.chunks) {
        s.firstSample.push_back(total);
        total += c.size / i.dwSampleSize;
      }
      s.firstSample.push_back(total);
      length = total;
    } else {
      bool anyKey = std::any_of(s.chunks.begin(), s.chunks.end(), [](const Chunk& c) { return c.key && c.size; });
      s.previousKey.resize(s.chunks.size());
      s.previousData.resize(s.chunks.size());
      int32_t key = -1, data = -1;
      for (size_t n = 0; n < s.chunks.size(); ++n) {
        Chunk& c = s.chunks[n];
        if (!anyKey) c.key = true;  // an index that marks nothing: every frame stands alone
        if (c.size) data = int32_t(n);
        if (c.size && c.key) key = int32_t(n);
        s.previousKey[n] = key;
        s.previousData[n] = data;
      }
      length = int64_t(s.chunks.size());
    }
    if (length > INT32_MAX / 2) return AVIERR_BADFORMAT;
    i.dwLength = DWORD(length);
    i.dwCaps = AVIFILECAPS_CANREAD;
    if (i.dwSuggestedBufferSize == 0)
      for (const Chunk& c : s.chunks) i.dwSuggestedBufferSize = std::max(i.dwSuggestedBufferSize, c.size);
  }
  AVIFILEINFO& f = out.info;
  f.dwCaps = AVIFILECAPS_CANREAD;
  f.dwStreams = DWORD(out.streams.size());
  f.dwRate = 1000000;
  f.dwScale = usPerFrame;
  if (f.dwScale == 0) {
    f.dwRate = out.streams[0].info.dwRate;
    f.dwScale = out.streams[0].info.dwScale;
  }
  int64_t longest = 0;
  for (const StreamData& s : out.streams) {
    // The stream's end in the file's units, rounded up.
    __int128 num = (__int128)(int64_t(s.info.dwStart) + s.info.dwLength) * s.info.dwScale * f.dwRate;
    __int128 den = (__int128)s.info.dwRate * f.dwScale;
    __int128 units = (num + den - 1) / den;
    longest = std::max<int64_t>(longest, units > INT32_MAX ? INT32_MAX : int64_t(units));
  }
  f.dwLength = DWORD(longest);
  std::strcpy(f.szFileType, "AVI File");
  return AVIERR_OK;
}

}  // namespace

HRESULT ReadAvi(HMMIO file, AviData& out) {
  try {
    Reader r{file};
    LONG end = mmioSeek(file, 0, 2);
    if (end < 0) return AVIERR_FILEREAD;
    r.size = end;
    uint8_t head[12];
    if (!r.read(0, head, 12)) return AVIERR_BADFORMAT;
    if (get32(head) != FOURCC_RIFF || get32(head + 8) != code("AVI ")) return AVIERR_BADFORMAT;
    int64_t riffEnd = std::min<int64_t>(r.size, 8 + int64_t(get32(head + 4)));
    std::vector<uint8_t> hdrl, idx1;
    int64_t moviList = -1, moviEnd = -1;
    uint32_t usPerFrame = 0;
    bool haveIndex = false;
    for (int64_t at = 12; at + 8 <= riffEnd;) {
      if (!r.read(at, head, 8)) return AVIERR_FILEREAD;
      FOURCC id = get32(head);
      int64_t size = get32(head + 4);
      int64_t data = at + 8;
      int64_t have = std::min<int64_t>(size, riffEnd - data);
      if (id == FOURCC_LIST && have >= 4) {
        if (!r.read(data, head + 8, 4)) return AVIERR_FILEREAD;
        FOURCC type = get32(head + 8);
        if (type == code("hdrl") && hdrl.empty()) {
          if (have > kMaxHeaderBytes) return AVIERR_BADFORMAT;
          hdrl.resize(size_t(have));
          if (!r.read(data, hdrl.data(), have)) return AVIERR_FILEREAD;
        } else if (type == code("movi") && moviList < 0) {
          moviList = data;
          moviEnd = data + have;
        }
      } else if (id == code("idx1") && !haveIndex) {
        idx1.resize(size_t(have / 16 * 16));
        if (!r.read(data, idx1.data(), int64_t(idx1.size()))) return AVIERR_FILEREAD;
        haveIndex = true;
      }
      at = data + size + (size & 1);
    }
    if (hdrl.empty() || moviList < 0) return AVIERR_BADFORMAT;
    HRESULT h = parse_hdrl(hdrl, out, usPerFrame);
    if (h != AVIERR_OK) return h;
    if (haveIndex) {
      h = read_index(r, idx1, moviList, moviEnd, out);
      if (h != AVIERR_OK) return h;
    }
    bool anyChunk = std::any_of(out.streams.begin(), out.streams.end(), [](const StreamData& s) { return !s.chunks.empty(); });
    if (!anyChunk) {
      h = walk_movi(r, moviList + 4, moviEnd, out, 0);
      if (h != AVIERR_OK) return h;
    }
    return finish(out, usPerFrame);
  } catch (const std::bad_alloc&) {
    return AVIERR_MEMORY;
  }
}

}  // namespace platform::vfw
