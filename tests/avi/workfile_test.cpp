// The work file against a first-fit model: random WRITEDIB, WRITEFRAME and FREEFRAME place every
// block where the model does and leave the file as long as the model says after each cut; the
// gap and truncation cases; records of source frames; the compression buffer under each
// AVI.KeepCompressBuffers value; the registry across tasks; and injected faults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "avi/workfile.h"
#include "platform/mmsystem.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "player/blpplay.h"

namespace {

namespace pt = platform::testing;

class WorkFileTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
  }
  void TearDown() override {
    pt::ResetFileFaults();
    player::ClearSettings();
    EXPECT_EQ(pt::OpenFileCount(), 0);
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
  }
  // The calling task's work file, with a reference the test drops with Done.
  IWORKFILE* Make() {
    IWORKFILE* file = nullptr;
    EXPECT_EQ(MAKEWORKFILE(&file), S_OK);
    return file;
  }
  void Done(IWORKFILE* file) {
    file->RELEASE();
    EXPECT_EQ(RELEASEWORKFILE(), 0u);
  }
  static blpavi::WORKFILE* Object(IWORKFILE* file) { return static_cast<blpavi::WORKFILE::FACE*>(file)->owner; }
  static int64_t FileSize(IWORKFILE* file) {
    struct stat st;
    if (Object(file)->hmmio) mmioFlush(Object(file)->hmmio, 0);  // the bytes still buffered
    const char* path = Object(file)->path;
    return path && stat(path, &st) == 0 ? int64_t(st.st_size) : -1;
  }
  static COMPRESSFRAME* Record(int32_t length) {
    auto* f = static_cast<COMPRESSFRAME*>(ALLOCBLOCK(sizeof(COMPRESSFRAME), BLOCK_ZEROINIT));
    f->references = 1;
    f->length = length;
    return f;
  }
  size_t blocks_ = 0;
};

std::vector<uint8_t> Pattern(int id, int32_t length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(id * 31 + i);
  return bytes;
}

TEST_F(WorkFileTest, RandomWritesAndFreesFollowAFirstFitModel) {
  IWORKFILE* file = Make();
  struct Block {
    COMPRESSFRAME* frame;
    int id;
  };
  std::map<int32_t, std::pair<int32_t, Block>> model;  // offset -> length, block
  std::mt19937 random(3);
  int ids = 0;
  for (int step = 0; step < 3000; ++step) {
    if (model.empty() || random() % 5 < 3) {
      int32_t length = int32_t(1 + random() % 3000);
      int32_t c = 0;  // first fit
      for (const auto& [offset, entry] : model) {
        if (offset - c >= length) break;
        c = offset + entry.first;
      }
      const int id = ++ids;
      std::vector<uint8_t> bytes = Pattern(id, length);
      COMPRESSFRAME* frame = nullptr;
      if (random() % 2) {
        int16_t header = int16_t(std::min<int32_t>(length, int32_t(random() % 60)));
        ASSERT_EQ(file->WRITEDIB(bytes.data(), header, length - header, &frame, int16_t(random() % 2)), S_OK);
        EXPECT_EQ(frame->headerLength, header);
      } else {
        frame = Record(length);
        ASSERT_EQ(file->WRITEFRAME(bytes.data(), frame), S_OK);
      }
      ASSERT_EQ(frame->position, c) << "step " << step;
      model[c] = {length, Block{frame, id}};
    } else {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      const bool last = std::next(it) == model.end();
      const int32_t end_before = it == model.begin() ? 0 : std::prev(it)->first + std::prev(it)->second.first;
      file->FREEFRAME(it->second.second.frame, 0);
      model.erase(it);
      if (last) {
        EXPECT_EQ(FileSize(file), end_before) << "step " << step;
      }
    }
    if (step % 97 == 0) {  // the bytes of every block are what was written
      for (const auto& [offset, entry] : model) {
        std::vector<uint8_t> back(size_t(entry.first));
        ASSERT_EQ(file->READFRAMEIMAGE(back.data(), entry.second.frame), S_OK);
        ASSERT_EQ(back, Pattern(entry.second.id, entry.first)) << "step " << step << " offset " << offset;
      }
    }
  }
  // The list is the model, in order.
  std::vector<int32_t> listed;
  for (COMPRESSFRAME* f = Object(file)->frames; f; f = f->next) listed.push_back(f->position);
  std::vector<int32_t> expected;
  for (const auto& [offset, entry] : model) expected.push_back(offset);
  EXPECT_EQ(listed, expected);
  for (auto& [offset, entry] : model) file->FREEFRAME(entry.second.frame, 0);
  EXPECT_EQ(FileSize(file), 0);
  const std::string path = Object(file)->path;
  Done(file);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the file goes with the object";
}

TEST_F(WorkFileTest, GapsTruncationSourcesAndEmptyFrames) {
  IWORKFILE* file = Make();
  std::vector<uint8_t> bytes(100, 7);
  COMPRESSFRAME *a, *b, *c, *d;
  ASSERT_EQ(file->WRITEDIB(bytes.data(), 10, 90, &a, 1), S_OK);
  ASSERT_EQ(file->WRITEDIB(bytes.data(), 0, 50, &b, 0), S_OK);
  ASSERT_EQ(file->WRITEDIB(bytes.data(), 0, 100, &c, 0), S_OK);
  EXPECT_EQ(b->position, 100);
  EXPECT_EQ(a->undoReferences, 1);
  file->FREEFRAME(b, 0);  // the middle one: a gap, the file keeps its length
  EXPECT_EQ(FileSize(file), 250);
  ASSERT_EQ(file->WRITEDIB(bytes.data(), 0, 40, &d, 0), S_OK);
  EXPECT_EQ(d->position, 100);  // into the gap
  uint8_t header[10];
  ASSERT_EQ(file->READFRAMEHEADER(header, a), S_OK);
  EXPECT_EQ(header[9], 7);
  EXPECT_EQ(file->READFRAMEHEADER(header, d), S_OK);  // no header: nothing read
  file->FREEFRAME(c, 0);  // the last: cut to the end of the one before
  EXPECT_EQ(FileSize(file), 140);
  a->references = 2;  // a second holder
  file->FREEFRAME(a, 1);
  EXPECT_EQ(a->undoReferences, 0);
  EXPECT_EQ(FileSize(file), 140);
  file->FREEFRAME(a, 0);
  file->FREEFRAME(d, 0);  // the only one left
  EXPECT_EQ(FileSize(file), 0);

  // An empty frame reads nothing and is never listed; an unlisted record is only released.
  COMPRESSFRAME* empty = Record(0);
  EXPECT_EQ(file->WRITEFRAME(nullptr, empty), S_OK);
  EXPECT_EQ(file->READFRAMEIMAGE(nullptr, empty), S_OK);
  EXPECT_EQ(Object(file)->frames, nullptr);
  file->FREEFRAME(empty, 0);
  COMPRESSFRAME* stray = Record(30);
  stray->position = 0;
  file->FREEFRAME(stray, 0);
  EXPECT_EQ(file->COMPACT(), S_OK);
  Done(file);
}

// A source stream that counts its references and answers reads with its sample number.
class CountingStream final : public IAVIStream {
 public:
  uint32_t count = 1;
  LONG last_read = -1;
  HRESULT QUERYINTERFACE(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }
  HRESULT CREATE(LPARAM, LPARAM) override { return AVIERR_UNSUPPORTED; }
  HRESULT INFO(AVISTREAMINFO*, LONG) override { return AVIERR_UNSUPPORTED; }
  LONG FINDSAMPLE(LONG, LONG) override { return -1; }
  HRESULT READFORMAT(LONG, void*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT SETFORMAT(LONG, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READ(LONG start, LONG, void* buffer, LONG size, LONG* bytes, LONG* samples) override {
    last_read = start;
    if (buffer && size >= 4) std::memcpy(buffer, &start, 4);
    if (bytes) *bytes = 4;
    if (samples) *samples = 1;
    return AVIERR_OK;
  }
  HRESULT WRITE(LONG, LONG, void*, LONG, DWORD, LONG*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT DELETE(LONG, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED1() override { return 0; }
  HRESULT RESERVED2() override { return 0; }
  HRESULT RESERVED3() override { return 0; }
  HRESULT RESERVED4() override { return 0; }
  HRESULT RESERVED5() override { return 0; }
  virtual ~CountingStream() = default;
};

TEST_F(WorkFileTest, SourceRecordsReadTheSourceAndReleaseIt) {
  IWORKFILE* file = Make();
  CountingStream source;
  COMPRESSFRAME* frame = Record(4);
  frame->source = &source;
  frame->position = 17;
  source.ADDREF();
  int32_t value = 0;
  ASSERT_EQ(file->READFRAMEIMAGE(&value, frame), S_OK);
  EXPECT_EQ(value, 17);
  EXPECT_EQ(Object(file)->frames, nullptr);
  EXPECT_EQ(Object(file)->path, nullptr) << "reading a source frame makes no file";
  file->FREEFRAME(frame, 0);
  EXPECT_EQ(source.count, 1u);
  Done(file);
}

TEST_F(WorkFileTest, CompressBufferFollowsTheSetting) {
  enum Call { kDone, kEndEdit, kFreeAnimation };
  struct Case {
    int keep;
    Call call;
    bool kept;  // a buffer is still kept afterwards
  } cases[] = {
      {0, kDone, false},          {0, kEndEdit, false},      {0, kFreeAnimation, false},
      {1, kDone, false},          {1, kEndEdit, false},      {1, kFreeAnimation, false},
      {2, kDone, true},           {2, kEndEdit, true},       {2, kFreeAnimation, false},
      {3, kDone, true},           {3, kEndEdit, true},       {3, kFreeAnimation, true},
  };
  for (const Case& c : cases) {
    player::SetSetting("AVI.KeepCompressBuffers", std::to_string(c.keep));
    IWORKFILE* file = Make();
    size_t before = player::testing::BlocksInUse();
    void* buffer = nullptr;
    ASSERT_EQ(file->COMPRESSBUFFER(1000, 0, &buffer), S_OK);
    ASSERT_NE(buffer, nullptr);
    void* again = nullptr;
    if (c.keep > 0) {  // a kept buffer is lent again, grown only when too small
      ASSERT_EQ(file->COMPRESSBUFFER(500, 1, &again), S_OK);
      EXPECT_EQ(again, buffer);
      EXPECT_EQ(Object(file)->inEdit, 1);
    }
    switch (c.call) {
      case kDone: file->COMPRESSBUFFERDONE(buffer, 0); break;
      case kEndEdit:
        if (c.keep == 0) file->COMPRESSBUFFERDONE(buffer, 0);
        file->COMPRESSBUFFERENDEDIT();
        break;
      case kFreeAnimation:
        if (c.keep == 0) file->COMPRESSBUFFERDONE(buffer, 0);
        file->COMPRESSBUFFERENDEDIT();  // an edit in progress ends first
        file->COMPRESSBUFFERFREEANIMATION();
    }
    if (c.call == kDone && c.keep > 0) {
      // Inside an edit DONE keeps the buffer until the edit ends.
      EXPECT_NE(Object(file)->keptBuffer, nullptr) << c.keep;
      file->COMPRESSBUFFERENDEDIT();
    }
    EXPECT_EQ(Object(file)->keptBuffer != nullptr, c.kept) << "keep " << c.keep << " call " << c.call;
    EXPECT_EQ(player::testing::BlocksInUse(), before + (c.kept ? 1 : 0)) << "keep " << c.keep;
    Done(file);  // a kept buffer goes with the work file
  }
  player::ClearSettings();
  IWORKFILE* file = Make();
  void* buffer = nullptr;
  player::testing::FailNext(1);
  EXPECT_EQ(file->COMPRESSBUFFER(100, 0, &buffer), AVIERR_MEMORY);
  player::testing::ResetFaults();
  Done(file);
}

TEST_F(WorkFileTest, OneWorkFilePerTaskAndTheRegistry) {
  EXPECT_EQ(WORKFILE(), nullptr);
  IWORKFILE* mine = Make();
  EXPECT_EQ(WORKFILE(), mine);
  IWORKFILE* same = Make();
  EXPECT_EQ(same, mine);
  same->RELEASE();
  {
    pt::TaskScope other;
    EXPECT_EQ(WORKFILE(), nullptr);  // a fresh task has none
    IWORKFILE* theirs = Make();
    EXPECT_NE(theirs, mine);
    Done(theirs);
    EXPECT_EQ(WORKFILE(), nullptr);
  }
  EXPECT_EQ(WORKFILE(), mine);
  // Released from the registry while a stream still holds it; a successor takes the entry, and
  // the old one's end leaves the successor's entry alone.
  EXPECT_EQ(RELEASEWORKFILE(), 1u);
  EXPECT_EQ(WORKFILE(), nullptr);
  IWORKFILE* successor = Make();
  EXPECT_EQ(mine->RELEASE(), 0u);
  EXPECT_EQ(WORKFILE(), successor);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(successor->QUERYINTERFACE(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  unknown->RELEASE();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(successor->QUERYINTERFACE(IID_IAVIStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  Done(successor);
  EXPECT_EQ(RELEASEWORKFILE(), 0u);
  player::testing::FailNext(1);
  IWORKFILE* none = nullptr;
  EXPECT_EQ(MAKEWORKFILE(&none), E_OUTOFMEMORY);
  EXPECT_EQ(WORKFILE(), nullptr);
}

TEST_F(WorkFileTest, FaultsGiveTheirCodes) {
  IWORKFILE* file = Make();
  std::vector<uint8_t> big(100000, 3);
  COMPRESSFRAME* frame = nullptr;
  struct Case {
    pt::FileOp op;
    HRESULT answer;
  } creates[] = {{pt::FileOp::TempFile, AVIERR_FILEOPEN}, {pt::FileOp::Open, AVIERR_FILEOPEN}};
  for (const Case& c : creates) {
    pt::InjectFileFault({c.op, "", 0, 1});
    EXPECT_EQ(file->WRITEDIB(big.data(), 0, 100, &frame, 0), c.answer);
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(Object(file)->path, nullptr) << "no file is left";
    pt::ResetFileFaults();
  }
  player::testing::FailNext(1);  // the record itself
  EXPECT_EQ(file->WRITEDIB(big.data(), 0, 100, &frame, 0), E_OUTOFMEMORY);
  ASSERT_EQ(file->WRITEDIB(big.data(), 0, 100, &frame, 0), S_OK);  // made at the next write
  COMPRESSFRAME* failed = nullptr;
  pt::InjectFileFault({pt::FileOp::Write, "", 0, -1});
  EXPECT_EQ(file->WRITEDIB(big.data(), 40, 99000, &failed, 0), AVIERR_INTERNAL);
  EXPECT_EQ(failed, nullptr);
  COMPRESSFRAME* record = Record(99000);
  EXPECT_EQ(file->WRITEFRAME(big.data(), record), AVIERR_INTERNAL);  // stays listed for FREEFRAME
  pt::ResetFileFaults();
  file->FREEFRAME(record, 0);
  EXPECT_EQ(Object(file)->frames, frame);
  EXPECT_EQ(frame->next, nullptr);
  COMPRESSFRAME* large = nullptr;
  ASSERT_EQ(file->WRITEDIB(big.data(), 0, 99000, &large, 0), S_OK);
  pt::InjectFileFault({pt::FileOp::Read, "", 0, -1});
  EXPECT_EQ(file->READFRAMEIMAGE(big.data(), large), AVIERR_FILEREAD);
  pt::ResetFileFaults();
  // Past 2^31 - 1 bytes: refused, nothing wraps or is listed.
  EXPECT_EQ(file->WRITEDIB(big.data(), 100, 0x7FFFFFFF - 50, &failed, 0), AVIERR_INTERNAL);
  COMPRESSFRAME* huge = Record(0x7FFFFFFF - 50);
  EXPECT_EQ(file->WRITEFRAME(big.data(), huge), AVIERR_INTERNAL);
  file->FREEFRAME(huge, 0);
  file->FREEFRAME(large, 0);
  file->FREEFRAME(frame, 0);
  Done(file);
}

}  // namespace

namespace {

// The plug-in's own strings, as the player's MAKESTRING reads them.
TEST(PluginStrings, MakeStringReadsThePluginsTable) {
  HMODULE plugin = GetModuleHandle("blpavi");  // its handle stays for the process
  ASSERT_NE(plugin, 0);
  limner::testing::LeakCheck counts;
  const size_t blocks = player::testing::BlocksInUse();
  struct Case {
    UINT id;
    const char* text;
  } cases[] = {{1, "(Untitled)"}, {16, "Saving Video %s ..."}, {27, "PCM Audio"}, {14, nullptr}};
  for (const Case& c : cases) {
    char* text = MAKESTRING(plugin, c.id);
    if (!c.text) {
      EXPECT_EQ(text, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(text, nullptr) << c.id;
    EXPECT_STREQ(text, c.text);
    FREEBLOCK(text);
  }
  EXPECT_EQ(player::testing::BlocksInUse(), blocks);
}

}  // namespace
