// `limner avi info|frame|thumb|show`: describe an AVI clip's streams and its medium, write one of
// its video frames or its thumbnail as a BMP file, or paint the frame shown at a time into a window
// saved as a PNG. The clip opens as a player medium through the plug-in (own mode, or the base
// filter alone with --pass-through); the numbers, frames and thumbnail come from its parameters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi/plugin.h"
#include "avimedium.h"
#include "cli.h"
#include "player/blpplay.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "platform/vfw.h"

namespace limner::commands {
// Run passes first and last as -1 when --frames is absent, and cancel_at as -1 when --cancel-at is
// absent; given values start at 0, so -1 cannot be mistaken for one.
int RunAviCopy(const char* in, const char* out, int64_t first, int64_t last, int64_t cancel_at);
int RunAviEdit(const cli::Args& args);
}

namespace {

using limner::media::Clip;
using limner::media::Medium;

// Reads the code from its lowest byte up, so 0x6376736D gives "msvc". Bytes outside printable
// ASCII become dots, whether char is signed or not, and trailing spaces go, so "DIB " comes out as
// "DIB".
std::string CodeText(DWORD code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = char(code >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The small numeric values need names of their own: through CodeText a value such as 1 would read
// "....", as its bytes are not printable. Anything else is taken as a four-character code.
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

// Asks twice: with a null buffer for the size, then for the bytes. An empty format counts as a
// failure. The format is the one in force at the stream's first sample, and format's contents
// count only when the answer is true.
bool ReadFormat(PAVISTREAM stream, std::vector<uint8_t>& format) {
  LONG size = 0;
  if (AVIStreamReadFormat(stream, AVIStreamStart(stream), nullptr, &size) != AVIERR_OK || size <= 0) return false;
  format.assign(size_t(size), 0);
  return AVIStreamReadFormat(stream, AVIStreamStart(stream), format.data(), &size) == AVIERR_OK;
}

// Builds the value byte by byte, low byte first, so neither alignment nor the machine's byte order
// matters. A field that does not fit wholly inside the format reads as 0 instead of running past
// its end.
uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
  if (at + 4 > f.size()) return 0;
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
// The same rule for 16 bits. A 14-byte audio format has no bits field at offset 14, for instance,
// and yields 0 there because 14 + 2 > 14.
uint16_t Get16(const std::vector<uint8_t>& f, size_t at) {
  if (at + 2 > f.size()) return 0;
  return uint16_t(f[at] | f[at + 1] << 8);
}

// The clip's streams: the medium's own (id 300) in own mode, the file's in pass-through mode.
class Streams {
 public:
  // Holds a reference to the medium, so the Medium must outlive this object; the callers declare
  // it first. The clip is only given its path here and is opened by At, in pass-through mode
  // alone.
  Streams(Medium& medium, const char* path) : medium_(medium), clip_(path) {}
  ~Streams() {
    if (video_ && !own_) AVIStreamRelease(video_);
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;
  // The stream n (a reference the caller releases), null past the last.
  PAVISTREAM At(DWORD n) {
    if (!medium_.passThrough()) {
      PAVISTREAM stream = nullptr;
      // The parameter's answer is a stream pointer written into the local variable, hence the
      // pointer's own size as the buffer size.
      if (medium_.Get(300, nullptr, WORD(n), &stream, sizeof stream) != PARM_COPIED || !stream) return nullptr;
      // Gives the caller a reference of its own, as AVIFileGetStream does in the other mode, so
      // one AVIStreamRelease by the caller is right in both.
      AVIStreamAddRef(stream);
      return stream;
    }
    if (!opened_) {
      // Set before the attempt, so the file is opened at most once however often At is called;
      // after a failure later calls depend on the test of clip_.file() below.
      opened_ = true;
      if (clip_.Open() != AVIERR_OK) return nullptr;
    }
    PAVISTREAM stream = nullptr;
    if (!clip_.file() || AVIFileGetStream(clip_.file(), &stream, 0, LONG(n)) != AVIERR_OK) return nullptr;
    return stream;
  }

 private:
  Medium& medium_;
  Clip clip_;
  bool opened_ = false;
  bool own_ = false;
  PAVISTREAM video_ = nullptr;
};

// The four characters of a handler code as they are ("DIB " keeps its space).
std::string HandlerText(DWORD code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char c = char(code >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return text;
}

// Gathers a line per stream, then asks the medium for its size and timing. The lines wait in out
// because the stream count is printed before them, and a failure on a stream or on the frame size
// returns before any of them is printed.
int RunInfo(const char* path, bool passThrough, bool edit) {
  Medium medium(path, passThrough, edit);
  if (int16_t code = medium.Open()) return medium.Fail(code);
  Streams streams(medium, path);
  std::string out;
  LONG duration = 0;
  DWORD count = 0;
  // -1 stands for "not known" and is printed as such when neither a video stream nor the medium
  // supplies a number.
  int32_t msPerFrame = -1, endSample = -1;
  for (DWORD n = 0;; ++n) {
    PAVISTREAM stream = streams.At(n);
    if (!stream) break;
    ++count;
    AVISTREAMINFO info;
    std::vector<uint8_t> format;
    if (AVIStreamInfo(stream, &info, sizeof info) != AVIERR_OK || !ReadFormat(stream, format)) {
      // The reference from At is released by hand on this early return as well as at the end of
      // the loop body.
      AVIStreamRelease(stream);
      return medium.Fail(770);
    }
    char line[512];
    const std::string rate = std::to_string(info.dwRate) + "/" + std::to_string(info.dwScale);
    if (info.fccType == streamtypeVIDEO) {
      LONG keys = 0;
      // The search backwards for a key frame answers p itself only when p is one. With samples 0
      // to 4 and keys at 0 and 3 the answers are 0, 0, 0, 3, 3, so two match and keys is 2.
      for (LONG p = LONG(info.dwStart); p < LONG(info.dwStart + info.dwLength); ++p)
        if (AVIStreamFindSample(stream, p, FIND_PREV | FIND_KEY) == p) ++keys;
      // Offsets 4, 8, 14 and 16 are the width, height, bit count and compression of a
      // BITMAPINFOHEADER. The height is signed: a top-down image stores it negative, so 0xFFFFFF10
      // is -240 and prints as 240. It is widened to 64 bits before the negation so that the lowest
      // 32-bit value can be negated too.
      int32_t height = int32_t(Get32(format, 8));
      std::snprintf(line, sizeof line,
                    "stream %u: type=vids compression=%s width=%d height=%d bits=%u rate=%s start=%u length=%u "
                    "keyframes=%d\n",
                    unsigned(n), CompressionText(Get32(format, 16)).c_str(), int(int32_t(Get32(format, 4))),
                    int(height < 0 ? -int64_t(height) : height), unsigned(Get16(format, 14)), rate.c_str(),
                    unsigned(info.dwStart), unsigned(info.dwLength), int(keys));
      if (edit) {
        // Takes the newline off, adds the handler and puts the newline back. The text is built in
        // a separate string because snprintf must not read from the buffer it is writing.
        std::string with = std::string(line, std::strlen(line) - 1) + " handler=" + HandlerText(info.fccHandler) + "\n";
        std::snprintf(line, sizeof line, "%s", with.c_str());
      }
      // Only the first video stream with a nonzero rate sets these, and the test also keeps the
      // rate from being a zero divisor. A rate of 25 with scale 1 gives 1000 x 1 / 25 = 40 ms per
      // frame.
      if (msPerFrame < 0 && info.dwRate) {
        msPerFrame = MULDIV32(1000, int32_t(info.dwScale), int32_t(info.dwRate));
        endSample = int32_t(info.dwStart + info.dwLength);
      }
    } else if (info.fccType == streamtypeAUDIO) {
      // The offsets here are those of a wave format: tag at 0, channels at 2, samples per second
      // at 4 and bits per sample at 14.
      std::snprintf(line, sizeof line,
                    "stream %u: type=auds tag=%u channels=%u samplerate=%u bits=%u rate=%s length=%u\n",
                    unsigned(n), unsigned(Get16(format, 0)), unsigned(Get16(format, 2)),
                    unsigned(Get32(format, 4)), unsigned(Get16(format, 14)), rate.c_str(), unsigned(info.dwLength));
    } else {
      std::snprintf(line, sizeof line, "stream %u: type=%s rate=%s start=%u length=%u\n", unsigned(n),
                    CodeText(info.fccType).c_str(), rate.c_str(), unsigned(info.dwStart), unsigned(info.dwLength));
    }
    out += line;
    // The duration is the latest end among the streams, not the sum or the video's alone: a video
    // ending at 10000 ms beside audio ending at 10200 ms gives 10200. The end counts from the
    // stream's start sample, so a stream that begins late ends later.
    LONG end = AVIStreamSampleToTime(stream, LONG(info.dwStart + info.dwLength));
    if (end > duration) duration = end;
    AVIStreamRelease(stream);
  }
  int32_t width = 0, height = 0, value = 0;
  // Unlike ids 5 and 7 below, which may go unanswered, the frame width and height are required,
  // and the command fails without them.
  if (medium.Get(16, &width) != PARM_VALUE || medium.Get(17, &height) != PARM_VALUE) return medium.Fail(HOSTERR_NOITEM);
  // Own mode answers ids 5 and 7 itself; the base filter leaves them to the stream.
  if (medium.Get(5, &value) == PARM_VALUE) msPerFrame = value;
  if (medium.Get(7, &value) == PARM_VALUE) endSample = value;
  std::printf("streams=%u\n%s", unsigned(count), out.c_str());
  std::printf("duration=%d\n", int(duration));
  std::printf("mode=%s\nsize=%dx%d\nms-per-frame=%d\nend-sample=%d\n", passThrough ? "pass-through" : "own",
              int(width), int(height), int(msPerFrame), int(endSample));
  if (edit) {
    // Each of the two answers is a 32-bit number copied into the buffer, so the expected code is
    // PARM_COPIED and not PARM_VALUE.
    uint32_t memory = 0, disk = 0;
    if (medium.Get(307, nullptr, 0, &memory, sizeof memory) != PARM_COPIED ||
        medium.Get(308, nullptr, 0, &disk, sizeof disk) != PARM_COPIED)
      return medium.Fail(HOSTERR_NOITEM);
    std::printf("memory=%u disk=%u\n", unsigned(memory), unsigned(disk));
  }
  return 0;
}

// Low byte first, as BMP files store numbers; bits above the low 16 are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
// The low half goes first, so 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Writes the packed DIB as a BMP file; a failed write leaves no file.
bool WriteBmp(const char* path, const uint8_t* dib, size_t bytes, size_t bitsOffset) {
  // The 14-byte file header is put together byte by byte, since a plain struct with these fields
  // would get padding after the two letters. For a 320x240 24-bit frame bitsOffset is 40 and bytes
  // is 40 + 230400, so the file size field holds 230454 and the pixel offset 54.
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
  // A failed close counts as a failed write, since buffered data may be refused only then. The
  // removal comes after the close, when the handle is no longer held.
  if (_lclose(file) != 0) ok = false;
  if (!ok) platform::remove(path);
  return ok;
}

// Finds the first video stream, turns the request into a sample position to check its range, then
// asks the medium for the frame by time and writes the DIB it gets back. value is milliseconds
// with byTime, otherwise a frame counted from the stream's start.
int RunFrame(const char* path, bool byTime, long value, const char* outPath, bool passThrough, bool edit) {
  Medium medium(path, passThrough, edit);
  if (int16_t code = medium.Open()) return medium.Fail(code);
  Streams streams(medium, path);
  PAVISTREAM stream = nullptr;
  // The break leaves the video stream's reference held, to be released at the end; each stream
  // passed over is released here. A null stream after the loop means no video was found.
  for (DWORD n = 0; (stream = streams.At(n)) != nullptr; ++n) {
    AVISTREAMINFO info;
    if (AVIStreamInfo(stream, &info, sizeof info) == AVIERR_OK && info.fccType == streamtypeVIDEO) break;
    AVIStreamRelease(stream);
  }
  if (!stream) return medium.Fail("no video stream", HOSTERR_UNSUPPORTED);
  LONG start = AVIStreamStart(stream), length = AVIStreamLength(stream);
  // Positions are absolute sample numbers. With a stream that starts at 2, frame 5 is position 7,
  // and the messages subtract start again to show 5.
  LONG position = byTime ? AVIStreamTimeToSample(stream, LONG(value)) : LONG(start + value);
  int status = 0;
  std::vector<uint8_t> format;
  // The end is exclusive: with start 0 and length 100 the last frame is 99, and asking for 100 is
  // refused.
  if (position < start || position >= start + length) {
    status = medium.Fail("no frame " + std::to_string(long(position) - start) + " (the clip has " +
                             std::to_string(length) + ")",
                         HOSTERR_RANGE);
  } else {
    // The frame request of the player: a time, answered with a copy of the frame it shows.
    int32_t time = byTime ? int32_t(value) : int32_t(AVIStreamSampleToTime(stream, position));
    // The medium hands back a pointer to a block holding the frame, not the frame itself, so the
    // buffer is the size of a pointer. The block then belongs to this function and is freed below
    // with FREEBLOCK.
    void* copy = nullptr;
    int16_t code = medium.Get(2000, nullptr, 0, &copy, sizeof copy, time);
    if (code != PARM_COPIED || !copy) {
      // The stream's format is read only here, to name the compression in the message.
      DWORD compression = ReadFormat(stream, format) ? Get32(format, 16) : 0;
      status = medium.Fail("cannot decode " + CompressionText(compression) + " frames", code);
    } else {
      const auto* dib = static_cast<const uint8_t*>(copy);
      BITMAPINFOHEADER header;
      // Copied out instead of read through a cast pointer, so the block's alignment does not
      // matter.
      std::memcpy(&header, dib, sizeof header);
      // For up to 8 bits a biClrUsed of 0 means a full table. An 8-bit frame then has 256 entries
      // of 4 bytes, and with a 40-byte header its pixels begin at 40 + 1024 = 1064.
      size_t colours = header.biBitCount <= 8 ? (header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount) : 0;
      size_t bitsOffset = header.biSize + 4 * colours;
      int32_t height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
      // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
      // 16 bytes. The product is worked out in 64 bits because width times bit count can exceed
      // 32.
      size_t image = size_t((uint64_t(uint32_t(header.biWidth)) * header.biBitCount + 31) / 32 * 4 * uint64_t(height));
      if (!WriteBmp(outPath, dib, bitsOffset + image, bitsOffset)) {
        status = limner::cli::Fail("cannot write \"%s\"", outPath);
      } else {
        std::printf("frame %d: %dx%d %u-bit\n", int(position - start), int(header.biWidth), int(height),
                    unsigned(header.biBitCount));
      }
      // Reached whether or not the file could be written, so the block is freed on both paths.
      FREEBLOCK(copy);
    }
  }
  AVIStreamRelease(stream);
  return status;
}

// The thumbnail (id 62): fitted into WxH on the colour cube, or the first frame as it is.
int RunThumb(const char* path, int16_t maxWidth, int16_t maxHeight, bool first, const char* outPath) {
  Medium medium(path, false);
  // The size limits go in when the medium is opened; the requests for id 62 below do not carry
  // them.
  if (int16_t code = medium.Open(maxWidth, maxHeight)) return medium.Fail(code);
  WORD index = first ? 0 : 1;
  int32_t ignored = 0;
  // A null buffer of 0 bytes asks for the size only. The block is filled in by hand, not through
  // medium.Get, because the needed size comes back in its bytes field.
  tagPARMBLOCK ask{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 62, index, 0, 0, nullptr};
  int16_t code = GETMEDIUMPARM(&medium.host(), medium.medium(), &ask);
  // PARM_COPIED is a success code and would make no sense as an error, so as an answer to the size
  // question it is reported as HOSTERR_NOITEM.
  if (code != PARM_SIZE) return medium.Fail(code == PARM_COPIED ? HOSTERR_NOITEM : code);
  // A shorter block could not fill the header copied from it further down.
  if (ask.bytes < sizeof(BITMAPINFOHEADER)) return medium.Fail("no thumbnail of this kind of frame", HOSTERR_NOITEM);
  std::vector<uint8_t> dib(ask.bytes);
  // The second request uses the same index, so the size just learned applies to it. The whole
  // block is then written as the DIB; only the pixel offset has to be worked out from the header.
  code = medium.Get(62, &ignored, index, dib.data(), DWORD(dib.size()));
  if (code != PARM_COPIED) return medium.Fail(code);
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib.data(), sizeof header);
  size_t colours = header.biBitCount <= 8 ? (header.biClrUsed ? header.biClrUsed : 1u << header.biBitCount) : 0;
  size_t bitsOffset = header.biSize + 4 * colours;
  if (!WriteBmp(outPath, dib.data(), dib.size(), bitsOffset)) return limner::cli::Fail("cannot write \"%s\"", outPath);
  std::printf("thumbnail: %dx%d %u-bit\n", int(header.biWidth), int(header.biHeight), unsigned(header.biBitCount));
  return 0;
}

// Leaves every message to the default handling; the picture is painted by RunShow's direct call to
// the filter's show-at-time.
LRESULT ShowWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(window, message, wParam, lParam);
}
constexpr const char* kShowClass = "Limner AVI Show";

// The options of show, passed from Run to RunShow. place and source hold either nothing or exactly
// four numbers, left, top, right, bottom, which RunShow indexes without a further check.
struct ShowRequest {
  int32_t at = 0;
  int16_t width = 0, height = 0;
  std::vector<int64_t> place, source;  // empty: not given
  bool passThrough = false;
};

// The frame shown at a time: the placement and source rectangles set (ids 34, 35), then the
// medium's show-at-time paints the window, which is saved.
int RunShow(const char* path, const ShowRequest& r, const char* outPath) {
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = ShowWindowProcedure;
  windowClass.lpszClassName = kShowClass;
  RegisterClass(&windowClass);
  HWND window = CreateWindow(kShowClass, "limner avi show", WS_OVERLAPPED | WS_VISIBLE, 0, 0, r.width, r.height, 0,
                             0, 0, nullptr);
  int status = 0;
  {
    // The inner block ends the medium's life before DestroyWindow, as the medium was opened on
    // that window.
    Medium medium(path, r.passThrough);
    // A window that could not be created is turned into a code too, so it takes the same path
    // through the error report and the clean-up.
    int16_t code = window ? medium.Open(0, 0, window) : HOSTERR_MEMORY;
    if (code) {
      status = medium.Fail(code);
    } else {
      medium.medium()->hostWord = 1;  // shown in a window: the base filter keeps the rectangles too
      auto rect = [](const std::vector<int64_t>& v) {
        // The narrowing keeps the values, since Run accepts only -0x7FFE to 0x7FFF for these
        // numbers.
        return RECT16{int16_t(v[0]), int16_t(v[1]), int16_t(v[2]), int16_t(v[3])};
      };
      RECT16 place = r.place.empty() ? RECT16{RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET} : rect(r.place);
      RECT16 source = r.source.empty() ? RECT16{0, 0, RECT_UNSET, RECT_UNSET} : rect(r.source);
      // From here each step runs only while status is 0: the first failure decides the result, the
      // later steps are skipped, and the window and its class are still released at the end. A
      // rectangle that was not given is not sent at all.
      if (!r.place.empty() && (code = medium.Set(34, 0, &place, sizeof place)) != 0) status = medium.Fail(code);
      if (!status && !r.source.empty() && (code = medium.Set(35, 0, &source, sizeof source)) != 0)
        status = medium.Fail(code);
      // The procedure belongs to the filter that opened the medium. A filter without one gives
      // HOSTERR_NOITEM instead of a call through null.
      auto show = reinterpret_cast<SHOWPROC>(medium.medium()->filter->showAtTime);
      if (!status && (code = show ? show(&medium.host(), medium.medium(), r.at, 0, 0) : HOSTERR_NOITEM) != 0)
        status = medium.Fail(code);
      // The window is saved only after show-at-time has returned 0, so the PNG is taken from a
      // window that has been painted.
      if (!status && !platform::testing::SaveWindowPNG(window, outPath))
        status = limner::cli::Fail("cannot write \"%s\"", outPath);
    }
  }
  if (window) DestroyWindow(window);
  UnregisterClass(kShowClass, 0);
  return status;
}

// Picks the action and refuses options that belong to another one before any file is opened. edit
// and copy are dealt with first and return, so the checks after them concern info, frame, thumb
// and show only. Wrong use is thrown as UsageError; the answer is otherwise the action's status.
int Run(const limner::cli::Args& args) {
  // Null when no word was given, which is why each comparison tests it first; the throw at the end
  // then says that an action is needed.
  const char* action = args.Positional(0);
  const bool editing = action && std::strcmp(action, "edit") == 0;
  if (editing) {
    for (const char* flag : {"--frame", "--at", "--edit", "--pass-through", "--max", "--first", "--window", "--place",
                             "--source", "--frames", "--cancel-at"})
      if (args.Has(flag)) throw limner::cli::UsageError(std::string("edit takes no ") + flag);
    // The arguments go on whole, because the number of words after FILE depends on the operations
    // given.
    return limner::commands::RunAviEdit(args);
  }
  if (args.Has("-o") || args.Has("--keep-backup") || args.Has("--cancel-save-at") || args.Has("--stats"))
    throw limner::cli::UsageError("-o, --keep-backup, --cancel-save-at and --stats go with edit");
  if (action && std::strcmp(action, "copy") == 0) {
    // The count includes the action word itself: copy, IN and OUT make three.
    args.Positionals(3, 3);
    if (args.Has("--frame") || args.Has("--at") || args.Has("--edit"))
      throw limner::cli::UsageError("copy takes no --frame, --at or --edit");
    int64_t first = -1, last = -1;
    if (args.Has("--frames")) {
      // The upper bound of INT32_MAX - 1 leaves room for B + 1 in 32 bits. A equal to B is allowed
      // and names a single frame.
      std::vector<int64_t> range = args.Integers("--frames", 2, 0, INT32_MAX - 1, '-');
      if (range[0] > range[1]) throw limner::cli::UsageError("--frames A-B needs A <= B");
      first = range[0], last = range[1];
    }
    // 0 is a valid percentage, so a missing option has to be -1.
    int64_t cancel = args.OptionalInteger("--cancel-at", 0, 100).value_or(-1);
    return limner::commands::RunAviCopy(args.Positional(1), args.Positional(2), first, last, cancel);
  }
  if (args.Has("--frames") || args.Has("--cancel-at"))
    throw limner::cli::UsageError("--frames and --cancel-at go with copy");
  bool passThrough = args.Has("--pass-through");
  bool edit = args.Has("--edit");
  if (edit && passThrough) throw limner::cli::UsageError("--edit and --pass-through exclude each other");
  const bool thumb = action && std::strcmp(action, "thumb") == 0, show = action && std::strcmp(action, "show") == 0;
  if (!thumb && (args.Has("--max") || args.Has("--first"))) throw limner::cli::UsageError("--max and --first go with thumb");
  if (!show && (args.Has("--window") || args.Has("--place") || args.Has("--source")))
    throw limner::cli::UsageError("--window, --place and --source go with show");
  if ((thumb || show) && edit) throw limner::cli::UsageError("--edit goes with info and frame");
  if (action && std::strcmp(action, "info") == 0) {
    args.Positionals(2, 2);
    if (args.Has("--frame") || args.Has("--at")) throw limner::cli::UsageError("info takes no --frame or --at");
    return RunInfo(args.Positional(1), passThrough, edit);
  }
  if (action && std::strcmp(action, "frame") == 0) {
    args.Positionals(3, 3);
    // Equal answers mean that both options or neither were given, and both cases are refused.
    if (args.Has("--frame") == args.Has("--at")) throw limner::cli::UsageError("frame takes one of --frame and --at");
    bool byTime = args.Has("--at");
    long value = long(byTime ? args.Integer("--at", 0, INT32_MAX) : args.Integer("--frame", 0, INT32_MAX));
    return RunFrame(args.Positional(1), byTime, value, args.Positional(2), passThrough, edit);
  }
  if (thumb) {
    args.Positionals(3, 3);
    if (args.Has("--frame") || args.Has("--at") || passThrough)
      throw limner::cli::UsageError("thumb takes no --frame, --at or --pass-through");
    // The bounds 1 to 0x7FFF let both numbers pass through the int16_t casts unchanged; the window
    // size of show is limited in the same way.
    std::vector<int64_t> max = args.Integers("--max", 2, 1, 0x7FFF, 'x');
    return RunThumb(args.Positional(1), int16_t(max[0]), int16_t(max[1]), args.Has("--first"), args.Positional(2));
  }
  if (show) {
    args.Positionals(3, 3);
    if (args.Has("--frame")) throw limner::cli::UsageError("show takes no --frame");
    ShowRequest r;
    r.at = int32_t(args.Integer("--at", 0, INT32_MAX - 2));
    std::vector<int64_t> window = args.Integers("--window", 2, 1, 0x7FFF, 'x');
    r.width = int16_t(window[0]);
    r.height = int16_t(window[1]);
    if (args.Has("--place")) r.place = args.Integers("--place", 4, -0x7FFE, 0x7FFF);
    if (args.Has("--source")) r.source = args.Integers("--source", 4, -0x7FFE, 0x7FFF);
    r.passThrough = passThrough;
    return RunShow(args.Positional(1), r, args.Positional(2));
  }
  throw limner::cli::UsageError(action ? "unknown action: use info, frame, thumb, show, copy or edit"
                                       : "an action is needed: info, frame, thumb, show, copy or edit");
}

}  // namespace

namespace limner::commands {
// A const object at namespace scope is private to its source file by default; extern lets other
// files refer to this one. It is also the way in to Run, which the unnamed namespace hides.
extern const cli::Command avi = {
    "avi",
    "info FILE [--pass-through | --edit] | frame FILE (--frame N | --at MS) OUT.bmp [--pass-through | --edit] | "
    "thumb FILE --max WxH OUT.bmp [--first] | "
    "show FILE --at MS --window WxH [--place L,T,R,B] [--source L,T,R,B] OUT.png [--pass-through] | "
    "copy IN OUT [--frames A-B] [--cancel-at P] | "
    "edit FILE [-o OUT] [--keep-backup] [--cancel-save-at P] [--stats] OP... "
    "(OP: cut A..B | delete A..B | copy A..B | paste AT | insert AT | paste-file FILE2[@A..B] AT | "
    "paste-dib IMAGE.bmp AT | undo | redo | begin | commit | cancel; times in ms from the clip's start; "
    "after each OP a line \"OP: frames=N undo=U redo=R\", OP being its words as given)",
    "describe an AVI clip's streams and duration, write video frame N (or the frame shown at MS) or the "
    "clip's thumbnail as a BMP, paint the frame shown at MS into a window saved as a PNG, "
    "copy a clip (frames A to B of it) to a new AVI file, or edit a clip (each OP one edit, unless "
    "grouped by begin ... commit|cancel, which nest; paste replaces as many frames as it pastes, insert "
    "none) and save it",
    {{"--frame", "N", "the frame, counted from the video stream's start"},
     {"--at", "MS", "the frame shown at this time in milliseconds"},
     {"--pass-through", nullptr, "info, frame, show: open the clip with the player's base filter alone"},
     {"--edit", nullptr, "info, frame: open the clip for editing (frames in the work file; info adds the handler "
                         "and the memory and work-file bytes)"},
     {"--max", "WxH", "thumb: the largest thumbnail; a larger first frame is fitted into it"},
     {"--first", nullptr, "thumb: the first frame as it is instead of the 216-colour thumbnail"},
     {"--window", "WxH", "show: the window's size"},
     {"--place", "L,T,R,B", "show: where the frame goes in the window (parameter 34)"},
     {"--source", "L,T,R,B", "show: the part of the frame shown (parameter 35)"},
     {"--frames", "A-B", "copy: frames A to B of the video and the same time of the other streams"},
     {"--cancel-at", "P", "copy: cancel the save when it reaches P percent (OUT stays as it was)"},
     {"-o", "OUT", "edit: save to OUT (the file stays as it was) instead of over FILE"},
     {"--keep-backup", nullptr, "edit: keep the previous version of the saved file as NAME.~XT"},
     {"--cancel-save-at", "P", "edit: cancel the save when it reaches P percent (nothing changes; status 1)"},
     {"--stats", nullptr, "edit: add the memory and work-file bytes of the clip and its undo steps to each line"}},
    "limner avi frame clip.avi --frame 7 frame7.bmp",
    Run,
};
}  // namespace limner::commands
