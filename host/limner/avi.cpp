// `limner avi info FILE` and `limner avi frame FILE (--frame N | --at MS) OUT.bmp`: describe an AVI
// clip's streams, or write one of its video frames as a BMP file. The clip is opened as
// "<id>.XQZ+FILE" through the plug-in's I/O procedure, installed for the run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi/mmioproc.h"
#include "cli.h"
#include "platform/kernel.h"
#include "platform/vfw.h"

namespace limner::commands {
int RunAviCopy(const char* in, const char* out, int64_t first, int64_t last, int64_t cancel_at);
}

namespace {

std::string Reason(HRESULT h) {
  switch (h) {
    case AVIERR_FILEOPEN:
      return "cannot open the file";
    case AVIERR_BADFORMAT:
      return "not a well-formed AVI file";
    case AVIERR_FILEREAD:
      return "cannot read the file";
    case AVIERR_MEMORY:
      return "out of memory";
    case AVIERR_NODATA:
      return "no video stream";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "error 0x%08X", unsigned(h));
      return text;
    }
  }
}

std::string CodeText(DWORD code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = char(code >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string CompressionText(DWORD compression) {
  switch (compression) {
    case BI_RGB:
      return "BI_RGB";
    case BI_RLE8:
      return "BI_RLE8";
    case BI_RLE4:
      return "BI_RLE4";
    case 3:
      return "BI_BITFIELDS";
    default:
      return CodeText(compression);
  }
}

// The plug-in's I/O procedure and a handle word for one run, and the clip opened through them.
class Clip {
 public:
  explicit Clip(const char* path) : path_(path) {
    AVIFileInit();
    blpavi::InstallMmioProc();
  }
  ~Clip() {
    if (file_) AVIFileRelease(file_);
    blpavi::ForgetHandleWord(&word_);
    blpavi::RemoveMmioProc();
    AVIFileExit();
  }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  HRESULT Open() {
    std::string name = blpavi::MmioName(&word_, path_);
    if (name.empty()) return AVIERR_MEMORY;
    return AVIFileOpen(&file_, name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  }
  PAVIFILE file() const { return file_; }
  int Fail(const std::string& reason) const { return limner::cli::Fail("%s: %s", path_, reason.c_str()); }

 private:
  const char* path_;
  PAVIFILE file_ = nullptr;
  HMMIO word_ = 0;
};

bool ReadFormat(PAVISTREAM stream, std::vector<uint8_t>& format) {
  LONG size = 0;
  if (AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size) != AVIERR_OK || size <= 0) return false;
  format.assign(size_t(size), 0);
  return AVIStreamReadFormat(stream, AVIStreamStart(stream), format.data(), &size) == AVIERR_OK;
}

uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
  if (at + 4 > f.size()) return 0;
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
uint16_t Get16(const std::vector<uint8_t>& f, size_t at) {
  if (at + 2 > f.size()) return 0;
  return uint16_t(f[at] | f[at + 1] << 8);
}

int RunInfo(const char* path) {
  Clip clip(path);
  HRESULT h = clip.Open();
  if (h != AVIERR_OK) return clip.Fail(Reason(h));
  AVIFILEINFO file;
  if ((h = AVIFileInfo(clip.file(), &file, sizeof file)) != AVIERR_OK) return clip.Fail(Reason(h));
  std::string out = "streams=" + std::to_string(file.dwStreams) + "\n";
  LONG duration = 0;
  for (DWORD n = 0; n < file.dwStreams; ++n) {
    PAVISTREAM stream = nullptr;
    if ((h = AVIFileGetStream(clip.file(), &stream, 0, LONG(n))) != AVIERR_OK) return clip.Fail(Reason(h));
    AVISTREAMINFO info;
    std::vector<uint8_t> format;
    h = AVIStreamInfo(stream, &info, sizeof info);
    if (h == AVIERR_OK && !ReadFormat(stream, format)) h = AVIERR_BADFORMAT;
    if (h != AVIERR_OK) {
      AVIStreamRelease(stream);
      return clip.Fail(Reason(h));
    }
    char line[512];
    const std::string rate = std::to_string(info.dwRate) + "/" + std::to_string(info.dwScale);
    if (info.fccType == streamtypeVIDEO) {
      LONG keys = 0;
      for (LONG p = LONG(info.dwStart); p < LONG(info.dwStart + info.dwLength); ++p)
        if (AVIStreamFindSample(stream, p, FIND_PREV | FIND_KEY) == p) ++keys;
      int32_t height = int32_t(Get32(format, 8));
      std::snprintf(line, sizeof line,
                    "stream %u: type=vids compression=%s width=%d height=%d bits=%u rate=%s start=%u length=%u "
                    "keyframes=%d\n",
                    unsigned(n), CompressionText(Get32(format, 16)).c_str(), int(int32_t(Get32(format, 4))),
                    int(height < 0 ? -int64_t(height) : height), unsigned(Get16(format, 14)), rate.c_str(),
                    unsigned(info.dwStart), unsigned(info.dwLength), int(keys));
    } else if (info.fccType == streamtypeAUDIO) {
      std::snprintf(line, sizeof line,
                    "stream %u: type=auds tag=%u channels=%u samplerate=%u bits=%u rate=%s length=%u\n",
                    unsigned(n), unsigned(Get16(format, 0)), unsigned(Get16(format, 2)),
                    unsigned(Get32(format, 4)), unsigned(Get16(format, 14)), rate.c_str(), unsigned(info.dwLength));
    } else {
      std::snprintf(line, sizeof line, "stream %u: type=%s rate=%s start=%u length=%u\n", unsigned(n),
                    CodeText(info.fccType).c_str(), rate.c_str(), unsigned(info.dwStart), unsigned(info.dwLength));
    }
    out += line;
    LONG end = AVIStreamSampleToTime(stream, LONG(info.dwStart + info.dwLength));
    if (end > duration) duration = end;
    AVIStreamRelease(stream);
  }
  std::fputs(out.c_str(), stdout);
  std::printf("duration=%d\n", int(duration));
  return 0;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Writes the packed DIB as a BMP file; a failed write leaves no file.
bool WriteBmp(const char* path, const uint8_t* dib, size_t bytes, size_t bitsOffset) {
  std::vector<uint8_t> head;
  head.push_back('B');
  head.push_back('M');
  Put32(head, uint32_t(14 + bytes));
  Put32(head, 0);
  Put32(head, uint32_t(14 + bitsOffset));
  HFILE file = _lcreat(path, 0);
  if (file == HFILE_ERROR) return false;
  bool ok = _hwrite(file, head.data(), LONG(head.size())) == LONG(head.size()) &&
            _hwrite(file, dib, LONG(bytes)) == LONG(bytes);
  if (_lclose(file) != 0) ok = false;
  if (!ok) platform::remove(path);
  return ok;
}

int RunFrame(const char* path, bool byTime, long value, const char* outPath) {
  Clip clip(path);
  HRESULT h = clip.Open();
  if (h != AVIERR_OK) return clip.Fail(Reason(h));
  PAVISTREAM stream = nullptr;
  if ((h = AVIFileGetStream(clip.file(), &stream, streamtypeVIDEO, 0)) != AVIERR_OK) return clip.Fail(Reason(h));
  LONG start = AVIStreamStart(stream), length = AVIStreamLength(stream);
  LONG position = byTime ? AVIStreamTimeToSample(stream, LONG(value)) : LONG(start + value);
  int status = 0;
  std::vector<uint8_t> format;
  if (position < start || position >= start + length) {
    status = clip.Fail("no frame " + std::to_string(long(position) - start) + " (the clip has " +
                       std::to_string(length) + ")");
  } else if (PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr); !frames) {
    DWORD compression = ReadFormat(stream, format) ? Get32(format, 16) : 0;
    status = clip.Fail("cannot decode " + CompressionText(compression) + " frames");
  } else {
    const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(frames, position));
    if (!dib) {
      status = clip.Fail("cannot decode frame " + std::to_string(position - start));
    } else {
      BITMAPINFOHEADER header;
      std::memcpy(&header, dib, sizeof header);
      size_t colours = header.biBitCount <= 8 ? (header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount) : 0;
      size_t bitsOffset = header.biSize + 4 * colours;
      if (!WriteBmp(outPath, dib, bitsOffset + header.biSizeImage, bitsOffset)) {
        status = limner::cli::Fail("cannot write \"%s\"", outPath);
      } else {
        int32_t height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        std::printf("frame %d: %dx%d %u-bit\n", int(position - start), int(header.biWidth), int(height),
                    unsigned(header.biBitCount));
      }
    }
    AVIStreamGetFrameClose(frames);
  }
  AVIStreamRelease(stream);
  return status;
}

int Run(const limner::cli::Args& args) {
  const char* action = args.Positional(0);
  if (action && std::strcmp(action, "copy") == 0) {
    args.Positionals(3, 3);
    if (args.Has("--frame") || args.Has("--at")) throw limner::cli::UsageError("copy takes no --frame or --at");
    int64_t first = -1, last = -1;
    if (args.Has("--frames")) {
      std::vector<int64_t> range = args.Integers("--frames", 2, 0, INT32_MAX - 1, '-');
      if (range[0] > range[1]) throw limner::cli::UsageError("--frames A-B needs A <= B");
      first = range[0], last = range[1];
    }
    int64_t cancel = args.OptionalInteger("--cancel-at", 0, 100).value_or(-1);
    return limner::commands::RunAviCopy(args.Positional(1), args.Positional(2), first, last, cancel);
  }
  if (args.Has("--frames") || args.Has("--cancel-at"))
    throw limner::cli::UsageError("--frames and --cancel-at go with copy");
  if (action && std::strcmp(action, "info") == 0) {
    args.Positionals(2, 2);
    if (args.Has("--frame") || args.Has("--at")) throw limner::cli::UsageError("info takes no --frame or --at");
    return RunInfo(args.Positional(1));
  }
  if (action && std::strcmp(action, "frame") == 0) {
    args.Positionals(3, 3);
    if (args.Has("--frame") == args.Has("--at")) throw limner::cli::UsageError("frame takes one of --frame and --at");
    bool byTime = args.Has("--at");
    long value = long(byTime ? args.Integer("--at", 0, INT32_MAX) : args.Integer("--frame", 0, INT32_MAX));
    return RunFrame(args.Positional(1), byTime, value, args.Positional(2));
  }
  throw limner::cli::UsageError(action ? "unknown action: use info, frame or copy"
                                       : "an action is needed: info, frame or copy");
}

}  // namespace

namespace limner::commands {
extern const cli::Command avi = {
    "avi",
    "info FILE | frame FILE (--frame N | --at MS) OUT.bmp | copy IN OUT [--frames A-B] [--cancel-at P]",
    "describe an AVI clip's streams and duration, write video frame N (or the frame shown at MS) as a BMP, "
    "or copy a clip (frames A to B of it) to a new AVI file",
    {{"--frame", "N", "the frame, counted from the video stream's start"},
     {"--at", "MS", "the frame shown at this time in milliseconds"},
     {"--frames", "A-B", "copy: frames A to B of the video and the same time of the other streams"},
     {"--cancel-at", "P", "copy: cancel the save when it reaches P percent (OUT stays as it was)"}},
    "limner avi frame clip.avi --frame 7 frame7.bmp",
    Run,
};
}  // namespace limner::commands
