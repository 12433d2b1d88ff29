// A medium's numbers as the host reads and writes them: host time to position and back against a
// brute-force model over random starts, lengths, holds and loops; the clip-frame rounding modes;
// every parameter id in one table of answers and codes; the thumbnail's header and colours; and
// duplicating and reopening, which give back every block and keep the frames coming.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "avi/plugin.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "plugin_private.h"
#include "player/blpplay.h"

namespace {

namespace fs = std::filesystem;

class MediumTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
  }
  void TearDown() override {
    if (medium_) opener_.Close(medium_);
    opener_.Unload();
    if (!dir_.empty()) fs::remove_all(dir_);
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
  }
  // A 40x32 clip of `frames` frames at `rate` frames a second, by ffmpeg.
  std::string Clip(int rate, int frames, const std::string& options = "-c:v rawvideo -pix_fmt bgr24") {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) return "";
    if (dir_.empty()) {
      char name[] = "/tmp/limner-medium-XXXXXX";
      if (!mkdtemp(name)) return "";
      dir_ = name;
    }
    std::string path = dir_ + "/Clip" + std::to_string(rate) + ".avi";
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=" + std::to_string(rate) +
                          " -frames:v " + std::to_string(frames) + " " + options + " '" + path + "'";
    return std::system(command.c_str()) == 0 ? path : "";
  }
  // Opens the clip in own mode (flags) into medium_.
  bool Open(const std::string& path, WORD flags = MEDIUM_OWNBASE) {
    if (opener_.Load("blpavi") != 0) return false;
    tagOPENREQUEST r{};
    r.size = OPENREQUEST_LONG;
    r.version = 306;
    r.file = path.c_str();
    r.filter = "AVIVideo";
    r.flags = flags;
    r.placement[0] = r.placement[1] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
    return opener_.Open(&host_, &r, &medium_) == 0;
  }
  int16_t Get(WORD id, int32_t* value, WORD index = 0, int32_t in = 0, void* buffer = nullptr, DWORD bytes = 0) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, DWORD(in), bytes, buffer};
    int16_t code = medium_->filter->getParm(&host_, medium_, id, &b);
    if (value) *value = code == PARM_SIZE ? int32_t(b.bytes) : int32_t(b.value);
    return code;
  }
  int16_t Set(WORD id, int32_t value, WORD index = 0, void* buffer = nullptr, DWORD bytes = 0) {
    tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, DWORD(value), bytes, buffer};
    return medium_->filter->setParm(&host_, medium_, id, &b);
  }
  size_t blocks_ = 0;
  std::string dir_;
  tagHOSTRECORD host_{};
  player::Opener opener_;
  tagMEDIUM* medium_ = nullptr;
};

// The platform's pinned rounding: sample s starts at round(s * 1000 / rate) ms.
int32_t StartOf(int32_t s, int32_t rate) { return int32_t((int64_t(s) * 1000 * 2 + rate) / (2 * rate)); }
// The last sample starting at or before t.
int32_t SampleAt(int32_t t, int32_t rate) {
  int32_t s = 0;
  while (StartOf(s + 1, rate) <= t) ++s;
  return s;
}

TEST_F(MediumTest, TimeToPositionAndBackAgainstAModel) {
  for (int rate : {20, 30}) {
    const int frames = rate;  // one second a loop
    std::string clip = Clip(rate, frames);
    if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(Open(clip)) << rate;
    const int32_t duration = StartOf(frames, rate);
    std::mt19937 random{uint32_t(rate)};
    for (int round = 0; round < 300; ++round) {
      const int32_t start = int32_t(random() % 3000), hold = int32_t(random() % 1500);
      const int32_t length = random() % 4 == 0 ? NO_TIME : int32_t(1 + random() % 5000);
      medium_->start = start;
      medium_->length = length;
      medium_->hold = hold;
      // Host time -> (loop, sample).
      for (int k = 0; k < 20; ++k) {
        const int32_t t = int32_t(random() % 20000);
        int64_t model = 0;
        if (t >= start) {
          int64_t e = t - start;
          if (length < NO_TIME && e >= length) e = e <= int64_t(length) + hold ? length : e - hold;
          model = (e / duration) << 16 | SampleAt(int32_t(e % duration), rate);
        }
        host_.time = t;
        int32_t position = 0;
        ASSERT_EQ(Get(8, &position), PARM_VALUE);
        ASSERT_EQ(position, int32_t(model)) << "rate " << rate << " start " << start << " length " << length
                                            << " hold " << hold << " t " << t;
      }
      // Frame offsets from the end of play (mode 2) and from time 0 (mode 0) land on their frame.
      if (length >= NO_TIME) {
        for (int k = 0; k < 10; ++k) {
          const int32_t offset = int32_t(random() % 200);
          int32_t answer = 0;
          ASSERT_EQ(Get(41, nullptr, 0, offset, &answer, 4), PARM_COPIED);
          host_.time = answer;
          int32_t position = 0;
          ASSERT_EQ(Get(8, &position), PARM_VALUE);
          const int64_t want = offset == 0 ? 0 : int64_t(offset / frames) << 16 | (offset % frames);
          EXPECT_EQ(position, int32_t(want)) << "rate " << rate << " start " << start << " offset " << offset;
        }
      }
    }
    // No time at all: the position is 0; a medium without duration divides by nothing.
    medium_->start = 0;
    medium_->length = NO_TIME;
    medium_->hold = 0;
    opener_.Close(medium_);
    medium_ = nullptr;
  }
}

TEST(ClipFrames, RoundingModes) {
  struct Row {
    int32_t time, micros;
    int16_t mode;
    DWORD rate, scale;
    int32_t sample;
  } const rows[] = {
      {0, 50000, 0, 20, 1, 0},        {73, 50000, 0, 20, 1, 1},    {74, 50000, 0, 20, 1, 2},
      {74, 50000, -1, 20, 1, 1},      {98, 50000, -1, 20, 1, 1},   {99, 50000, -1, 20, 1, 2},
      {51, 50000, 1, 20, 1, 2},
      {50, 50000, 1, 20, 1, 1},       {100, 50000, 0, 40, 1, 4},   {1000, 1000, 0, 1000, 1, 1000},
      {999, 1000, -1, 1000, 1, 999},  {100, 0, 0, 20, 1, 0},       {100, 50000, 0, 20, 0, 0},
      {2000, 33333, 0, 30, 1, 60},    {2000, 33333, 1, 44100, 1, 89669},
  };
  for (const Row& r : rows)
    EXPECT_EQ(blpavi::CAVISTREAM::TimeToSampleAtClipFrames(r.time, r.micros, r.mode, r.rate, r.scale), r.sample)
        << r.time << " " << r.micros << " " << r.mode;
}

TEST_F(MediumTest, EveryParameter) {
  std::string clip = Clip(20, 20);
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(Open(clip));
  struct Row {
    WORD id, index;
    int16_t code;
    int32_t value;  // the value, or the size needed for code 3
  } const gets[] = {
      {2, 0, PARM_VALUE, 9},          {3, 0, PARM_VALUE, 0x1010},     {29, 0, PARM_VALUE, 0x1010},
      {5, 0, PARM_VALUE, 50},         {6, 0, PARM_VALUE, 50},         {7, 0, PARM_VALUE, 20},
      {9, 0, PARM_VALUE, 0},          {14, 0, PARM_VALUE, RECT_UNSET}, {15, 0, PARM_VALUE, RECT_UNSET},
      {16, 0, PARM_VALUE, 40},        {17, 0, PARM_VALUE, 32},        {19, 0, PARM_VALUE, 0},
      {20, 0, HOSTERR_NOITEM, 0},     {36, 0, HOSTERR_NOITEM, 0},     {31, 0, PARM_VALUE, 0},
      {33, 0, PARM_VALUE, NO_TIME},   {32, 0, PARM_VALUE, NO_TIME},   {52, 0, PARM_VALUE, 0},
      {27, 0, PARM_SIZE, 54},         {34, 0, PARM_SIZE, 8},          {35, 0, PARM_SIZE, 8},
      {40, 0, PARM_SIZE, 8},          {72, 0, PARM_SIZE, 8},          {79, 0, PARM_SIZE, 8},
      {41, 0, PARM_SIZE, 4},          {48, 0, PARM_SIZE, 0},          {48, 1, HOSTERR_NOITEM, 0},
      {70, 0, PARM_VALUE, INT32_MIN}, {73, 0, PARM_VALUE, 0},         {78, 0, PARM_VALUE, 0},
      {100, 0, PARM_VALUE, 0},        {101, 0, PARM_SIZE, 0},         {103, 0, PARM_VALUE, 1},
      {109, 0, PARM_SIZE, 6},         {300, 1, HOSTERR_BADINDEX, 0},  {301, 1, HOSTERR_BADINDEX, 0},
      {302, 0, PARM_VALUE, 1},        {302, 1, HOSTERR_BADINDEX, 0},  {303, 0, PARM_VALUE, 0},
      {304, 0, PARM_VALUE, 0},        {305, 0, PARM_VALUE, 5},        {306, 0, PARM_VALUE, 5},
      {307, 0, PARM_SIZE, 4},         {308, 0, PARM_SIZE, 4},         {309, 0, PARM_SIZE, 8},
      {309, 1, HOSTERR_BADINDEX, 0},  {2000, 0, HOSTERR_MEMORY, 0},   {62, 1, PARM_SIZE, 0},
      {999, 0, HOSTERR_NOITEM, 0},
  };
  const std::string name48 = "AVIVideo: " + clip + "(1)";
  for (const Row& r : gets) {
    int32_t v = -1;
    EXPECT_EQ(Get(r.id, &v, r.index), r.code) << "id " << r.id;
    int32_t want = r.id == 48 ? int32_t(name48.size() + 1) : r.id == 101 ? int32_t(clip.size() + 1) : r.value;
    if (r.id == 62) want = 904 + 40 * 32;  // no largest thumbnail: the frame's own size
    if (r.code == PARM_VALUE || r.code == PARM_SIZE) {
      EXPECT_EQ(v, want) << "id " << r.id;
    }
  }
  // Texts: 48 whole or refused, 109 up to the first ";", 101 cut and terminated.
  std::vector<char> text(name48.size() + 1, 'x');
  EXPECT_EQ(Get(48, nullptr, 0, 0, text.data(), DWORD(text.size() - 1)), HOSTERR_SMALLBUFFER);
  ASSERT_EQ(Get(48, nullptr, 0, 0, text.data(), DWORD(text.size())), PARM_COPIED);
  EXPECT_EQ(std::string(text.data()), name48);
  ASSERT_EQ(Get(109, nullptr, 0, 0, text.data(), 4), PARM_COPIED);
  EXPECT_STREQ(text.data(), "*.a");
  ASSERT_EQ(Get(109, nullptr, 0, 0, text.data(), DWORD(text.size())), PARM_COPIED);
  EXPECT_STREQ(text.data(), "*.avi");
  // Writes, then what reads back.
  struct SetRow {
    WORD id;
    int32_t value;
    int16_t code;
    WORD readId;
    int32_t readBack;
  } const sets[] = {
      {14, 6, 0, 14, 6},        {15, -3, 0, 15, -3},      {73, 7, 0, 73, 7},           {74, 9, 0, 74, 9},
      {78, -2, 0, 78, -2},      {100, 1, 0, 100, 1},      {100, 0, 0, 100, 0},         {305, 3, 0, 305, 3},
      {306, 2, 0, 306, 2},      {302, 0, 0, 302, 0},      {302, 1, 0, 302, 1},         {71, 250, 0, 71, 250},
      {77, -7, 0, 77, -7},      {303, 0, 0, 303, 0},      {9, 0, 776, 33, NO_TIME},    {29, 0x1030, 0, 29, 0x1030},
      {29, 0x1010, 0, 29, 0x1010},
  };
  for (const SetRow& r : sets) {
    // Id 9 goes to the base filter, which this medium's own base part does not have.
    int16_t code = r.id == 29 ? Set(29, 0, WORD(r.value)) : Set(r.id, r.value);
    EXPECT_EQ(code, r.code) << "id " << r.id;
    int32_t v = 0;
    EXPECT_EQ(Get(r.readId, &v), PARM_VALUE) << "id " << r.id;
    EXPECT_EQ(v, r.readBack) << "id " << r.id;
  }
  // The placement moved by 14 and 15 keeps its size; the right and bottom went along.
  RECT16 place{};
  ASSERT_EQ(Get(34, nullptr, 0, 0, &place, sizeof place), PARM_COPIED);
  EXPECT_EQ(place.right, 40 + 6);
  EXPECT_EQ(place.bottom, 32 - 3);
  // Indexed sets past the streams.
  EXPECT_EQ(Set(302, 1, 4), HOSTERR_BADINDEX);
  EXPECT_EQ(Set(300, 0, 4), HOSTERR_BADINDEX);
}

TEST_F(MediumTest, SetStreamReferencesTheNewAndReleasesTheOld) {
  std::string clip = Clip(20, 20);
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(Open(clip));
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpen(&file, clip.c_str(), OF_READ, nullptr), 0);
  PAVISTREAM other = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &other, streamtypeVIDEO, 0), 0);
  PAVISTREAM old = nullptr;
  ASSERT_EQ(Get(300, nullptr, 0, 0, &old, sizeof old), PARM_COPIED);
  const uint32_t held = AVIStreamAddRef(old);  // the medium's and ours
  ASSERT_EQ(Set(300, 0, 0, &other, sizeof other), 0);
  EXPECT_EQ(AVIStreamAddRef(other), 3u);  // ours, the medium's and this one
  AVIStreamRelease(other);
  EXPECT_EQ(AVIStreamRelease(old), held - 2) << "the medium's reference went";
  PAVISTREAM now = nullptr;
  ASSERT_EQ(Get(300, nullptr, 0, 0, &now, sizeof now), PARM_COPIED);
  EXPECT_EQ(now, other);
  AVIStreamRelease(other);
  AVIFileRelease(file);
}

TEST_F(MediumTest, ThumbnailHeaderColoursAndFit) {
  std::string clip = Clip(20, 2);
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  host_.maxThumbWidth = 20;
  host_.maxThumbHeight = 20;
  ASSERT_TRUE(Open(clip));
  int32_t size = 0;
  ASSERT_EQ(Get(62, &size, 1), PARM_SIZE);
  // 40 x 32 into 20 x 20: the width limits, height 16; rows of 20 bytes.
  EXPECT_EQ(size, 904 + 20 * 16);
  std::vector<uint8_t> thumb(static_cast<size_t>(size));
  EXPECT_EQ(Get(62, nullptr, 1, 0, thumb.data(), DWORD(size - 1)), HOSTERR_MEMORY);
  ASSERT_EQ(Get(62, nullptr, 1, 0, thumb.data(), DWORD(size)), PARM_COPIED);
  BITMAPINFOHEADER h;
  std::memcpy(&h, thumb.data(), sizeof h);
  EXPECT_EQ(h.biWidth, 20);
  EXPECT_EQ(h.biHeight, 16);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biClrUsed, 216u);
  EXPECT_EQ(h.biClrImportant, 216u);
  const int levels[6] = {0, 43, 85, 128, 171, 213};
  for (int i = 0; i < 216; ++i) {
    const uint8_t* c = thumb.data() + 40 + 4 * i;
    EXPECT_EQ(c[2], levels[i / 36]) << i;
    EXPECT_EQ(c[1], levels[i / 6 % 6]) << i;
    EXPECT_EQ(c[0], levels[i % 6]) << i;
  }
  // Index 0: the first frame unchanged.
  ASSERT_EQ(Get(62, &size, 0), PARM_SIZE);
  EXPECT_EQ(size, 40 + 40 * 32 * 3);
  std::vector<uint8_t> first(static_cast<size_t>(size));
  ASSERT_EQ(Get(62, nullptr, 0, 0, first.data(), DWORD(size)), PARM_COPIED);
  void* copy = nullptr;
  ASSERT_EQ(Get(2000, nullptr, 0, 0, &copy, sizeof copy), PARM_COPIED);
  EXPECT_EQ(std::memcmp(copy, first.data(), first.size()), 0);
  FREEBLOCK(copy);
}

TEST_F(MediumTest, ReopeningKeepsFramesAndBlocks) {
  std::string clip = Clip(20, 20);
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  // 1171 reopens a medium that is not shown; flag changes reopen a shown one.
  for (WORD flags : {WORD(MEDIUM_OWNBASE), WORD(0)}) {
    ASSERT_TRUE(Open(clip, flags)) << flags;
    size_t held = player::testing::BlocksInUse();
    for (int round = 0; round < 3; ++round) {
      if (flags) {
        auto event = reinterpret_cast<EVENTPROC>(medium_->filter->event);
        EXPECT_EQ(event(&host_, medium_, 0, 1171, 0, 0), 1);
      } else {
        // A shown pass-through medium made editable opens in own mode, with the base filter playing
        // the plug-in's view; and back.
        medium_->hostWord = 1;
        // In pass-through mode the base filter answers the id as well, and knows no 29.
        EXPECT_EQ(Set(29, 0, round % 2 ? 0 : MEDIUM_EDITABLE), round % 2 ? 0 : HOSTERR_NOITEM) << round;
        EXPECT_EQ(medium_->hostWord, 1) << "the host's word stays";
      }
      // The same mode again holds the same blocks: a reopen gives back what it replaces.
      if (flags || round % 2) {
        EXPECT_EQ(player::testing::BlocksInUse(), held) << flags << " " << round;
      }
      int32_t now = 0;
      EXPECT_EQ(Get(3, &now), flags || round % 2 == 0 ? PARM_VALUE : HOSTERR_NOITEM) << round;
      if (!flags && round % 2 == 0) {
        EXPECT_EQ(now, MEDIUM_EDITABLE | MEDIUM_OWNMODE);
      }
      void* copy = nullptr;
      tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 2000, 0, 360, sizeof copy, &copy};
      ASSERT_EQ(GETMEDIUMPARM(&host_, medium_, &b), PARM_COPIED) << flags << " " << round;
      FREEBLOCK(copy);
      int32_t v = 0;
      tagPARMBLOCK w{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 16, 0, 0, 0, nullptr};
      ASSERT_EQ(GETMEDIUMPARM(&host_, medium_, &w), PARM_VALUE);
      v = int32_t(w.value);
      EXPECT_EQ(v, 40);
    }
    opener_.Close(medium_);
    medium_ = nullptr;
  }
}

TEST_F(MediumTest, ASourceMediumGivesItsFlagsAndRectangles) {
  std::string clip = Clip(20, 4);
  if (clip.empty()) GTEST_SKIP() << "no ffmpeg";
  ASSERT_TRUE(Open(clip));
  RECT16 place{3, 4, 33, 24}, source{1, 2, 31, 22};
  ASSERT_EQ(Set(34, 0, 0, &place, sizeof place), 0);
  ASSERT_EQ(Set(35, 0, 0, &source, sizeof source), 0);
  ASSERT_EQ(Set(29, 0, MEDIUM_OWNBASE | 0x0100), 0);  // a flag of the host's the new medium keeps
  // A second medium opened with the first as its source, as the player makes one.
  const tagFILTERINFO& record = opener_.record();
  auto* m = static_cast<tagMEDIUM*>(ALLOCBLOCK(DWORD(MediumBytes(record.mediumSize)), BLOCK_ZEROINIT));
  auto* r = static_cast<tagFILTERINFO*>(DUPBLOCK(&record, sizeof record, 0));
  ASSERT_TRUE(m && r);
  r->host = &host_;
  m->filter = r;
  tagOPENREQUEST request{};
  request.size = OPENREQUEST_SHORT;
  request.version = 306;
  request.file = clip.c_str();
  request.flags = MEDIUM_OWNBASE;
  request.mask = 0x0100;  // this flag comes from the source
  request.shortForm.first = request.shortForm.second = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  ASSERT_EQ(AVIDATAINIT(&host_, 0, m, medium_, 0, &request), 0);
  tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 3, 0, 0, 0, nullptr};
  ASSERT_EQ(r->getParm(&host_, m, 3, &b), PARM_VALUE);
  EXPECT_EQ(b.value, DWORD(MEDIUM_OWNBASE | MEDIUM_OWNMODE | 0x0100));
  RECT16 got{};
  tagPARMBLOCK g{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 34, 0, 0, sizeof got, &got};
  ASSERT_EQ(r->getParm(&host_, m, 34, &g), PARM_COPIED);
  EXPECT_EQ(std::memcmp(&got, &place, sizeof got), 0);
  g.id = 35;
  ASSERT_EQ(r->getParm(&host_, m, 35, &g), PARM_COPIED);
  EXPECT_EQ(std::memcmp(&got, &source, sizeof got), 0);
  AVIFREE(m, 0xFFFFFFFF, nullptr);
  FREEBLOCK(r);
  FREEBLOCK(m);
}

// The read side's corpus clips, cut short, with zero rate or scale, a huge length or frame, and
// random bytes changed: every open either fails with a host code or answers its parameters, frames
// and thumbnails; closing gives back every block.
TEST_F(MediumTest, HostileClipsFailOrAnswerAndGiveEverythingBack) {
  const std::string corpus = LIMNER_AVI_CORPUS;
  char name[] = "/tmp/limner-hostile-XXXXXX";
  ASSERT_TRUE(mkdtemp(name));
  dir_ = name;
  ASSERT_EQ(opener_.Load("blpavi"), 0);
  host_.maxThumbWidth = 7;
  host_.maxThumbHeight = 5;
  std::mt19937 random{20};
  int opened = 0, refused = 0;
  for (const char* seed : {"raw.avi", "pal8.avi", "rle8.avi"}) {
    std::ifstream in(corpus + "/" + seed, std::ios::binary);
    const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(clip.size(), 0x100u) << seed;
    std::vector<std::string> variants;
    for (size_t cut : {size_t(12), size_t(0x60), size_t(0xD0), clip.size() / 2, clip.size() - 3}) variants.push_back(clip.substr(0, cut));
    for (size_t at : {size_t(0x80), size_t(0x84)}) {  // the video stream's scale and rate
      std::string v = clip;
      v.replace(at, 4, std::string(4, '\0'));
      variants.push_back(v);
    }
    for (size_t at : {size_t(0x8C), size_t(0xB0), size_t(0xB4)}) {  // length, frame width and height
      std::string v = clip;
      v.replace(at, 4, "\xFF\xFF\xFF\x7F");
      variants.push_back(v);
    }
    for (int k = 0; k < 40; ++k) {
      std::string v = clip;
      for (int n = 0; n < 4; ++n) v[random() % v.size()] = char(random());
      variants.push_back(v);
    }
    for (const std::string& v : variants) {
      const std::string path = dir_ + "/hostile.avi";
      std::ofstream(path, std::ios::binary) << v;
      for (WORD flags : {WORD(MEDIUM_OWNBASE), WORD(0)}) {
        tagOPENREQUEST r{};
        r.size = OPENREQUEST_LONG;
        r.version = 306;
        r.file = path.c_str();
        r.flags = flags;
        r.placement[0] = r.placement[1] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
        const size_t before = player::testing::BlocksInUse();
        int16_t code = opener_.Open(&host_, &r, &medium_);
        if (code) {
          EXPECT_EQ(medium_, nullptr);
          EXPECT_EQ(player::testing::BlocksInUse(), before);
          ++refused;
          continue;
        }
        ++opened;
        int32_t v32 = 0;
        for (WORD id : {WORD(5), WORD(7), WORD(8), WORD(16), WORD(17), WORD(9), WORD(48), WORD(101)}) Get(id, &v32);
        for (int32_t t : {0, 1, 999, 123456, NO_TIME}) {
          host_.time = t;
          Get(8, &v32);
          void* copy = nullptr;
          if (Get(2000, nullptr, 0, t, &copy, sizeof copy) == PARM_COPIED) FREEBLOCK(copy);
        }
        host_.time = NO_TIME;
        for (WORD index : {WORD(0), WORD(1)}) {
          int32_t size = 0;
          if (Get(62, &size, index) == PARM_SIZE && size > 0 && size < (64 << 20)) {
            std::vector<uint8_t> thumb(static_cast<size_t>(size));
            Get(62, nullptr, index, 0, thumb.data(), DWORD(size));
          }
        }
        opener_.Close(medium_);
        medium_ = nullptr;
        EXPECT_EQ(player::testing::BlocksInUse(), before);
      }
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
