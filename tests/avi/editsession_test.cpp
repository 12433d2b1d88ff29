// Random edit sessions on an editable clip with video and audio, against a model: cut, delete,
// copy, paste and insert through the clipboard, nested begin/commit/cancel, undo and redo with
// their limits, and the refusals. After every event the medium's frames, audio, rates, frame
// count, modified bit, undo and redo counts and the clipboard equal the model's; each run's seed
// is printed on failure. At the end the clip is saved and read back by our reader and by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mediatest.h"
#include "platform/testing.h"
#include "platform/testing_vfw.h"
#include "player/blpplay.h"
#include "plugin_private.h"
#include "sessionclip.h"

namespace {

using avitest::kZere;
constexpr int32_t NOT_GIVEN = int32_t(0x80000000u);
constexpr int16_t kBadPaste = 770;  // a target range that ends before it starts

// ---- the system's arithmetic ----
// a * b / c rounded to the nearest, halves away from zero.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  const int64_t p = a * b;
  int64_t q = p / c;
  const int64_t r = p % c;
  if (2 * (r < 0 ? -r : r) >= (c < 0 ? -c : c)) q += (p < 0) != (c < 0) ? -1 : 1;
  return int32_t(q);
}
// Where a stream sample starts (ms), and the sample a time falls in: each rounded to the nearest,
// halves up, as the platform pins them.
int32_t SampleStart(int64_t s, DWORD rate, DWORD scale) {
  return int32_t((2 * s * scale * 1000 + rate) / (2 * int64_t(rate)));
}
int32_t TimeSample(int64_t t, DWORD rate, DWORD scale) {
  return int32_t((2 * t * rate + int64_t(scale) * 1000) / (2 * int64_t(scale) * 1000));
}
// A time in ms to a stream sample through the clip's frames of frameMicros: the frame rounded up
// (mode > 0), to the nearest (0) or down (< 0), a millisecond added first for frames over 1 ms.
int32_t ClipSample(int32_t time, int32_t frameMicros, int rounding, DWORD rate, DWORD scale) {
  const double perFrame = frameMicros / 1000.0;
  double frame;
  if (rounding > 0)
    frame = std::ceil(time / perFrame);
  else
    frame = std::floor((time + (frameMicros > 1000 ? 1 : 0)) / perFrame + (rounding == 0 ? 0.5 : 0.0));
  return int32_t(double(rate) / double(scale) * (frameMicros * 0.001 * 0.001) * frame + 0.5);
}

// ---- the model ----
struct Media {
  std::vector<int32_t> video;  // frame numbers of the original clip
  std::vector<int16_t> audio;  // sample values: the original's index + 1, 0 for silence
  bool modified = false;
};
struct Pieces {
  std::vector<int32_t> video;
  std::vector<int16_t> audio;
  bool Empty() const { return video.empty() && audio.empty(); }
};
struct OpenEdit {
  Media before;
  Pieces pieces;
};

struct Rates {
  DWORD videoRate, videoScale, audioRate, audioScale;
  int32_t frameMicros;  // of the clip
};

// The edit commands as the medium should answer them: 0 or the host code of the refusal.
class Model {
 public:
  Media live;
  std::vector<OpenEdit> open;    // innermost last
  std::deque<Media> undo, redo;  // newest first: each the other side of its edit
  std::optional<Pieces> clipboard;
  size_t undoLimit = 5, redoLimit = 5;
  int32_t hostTime = 0;
  Rates r{};
  bool stretches = true;  // the video is an edit stream, which fits a pasted range to the target's

  int16_t Begin() {
    open.push_back({live, {}});
    return 0;
  }
  int16_t Range(int32_t start, int32_t end, bool remove, bool keep) {
    if (open.empty()) return HOSTERR_NOEDIT;
    if (start == NOT_GIVEN) {
      // The current frame, from its start.
      const double perFrame = r.frameMicros / 1000.0;
      const double k = std::floor(hostTime / perFrame);
      start = int32_t(std::floor(k * perFrame));
    }
    if (end == NOT_GIVEN) end = start + r.frameMicros / 1000;
    if (end < start) return Fail(HOSTERR_BADINDEX);
    if (end == start) return 0;
    Cut(live.video, open.back().pieces.video, start, end, remove, keep, r.videoRate, r.videoScale);
    Cut(live.audio, open.back().pieces.audio, start, end, remove, keep, r.audioRate, r.audioScale);
    return 0;
  }
  // The clipboard pasted at [target, targetEnd) (not given: the current frame, and the clip's length).
  int16_t Paste(int32_t target, bool insert, int32_t targetEnd = NOT_GIVEN) {
    if (open.empty()) return HOSTERR_NOEDIT;
    if (!clipboard) return Fail(HOSTERR_UNSUPPORTED);
    const Pieces& c = *clipboard;
    int32_t duration = 0;
    if (!c.video.empty())
      duration = std::max(duration, SampleStart(int64_t(c.video.size()), r.videoRate, r.videoScale));
    if (!c.audio.empty())
      duration = std::max(duration, SampleStart(int64_t(c.audio.size()), r.audioRate, r.audioScale));
    if (duration == 0) return 0;
    // The clipboard clip takes its frame length from its first stream.
    const int32_t sourceMicros = !c.video.empty() ? MulDiv(1000000, r.videoScale, r.videoRate)
                                                  : MulDiv(1000000, r.audioScale, r.audioRate);
    const int32_t start = target == NOT_GIVEN ? hostTime : target;
    const int32_t end = targetEnd == NOT_GIVEN ? start + duration : targetEnd;
    if (end < start) return Fail(kBadPaste);
    Media work = live;
    if (!c.video.empty()) {
      const int32_t s = ClipSample(start, r.frameMicros, -1, r.videoRate, r.videoScale);
      const int32_t first = ClipSample(0, sourceMicros, -1, r.videoRate, r.videoScale);
      const int32_t m = ClipSample(duration, sourceMicros, 0, r.videoRate, r.videoScale) - first;
      // Segments take the source's samples as they come, as audio does, whatever the target range.
      const int32_t n = stretches ? ClipSample(end, r.frameMicros, 0, r.videoRate, r.videoScale) - s : m;
      if (n > 0) {
        if (s > int32_t(work.video.size())) return Fail(HOSTERR_BADINDEX);
        std::vector<int32_t> frames;
        if (!stretches) {
          // Segments are pasted as they are: the source frames there are.
          const int32_t last = std::min<int32_t>(first + m, int32_t(c.video.size()));
          frames.assign(c.video.begin() + std::min(first, last), c.video.begin() + last);
        } else {
          // An edit stream fits m source frames to n: each target frame shows the source frame at
          // its time (+1 ms) on the source's stretched time line.
          if (first + m > int32_t(c.video.size())) return Fail(HOSTERR_BADINDEX);
          double rate = double(r.videoRate), scale = double(r.videoScale);
          if (m != n && m) {
            rate *= m;
            scale *= n;
            if (scale > 2000000)
              rate *= 2000000 / scale, scale = 2000000;
            else if (rate > 2000000)
              scale *= 2000000 / rate, rate = 2000000;
          }
          const DWORD sourceRate = DWORD(rate + 0.5), sourceScale = DWORD(scale + 0.5);
          const int64_t offset =
              SampleStart(first, sourceRate, sourceScale) - SampleStart(s, r.videoRate, r.videoScale);
          for (int32_t i = 0;; ++i) {
            const int64_t at = SampleStart(int64_t(s) + i, r.videoRate, r.videoScale) + offset + 1;
            const int32_t sample = TimeSample(at, sourceRate, sourceScale);
            if (sample >= first + m) break;
            frames.push_back(c.video[size_t(sample)]);
          }
        }
        Place(work.video, s, frames, insert);
        work.modified = true;
      }
    }
    if (!c.audio.empty()) {
      const int32_t s = ClipSample(start, r.frameMicros, -1, r.audioRate, r.audioScale);
      const int32_t first = ClipSample(0, sourceMicros, -1, r.audioRate, r.audioScale);
      const int32_t m = ClipSample(duration, sourceMicros, 0, r.audioRate, r.audioScale) - first;
      // Pasting past the audio's end fills the gap with silence first.
      if (s > int32_t(work.audio.size())) work.audio.resize(size_t(s), 0);
      if (m > 0) {
        const int32_t last = std::min<int32_t>(first + m, int32_t(c.audio.size()));
        std::vector<int16_t> samples(c.audio.begin() + std::min<int32_t>(first, last),
                                     c.audio.begin() + last);
        Place(work.audio, s, samples, insert);
        work.modified = true;
      }
    }
    live = std::move(work);
    return 0;
  }
  int16_t End(bool cancel) {
    if (open.empty()) return HOSTERR_NOEDIT;
    OpenEdit top = std::move(open.back());
    open.pop_back();
    if (cancel) {
      live = std::move(top.before);
      return 0;
    }
    if (!open.empty()) {
      Pieces& outer = open.back().pieces;
      outer.video.insert(outer.video.end(), top.pieces.video.begin(), top.pieces.video.end());
      outer.audio.insert(outer.audio.end(), top.pieces.audio.begin(), top.pieces.audio.end());
      return 0;
    }
    if (!top.pieces.Empty()) clipboard = std::move(top.pieces);
    undo.push_front(std::move(top.before));
    Trim(undo, undoLimit);
    Trim(redo, 0);
    return 0;
  }
  int16_t Undo(bool again, bool test) {
    if (!open.empty()) return blpavi::HOSTERR_EDITOPEN;
    std::deque<Media>& from = again ? redo : undo;
    std::deque<Media>& to = again ? undo : redo;
    if (from.empty()) return again ? blpavi::HOSTERR_NOREDO : blpavi::HOSTERR_NOUNDO;
    if (test) return 0;
    Media other = std::move(from.front());
    from.pop_front();
    std::swap(live, other);
    to.push_front(std::move(other));
    Trim(to, again ? undoLimit : redoLimit);
    return 0;
  }
  static void Trim(std::deque<Media>& list, size_t n) {
    if (list.size() > n) list.resize(n);
  }

 private:
  int16_t Fail(int16_t code) {
    End(true);
    return code;
  }
  template <typename T>
  void Cut(std::vector<T>& stream, std::vector<T>& pieces, int32_t start, int32_t end, bool remove, bool keep,
           DWORD rate, DWORD scale) {
    const int32_t s = ClipSample(start, r.frameMicros, -1, rate, scale);
    int32_t n = ClipSample(end, r.frameMicros, 0, rate, scale) - s;
    if (n <= 0 || s >= int32_t(stream.size())) return;
    n = std::min<int32_t>(n, int32_t(stream.size()) - s);
    if (keep) pieces.insert(pieces.end(), stream.begin() + s, stream.begin() + s + n);
    if (remove) {
      stream.erase(stream.begin() + s, stream.begin() + s + n);
      live.modified = true;
    }
  }
  // Puts the pasted samples in at s; without insert as many samples after them go (all there are).
  template <typename T>
  static void Place(std::vector<T>& stream, int32_t s, const std::vector<T>& pasted, bool insert) {
    stream.insert(stream.begin() + s, pasted.begin(), pasted.end());
    if (insert || pasted.empty()) return;
    const size_t after = size_t(s) + pasted.size();
    const size_t gone = std::min(pasted.size(), stream.size() - after);
    stream.erase(stream.begin() + ptrdiff_t(after), stream.begin() + ptrdiff_t(after + gone));
  }
};

// The host code a REPORTERROR box shows.
int16_t CodeOfBox(const std::string& text) {
  static const std::map<std::string, int16_t> known = {
      {"There is not enough memory.", HOSTERR_MEMORY},
      {"The request is not supported.", HOSTERR_UNSUPPORTED},
      {"There is no such item.", HOSTERR_NOITEM},
      {"There is no edit open.", HOSTERR_NOEDIT},
      {"The index or range is not valid.", HOSTERR_BADINDEX},
      {"The animation cannot be edited.", HOSTERR_NOTEDITABLE}};
  auto it = known.find(text);
  if (it != known.end()) return it->second;
  int code = 0;
  return std::sscanf(text.c_str(), "Error %d.", &code) == 1 ? int16_t(code) : int16_t(-1);
}

struct Variant {
  const char* name;
  sessiontest::ClipShape shape;
  bool compressor;  // the XOR codec is installed: the video becomes an edit stream over the work file
  WORD flags;
};
void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class SessionTest : public avitest::MediumTest {
 protected:
  SessionTest() : MediumTest("editsession") {}
  void TearDown() override {
    if (medium_) opener_.Close(medium_);
    AVIClearClipboard();
    MediumTest::TearDown();
  }

  bool Open(const std::string& clip, WORD flags) { return Request(clip, flags, &medium_) == 0 && medium_; }
  int16_t Get(WORD id, int32_t* value, WORD index = 0, int32_t in = 0, void* buffer = nullptr,
              DWORD bytes = 0) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, DWORD(in), bytes, buffer};
    int16_t code = medium_->filter->getParm(&host_, medium_, id, &b);
    if (value) *value = int32_t(b.value);
    return code;
  }
  int16_t Set(WORD id, int32_t value) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, DWORD(value), 0, nullptr};
    return medium_->filter->setParm(&host_, medium_, id, &b);
  }
  int32_t Value(WORD id) {
    int32_t v = -1;
    EXPECT_EQ(Get(id, &v), PARM_VALUE) << "id " << id;
    return v;
  }
  IAVIStream* Stream(WORD index) {
    IAVIStream* s = nullptr;
    if (Get(300, nullptr, index, 0, &s, sizeof s) != PARM_COPIED) return nullptr;
    return s;
  }
  // 0, or the code of the box the failed event showed (-1: the event failed without a box).
  int16_t Event(WORD event, intptr_t argument = 0) {
    const size_t shown = boxes_.asked().size();
    auto proc = reinterpret_cast<EVENTPROC>(medium_->filter->event);
    const int32_t answer = proc(&host_, medium_, 0, event, 0, argument);
    const bool boxed = boxes_.asked().size() > shown;
    if (answer == 1) return boxed ? int16_t(-2) : int16_t(0);
    return boxed ? CodeOfBox(boxes_.asked().back().text) : int16_t(-1);
  }
  // The frame the medium shows at time, as a packed DIB; empty when there is none.
  std::vector<uint8_t> FrameAt(int32_t time) {
    void* copy = nullptr;
    if (Get(2000, nullptr, 0, time, &copy, sizeof copy) != PARM_COPIED || !copy) return {};
    auto* h = static_cast<BITMAPINFOHEADER*>(copy);
    const size_t bytes =
        40 + size_t((h->biWidth * h->biBitCount + 31) / 32 * 4) * size_t(std::abs(h->biHeight));
    std::vector<uint8_t> out(static_cast<uint8_t*>(copy), static_cast<uint8_t*>(copy) + bytes);
    FREEBLOCK(copy);
    return out;
  }
  static std::vector<int16_t> ReadAudio(IAVIStream* s) {
    std::vector<int16_t> out;
    if (!s) return out;
    const LONG length = AVIStreamLength(s), start = AVIStreamStart(s);
    if (length <= 0) return out;
    out.resize(size_t(length));
    LONG at = 0;
    while (at < length) {
      LONG bytes = 0, got = 0;
      if (AVIStreamRead(s, start + at, length - at, out.data() + at, (length - at) * 2, &bytes, &got) != 0 ||
          got <= 0)
        break;
      at += got;
    }
    out.resize(size_t(at));
    return out;
  }

  // The medium against the model: the first difference, or empty.
  std::string Compare(const Model& model) {
    std::ostringstream why;
    const int32_t frames = Value(7);
    if (frames != int32_t(model.live.video.size()))
      why << "frames " << frames << ", model " << model.live.video.size() << "\n";
    if (Value(303) != int32_t(model.undo.size()))
      why << "undo " << Value(303) << ", model " << model.undo.size() << "\n";
    if (Value(304) != int32_t(model.redo.size()))
      why << "redo " << Value(304) << ", model " << model.redo.size() << "\n";
    if (Value(100) != int32_t(model.live.modified))
      why << "modified " << Value(100) << ", model " << model.live.modified << "\n";
    IAVIStream* video = Stream(0);
    AVISTREAMINFO vi{}, ai{};
    if (video && AVIStreamInfo(video, &vi, sizeof vi) == 0 &&
        (vi.dwRate != model.r.videoRate || vi.dwScale != model.r.videoScale))
      why << "video rate " << vi.dwRate << "/" << vi.dwScale << ", model " << model.r.videoRate << "/"
          << model.r.videoScale << "\n";
    if (Stream(1) && AVIStreamInfo(Stream(1), &ai, sizeof ai) == 0 &&
        (ai.dwRate != model.r.audioRate || ai.dwScale != model.r.audioScale))
      why << "audio rate " << ai.dwRate << "/" << ai.dwScale << ", model " << model.r.audioRate << "/"
          << model.r.audioScale << "\n";
    std::vector<int32_t> seen;
    for (size_t k = 0; video && k < model.live.video.size(); ++k) {
      std::vector<uint8_t> frame = FrameAt(AVIStreamSampleToTime(video, LONG(k)));
      int32_t id = -1;
      for (size_t i = 0; i < original_.size() && id < 0; ++i)
        if (frame == original_[i]) id = int32_t(i);
      seen.push_back(id);
    }
    if (seen.size() == model.live.video.size() && seen != model.live.video) {
      why << "frames differ\n  medium:";
      for (int32_t id : seen) why << ' ' << id;
      why << "\n  model: ";
      for (int32_t id : model.live.video) why << ' ' << id;
      why << "\n";
    }
    std::vector<int16_t> audio = ReadAudio(Stream(1));
    if (audio != model.live.audio) {
      size_t at = 0;
      while (at < audio.size() && at < model.live.audio.size() && audio[at] == model.live.audio[at]) ++at;
      why << "audio differs: " << audio.size() << " samples, model " << model.live.audio.size()
          << "; first at " << at;
      if (at < audio.size()) why << " medium " << audio[at];
      if (at < model.live.audio.size()) why << " model " << model.live.audio[at];
      why << "\n";
    }
    // The AVI clipboard: the pieces of the last committed edit that cut or copied, video then audio.
    PAVIFILE clip = nullptr;
    Pieces held;
    bool any = AVIGetFromClipboard(&clip) == 0 && clip;
    if (any) {
      PAVISTREAM v = nullptr, a = nullptr;
      if (AVIFileGetStream(clip, &v, streamtypeVIDEO, 0) == 0 && v) {
        held.video = Frames(v);
        AVIStreamRelease(v);
      }
      if (AVIFileGetStream(clip, &a, streamtypeAUDIO, 0) == 0 && a) {
        held.audio = ReadAudio(a);
        AVIStreamRelease(a);
      }
      AVIFileRelease(clip);
    }
    if (any != model.clipboard.has_value() ||
        (any && (held.video != model.clipboard->video || held.audio != model.clipboard->audio))) {
      why << "clipboard:";
      for (int32_t id : held.video) why << ' ' << id;
      why << " (" << held.audio.size() << " samples)\n";
    }
    return why.str();
  }
  // The frames of a stream by number (-1: one that is no frame of the clip), through its frame reader.
  std::vector<int32_t> Frames(PAVISTREAM s) {
    std::vector<int32_t> ids;
    PGETFRAME reader = AVIStreamGetFrameOpen(s, nullptr);
    const LONG start = AVIStreamStart(s), length = AVIStreamLength(s);
    for (LONG k = 0; reader && k < length; ++k) {
      auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(reader, start + k));
      int32_t id = -1;
      for (size_t i = 0; dib && i < original_.size() && id < 0; ++i)
        if (std::memcmp(dib + 40, original_[i].data() + 40, original_[i].size() - 40) == 0) id = int32_t(i);
      ids.push_back(id);
    }
    if (reader) AVIStreamGetFrameClose(reader);
    return ids;
  }

  // The saved file against the model, read by our reader and by ffmpeg: the first difference, or empty.
  std::string CheckSaved(const std::string& path, const Model& model, const std::vector<std::string>& md5s,
                         bool ffmpegVideo) {
    std::ostringstream why;
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, path.c_str(), OF_READ, nullptr) != 0) return "the saved file does not open\n";
    PAVISTREAM video = nullptr, audio = nullptr;
    AVIFileGetStream(file, &video, streamtypeVIDEO, 0);
    AVIFileGetStream(file, &audio, streamtypeAUDIO, 0);
    const LONG frames = video ? AVIStreamLength(video) : 0;
    if (frames != LONG(model.live.video.size()))
      why << "saved frames " << frames << ", model " << model.live.video.size() << "\n";
    PGETFRAME reader = video ? AVIStreamGetFrameOpen(video, nullptr) : nullptr;
    for (LONG k = 0; reader && k < frames && k < LONG(model.live.video.size()); ++k) {
      auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(reader, AVIStreamStart(video) + k));
      const std::vector<uint8_t>& want = original_[size_t(model.live.video[size_t(k)])];
      if (!dib || std::memcmp(dib + 40, want.data() + 40, want.size() - 40) != 0) {
        why << "saved frame " << k << " is not frame " << model.live.video[size_t(k)] << "\n";
        break;
      }
    }
    if (reader) AVIStreamGetFrameClose(reader);
    std::vector<int16_t> samples = ReadAudio(audio);
    if (samples != model.live.audio)
      why << "saved audio: " << samples.size() << " samples, model " << model.live.audio.size() << "\n";
    if (video) AVIStreamRelease(video);
    if (audio) AVIStreamRelease(audio);
    AVIFileRelease(file);
    if (ffmpegVideo) {
      std::vector<std::string> want;
      for (int32_t id : model.live.video) want.push_back(md5s[size_t(id)]);
      if (sessiontest::VideoMd5s(path) != want) why << "ffmpeg's frames differ from the model\n";
    }
    if (sessiontest::AudioSamples(path) != model.live.audio) why << "ffmpeg's audio differs from the model\n";
    return why.str();
  }

  // Makes and opens the variant's clip; the model as it opened, and ffmpeg's frame md5s.
  // keyEvery: with the compressor, at least every keyEvery-th frame it stores is a key frame.
  void Start(const Variant& v, Model* model, std::vector<std::string>* md5s, int32_t keyEvery = 4);
  // One event against the model's answer; the medium then against the model.
  void Expect(const Model& model, WORD event, intptr_t argument, int16_t expected, const std::string& what) {
    EXPECT_EQ(Event(event, argument), expected) << what;
    EXPECT_EQ(Compare(model), "") << what;
  }
  // One edit of its own (begin, the command, commit), the model's change made first.
  template <typename Change>
  void Edit(Model& model, WORD event, Change change, const std::string& what) {
    Expect(model, 1129, 0, model.Begin(), "begin");
    Expect(model, event, 0, change(), what);
    Expect(model, 1133, 0, model.End(false), "commit");
  }

  tagMEDIUM* medium_ = nullptr;
  platform::testing::ScriptedMessageBoxes boxes_;
  std::vector<std::vector<uint8_t>> original_;  // frame k of the clip as the medium shows it
};

void SessionTest::Start(const Variant& v, Model* out, std::vector<std::string>* md5s, int32_t keyEvery) {
  const std::string clip = dir_ + "/" + v.name + ".avi";
  ASSERT_TRUE(sessiontest::MakeClip(clip, v.shape));
  if (v.compressor) {
    platform::testing::XorCodecOptions o;
    o.keyEvery = keyEvery;
    ASSERT_TRUE(platform::testing::InstallXorCodec(kZere, o));
  }
  *md5s = sessiontest::VideoMd5s(clip);
  ASSERT_EQ(md5s->size(), size_t(v.shape.frames));
  AVIClearClipboard();
  ASSERT_TRUE(Open(clip, v.flags));
  Model& model = *out;
  AVISTREAMINFO vi{}, ai{};
  ASSERT_EQ(AVIStreamInfo(Stream(0), &vi, sizeof vi), 0);
  ASSERT_EQ(AVIStreamInfo(Stream(1), &ai, sizeof ai), 0);
  ASSERT_EQ(vi.fccType, streamtypeVIDEO);
  ASSERT_EQ(ai.fccType, streamtypeAUDIO);
  model.stretches = v.compressor;
  model.r = {vi.dwRate, vi.dwScale, ai.dwRate, ai.dwScale, MulDiv(1000000, vi.dwScale, vi.dwRate)};
  model.undoLimit = size_t(Value(305));
  model.redoLimit = size_t(Value(306));
  // Every frame of the clip is known by its pixels, the audio by its sample values.
  original_.clear();
  IAVIStream* video = Stream(0);
  for (int k = 0; k < v.shape.frames; ++k) {
    original_.push_back(FrameAt(AVIStreamSampleToTime(video, k)));
    const std::vector<uint8_t>& f = original_.back();
    ASSERT_EQ(f.size(), 40u + 16 * 8 * 3) << k;
    for (size_t i = 40 + 2; i < f.size(); i += 3) ASSERT_EQ(f[i], uint8_t(k)) << "frame " << k;
    model.live.video.push_back(k);
  }
  for (int i = 0; i < v.shape.audioSamples; ++i) model.live.audio.push_back(int16_t(i + 1));
  ASSERT_EQ(Compare(model), "") << "as opened";
}

class EditSessionTest : public SessionTest, public ::testing::WithParamInterface<Variant> {
 protected:
  void Session(const Variant& v, uint32_t seed, int steps);
};

void EditSessionTest::Session(const Variant& v, uint32_t seed, int steps) {
  Model model;
  std::vector<std::string> md5s;
  Start(v, &model, &md5s, int32_t(1 + seed % 5));  // delta runs of 0 to 4 frames
  if (HasFatalFailure()) return;
  std::mt19937 random(seed);
  auto below = [&](int32_t n) { return n <= 0 ? 0 : int32_t(random() % uint32_t(n)); };
  std::vector<std::string> log;
  // A time in ms over the clip and a little past it, on a frame's start now and then.
  auto time = [&]() {
    const int32_t frames = int32_t(model.live.video.size());
    if (below(3) == 0) return SampleStart(below(frames + 2), model.r.videoRate, model.r.videoScale);
    return below(SampleStart(frames + 2, model.r.videoRate, model.r.videoScale));
  };
  // One event against the model; false (after a failure is recorded) when they disagree.
  auto list = [](const std::vector<int32_t>& ids) {
    std::string text;
    for (int32_t id : ids) text += " " + std::to_string(id);
    return text;
  };
  Media prior;
  // Applies a model step, keeping the state before it for the report.
  auto apply = [&](auto change) {
    prior = model.live;
    return change();
  };
  auto step = [&](const std::string& what, WORD event, intptr_t argument, int16_t expected) {
    log.push_back(what + " -> " + std::to_string(expected));
    const int16_t code = Event(event, argument);
    std::string diff = Compare(model);
    if (code != expected)
      diff = "answer " + std::to_string(code) + ", model " + std::to_string(expected) + "\n" + diff;
    if (diff.empty()) return true;
    std::ostringstream steps;
    for (size_t i = log.size() > 25 ? log.size() - 25 : 0; i < log.size(); ++i)
      steps << "  " << i << ": " << log[i] << "\n";
    ADD_FAILURE() << v.name << " seed " << seed << ", step " << log.size() - 1 << " (" << what << "):\n"
                  << diff << "before:" << list(prior.video) << " (" << prior.audio.size()
                  << " samples)\nclipboard:"
                  << (model.clipboard ? list(model.clipboard->video) + " (" +
                                            std::to_string(model.clipboard->audio.size()) + " samples)"
                                      : " none")
                  << "\nlast steps:\n"
                  << steps.str();
    return false;
  };
  auto select = [&](std::string* what) {
    int32_t a = time(), b = time();
    const int form = below(10);
    if (form == 0) {
      host_.time = time();
      model.hostTime = host_.time;
      a = b = NOT_GIVEN;  // the current frame
    } else if (form == 1) {
      std::swap(a, b);  // may end before it starts
    } else if (b < a) {
      std::swap(a, b);
    }
    EXPECT_EQ(Set(76, a), 0);
    EXPECT_EQ(Set(77, b), 0);
    *what += " " + (a == NOT_GIVEN ? std::string("now") : std::to_string(a)) + ".." +
             (b == NOT_GIVEN ? std::string("now") : std::to_string(b)) + " (at " +
             std::to_string(host_.time) + ")";
    return std::pair(a, b);
  };

  auto run = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int depth = int(model.open.size());
      const int kind = below(100);
      // Outside an edit an edit command mostly comes as one edit of its own; now and then alone.
      const bool single = depth == 0 && below(8) != 0;
      auto edit = [&](const std::string& what, WORD event, intptr_t argument, auto change) {
        if (single && !step("begin", 1129, 0, apply([&] { return model.Begin(); }))) return false;
        if (!step(what, event, argument, apply(change))) return false;
        if (single && !model.open.empty() &&
            !step("commit", 1133, 0, apply([&] { return model.End(false); })))
          return false;
        return true;
      };
      bool ok = true;
      if (kind < 30) {
        static const char* names[] = {"cut", "delete", "copy"};
        const int which = below(3);
        std::string what = names[which];
        auto [a, b] = select(&what);
        ok = edit(what, WORD(1130 + which), 0,
                  [&, a = a, b = b] { return model.Range(a, b, which != 2, which != 1); });
      } else if (kind < 50) {
        const bool insert = below(3) == 0;
        int32_t at = time();
        if (below(6) == 0) {
          host_.time = time();
          model.hostTime = host_.time;
          at = NOT_GIVEN;
        }
        EXPECT_EQ(Set(70, at), 0);
        // Now and then a target range of its own, which the video is stretched to fit.
        int32_t to = NOT_GIVEN;
        if (below(4) == 0) to = (at == NOT_GIVEN ? host_.time : at) + below(600) - 60;
        EXPECT_EQ(Set(71, to), 0);
        EXPECT_EQ(Set(74, insert ? 1 : 0), 0);
        std::string what =
            std::string(insert ? "insert " : "paste ") +
            (at == NOT_GIVEN ? "now (at " + std::to_string(host_.time) + ")" : std::to_string(at));
        if (to != NOT_GIVEN) what += ".." + std::to_string(to);
        ok = edit(what, 1136, 0, [&] { return model.Paste(at, insert, to); });
      } else if (kind < 60) {
        ok = step("begin", 1129, 0, apply([&] { return model.Begin(); }));
        if (depth >= 3) ok = ok && step("commit", 1133, 0, apply([&] { return model.End(false); }));
      } else if (kind < 70) {
        const bool cancel = below(3) == 0;
        ok = step(cancel ? "cancel" : "commit", 1133, cancel, apply([&] { return model.End(cancel); }));
      } else if (kind < 82) {
        ok = step("undo", 1134, 0, apply([&] { return model.Undo(false, false); }));
      } else if (kind < 92) {
        ok = step("redo", 1135, 0, apply([&] { return model.Undo(true, false); }));
      } else if (kind < 95) {
        ok = step("undo test", 1134, 1, apply([&] { return model.Undo(false, true); }));
      } else {
        // The limits, and the lists cut to a length.
        const WORD id = WORD(303 + below(4));
        const int32_t n = below(7);
        log.push_back("set " + std::to_string(id) + " " + std::to_string(n));
        EXPECT_EQ(Set(id, n), 0);
        if (id == 305) model.undoLimit = size_t(n);
        if (id == 306) model.redoLimit = size_t(n);
        Model::Trim(model.undo, id == 303 ? size_t(n) : model.undoLimit);
        Model::Trim(model.redo, id == 304 ? size_t(n) : model.redoLimit);
        const std::string diff = Compare(model);
        ok = diff.empty();
        if (!ok) ADD_FAILURE() << v.name << " seed " << seed << ", " << log.back() << ":\n" << diff;
      }
      if (!ok) return false;
    }
    return true;
  };
  if (!run(steps)) return;

  // Saved under a new name through the medium's SAVE, which reopens it on the saved file with
  // empty undo and redo lists; the file read back by our reader and by ffmpeg; then edited on.
  const std::string saved = dir_ + "/" + v.name + "-saved.avi";
  tagPARMBLOCK name{PARMBLOCK_SIZE,
                    PARMBLOCK_VERSION,
                    101,
                    0,
                    0,
                    DWORD(saved.size() + 1),
                    const_cast<char*>(saved.c_str())};
  ASSERT_EQ(medium_->filter->setParm(&host_, medium_, 101, &name), 0);
  auto save = reinterpret_cast<SAVEPROC>(medium_->filter->save);
  ASSERT_NE(save, nullptr);
  // Edits still open are cancelled by the save, innermost first, so that the outermost one's
  // state is saved.
  log.push_back("save with " + std::to_string(model.open.size()) + " edits open");
  ASSERT_EQ(save(0, medium_, &host_), 0) << v.name << " seed " << seed;
  while (!model.open.empty()) model.End(true);
  model.undo.clear();
  model.redo.clear();
  model.live.modified = false;
  EXPECT_EQ(Compare(model), "") << v.name << " seed " << seed << ", after the save";
  EXPECT_EQ(CheckSaved(saved, model, md5s, !v.compressor), "") << v.name << " seed " << seed;
  if (!run(steps / 4)) return;
  while (!model.open.empty())
    if (!step("commit", 1133, 0, apply([&] { return model.End(false); }))) return;
}

// Raw frames edited by segments; the audio ends at frame 35, before the video.
const Variant kRawClip{"raw20", {20, 40, 8000, 14000}, false, MEDIUM_EDITABLE};
// Frames in the work file through a compressor; frames of 66.667 ms.
const Variant kZereClip{"zere15", {15, 36, 11025, 22000}, true, MEDIUM_EDITABLE | MEDIUM_OWNBASE};

TEST_P(EditSessionTest, RandomSessionsFollowTheModel) {
  // LIMNER_EDIT_SEEDS=A-B runs the seeds A to B instead, for a longer search.
  std::vector<uint32_t> seeds = {1, 2, 3, 4, 5, 6};
  if (const char* range = std::getenv("LIMNER_EDIT_SEEDS")) {
    unsigned a = 0, b = 0;
    if (std::sscanf(range, "%u-%u", &a, &b) == 2 && a <= b) {
      seeds.clear();
      for (unsigned k = a; k <= b; ++k) seeds.push_back(k);
    }
  }
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(std::string(GetParam().name) + " seed " + std::to_string(seed));
    Session(GetParam(), seed, 200);
    if (medium_) opener_.Close(medium_);
    medium_ = nullptr;
    AVIClearClipboard();
    ICRemove(ICTYPE_VIDEO, kZere, 0);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, EditSessionTest, ::testing::Values(kRawClip, kZereClip),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           return std::string(info.param.name);
                         });

using EditPasteTest = SessionTest;

// A paste replaces as many samples as it pastes. Both pastes here give fewer samples than their
// target ranges hold: the audio of frames past the audio's end (400 samples for a range of 1600),
// and 4 raw frames for a range of 5 (a target 30 ms into its frame), which segments do not
// stretch. Each leaves the clip as long as it was (replacing the range's count would cut 1200
// samples, or a frame, too many).
TEST_F(EditPasteTest, PasteReplacesAsManySamplesAsItPastes) {
  struct Case {
    int32_t from, to, at;
  } cases[] = {{1700, 1900, 0}, {0, 200, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE("copy " + std::to_string(c.from) + ".." + std::to_string(c.to) + ", paste at " +
                 std::to_string(c.at));
    Model model;
    std::vector<std::string> md5s;
    Start(kRawClip, &model, &md5s);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Set(76, c.from), 0);
    EXPECT_EQ(Set(77, c.to), 0);
    Edit(
        model, 1132, [&] { return model.Range(c.from, c.to, false, true); }, "copy");
    EXPECT_EQ(Set(70, c.at), 0);
    EXPECT_EQ(Set(71, NOT_GIVEN), 0);
    Edit(
        model, 1136, [&] { return model.Paste(c.at, false); }, "paste");
    EXPECT_EQ(model.live.video.size(), 40u);
    EXPECT_EQ(model.live.audio.size(), 14000u);
    opener_.Close(medium_);
    medium_ = nullptr;
  }
}

// Every frame of a raw clip cut, then pasted back 30 ms into the empty clip: the target range
// holds 41 frames for the 40. Segments are not stretched, so the emptied stream does not take a
// stretched rate (800/41) for its own: the clip keeps its 20 frames a second.
TEST_F(EditPasteTest, PasteIntoAnEmptiedClipKeepsItsRate) {
  Model model;
  std::vector<std::string> md5s;
  Start(kRawClip, &model, &md5s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Set(76, 0), 0);
  EXPECT_EQ(Set(77, 2000), 0);
  Edit(
      model, 1130, [&] { return model.Range(0, 2000, true, true); }, "cut");
  ASSERT_TRUE(model.live.video.empty());
  EXPECT_EQ(Set(70, 30), 0);
  EXPECT_EQ(Set(71, NOT_GIVEN), 0);
  Edit(
      model, 1136, [&] { return model.Paste(30, false); }, "paste");
  EXPECT_EQ(Value(5), 50) << "ms a frame";
}

// A paste that stretches its source shorter skips source frames. A source frame that repeats the
// one before it (an empty frame, as a stretch longer leaves them) then repeats a frame that was
// skipped, not the last one pasted: here [4, 5, 6, 6 again, 8] pasted into two frames shows 4
// and 6, where taking the repeat as "the frame before in the target" gives 4 and 4.
TEST_F(EditPasteTest, AStretchedPasteRepeatsTheSourceFrame) {
  Model model;
  std::vector<std::string> md5s;
  Start(kZereClip, &model, &md5s);
  if (HasFatalFailure()) return;
  auto range = [&](WORD event, int32_t a, int32_t b) {
    EXPECT_EQ(Set(76, a), 0);
    EXPECT_EQ(Set(77, b), 0);
    Edit(
        model, event, [&] { return model.Range(a, b, event != 1132, event != 1131); }, "range");
  };
  auto paste = [&](int32_t a, int32_t b) {
    EXPECT_EQ(Set(70, a), 0);
    EXPECT_EQ(Set(71, b), 0);
    Edit(
        model, 1136, [&] { return model.Paste(a, false, b); },
        "paste " + std::to_string(a) + ".." + std::to_string(b));
  };
  range(1132, 333, 466);  // frames 5 and 6
  paste(333, 533);        // over frames 5 to 7: 5, 6, 6 again
  range(1132, 266, 600);  // 4, 5, 6, 6 again, 8
  paste(0, 133);          // over frames 0 and 1
  EXPECT_EQ(std::vector<int32_t>(model.live.video.begin(), model.live.video.begin() + 2),
            (std::vector<int32_t>{4, 6}));
}

// A paste that stretches 8 frames into 6 puts frames in by reference (a source frame right after
// the one before) and decoded and stored again (after a skipped one) by turns. Here the clip's
// frames 21 to 28, cut, their edit then dropped from the undo list, give 21 22 27 26 25 31 where
// 21 22 24 25 26 28 belong: frame 24 is stored as a delta against 21 instead of 22 (27 = 24 ^ 21
// ^ 22 in the frame number), the frame cache answering for frame 22's record with the image of
// another record it decoded before at the same address, since freed. With frame records never
// freed the paste is right, and under ASan (whose quarantine keeps freed addresses back) this test
// passes: the cache must not know frames by address alone.
TEST_F(EditPasteTest, AStretchedPasteStoresFramesAgainstTheFrameBefore) {
  Model model;
  std::vector<std::string> md5s;
  Start(kZereClip, &model, &md5s);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Set(76, 1400), 0);
  EXPECT_EQ(Set(77, 1943), 0);
  Edit(
      model, 1130, [&] { return model.Range(1400, 1943, true, true); }, "cut");
  EXPECT_EQ(Set(303, 0), 0);
  model.undo.clear();
  EXPECT_EQ(Set(70, 609), 0);
  EXPECT_EQ(Set(71, 984), 0);
  EXPECT_EQ(Set(74, 1), 0);
  Edit(
      model, 1136, [&] { return model.Paste(609, true, 984); }, "insert");
  EXPECT_EQ(std::vector<int32_t>(model.live.video.begin() + 9, model.live.video.begin() + 15),
            (std::vector<int32_t>{21, 22, 24, 25, 26, 28}));
}

}  // namespace
