// The AVI reader over hand-assembled files: sample tables (with and without idx1, LIST rec, ##pc
// and ix## chunks, dropped frames, odml and strl extras, absolute index offsets), fixed-size audio
// reads across chunks, FindSample against a brute-force model, the pinned time rounding, and
// malformed files refused cleanly (every truncation of a good file included).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/vfw.h"
#include "scratch.h"

namespace {

namespace pt = platform::testing;
using avitest::Avi;
using avitest::Bytes;

class AviReader : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
  }
  void TearDown() override {
    EXPECT_EQ(pt::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
  HRESULT Open(const Bytes& bytes, PAVIFILE* file) {
    const std::string path = scratch_ / "clip.avi";
    avitest::write(path, bytes);
    return AVIFileOpen(file, path.c_str(), OF_READ, nullptr);
  }
  ScratchFolder scratch_;
};

avitest::Stream Video(uint32_t length) {
  avitest::Stream s;
  s.format = avitest::bitmap_header(4, 2, 8, BI_RGB, 2) + Bytes(8, '\0');
  s.length = length;
  return s;
}

avitest::Stream Audio() {
  avitest::Stream s;
  s.type = "auds";
  s.rate = 8000;
  s.sampleSize = 2;
  s.format = Bytes("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
  return s;
}

// "size/key" for each sample of the stream: "8K 0 8" etc.
std::string Table(PAVISTREAM s) {
  std::string out;
  LONG start = AVIStreamStart(s), end = start + AVIStreamLength(s);
  for (LONG p = start; p < end; ++p) {
    LONG bytes = -1, samples = -1;
    EXPECT_EQ(AVIStreamRead(s, p, 1, nullptr, 0, &bytes, &samples), AVIERR_OK);
    out += (out.empty() ? "" : " ") + std::to_string(bytes);
    if (bytes && AVIStreamFindSample(s, p, FIND_PREV | FIND_KEY) == p) out += "K";
  }
  return out;
}

TEST_F(AviReader, SampleTables) {
  struct Case {
    const char* why;
    Avi avi;
    std::string video;
  };
  auto base = [] {
    Avi a;
    a.streams = {Video(4)};
    a.samples = {{0, Bytes(8, 'a'), true}, {0, Bytes(8, 'b'), false}, {0, "", false}, {0, Bytes(6, 'd'), true}};
    return a;
  };
  std::vector<Case> cases;
  cases.push_back({"idx1 with key flags and a dropped frame", base(), "8K 8 0 6K"});
  Avi noIndex = base();
  noIndex.index = false;
  cases.push_back({"no idx1: movi is walked, every frame a key frame", noIndex, "8K 8K 0 6K"});
  Avi records = base();
  records.records = true;
  cases.push_back({"LIST rec with idx1", records, "8K 8 0 6K"});
  records.index = false;
  cases.push_back({"LIST rec without idx1", records, "8K 8K 0 6K"});
  Avi extras = base();
  extras.odml = extras.ixChunk = extras.absoluteOffsets = true;
  extras.streams[0].extras = true;
  extras.samples.insert(extras.samples.begin() + 1, {0, Bytes(12, 'p'), true, "pc"});
  cases.push_back({"odml, indx, vprp, JUNK, ix00, ##pc, absolute offsets", extras, "8K 8 0 6K"});
  extras.index = false;
  cases.push_back({"ix00 and ##pc are not samples in a walked movi", extras, "8K 8K 0 6K"});
  Avi unmarked = base();
  for (auto& s : unmarked.samples) s.key = false;
  cases.push_back({"an index marking no key frame: each frame stands alone", unmarked, "8K 8K 0 6K"});

  for (const Case& c : cases) {
    PAVIFILE file = nullptr;
    ASSERT_EQ(Open(c.avi.Build(), &file), AVIERR_OK) << c.why;
    PAVISTREAM video = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(Table(video), c.video) << c.why;
    char data[16] = {};
    LONG bytes = 0, samples = 0;
    EXPECT_EQ(AVIStreamRead(video, 3, 1, data, sizeof data, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(std::string(data, size_t(bytes)), "dddddd") << c.why;
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(AVIStreamRead(video, 0, 1, data, 7, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(AVIStreamRead(video, 4, 1, data, 16, &bytes, &samples), AVIERR_BADPARAM);
    AVIStreamRelease(video);
    AVIFileRelease(file);
  }
}

TEST_F(AviReader, InfoRecordsAndAudio) {
  Avi a;
  a.streams = {Video(2), Audio()};
  a.streams[0].name = "Alpha Channel";
  a.streams[0].start = 3;
  a.samples = {{0, Bytes(8, 'v'), true}, {1, "AABBCC", true, "wb"}, {0, Bytes(8, 'w'), true}, {1, "DDEEFFGGHH", true, "wb"}};
  a.records = true;
  PAVIFILE file = nullptr;
  ASSERT_EQ(Open(a.Build(), &file), AVIERR_OK);
  AVIFILEINFO fi;
  EXPECT_EQ(AVIFileInfo(file, &fi, 107), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(AVIFileInfo(file, &fi, sizeof fi), AVIERR_OK);
  EXPECT_EQ(fi.dwStreams, 2u);
  EXPECT_EQ(fi.dwWidth, 64u);
  PAVISTREAM video = nullptr, audio = nullptr, none = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &video, 0, 0), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
  EXPECT_EQ(AVIFileGetStream(file, &none, streamtypeAUDIO, 1), AVIERR_NODATA);
  EXPECT_EQ(none, nullptr);
  AVISTREAMINFO si;
  EXPECT_EQ(AVIStreamInfo(video, &si, 131), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(AVIStreamInfo(video, &si, sizeof si), AVIERR_OK);
  EXPECT_EQ(si.fccType, streamtypeVIDEO);
  EXPECT_STREQ(si.szName, "Alpha Channel");
  EXPECT_EQ(AVIStreamStart(video), 3);
  EXPECT_EQ(AVIStreamLength(video), 2);
  EXPECT_EQ(AVIStreamFindSample(video, 4, FIND_PREV | FIND_ANY), 4);
  EXPECT_EQ(AVIStreamFindSample(video, 2, FIND_PREV | FIND_ANY), -1);
  LONG size = 0;
  ASSERT_EQ(AVIStreamReadFormat(video, 3, nullptr, &size), AVIERR_OK);
  EXPECT_EQ(size, 48);

  // Fixed-size audio samples: 8 of them over two chunks, read across the chunk edge.
  EXPECT_EQ(AVIStreamLength(audio), 8);
  char data[16] = {};
  LONG bytes = 0, samples = 0;
  ASSERT_EQ(AVIStreamRead(audio, 2, 10, data, sizeof data, &bytes, &samples), AVIERR_OK);
  EXPECT_EQ(samples, 6);
  EXPECT_EQ(std::string(data, size_t(bytes)), "CCDDEEFFGGHH");
  ASSERT_EQ(AVIStreamRead(audio, 1, 3, data, 5, &bytes, &samples), AVIERR_OK);  // what fits: 2 samples
  EXPECT_EQ(std::string(data, size_t(bytes)), "BBCC");
  EXPECT_EQ(AVIStreamRead(audio, 0, 1, data, 1, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(AVIStreamRead(audio, 5, 10, nullptr, 0, &bytes, &samples), AVIERR_OK);
  EXPECT_EQ(samples, 3);
  EXPECT_EQ(bytes, 6);
  EXPECT_EQ(AVIStreamSampleToTime(audio, 8), 1);  // 1 ms at 8000 Hz
  // The file stays open while a stream holds it.
  AVIFileRelease(file);
  EXPECT_EQ(pt::OpenFileCount(), 1);
  AVIStreamRelease(video);
  AVIStreamRelease(audio);
}

TEST_F(AviReader, FindSampleMatchesABruteForceModel) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    const int n = 1 + int(random() % 30);
    Avi a;
    a.streams = {Video(uint32_t(n))};
    a.streams[0].start = random() % 3;
    std::vector<bool> key(static_cast<size_t>(n)), data(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      data[size_t(i)] = random() % 4 != 0;
      key[size_t(i)] = random() % 3 == 0;
      a.samples.push_back({0, data[size_t(i)] ? Bytes(8, 'x') : Bytes(), key[size_t(i)]});
    }
    bool anyKey = false;
    for (int i = 0; i < n; ++i) anyKey = anyKey || (key[size_t(i)] && data[size_t(i)]);
    PAVIFILE file = nullptr;
    ASSERT_EQ(Open(a.Build(), &file), AVIERR_OK);
    PAVISTREAM s = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &s, 0, 0), AVIERR_OK);
    const LONG start = LONG(a.streams[0].start);
    auto is = [&](int i, LONG type) {
      if (type == FIND_ANY) return bool(data[size_t(i)]);
      return data[size_t(i)] && (key[size_t(i)] || !anyKey);
    };
    for (LONG type : {FIND_KEY, FIND_ANY}) {
      for (LONG p = start - 2; p < start + n + 2; ++p) {
        LONG prev = -1, next = -1, first = -1;
        for (int i = 0; i < n; ++i) {
          if (!is(i, type)) continue;
          if (first < 0) first = start + i;
          if (start + i <= p && p < start + n) prev = start + i;
          if (start + i >= p && next < 0 && p >= start && p < start + n) next = start + i;
        }
        EXPECT_EQ(AVIStreamFindSample(s, p, FIND_PREV | type), prev) << "round " << round << " p " << p;
        EXPECT_EQ(AVIStreamFindSample(s, p, FIND_NEXT | type), next) << "round " << round << " p " << p;
        EXPECT_EQ(AVIStreamFindSample(s, p, FIND_FROM_START | type), first) << "round " << round;
      }
    }
    // No format changes: the start is the only one.
    EXPECT_EQ(AVIStreamFindSample(s, start + n - 1, FIND_PREV | FIND_FORMAT), start);
    EXPECT_EQ(AVIStreamFindSample(s, start + n - 1, FIND_NEXT | FIND_FORMAT), n == 1 ? start : -1);
    AVIStreamRelease(s);
    AVIFileRelease(file);
  }
}

TEST(AviTime, RoundingIsPinned) {
  struct Case {
    DWORD rate, scale;
    LONG sample, ms;  // sample s starts at ms; ms falls in sample
    LONG back;
  };
  const Case cases[] = {
      {25, 1, 7, 280, 7},
      {30000, 1001, 1, 33, 1},        // 33.3667 -> 33; 33 ms -> 0.989 -> 1
      {30000, 1001, 3, 100, 3},       // 100.1 -> 100; 100 ms -> 2.997 -> 3
      {8, 1, 1, 125, 1},              // 125 exactly
      {16, 1, 1, 63, 1},              // 62.5: halves up -> 63; 63 ms -> 1.008 -> 1
      {2000, 1, 1, 1, 2},             // 0.5 ms -> 1; 1 ms -> 2 samples
      {1, 4000000, 600, INT32_MAX, 0},  // past 32 bits: clamped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AVISampleToTime(c.rate, c.scale, c.sample), c.ms) << c.rate << "/" << c.scale;
    if (c.ms != INT32_MAX) {
      EXPECT_EQ(AVITimeToSample(c.rate, c.scale, c.ms), c.back) << c.rate << "/" << c.scale;
    }
  }
  EXPECT_EQ(AVITimeToSample(16, 1, 125), 2);  // 2.0 exactly
  EXPECT_EQ(AVITimeToSample(16, 1, 94), 2);   // 1.504 -> 2
  EXPECT_EQ(AVITimeToSample(16, 1, 93), 1);   // 1.488 -> 1
  EXPECT_EQ(AVISampleToTime(0, 1, 5), -1);
}

TEST_F(AviReader, MalformedFilesAreRefused) {
  Avi good;
  good.streams = {Video(2), Audio()};
  good.samples = {{0, Bytes(8, 'a'), true}, {1, "AABB", true, "wb"}, {0, Bytes(8, 'b'), false}};
  const Bytes bytes = good.Build();
  struct Case {
    const char* why;
    Bytes file;
    HRESULT expected;
  };
  auto with = [&](auto change) {
    Avi a = good;
    change(a);
    return a.Build();
  };
  auto patched = [&](const std::string& find, const Bytes& replace, size_t skip = 0) {
    Bytes b = bytes;
    size_t at = b.find(find);
    b.replace(at + skip, replace.size(), replace);
    return b;
  };
  const Case cases[] = {
      {"not RIFF", "RIFX" + bytes.substr(4), AVIERR_BADFORMAT},
      {"not AVI", patched("AVI ", "WAVE"), AVIERR_BADFORMAT},
      {"empty file", "", AVIERR_BADFORMAT},
      {"zero rate", with([](Avi& a) { a.streams[0].rate = 0; }), AVIERR_BADFORMAT},
      {"zero scale", with([](Avi& a) { a.streams[1].scale = 0; }), AVIERR_BADFORMAT},
      {"short strf", with([](Avi& a) { a.streams[0].format.resize(39); }), AVIERR_BADFORMAT},
      {"short audio strf", with([](Avi& a) { a.streams[1].format.resize(12); }), AVIERR_BADFORMAT},
      {"biClrUsed over 256",
       with([](Avi& a) { a.streams[0].format = avitest::bitmap_header(4, 2, 24, BI_RGB, 300); }), AVIERR_BADFORMAT},
      {"more colours than 8 bits hold",
       with([](Avi& a) { a.streams[0].format = avitest::bitmap_header(4, 2, 4, BI_RGB, 17); }), AVIERR_BADFORMAT},
      {"idx1 entry outside movi", patched("idx1", Bytes("\xF0\xFF\x00\x00", 4), 16), AVIERR_BADFORMAT},
      {"idx1 size past movi", patched("idx1", Bytes("\xFF\xFF\x00\x00", 4), 20), AVIERR_BADFORMAT},
      {"no stream lists", with([](Avi& a) { a.streams.clear(); a.samples.clear(); }), AVIERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(Open(c.file, &file), c.expected) << c.why;
    EXPECT_EQ(file, nullptr) << c.why;
  }
  PAVIFILE file = nullptr;
  EXPECT_EQ(AVIFileOpen(&file, (scratch_ / "missing.avi").c_str(), OF_READ, nullptr), AVIERR_FILEOPEN);

  // Every truncation of a good file (and a lying RIFF size): refused, or opened with what is
  // there; frames come back or null, never a crash or a read past the data.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    HRESULT h = Open(bytes.substr(0, cut), &file);
    if (h != AVIERR_OK) {
      EXPECT_TRUE(h == AVIERR_BADFORMAT || h == AVIERR_FILEREAD) << cut;
      continue;
    }
    PAVISTREAM s = nullptr;
    if (AVIFileGetStream(file, &s, streamtypeVIDEO, 0) == AVIERR_OK) {
      if (PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr)) {
        for (LONG p = -1; p <= AVIStreamLength(s); ++p) AVIStreamGetFrame(frames, p);
        AVIStreamGetFrameClose(frames);
      }
      AVIStreamRelease(s);
    }
    AVIFileRelease(file);
  }
}

}  // namespace
