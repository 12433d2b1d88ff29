// AVISaveV: streams written as an AVI 1.0 file through multimedia I/O. The headers (avih, a strl
// per stream) are written first as a placeholder of their final size and again at the end with
// the counts; samples go into movi as one chunk each (audio in runs), optionally interleaved with
// the first video stream, and idx1 follows. The file is made beside the target under a name of
// its own and renamed over it last, so a stopped or failed save leaves the target untouched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/vfw.h"

namespace {

// The largest file size, 2^31 - 1, so that sizes and offsets fit the signed LONG given to
// mmioWrite as well as the 32-bit fields of the file.
constexpr int64_t kMostFile = 0x7FFFFFFF;
constexpr int64_t kMostAudioChunk = 1 << 20;  // bytes of one audio chunk

// Appends the low byte first, as RIFF wants, whatever the machine's own order: 0x1234 is stored as
// 34 12.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Overwrites four bytes that are already there, for sizes known after the content behind them is
// built. The caller must keep at + 4 within out.size().
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// One stream's part in the save. The stream pointer is borrowed without a reference, so the
// caller's streams must stay alive until AVISaveV returns.
struct Plan {
  PAVISTREAM stream;
  AVISTREAMINFO info;
  std::vector<uint8_t> format;
  FOURCC chunkId;  // "00dc" ...
  // Sample numbers; end is exclusive. SamplesUpTo moves next from start towards end, while the
  // other two stay fixed and give the length in the headers.
  LONG start, end, next;
  uint32_t largest = 0;  // the largest chunk
};

// One 16-byte record of idx1. The offset counts from the "movi" code and not from the start of the
// file, so the first chunk has offset 4.
struct IndexEntry {
  FOURCC id;
  DWORD flags;
  DWORD offset;
  DWORD size;
};

// Holds the plans by reference and advances their next and largest, so the vector must outlive the
// Writer, and a Writer with its plans serves for one save.
class Writer {
 public:
  Writer(std::vector<Plan>& plans, AVISAVECALLBACK callback, LONG interleave)
      : plans_(plans), callback_(callback), interleave_(interleave), interleaved_(interleave > 0) {}

  HRESULT Write(HMMIO file);

 private:
  std::vector<uint8_t> Headers() const;
  HRESULT Bytes(const void* data, int64_t size);
  HRESULT Chunk(Plan& plan, const void* data, uint32_t size, bool key);
  HRESULT SamplesUpTo(Plan& plan, LONG target);
  HRESULT Progress();

  std::vector<Plan>& plans_;
  AVISAVECALLBACK callback_;
  LONG interleave_;  // samples of the first video stream between the others' runs; 0: none
  bool interleaved_;
  HMMIO file_ = 0;
  int64_t position_ = 0;
  int64_t movi_ = 0;  // file position of the "movi" code
  std::vector<IndexEntry> index_;
  std::vector<uint8_t> buffer_;
  int percent_ = -1;
};

// Two digits of stream number and two letters of kind: compressed video as stream 0 gives "00dc",
// uncompressed video "00db", audio as stream 1 "01wb".
FOURCC chunk_id(size_t n, const AVISTREAMINFO& info, const std::vector<uint8_t>& format) {
  char tag[2] = {'d', 'c'};
  if (info.fccType == streamtypeAUDIO) {
    tag[0] = 'w', tag[1] = 'b';
  } else if (info.fccType == streamtypeVIDEO) {
    // Bytes 16 to 19 of a BITMAPINFOHEADER hold biCompression. A format shorter than 20 bytes
    // yields 0, which equals BI_RGB, so it is tagged as uncompressed.
    DWORD compression = format.size() >= 20 ? DWORD(format[16] | format[17] << 8 | format[18] << 16 | format[19] << 24) : 0;
    if (compression == BI_RGB) tag[1] = 'b';
  } else {
    tag[0] = 'd', tag[1] = 'c';
  }
  return mmioFOURCC(char('0' + (n / 10) % 10), char('0' + n % 10), tag[0], tag[1]);
}

// Called twice by Write, and both results must have the same length, because the second is written
// over the first with the samples already behind it. Values such as largest may differ between the
// calls; the set of fields, formats and names may not.
std::vector<uint8_t> Writer::Headers() const {
  std::vector<uint8_t> h;
  const Plan* master = &plans_[0];
  for (const Plan& p : plans_)
    if (p.info.fccType == streamtypeVIDEO) {
      master = &p;
      break;
    }
  put32(h, FOURCC_RIFF);
  put32(h, 0);  // set below
  put32(h, mmioFOURCC('A', 'V', 'I', ' '));
  put32(h, FOURCC_LIST);
  size_t hdrl_size = h.size();
  put32(h, 0);
  put32(h, mmioFOURCC('h', 'd', 'r', 'l'));
  // avih
  uint32_t width = 0, height = 0, largest = 0, bytes_per_second = 0;
  for (const Plan& p : plans_) largest = std::max(largest, p.largest);
  if (master->format.size() >= 12 && master->info.fccType == streamtypeVIDEO) {
    width = uint32_t(master->format[4] | master->format[5] << 8 | master->format[6] << 16 | master->format[7] << 24);
    // The height is signed, and a negative one marks a top-down image; avih takes the magnitude.
    // Widening to 64 bits before the negation keeps the smallest int32 from overflowing.
    int32_t hgt = int32_t(uint32_t(master->format[8] | master->format[9] << 8 | master->format[10] << 16 |
                                   uint32_t(master->format[11]) << 24));
    height = uint32_t(hgt < 0 ? -int64_t(hgt) : int64_t(hgt));
  }
  // Microseconds a frame: scale 1 and rate 25 give 40000. The product is formed in 64 bits, and
  // the result is clamped where it is stored.
  uint64_t us_per_frame =
      master->info.dwRate ? uint64_t(master->info.dwScale) * 1000000u / master->info.dwRate : 0;
  put32(h, mmioFOURCC('a', 'v', 'i', 'h'));
  // Fourteen 32-bit fields follow, 56 bytes; this number must change with them.
  put32(h, 56);
  put32(h, uint32_t(std::min<uint64_t>(us_per_frame, 0xFFFFFFFFu)));
  put32(h, bytes_per_second);
  put32(h, 0);
  put32(h, AVIFILEINFO_HASINDEX | (interleaved_ ? AVIFILEINFO_ISINTERLEAVED : 0));
  put32(h, uint32_t(master->end - master->start));
  put32(h, 0);
  put32(h, uint32_t(plans_.size()));
  put32(h, largest);
  put32(h, width);
  put32(h, height);
  for (int i = 0; i < 4; ++i) put32(h, 0);
  for (const Plan& p : plans_) {
    put32(h, FOURCC_LIST);
    size_t strl_size = h.size();
    put32(h, 0);
    put32(h, mmioFOURCC('s', 't', 'r', 'l'));
    put32(h, mmioFOURCC('s', 't', 'r', 'h'));
    // Eleven 32-bit fields, two 16-bit ones and a rectangle of four 16-bit sides: 44 + 4 + 8 = 56.
    put32(h, 56);
    put32(h, p.info.fccType);
    put32(h, p.info.fccHandler);
    put32(h, p.info.dwFlags);
    put16(h, p.info.wPriority);
    put16(h, p.info.wLanguage);
    put32(h, p.info.dwInitialFrames);
    put32(h, p.info.dwScale);
    put32(h, p.info.dwRate);
    put32(h, uint32_t(p.start));
    put32(h, uint32_t(p.end - p.start));
    put32(h, p.largest);
    put32(h, p.info.dwQuality);
    put32(h, p.info.dwSampleSize);
    RECT r = p.info.rcFrame;
    if (r.right <= r.left && p.info.fccType == streamtypeVIDEO && p.format.size() >= 12) {
      r = RECT{0, 0, int16_t(std::min<uint32_t>(width, 0x7FFF)), int16_t(std::min<uint32_t>(height, 0x7FFF))};
    }
    put16(h, uint16_t(r.left));
    put16(h, uint16_t(r.top));
    put16(h, uint16_t(r.right));
    put16(h, uint16_t(r.bottom));
    put32(h, mmioFOURCC('s', 't', 'r', 'f'));
    put32(h, uint32_t(p.format.size()));
    h.insert(h.end(), p.format.begin(), p.format.end());
    // RIFF chunks start at even offsets. The pad byte follows odd data but is not counted in the
    // chunk's own size.
    if (p.format.size() & 1) h.push_back(0);
    size_t name_length = strnlen(p.info.szName, sizeof p.info.szName);
    if (name_length > 0) {
      put32(h, mmioFOURCC('s', 't', 'r', 'n'));
      // The size includes the closing zero: "Left" has size 5 and a pad byte, "Video" has size 6
      // and none.
      put32(h, uint32_t(name_length + 1));
      h.insert(h.end(), p.info.szName, p.info.szName + name_length);
      h.push_back(0);
      if ((name_length + 1) & 1) h.push_back(0);
    }
    // A list's size leaves out its code and the size field itself, hence the 4.
    set32(h, strl_size, uint32_t(h.size() - strl_size - 4));
  }
  set32(h, hdrl_size, uint32_t(h.size() - hdrl_size - 4));
  // These twelve bytes must stay last: Write finds the movi size at headers.size() - 8 and takes
  // the final four bytes as the origin of the index offsets.
  put32(h, FOURCC_LIST);
  put32(h, 0);  // the movi size, set by the caller
  put32(h, mmioFOURCC('m', 'o', 'v', 'i'));
  return h;
}

// position_ follows the file and advances after a complete write, so chunk offsets can be taken
// from it without asking the file.
HRESULT Writer::Bytes(const void* data, int64_t size) {
  if (size == 0) return AVIERR_OK;
  if (position_ + size > kMostFile) return AVIERR_FILEWRITE;
  if (mmioWrite(file_, data, LONG(size)) != LONG(size)) return AVIERR_FILEWRITE;
  position_ += size;
  return AVIERR_OK;
}

HRESULT Writer::Chunk(Plan& plan, const void* data, uint32_t size, bool key) {
  // Makes sure of room for the eight-byte head, the data and a possible pad byte before anything
  // is recorded or written.
  if (position_ + 8 + int64_t(size) + 1 > kMostFile) return AVIERR_FILEWRITE;
  index_.push_back(IndexEntry{plan.chunkId, key ? AVIIF_KEYFRAME : 0, DWORD(position_ - movi_), size});
  uint8_t head[8];
  std::memcpy(head, &plan.chunkId, 4);
  for (int i = 0; i < 4; ++i) head[4 + i] = uint8_t(size >> (8 * i));
  HRESULT h = Bytes(head, 8);
  if (h == AVIERR_OK) h = Bytes(data, size);
  static const uint8_t pad = 0;
  if (h == AVIERR_OK && (size & 1)) h = Bytes(&pad, 1);
  plan.largest = std::max(plan.largest, size);
  return h;
}

// Averages the streams' own percentages, an empty stream counting as 100. With 50 of 100 samples
// and 10 of 40 done, the result is (50 + 25) / 2 = 37.
HRESULT Writer::Progress() {
  if (!callback_) return AVIERR_OK;
  int64_t sum = 0;
  for (const Plan& p : plans_) {
    int64_t length = p.end - p.start;
    sum += length > 0 ? (int64_t(p.next - p.start) * 100) / length : 100;
  }
  int percent = int(sum / int64_t(plans_.size()));
  // The callback hears about a change of whole percent, not about each chunk. Starting percent_ at
  // -1 lets the first call through, and a nonzero answer from the callback stops the save.
  if (percent == percent_) return AVIERR_OK;
  percent_ = percent;
  return callback_(int16_t(percent)) ? AVIERR_USERABORT : AVIERR_OK;
}

// The stream's samples from its next one up to target (not included).
HRESULT Writer::SamplesUpTo(Plan& p, LONG target) {
  target = std::min(target, p.end);
  while (p.next < target) {
    LONG bytes = 0, samples = 0;
    // Fixed-size samples are grouped up to the chunk limit: 4-byte samples go at most 262144 at a
    // time. A sample larger than the limit still goes alone, and variable-size samples go one to a
    // chunk.
    LONG want = p.info.dwSampleSize ? LONG(std::min<int64_t>(target - p.next, std::max<int64_t>(1, kMostAudioChunk / p.info.dwSampleSize))) : 1;
    // The read without a buffer asks for the byte count, and the second read fetches the data. The
    // buffer grows when needed and is reused for the next chunk.
    HRESULT h = AVIStreamRead(p.stream, p.next, want, nullptr, 0, &bytes, &samples);
    if (h != AVIERR_OK || bytes < 0) return AVIERR_FILEREAD;
    try {
      if (buffer_.size() < size_t(bytes)) buffer_.resize(size_t(bytes));
    } catch (...) {
      return AVIERR_MEMORY;
    }
    bool key = true;
    if (bytes > 0) {
      h = AVIStreamRead(p.stream, p.next, want, buffer_.data(), bytes, &bytes, &samples);
      if (h != AVIERR_OK || bytes < 0) return AVIERR_FILEREAD;
    }
    // Guarantees progress: if a read reported no samples, next would stand still and the loop
    // would not end.
    if (samples <= 0) samples = 1;
    // A frame is a key frame if the search backwards for one, starting at the frame, finds the
    // frame itself. Fixed-size samples keep key as true.
    if (p.info.dwSampleSize == 0) key = AVIStreamFindSample(p.stream, p.next, FIND_PREV | FIND_KEY) == p.next;
    if ((h = Chunk(p, buffer_.data(), uint32_t(bytes), key)) != AVIERR_OK) return h;
    p.next += samples;
    if ((h = Progress()) != AVIERR_OK) return h;
  }
  return AVIERR_OK;
}

HRESULT Writer::Write(HMMIO file) {
  file_ = file;
  try {
    std::vector<uint8_t> headers = Headers();
    HRESULT h = Bytes(headers.data(), int64_t(headers.size()));
    if (h != AVIERR_OK) return h;
    // The headers end with the "movi" code, so its position is four bytes back.
    movi_ = position_ - 4;
    // Room for the index of a plain clip: a chunk a video frame, and as many of the others.
    int64_t chunks = 16;
    for (const Plan& p : plans_)
      if (p.info.dwSampleSize == 0) chunks += p.end - p.start;
    // An estimate that avoids repeated growth: a single video of 100 frames reserves (16 + 100) *
    // 2 = 232 entries. The cap bounds the reservation, not the index, which can still grow.
    index_.reserve(size_t(std::min<int64_t>(chunks * 2, int64_t(1) << 22)));
    if ((h = Progress()) != AVIERR_OK) return h;

    // The first video stream leads; the others follow it in runs of the same time span.
    size_t lead = 0;
    for (size_t i = 0; i < plans_.size(); ++i)
      if (plans_[i].info.fccType == streamtypeVIDEO) {
        lead = i;
        break;
      }
    Plan& master = plans_[lead];
    // Without interleaving one step spans the whole lead stream, so it is written complete and the
    // others follow one after another.
    const LONG step = interleave_ > 0 ? interleave_ : std::max<LONG>(1, master.end - master.start);
    // The second condition lets the body run once for an empty lead stream, so the others are
    // still written. With samples 0 to 10 and a step of 4, e becomes 4, 8 and 10.
    for (LONG g = master.start; g < master.end || g == master.start; g += step) {
      LONG e = std::min<int64_t>(int64_t(g) + step, master.end);
      if ((h = SamplesUpTo(master, e)) != AVIERR_OK) return h;
      bool last = e >= master.end;
      LONG ms = AVIStreamSampleToTime(master.stream, e);
      for (size_t i = 0; i < plans_.size(); ++i) {
        if (i == lead) continue;
        Plan& p = plans_[i];
        // The time reached by the lead is turned into a sample number of this stream, held between
        // its start and end. The last round takes the rest, so streams longer than the lead are
        // not cut off.
        LONG target = last ? p.end : std::max(p.start, std::min(p.end, AVIStreamTimeToSample(p.stream, ms)));
        if ((h = SamplesUpTo(p, target)) != AVIERR_OK) return h;
      }
      if (last) break;
    }

    // idx1, then the sizes and counts in the headers.
    const int64_t movi_end = position_;
    std::vector<uint8_t> idx;
    idx.reserve(8 + index_.size() * 16);
    put32(idx, mmioFOURCC('i', 'd', 'x', '1'));
    put32(idx, uint32_t(index_.size() * 16));
    for (const IndexEntry& e : index_) {
      put32(idx, e.id);
      put32(idx, e.flags);
      put32(idx, e.offset);
      put32(idx, e.size);
    }
    if ((h = Bytes(idx.data(), int64_t(idx.size()))) != AVIERR_OK) return h;
    // Built again now that largest is known for each plan. The RIFF size leaves out the first
    // eight bytes; the movi size counts from its code to the last chunk.
    headers = Headers();
    set32(headers, 4, uint32_t(position_ - 8));
    set32(headers, headers.size() - 8, uint32_t(movi_end - movi_));
    if (mmioSeek(file_, 0, 0) != 0) return AVIERR_FILEWRITE;
    // Written directly and not through Bytes, because position_ already counts the header bytes.
    if (mmioWrite(file_, headers.data(), LONG(headers.size())) != LONG(headers.size())) return AVIERR_FILEWRITE;
    return AVIERR_OK;
  } catch (...) {
    return AVIERR_MEMORY;
  }
}

// A new file beside the target, made exclusively: "<target>.~NNNN.tmp".
std::string reserve_beside(const std::string& target) {
  for (int n = 0; n < 1000; ++n) {
    std::string name = target + ".~" + std::to_string(getpid() % 100000) + "-" + std::to_string(n) + ".tmp";
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      struct stat st;
      // A replaced file keeps its permission bits: a target with mode 0640 gives a new file with
      // 0640. For a new target the mode given to open applies, less the umask.
      if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 0777);
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

HRESULT AVISaveV(const char* file, const CLSID*, AVISAVECALLBACK callback, int16_t count, PAVISTREAM* streams,
                 AVICOMPRESSOPTIONS** options) {
  if (!file || !file[0] || count <= 0 || !streams) return AVIERR_BADPARAM;
  if (count > 100) return AVIERR_BADPARAM;  // chunk ids hold two digits
  std::vector<Plan> plans;
  std::string temp;
  try {
    LONG interleave = 0;
    for (int16_t i = 0; i < count; ++i) {
      if (!streams[i]) return AVIERR_BADPARAM;
      Plan p{};
      p.stream = streams[i];
      // The checks on the streams come before any file is made, so a bad stream returns without
      // cleanup. Rate and scale must be nonzero because times are computed from them.
      if (AVIStreamInfo(p.stream, &p.info, sizeof p.info) != AVIERR_OK) return AVIERR_FILEREAD;
      if (p.info.dwRate == 0 || p.info.dwScale == 0) return AVIERR_BADFORMAT;
      p.start = AVIStreamStart(p.stream);
      LONG length = AVIStreamLength(p.stream);
      if (p.start < 0 || length < 0) return AVIERR_FILEREAD;
      p.end = p.start + length;
      p.next = p.start;
      LONG size = 0;
      // The first call asks for the size, the second fills the buffer. Formats above 1 MiB are
      // refused.
      if (AVIStreamReadFormat(p.stream, p.start, nullptr, &size) != AVIERR_OK || size < 0 || size > (1 << 20))
        return AVIERR_FILEREAD;
      p.format.resize(size_t(size));
      if (size > 0 && AVIStreamReadFormat(p.stream, p.start, p.format.data(), &size) != AVIERR_OK)
        return AVIERR_FILEREAD;
      p.chunkId = chunk_id(size_t(i), p.info, p.format);
      // One setting serves the whole file, and the last stream with the flag decides it. An
      // interval of 0 becomes 1.
      if (options && options[i] && (options[i]->dwFlags & AVICOMPRESSF_INTERLEAVE))
        interleave = LONG(std::max<DWORD>(1, std::min<DWORD>(options[i]->dwInterleaveEvery, 0x7FFFFFFF)));
      plans.push_back(std::move(p));
    }
    // A link to a regular file is written through; anything else but a regular file or a new
    // name is left alone.
    std::string target = file;
    struct stat st;
    if (::lstat(file, &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(file, nullptr);
        // A link that leads nowhere makes realpath return null, so the save is refused rather than
        // creating the file it names.
        bool regular = real && ::stat(real, &st) == 0 && S_ISREG(st.st_mode);
        if (real) target = real;
        std::free(real);
        if (!regular) return AVIERR_FILEWRITE;
      } else if (!S_ISREG(st.st_mode)) {
        return AVIERR_FILEWRITE;
      }
    } else if (errno != ENOENT) {
      return AVIERR_FILEWRITE;
    }
    // Being in the target's own directory lets the final rename replace the target in one step.
    temp = reserve_beside(target);
    if (temp.empty()) return AVIERR_FILEWRITE;
    HMMIO out = mmioOpen(temp.c_str(), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    if (!out) {
      platform::remove(temp.c_str());
      return AVIERR_FILEWRITE;
    }
    Writer writer(plans, callback, interleave);
    HRESULT h = writer.Write(out);
    // With MMIO_ALLOCBUF the last bytes may reach the file at close, so a failing close counts as
    // a failed save, and the close has to come before the rename.
    if (mmioClose(out, 0) != 0 && h == AVIERR_OK) h = AVIERR_FILEWRITE;
    if (h == AVIERR_OK && platform::rename(temp.c_str(), target.c_str()) != 0) h = AVIERR_FILEWRITE;
    if (h != AVIERR_OK) platform::remove(temp.c_str());
    return h;
  } catch (...) {
    if (!temp.empty()) platform::remove(temp.c_str());
    return AVIERR_MEMORY;
  }
}

// Frees the format and parameter blocks, which must come from malloc, but not the option
// structures. Clearing the pointers and sizes makes a second call on the same options harmless.
HRESULT AVISaveOptionsFree(int16_t count, AVICOMPRESSOPTIONS** options) {
  if (count < 0 || (count > 0 && !options)) return AVIERR_BADPARAM;
  for (int16_t i = 0; i < count; ++i) {
    AVICOMPRESSOPTIONS* o = options[i];
    if (!o) continue;
    std::free(o->lpFormat);
    std::free(o->lpParms);
    o->lpFormat = nullptr;
    o->cbFormat = 0;
    o->lpParms = nullptr;
    o->cbParms = 0;
  }
  return AVIERR_OK;
}
