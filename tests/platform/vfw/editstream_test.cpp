// Editable streams against a model: random cuts, copies, pastes and clones over pieces of two
// source clips must read, sample for sample, as a plain list of sample ids, with key frames found
// where the list has them; pastes of another format are refused; the EditStream calls need an
// edit interface; and a file made from streams holds and hands out references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

using avitest::Avi;
using avitest::Bytes;

class EditStreamTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    AVIFileInit();
  }
  void TearDown() override {
    AVIFileExit();
    EXPECT_EQ(platform::testing::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
  // A clip of n video samples, sample i holding "<tag><i>" and a key frame every third.
  PAVISTREAM Clip(const std::string& name, char tag, int n, int16_t width = 4) {
    Avi a;
    avitest::Stream v;
    v.format = avitest::bitmap_header(width, 2, 8, mmioFOURCC('T', 'E', 'S', 'T'), 2) + Bytes(8, '\0');
    v.length = uint32_t(n);
    a.streams = {v};
    for (int i = 0; i < n; ++i) a.samples.push_back({0, std::string(1, tag) + std::to_string(i), i % 3 == 0});
    const std::string path = scratch_ / name;
    avitest::write(path, a.Build());
    PAVIFILE file = nullptr;
    EXPECT_EQ(AVIFileOpen(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM s = nullptr;
    EXPECT_EQ(AVIFileGetStream(file, &s, streamtypeVIDEO, 0), AVIERR_OK);
    AVIFileRelease(file);  // the stream keeps the file
    return s;
  }
  ScratchFolder scratch_;
};

struct Sample {
  std::string id;
  bool key;
};
using Model = std::vector<Sample>;

Model ModelOf(char tag, int n) {
  Model m;
  for (int i = 0; i < n; ++i) m.push_back({std::string(1, tag) + std::to_string(i), i % 3 == 0});
  return m;
}

void ExpectStream(PAVISTREAM s, const Model& model, const std::string& why) {
  ASSERT_EQ(AVIStreamLength(s), LONG(model.size())) << why;
  for (size_t p = 0; p < model.size(); ++p) {
    char buffer[16] = {};
    LONG bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(s, LONG(p), 1, buffer, sizeof buffer, &bytes, &samples), AVIERR_OK) << why;
    EXPECT_EQ(std::string(buffer, size_t(bytes)), model[p].id) << why << " at " << p;
    LONG previous = -1, next = -1;
    for (size_t q = 0; q <= p; ++q)
      if (model[q].key) previous = LONG(q);
    for (size_t q = model.size(); q-- > p;)
      if (model[q].key) next = LONG(q);
    EXPECT_EQ(AVIStreamFindSample(s, LONG(p), FIND_PREV | FIND_KEY), previous) << why << " at " << p;
    EXPECT_EQ(AVIStreamFindSample(s, LONG(p), FIND_NEXT | FIND_KEY), next) << why << " at " << p;
  }
}

TEST_F(EditStreamTest, RandomEditsAgainstAListModel) {
  PAVISTREAM a = Clip("a.avi", 'a', 30), b = Clip("b.avi", 'b', 12);
  PAVISTREAM edit = nullptr;
  ASSERT_EQ(CreateEditableStream(&edit, a), AVIERR_OK);
  Model model = ModelOf('a', 30);
  PAVISTREAM held = nullptr;  // the last piece cut or copied
  Model held_model;
  std::mt19937 random(5);
  for (int step = 0; step < 300; ++step) {
    const LONG length = LONG(model.size());
    LONG start = LONG(random() % (length + 3)) - 1, count = LONG(random() % 8);
    std::string why = "step " + std::to_string(step);
    switch (random() % 5) {
      case 0:
      case 1: {  // cut or copy
        bool cut = random() % 2;
        PAVISTREAM piece = nullptr;
        LONG s = start, n = count;
        ASSERT_EQ((cut ? EditStreamCut : EditStreamCopy)(edit, &s, &n, &piece), AVIERR_OK) << why;
        LONG es = std::clamp<LONG>(start, 0, length), ee = std::clamp<LONG>(start + count, es, length);
        EXPECT_EQ(s, es) << why;
        EXPECT_EQ(n, ee - es) << why;
        Model taken(model.begin() + es, model.begin() + ee);
        if (cut) model.erase(model.begin() + es, model.begin() + ee);
        if (held) AVIStreamRelease(held);
        held = piece;
        held_model = taken;
        ExpectStream(piece, taken, why + " piece");
        break;
      }
      case 2: {  // paste the held piece, or part of clip b
        LONG at = LONG(random() % (length + 1)), n = -1;
        bool from_b = !held || random() % 2;
        PAVISTREAM source = from_b ? b : held;
        Model source_model = from_b ? ModelOf('b', 12) : held_model;
        LONG first = from_b ? LONG(random() % 12) : 0;
        LONG want = from_b ? count : LONG(held_model.size());
        ASSERT_EQ(EditStreamPaste(edit, &at, &n, source, first, want), AVIERR_OK) << why;
        LONG last = std::min<LONG>(first + want, LONG(source_model.size()));
        EXPECT_EQ(n, std::max<LONG>(0, last - first)) << why;
        if (last > first)
          model.insert(model.begin() + at, source_model.begin() + first, source_model.begin() + last);
        break;
      }
      case 3: {  // clone, and go on with the clone
        PAVISTREAM clone = nullptr;
        ASSERT_EQ(EditStreamClone(edit, &clone), AVIERR_OK) << why;
        AVIStreamRelease(edit);
        edit = clone;
        break;
      }
      default: {  // paste the stream into itself
        LONG at = LONG(random() % (length + 1)), n = 0;
        ASSERT_EQ(EditStreamPaste(edit, &at, &n, edit, start < 0 ? 0 : start, count), AVIERR_OK) << why;
        LONG s = std::clamp<LONG>(start < 0 ? 0 : start, 0, length), e = std::clamp<LONG>(s + count, s, length);
        Model copy(model.begin() + s, model.begin() + e);
        model.insert(model.begin() + at, copy.begin(), copy.end());
        EXPECT_EQ(n, e - s) << why;
      }
    }
    ExpectStream(edit, model, why);
    if (::testing::Test::HasFailure()) break;
  }
  if (held) AVIStreamRelease(held);
  AVIStreamRelease(edit);
  AVIStreamRelease(a);
  AVIStreamRelease(b);
}

TEST_F(EditStreamTest, RefusalsAndTheEditInterface) {
  PAVISTREAM a = Clip("a.avi", 'a', 6), wide = Clip("wide.avi", 'w', 3, 8);
  PAVISTREAM edit = nullptr;
  ASSERT_EQ(CreateEditableStream(&edit, a), AVIERR_OK);
  LONG at = 2, n = 0;
  EXPECT_EQ(EditStreamPaste(edit, &at, &n, wide, 0, 3), AVIERR_UNSUPPORTED);  // another frame size
  EXPECT_EQ(AVIStreamLength(edit), 6);
  at = 7;
  EXPECT_EQ(EditStreamPaste(edit, &at, &n, a, 0, 3), AVIERR_BADPARAM);  // past the end
  LONG s = 0, len = -1;
  EXPECT_EQ(EditStreamCut(edit, &s, &len, nullptr), AVIERR_BADPARAM);
  // A plain file stream has no edit interface.
  PAVISTREAM piece = nullptr;
  s = 0, len = 2;
  EXPECT_EQ(EditStreamCut(a, &s, &len, &piece), AVIERR_UNSUPPORTED);
  EXPECT_EQ(EditStreamClone(a, &piece), AVIERR_UNSUPPORTED);
  // An empty editable stream takes the first paste's format.
  PAVISTREAM empty = nullptr;
  ASSERT_EQ(CreateEditableStream(&empty, nullptr), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(empty), 0);
  at = 0;
  ASSERT_EQ(EditStreamPaste(empty, &at, &n, wide, 1, 5), AVIERR_OK);
  EXPECT_EQ(n, 2);
  LONG size = 0;
  ASSERT_EQ(AVIStreamReadFormat(empty, 0, nullptr, &size), AVIERR_OK);
  std::vector<uint8_t> format(static_cast<size_t>(size));
  ASSERT_EQ(AVIStreamReadFormat(empty, 0, format.data(), &size), AVIERR_OK);
  EXPECT_EQ(format[4], 8);  // the wide clip's width
  // The edit interface itself takes the end of the source range, as every edit stream's does.
  PAVISTREAM direct = nullptr;
  ASSERT_EQ(CreateEditableStream(&direct, a), AVIERR_OK);
  IAVIEditStream* face = nullptr;
  ASSERT_EQ(direct->QUERYINTERFACE(IID_IAVIEditStream, reinterpret_cast<void**>(&face)), 0);
  at = 0;
  ASSERT_EQ(face->PASTE(&at, &n, a, 2, 5), AVIERR_OK);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(face->PASTE(&at, &n, a, 4, -1), AVIERR_OK);  // to the source's end
  EXPECT_EQ(n, 2);
  EXPECT_EQ(face->PASTE(&at, &n, a, 4, 3), AVIERR_BADPARAM);
  face->RELEASE();
  EXPECT_EQ(AVIStreamLength(direct), 11);
  AVIStreamRelease(direct);
  // SetInfo changes the name and the rate.
  AVISTREAMINFO info;
  ASSERT_EQ(AVIStreamInfo(edit, &info, sizeof info), AVIERR_OK);
  std::strcpy(info.szName, "renamed");
  info.dwRate = 50;
  ASSERT_EQ(EditStreamSetInfo(edit, &info, sizeof info), AVIERR_OK);
  AVISTREAMINFO after;
  ASSERT_EQ(AVIStreamInfo(edit, &after, sizeof after), AVIERR_OK);
  EXPECT_STREQ(after.szName, "renamed");
  EXPECT_EQ(after.dwRate, 50u);
  info.dwScale = 0;
  EXPECT_EQ(EditStreamSetInfo(edit, &info, sizeof info), AVIERR_BADPARAM);

  // A file over the streams: references held while it lives.
  PAVISTREAM both[] = {edit, empty};
  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIMakeFileFromStreams(&file, 2, both), AVIERR_OK);
  AVIFILEINFO fi;
  ASSERT_EQ(AVIFileInfo(file, &fi, sizeof fi), AVIERR_OK);
  EXPECT_EQ(fi.dwStreams, 2u);
  PAVISTREAM got = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &got, streamtypeVIDEO, 1), AVIERR_OK);
  EXPECT_EQ(got, empty);
  AVIStreamRelease(got);
  EXPECT_EQ(AVIFileGetStream(file, &got, streamtypeAUDIO, 0), AVIERR_NODATA);
  AVIStreamRelease(edit);
  AVIStreamRelease(empty);
  ASSERT_EQ(AVIFileGetStream(file, &got, 0, 0), AVIERR_OK);  // still alive through the file
  EXPECT_EQ(AVIStreamLength(got), 6);
  AVIStreamRelease(got);
  AVIFileRelease(file);
  AVIStreamRelease(a);
  AVIStreamRelease(wide);
}

}  // namespace
