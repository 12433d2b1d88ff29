// Fuzz target of an editing session on an editable medium. A fixed clip of video and audio (and
// two other clips to paste from) is written once; each input opens it editable through the AVI
// plug-in and is read as a list of edit steps: begin, cut, delete and copy of selections, pastes
// of the clipboard, of CF_DIB and CF_TEXT data from the input, of the other clips' files and
// streams, commit, cancel, undo, redo, the undo and redo limits, snapshot freeing and playback
// preparation. After each input every player block and work-file frame must be back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avi/plugin.h"
#include "avi/workfile.h"
#include "avibuilder.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/testing_vfw.h"
#include "platform/user.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace {

constexpr DWORD kZere = mmioFOURCC('Z', 'E', 'R', 'E');
constexpr size_t kMaxSteps = 48;

std::string g_dir, g_clip, g_same, g_other;
size_t g_blocks = 0;
bool g_trace = false;  // FUZZ_SESSION_TRACE set: each step and its answer go to stderr
player::Opener* g_opener = nullptr;

// A clip of `frames` frames of width x height at `bits` (24 or 8) and 10 frames a second, with
// 8-bit mono audio at `audioRate` samples a second when that is not 0.
avitest::Bytes MakeClip(int frames, int32_t width, int32_t height, uint16_t bits, uint32_t audioRate, int seed) {
  avitest::Avi avi;
  avitest::Stream video;
  video.handler = "DIB ";
  video.rate = 10;
  video.length = uint32_t(frames);
  const uint32_t colours = bits == 8 ? 256 : 0;
  video.format = avitest::bitmap_header(width, height, bits, 0, colours);
  for (uint32_t i = 0; i < colours; ++i) avitest::put32(video.format, i * 0x010101u);
  avi.streams.push_back(video);
  const uint32_t perFrame = audioRate / 10;
  if (audioRate) {
    avitest::Stream audio;
    audio.type = "auds";
    audio.rate = audioRate;
    audio.sampleSize = 1;
    audio.length = perFrame * uint32_t(frames);
    avitest::put16(audio.format, 1);  // PCM, mono, 8 bits
    avitest::put16(audio.format, 1);
    avitest::put32(audio.format, audioRate);
    avitest::put32(audio.format, audioRate);
    avitest::put16(audio.format, 1);
    avitest::put16(audio.format, 8);
    avitest::put16(audio.format, 0);
    avi.streams.push_back(audio);
  }
  const size_t row = (size_t(width) * bits / 8 + 3) & ~size_t(3);
  for (int f = 0; f < frames; ++f) {
    avitest::Bytes image(row * size_t(height), '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char((i * 7 + size_t(f) * 31 + size_t(seed)) & 0xFF);
    avi.samples.push_back({0, image, true, "db"});
    if (audioRate) avi.samples.push_back({1, avitest::Bytes(perFrame, char(0x80 + f)), true, "wb"});
  }
  return avi.Build();
}

void Cleanup() {
  if (!g_dir.empty()) {
    unlink(g_clip.c_str());
    unlink(g_same.c_str());
    unlink(g_other.c_str());
    rmdir(g_dir.c_str());
  }
}

bool Setup() {
  GetCurrentTask();
  char name[] = "/tmp/limner-fuzzsession-XXXXXX";
  if (!mkdtemp(name)) return false;
  g_dir = name;
  g_clip = g_dir + "/clip.avi";
  g_same = g_dir + "/same.avi";
  g_other = g_dir + "/other.avi";
  atexit(Cleanup);
  g_trace = getenv("FUZZ_SESSION_TRACE") != nullptr;
  avitest::write(g_clip, MakeClip(12, 16, 12, 24, 8000, 0));
  avitest::write(g_same, MakeClip(5, 16, 12, 24, 11025, 1));
  avitest::write(g_other, MakeClip(3, 8, 6, 8, 0, 2));
  // Boxes are answered silently with the choice that goes on.
  platform::testing::SetMessageBoxPresenter(
      [](const platform::testing::MessageBoxRequest& r) {
        if (g_trace) std::fprintf(stderr, "box: %s: %s\n", r.caption.c_str(), r.text.c_str());
        return platform::testing::GoOnAnswer(r.style);
      });
  platform::testing::SetModalDialogPresenter([](platform::testing::ModalDialogSession&) {});
  static player::Opener opener;
  if (opener.Load("blpavi") != 0) return false;
  g_opener = &opener;
  MAKEWORKFILE(nullptr);
  g_blocks = player::testing::BlocksInUse();
  return true;
}

// The input read step by step; bytes past the end read as 0.
struct Input {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  bool Done() const { return at >= size; }
  // A time in ms: mostly inside the clip (or a little past it), sometimes a value at an edge.
  int32_t Time() {
    const uint16_t w = Word();
    if ((w >> 12) != 0xF) return int32_t(w % 2500);
    static const int32_t edges[] = {int32_t(0x80000000u), -1, 0x7FFFFFFF, NO_TIME, -1000, 0x7FFFFF00, 1, 0};
    return edges[w % 8];
  }
};

class Session {
 public:
  Session() = default;
  ~Session() {
    for (PAVIFILE f : files_) AVIFileRelease(f);
    for (PAVISTREAM s : streams_) AVIStreamRelease(s);
    if (medium_) g_opener->Close(medium_);
  }
  bool Open() {
    host_.time = NO_TIME;
    tagOPENREQUEST r{};
    r.size = OPENREQUEST_LONG;
    r.version = PARMBLOCK_VERSION;
    r.file = g_clip.c_str();
    r.filter = "AVIVideo";
    r.flags = MEDIUM_OWNBASE | MEDIUM_EDITABLE;
    r.placement[0] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
    r.placement[1] = r.placement[0];
    return g_opener->Open(&host_, &r, &medium_) == 0 && medium_;
  }
  void Step(Input& in) {
    const uint8_t op = in.Byte();
    answer_ = -1;
    // A change is one edit (begin, change, commit), as a host makes it, nested in the edit open;
    // with the high bits all set it goes alone, to an edit that may not be open.
    const uint8_t kind = op % 16;
    const bool change = (kind >= 1 && kind <= 5) || (kind >= 11 && kind <= 13);
    const bool alone = (op >> 4) == 15;
    if (change && !alone) Event(1129, 0);
    switch (kind) {
      case 0: Event(1129, 0); break;
      case 1: case 2: case 3:  // cut, delete, copy
        Set(76, DWORD(in.Time()));
        Set(77, DWORD(in.Time()));
        Event(WORD(1130 + kind - 1), 0);
        break;
      case 4: case 5: {  // paste the clipboard, replacing or inserting
        Target(in);
        Set(74, kind == 5 ? 1 : 0);
        Event(1136, 0);
        break;
      }
      case 6: Event(1133, 0); break;
      case 7: Event(1133, 1); break;
      case 8: Event(1134, in.Byte() & 1); break;
      case 9: Event(1135, 0); break;
      case 10: Set(WORD(303 + in.Byte() % 4), in.Byte() % 8); break;
      case 11: Data(in, op & 0x10 ? CF_TEXT : CF_DIB, false); break;
      case 12: Data(in, CF_DIB, true); break;
      case 13: PasteObject(in, op); break;
      case 14: {
        static const uint32_t flags[] = {0x10, 0x20, 0x30};
        medium_->filter->free ? reinterpret_cast<FREEPROC>(medium_->filter->free)(medium_, flags[op / 16 % 3], nullptr)
                              : 0;
        break;
      }
      default:
        if (op & 0x10) {
          Event(1171, 0);
        } else {
          host_.time = in.Time();
          Read(in);
        }
        break;
    }
    // A failed change has cancelled its edit already.
    if (change && !alone && answer_ != 0) Event(1133, 0);
    int32_t values[5];
    int n = 0;
    for (WORD id : {7, 303, 304, 305, 306}) values[n++] = Get(id);
    if (g_trace)
      std::fprintf(stderr, "op %3u: answer %d frames=%d undo=%d redo=%d limits=%d/%d\n", op, int(answer_), values[0],
                   values[1], values[2], values[3], values[4]);
  }

 private:
  int32_t Event(WORD event, intptr_t argument) {
    auto proc = reinterpret_cast<EVENTPROC>(medium_->filter->event);
    answer_ = proc ? proc(&host_, medium_, 0, event, 0, argument) : 0;
    return answer_;
  }
  void Set(WORD id, DWORD value) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, value, 0, nullptr};
    SETMEDIUMPARM(&host_, medium_, &b);
  }
  int32_t Get(WORD id, WORD index = 0) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, 0, 0, nullptr};
    GETMEDIUMPARM(&host_, medium_, &b);
    return int32_t(b.value);
  }
  // The paste's target: 70 and 71, or not given.
  void Target(Input& in) {
    const uint8_t how = in.Byte();
    Set(70, DWORD(how & 1 ? in.Time() : PASTE_NOT_GIVEN));
    Set(71, DWORD(how & 2 ? in.Time() : PASTE_NOT_GIVEN));
  }
  // Pastes CF_DIB or CF_TEXT data: the input's bytes as they are, or a well-formed DIB header of a
  // size and depth the input picks, with its colours and bits from the input.
  void Data(Input& in, UINT format, bool header) {
    Target(in);
    std::vector<uint8_t> data;
    if (header) {
      const uint8_t shape = in.Byte();
      static const int32_t widths[] = {16, 8, 16, 1};
      static const int32_t heights[] = {12, -12, 6, 1};
      static const uint16_t depths[] = {24, 8, 4, 1, 32, 16, 24, 8};
      const int32_t width = widths[shape & 3], height = heights[shape >> 2 & 3];
      const uint16_t bits = depths[shape >> 4 & 7];
      avitest::Bytes h = avitest::bitmap_header(width, height, bits, 0, shape & 0x80 ? in.Byte() : 0);
      data.assign(h.begin(), h.end());
      const size_t colours = bits <= 8 ? (shape & 0x80 ? data[32] : 1u << bits) : 0;
      const size_t row = (size_t(width) * bits + 31) / 32 * 4;
      data.resize(40 + 4 * colours + row * size_t(height < 0 ? -height : height));
      for (size_t i = 40; i < data.size(); ++i) data[i] = in.Byte();
      if (shape & 0x40 && !data.empty()) data.pop_back();  // one byte short
    } else {
      const size_t n = in.Word() % 1024;
      for (size_t i = 0; i < n && !in.Done(); ++i) data.push_back(in.Byte());
    }
    tagPASTEREQUEST r{};
    r.object = data.data();
    r.format = WORD(format);
    r.start = r.end = r.base = PASTE_NOT_GIVEN;
    r.size = uint32_t(data.size());
    Event(1136, reinterpret_cast<intptr_t>(&r));
  }
  // Pastes another clip as a "DataObject": its file, or one of its streams, over a source range.
  void PasteObject(Input& in, uint8_t op) {
    Target(in);
    const std::string& path = op & 0x10 ? g_other : op & 0x20 ? g_clip : g_same;
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) return;
    files_.push_back(file);
    IUnknown* object = file;
    if (op & 0x40) {
      PAVISTREAM s = nullptr;
      if (AVIFileGetStream(file, &s, 0, LONG(op >> 7)) != AVIERR_OK) return;
      streams_.push_back(s);
      object = s;
    }
    tagPASTEREQUEST r{};
    r.object = object;
    r.format = WORD(RegisterClipboardFormat("DataObject"));
    const uint8_t range = in.Byte();
    r.start = range & 1 ? in.Time() : PASTE_NOT_GIVEN;
    r.end = range & 2 ? in.Time() : PASTE_NOT_GIVEN;
    r.base = range & 4 ? int32_t(in.Word()) - 2 : PASTE_NOT_GIVEN;
    Event(1136, reinterpret_cast<intptr_t>(&r));
  }
  // Reads a sample of one of the medium's streams, and decodes a video frame.
  void Read(Input& in) {
    const uint8_t pick = in.Byte();
    PAVISTREAM s = nullptr;
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 300, WORD(pick & 3), 0, sizeof s, &s};
    if (GETMEDIUMPARM(&host_, medium_, &b) != PARM_COPIED || !s) return;
    const LONG length = AVIStreamLength(s);
    if (length <= 0) return;
    const LONG at = LONG(in.Word() % uint32_t(length));
    LONG bytes = 0, samples = 0;
    if (AVIStreamRead(s, at, 1, nullptr, 0, &bytes, &samples) == AVIERR_OK && bytes > 0 && bytes <= (1 << 20)) {
      std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
      AVIStreamRead(s, at, 1, buffer.data(), bytes, &bytes, &samples);
    }
    AVISTREAMINFO info{};
    if (AVIStreamInfo(s, &info, sizeof info) == AVIERR_OK && info.fccType == streamtypeVIDEO) {
      if (PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr)) {
        AVIStreamGetFrame(frames, at);
        AVIStreamGetFrameClose(frames);
      }
    }
  }

  tagHOSTRECORD host_{};
  tagMEDIUM* medium_ = nullptr;
  int32_t answer_ = -1;  // the last event's answer
  std::vector<PAVIFILE> files_;
  std::vector<PAVISTREAM> streams_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  if (!ready || size == 0) return 0;
  Input in{data, size};
  // The first byte chooses whether the video is stored through a compressor (an edit stream of
  // frames in the work file) or edited as segments of the file's stream.
  const bool codec = in.Byte() & 1;
  if (codec) {
    platform::testing::XorCodecOptions options;
    options.keyEvery = 3;
    platform::testing::InstallXorCodec(kZere, options);
  }
  {
    Session session;
    if (session.Open())
      for (size_t n = 0; n < kMaxSteps && !in.Done(); ++n) session.Step(in);
  }
  AVIClearClipboard();
  if (codec) ICRemove(ICTYPE_VIDEO, kZere, 0);
  // Every record and block of the session went back (the work file keeps only its own name; its
  // compress buffer, kept for the frames of an edit, goes as an edit ends).
  auto* work = static_cast<blpavi::WORKFILE::FACE*>(WORKFILE())->owner;
  work->COMPRESSBUFFERENDEDIT();
  if (g_trace)
    std::fprintf(stderr, "end: work-file frames %s, blocks %zu of %zu\n", work->frames ? "left" : "none", player::testing::BlocksInUse(),
                 g_blocks + (work->path ? 1 : 0));
  if (work->frames || player::testing::BlocksInUse() != g_blocks + (work->path ? 1 : 0)) __builtin_trap();
  return 0;
}
