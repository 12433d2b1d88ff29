// The editable video stream against a model: random cuts, copies, pastes (within the family and
// from a source stream), clones, edit brackets, playback preparation, reads and undo marking, each
// step checked frame by frame against the source images, with the reference invariants and the
// exact usage counts against a direct walk; then codec choice, the frame cache, the pending
// rules, the decode counts, the stream's table cases and allocation sweeps.
#include "avi/editvideo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "editsource.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing_vfw.h"
#include "player/blpplay.h"
#include "plugin_private.h"
#include "wrappers.h"

namespace {

using blpavi::EDITVIDEOSTREAM;
using edittest::Source;

constexpr DWORD kZere = mmioFOURCC('Z', 'E', 'R', 'E');
constexpr DWORD kBls4 = mmioFOURCC('B', 'L', 'S', '4');

EDITVIDEOSTREAM* Object(IAVIStream* s) { return EDITVIDEOSTREAM::FROM(s); }

int32_t Length(IAVIStream* s) {
  AVISTREAMINFO info;
  return s->INFO(&info, sizeof info) == 0 ? int32_t(info.dwLength) : -1;
}

class EditVideoTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    GetModuleHandle("blpavi");  // the module's handle, which its progress boxes name
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
    ASSERT_EQ(MAKEWORKFILE(nullptr), 0);
  }
  void TearDown() override {
    ICRemove(ICTYPE_VIDEO, kZere, 0);
    ICRemove(ICTYPE_VIDEO, kBls4, 0);
    player::SetCancelAt(-1);
    player::testing::ResetFaults();
    RELEASEWORKFILE();
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
  }
  void Codec(int32_t keyEvery, std::vector<int32_t> refused = {}, DWORD code = kZere) {
    platform::testing::XorCodecOptions o;
    o.keyEvery = keyEvery;
    o.refusedBits = std::move(refused);
    o.counts = &codecCounts_;
    ASSERT_TRUE(platform::testing::InstallXorCodec(code, o));
  }
  IAVIStream* Make(Source& source, int16_t bits = 24) {
    IAVIStream* s = nullptr;
    HRESULT h = blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, bits, 1, &s);
    EXPECT_EQ(h, 0);
    return s;
  }
  // Every frame of the stream shows the source frame the model names.
  void ExpectFrames(IAVIStream* s, const Source& source, const std::vector<int32_t>& ids, const char* what) {
    ASSERT_EQ(Length(s), int32_t(ids.size())) << what;
    EDITVIDEOSTREAM* o = Object(s);
    for (size_t i = 0; i < ids.size(); ++i) {
      void* dib = o->GETFRAME(LONG(i));
      ASSERT_NE(dib, nullptr) << what << " frame " << i;
      std::vector<uint8_t> expected = source.BottomUp(ids[i]);
      ASSERT_EQ(std::memcmp(blpavi::DibBits(dib), expected.data(), expected.size()), 0)
          << what << ": frame " << i << " should show source frame " << ids[i];
      if (!o->cache->OWNS(dib)) FREEBLOCK(dib);
    }
  }
  size_t blocks_ = 0;
  platform::testing::XorCodecCounts codecCounts_;
};

// The counts of every reachable record against the holders found by walking the lists; the exact
// usage of the family against the same walk counting each record once.
void CheckFamily(const std::vector<IAVIStream*>& streams) {
  std::map<EDITFRAME*, int> listRefs, listUndo, baseRefs, baseUndo;
  std::set<EDITFRAME*> reach;
  std::set<COMPRESSFRAME*> data;
  uint64_t fixed = 0;
  for (IAVIStream* s : streams) {
    EDITVIDEOSTREAM* o = Object(s);
    ASSERT_EQ(o->count, Length(s));
    fixed += 198 + 4 * uint64_t(o->count);
    for (int32_t i = 0; i < o->count; ++i) {
      EDITFRAME* f = o->FRAME(i);
      ++listRefs[f];
      listUndo[f] += o->undo;
      for (EDITFRAME* g = f; g; g = g->base) reach.insert(g);
    }
  }
  for (EDITFRAME* g : reach) {
    data.insert(g->data);
    if (!g->base) continue;
    ++baseRefs[g->base];
    if (blpavi::UndoOnly(g)) ++baseUndo[g->base];
  }
  std::map<COMPRESSFRAME*, int> dataRefs, dataUndo;
  for (EDITFRAME* g : reach) {
    ASSERT_EQ(g->references, listRefs[g] + baseRefs[g]);
    ASSERT_EQ(g->undoReferences, listUndo[g] + baseUndo[g]);
    dataRefs[g->data] += g->references;
    dataUndo[g->data] += g->undoReferences;
  }
  uint64_t disk = 0;
  for (COMPRESSFRAME* d : data) {
    ASSERT_EQ(d->references, dataRefs[d]);
    ASSERT_EQ(d->undoReferences, dataUndo[d]);
    if (d->length && !d->source) disk += uint64_t(d->length);
  }
  if (streams.empty()) return;
  blpavi::FRAMECACHE* cache = Object(streams[0])->cache;
  uint64_t cacheBytes = (cache->buffer1 ? cache->bufferSize : 0) + (cache->buffer2 ? cache->bufferSize : 0);
  uint64_t memory = 0, diskSum = 0;
  for (IAVIStream* s : streams) Object(s)->CLEARRELEASECOUNT();
  for (IAVIStream* s : streams) memory += Object(s)->GETMEMUSAGE(1);
  for (IAVIStream* s : streams) Object(s)->CLEARRELEASECOUNT();
  for (IAVIStream* s : streams) diskSum += Object(s)->GETDISKUSAGE(1);
  EXPECT_EQ(memory, fixed + cacheBytes + 14 * reach.size() + 24 * data.size());
  EXPECT_EQ(diskSum, disk);
}

TEST_F(EditVideoTest, RandomEditsFollowTheModel) {
  Codec(4);
  Source source(24, 8, 6);
  Source stored(24, 8, 6);  // the same images as ZERE stores them
  stored.handler = kZere;
  stored.keyEvery = 3;
  struct Piece {
    IAVIStream* s;
    std::vector<int32_t> ids;
  };
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](int32_t lo, int32_t hi) { return lo + int32_t(rng() % uint32_t(hi - lo + 1)); };
    IAVIStream* live = Make(source);
    ASSERT_NE(live, nullptr);
    EDITVIDEOSTREAM* o = Object(live);
    std::vector<int32_t> ids(24);
    for (int32_t i = 0; i < 24; ++i) ids[size_t(i)] = i;
    std::vector<Piece> pool;
    int nesting = 0;
    for (int step = 0; step < 160; ++step) {
      const int32_t len = int32_t(ids.size());
      const int op = pick(0, 10);
      if (op == 0 || op == 1) {  // copy, cut
        LONG a = pick(0, len), n = pick(0, std::min(6, len - a));
        IAVIStream* piece = nullptr;
        HRESULT h = op == 0 ? o->COPY(&a, &n, &piece) : o->CUT(&a, &n, &piece);
        ASSERT_EQ(h, 0);
        if (!piece) continue;
        pool.push_back({piece, std::vector<int32_t>(ids.begin() + a, ids.begin() + a + n)});
        if (op == 1) ids.erase(ids.begin() + a, ids.begin() + a + n);
      } else if (op == 2 && !pool.empty()) {  // paste within the family
        Piece& p = pool[size_t(pick(0, int32_t(pool.size()) - 1))];
        int32_t plen = int32_t(p.ids.size());
        if (plen == 0) continue;
        LONG x = pick(0, plen - 1), y = pick(x + 1, plen), at = pick(0, len), n = 0;
        ASSERT_EQ(o->PASTE(&at, &n, p.s, x, y), 0);
        ASSERT_EQ(n, y - x);
        ids.insert(ids.begin() + at, p.ids.begin() + x, p.ids.begin() + y);
      } else if (op ==
                 3) {  // paste from a file's stream: raw (recompressed), or stored by ZERE (by reference)
        LONG x = pick(0, 23), y = pick(x + 1, std::min(24, x + 5)), at = pick(0, len), n = 0;
        ASSERT_EQ(o->PASTE(&at, &n, pick(0, 1) ? &source : &stored, x, y), 0);
        ASSERT_EQ(n, y - x);
        for (LONG k = x; k < y; ++k) ids.insert(ids.begin() + at + (k - x), k);
      } else if (op == 4) {
        IAVIStream* copy = nullptr;
        ASSERT_EQ(o->CLONE(&copy), 0);
        pool.push_back({copy, ids});
      } else if (op == 5) {
        if (nesting < 2 && pick(0, 1)) {
          ASSERT_EQ(o->BEGINEDIT(), 0);
          ++nesting;
        } else if (nesting > 0) {
          ASSERT_EQ(o->ENDEDIT(0), 0);
          --nesting;
          EXPECT_LE(o->PendingCount(), 2);
        }
      } else if (op == 6) {
        ASSERT_EQ(o->PLAYSTARTING(), 0);
        EXPECT_EQ(o->PendingCount(), 0);
      } else if (op == 7 && len > 0) {
        LONG at = pick(0, len - 1), bytes = 0, samples = 0;
        ASSERT_EQ(o->READ(at, 3, nullptr, 0, &bytes, &samples), 0);
        EXPECT_EQ(samples, 1);
        EXPECT_FALSE(o->Pending(at));
      } else if (op == 8 && !pool.empty()) {
        EDITVIDEOSTREAM* p = Object(pool[size_t(pick(0, int32_t(pool.size()) - 1))].s);
        ASSERT_EQ(p->SETUNDOSTREAM(int16_t(1 - p->undo)), 0);
      } else if (op == 9 && !pool.empty()) {
        size_t k = size_t(pick(0, int32_t(pool.size()) - 1));
        pool[k].s->RELEASE();
        pool.erase(pool.begin() + long(k));
      }
      ExpectFrames(live, source, ids, "live stream");
      if (!pool.empty()) {
        const Piece& p = pool[size_t(pick(0, int32_t(pool.size()) - 1))];
        ExpectFrames(p.s, source, p.ids, "a piece");
      }
      std::vector<IAVIStream*> family{live};
      for (const Piece& p : pool) family.push_back(p.s);
      CheckFamily(family);
      if (HasFatalFailure()) return;
    }
    while (nesting-- > 0) EXPECT_EQ(o->ENDEDIT(1), 0);
    for (Piece& p : pool) p.s->RELEASE();
    live->RELEASE();
    // Every record went back: the work file holds nothing and is cut to nothing.
    IWORKFILE* face = WORKFILE();
    ASSERT_NE(face, nullptr);
    auto* file = static_cast<blpavi::WORKFILE::FACE*>(face)->owner;
    EXPECT_EQ(file->frames, nullptr);
    struct stat st {};
    if (file->path) {
      ASSERT_EQ(stat(file->path, &st), 0);
      EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(source.count, 1);
    EXPECT_EQ(stored.count, 1);
  }
}

TEST_F(EditVideoTest, CodecChoice) {
  Source source(8, 8, 6);
  {  // none installed: uncompressed, every frame a key frame
    IAVIStream* s = nullptr;
    ASSERT_EQ(blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, 8, 1, &s), 0);
    EDITVIDEOSTREAM* o = Object(s);
    EXPECT_EQ(o->codec->HANDLER(), mmioFOURCC('D', 'I', 'B', ' '));
    for (LONG i = 0; i < 8; ++i) EXPECT_EQ(o->FINDSAMPLE(i, FIND_PREV | FIND_KEY), i);
    // The 8-bit table is grey: 0 black, 128 the value 128, 255 white.
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<uint8_t*>(o->codec->format) + 40);
    EXPECT_EQ(table[0].rgbRed + table[0].rgbGreen + table[0].rgbBlue, 0);
    EXPECT_EQ(table[128].rgbGreen, 128);
    EXPECT_EQ(table[255].rgbRed, 255);
    const auto* shown = reinterpret_cast<const RGBQUAD*>(static_cast<uint8_t*>(o->cache->buffer1) + 40);
    EXPECT_EQ(shown[200].rgbBlue, 200) << "the frames' own header carries the table";
    s->RELEASE();
    // 24 bits of a 24-bit source need nothing: the caller reads the source itself.
    EXPECT_EQ(blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, 24, 1, &s), 1);
    EXPECT_EQ(s, nullptr);
  }
  {  // "ZERE" refusing the format: the creation fails, and "BLS4" is never asked
    Codec(0, {24});
    platform::testing::XorCodecCounts other;
    platform::testing::XorCodecOptions o;
    o.counts = &other;
    ASSERT_TRUE(platform::testing::InstallXorCodec(kBls4, o));
    IAVIStream* s = nullptr;
    EXPECT_EQ(blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, 24, 1, &s), AVIERR_COMPRESSOR);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(other.opens, 0);
    EXPECT_EQ(codecCounts_.opens, codecCounts_.closes);
    ICRemove(ICTYPE_VIDEO, kZere, 0);
    // "BLS4" alone is taken.
    ASSERT_EQ(blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, 24, 1, &s), 0);
    EXPECT_EQ(Object(s)->codec->HANDLER(), kBls4);
    s->RELEASE();
  }
  {  // a compressor that turns deltas into key frames: those frames lose their base
    Codec(2);
    IAVIStream* s = Make(source);
    EDITVIDEOSTREAM* o = Object(s);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(o->FRAME(i)->base == nullptr, i % 2 == 0) << i;
    ExpectFrames(s, source, {0, 1, 2, 3, 4, 5, 6, 7}, "key every 2");
    s->RELEASE();
  }
}

TEST_F(EditVideoTest, StoredFramesAreBottomUpWhateverTheSource) {
  Codec(0);
  Source topDown(5, 8, -6);
  IAVIStream* s = Make(topDown);
  EDITVIDEOSTREAM* o = Object(s);
  EXPECT_EQ(o->codec->format->biHeight, 6);
  LONG size = 0;
  EXPECT_EQ(o->READFORMAT(0, nullptr, &size), 0);
  EXPECT_GT(size, 0);
  ExpectFrames(s, topDown, {0, 1, 2, 3, 4}, "top-down source");
  s->RELEASE();
}

TEST_F(EditVideoTest, FrameCacheKeepsTheImagesAtHand) {
  Codec(0);
  Source source(20, 8, 6);
  IAVIStream* s = Make(source);
  EDITVIDEOSTREAM* o = Object(s);
  blpavi::FRAMECACHE* cache = o->cache;
  // A sequential read decodes each frame once; a random one at most the key interval.
  int32_t before = codecCounts_.decompresses;
  for (LONG i = 0; i < 20; ++i) ASSERT_NE(o->GETFRAME(i), nullptr);
  EXPECT_LE(codecCounts_.decompresses - before, 20 + 15);
  for (LONG i : {13, 2, 19, 7, 14, 0}) {
    before = codecCounts_.decompresses;
    ASSERT_NE(o->GETFRAME(i), nullptr);
    EXPECT_LE(codecCounts_.decompresses - before, 15) << i;
  }
  // During an edit the image decoded before stays in buffer 2 and answers without decoding.
  ASSERT_EQ(o->BEGINEDIT(), 0);
  ASSERT_NE(cache->buffer2, nullptr);
  void* a = o->GETFRAME(4);
  ASSERT_EQ(a, cache->buffer1);
  void* b = o->GETFRAME(9);
  EXPECT_EQ(cache->frame2, o->FRAME(4));
  before = codecCounts_.decompresses;
  void* again = o->GETFRAME(4);
  EXPECT_EQ(again, cache->buffer2);
  EXPECT_EQ(codecCounts_.decompresses, before);
  EXPECT_TRUE(cache->OWNS(b) && cache->OWNS(again));
  // A keep hint on the chain: the target's image goes to the caller, buffer 1 holds the hint's.
  void* kept = cache->DECODE(o->FRAME(12), o->workFile, o->codec, o->FRAME(10), 0);
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(cache->OWNS(kept));
  EXPECT_EQ(cache->frame1, o->FRAME(10));
  std::vector<uint8_t> twelve = source.BottomUp(12), ten = source.BottomUp(10);
  EXPECT_EQ(std::memcmp(blpavi::DibBits(kept), twelve.data(), twelve.size()), 0);
  EXPECT_EQ(std::memcmp(blpavi::DibBits(cache->buffer1), ten.data(), ten.size()), 0);
  FREEBLOCK(kept);
  ASSERT_EQ(o->ENDEDIT(0), 0);
  EXPECT_EQ(cache->buffer2, nullptr);
  s->RELEASE();
}

// A record the cache names may be freed and another made at its address: the cache tells the
// two apart and decodes the new one.
TEST_F(EditVideoTest, FrameCacheTellsARecordFromOneMadeAtItsAddress) {
  Codec(0);
  Source source(12, 8, 6);
  IAVIStream* s = Make(source);
  EDITVIDEOSTREAM* o = Object(s);
  blpavi::FRAMECACHE* cache = o->cache;
  EDITFRAME* named = o->FRAME(9);
  ASSERT_EQ(o->GETFRAME(9), cache->buffer1);
  ASSERT_EQ(cache->frame1, named);
  // Frame 9's memory now holds a new record, frame 5's data and base under a serial of its own,
  // as when the record is freed and the allocator hands its address out again.
  const EDITFRAME old = *named;
  EDITFRAME* made = blpavi::NewEditFrame();
  ASSERT_NE(made, nullptr);
  *named = *o->FRAME(5);
  named->serial = made->serial;
  FREEBLOCK(made);
  void* dib = cache->DECODE(named, o->workFile, o->codec, nullptr, 0);
  *named = old;
  ASSERT_NE(dib, nullptr);
  std::vector<uint8_t> five = source.BottomUp(5);
  EXPECT_EQ(std::memcmp(blpavi::DibBits(dib), five.data(), five.size()), 0);
  ExpectFrames(s, source, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "the records as they were");
  s->RELEASE();
}

TEST_F(EditVideoTest, PendingFramesWaitForTheEndOfTheEditAndPlayback) {
  Codec(0);
  Source source(30, 8, 6);
  IAVIStream* s = Make(source);
  EDITVIDEOSTREAM* o = Object(s);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < 30; ++i) ids.push_back(i);
  auto cut = [&](LONG at, LONG n) {
    IAVIStream* piece = nullptr;
    ASSERT_EQ(o->CUT(&at, &n, &piece), 0);
    piece->RELEASE();
    ids.erase(ids.begin() + at, ids.begin() + at + n);
  };
  // Two cuts inside delta runs leave two pending frames: the end of the edit keeps both.
  ASSERT_EQ(o->BEGINEDIT(), 0);
  cut(3, 2);
  cut(20, 1);
  EXPECT_EQ(o->PendingCount(), 2);
  int32_t compresses = codecCounts_.compresses;
  ASSERT_EQ(o->ENDEDIT(0), 0);
  EXPECT_EQ(codecCounts_.compresses, compresses);
  // A third: all but the two nearest the edit point (the last cut, at 6) are recompressed.
  ASSERT_EQ(o->BEGINEDIT(), 0);
  cut(6, 1);
  ASSERT_EQ(o->PendingCount(), 3);
  ASSERT_EQ(o->ENDEDIT(0), 0);
  EXPECT_EQ(o->PendingCount(), 2);
  EXPECT_TRUE(o->Pending(3) && o->Pending(6));
  EXPECT_EQ(codecCounts_.compresses, compresses + 1);
  ExpectFrames(s, source, ids, "after the edit");
  // Playback recompresses the rest; a cancel at the second of two steps keeps the first.
  player::SetCancelAt(50);
  EXPECT_EQ(o->PLAYSTARTING(), blpavi::E_CANCELLED);
  EXPECT_EQ(o->PendingCount(), 1);
  player::SetCancelAt(-1);
  ASSERT_EQ(o->PLAYSTARTING(), 0);
  EXPECT_EQ(o->PendingCount(), 0);
  ExpectFrames(s, source, ids, "after playback starts");
  s->RELEASE();
}

TEST_F(EditVideoTest, EndingAnEditCostsThePendingFrames) {
  Codec(0);
  Source source(300, 8, 6);
  IAVIStream* s = Make(source);
  EDITVIDEOSTREAM* o = Object(s);
  for (LONG at : {250, 140, 130, 20, 10, 5}) {
    LONG n = 1;
    IAVIStream* piece = nullptr;
    ASSERT_EQ(o->CUT(&at, &n, &piece), 0);
    piece->RELEASE();
  }
  const int32_t pending = o->PendingCount();
  ASSERT_EQ(pending, 6);
  int32_t decompresses = codecCounts_.decompresses;
  ASSERT_EQ(o->PLAYSTARTING(), 0);
  // Each recompression decodes at most a key interval, whatever the stream's length.
  EXPECT_LE(codecCounts_.decompresses - decompresses, (15 + 1) * pending);
  s->RELEASE();
}

TEST_F(EditVideoTest, StreamOperationsAtTheirEdges) {
  Codec(0);
  Source source(10, 8, 6);
  void* memory = ALLOCBLOCK(sizeof(blpavi::tagAVIMEDIUM), BLOCK_ZEROINIT);
  auto* medium = static_cast<blpavi::tagAVIMEDIUM*>(memory);
  IAVIStream* s = nullptr;
  ASSERT_EQ(blpavi::MAKEEDITVIDEOSTREAM(medium, &source, 24, 1, &s), 0);
  EDITVIDEOSTREAM* o = Object(s);
  AVISTREAMINFO info;
  EXPECT_EQ(s->INFO(&info, 131), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(s->INFO(&info, 132), 0);
  EXPECT_EQ(info.fccHandler, kZere);
  EXPECT_EQ(info.dwLength, 10u);
  struct Find {
    WORD mediumFlags;
    LONG position, flags, answer;
  } finds[] = {
      {0, 7, FIND_PREV | FIND_KEY, 0},     {0, 3, FIND_NEXT | FIND_KEY, -1},
      {0, 7, FIND_PREV | FIND_ANY, 7},     {0, 10, FIND_PREV | FIND_ANY, -1},
      {0, -1, FIND_PREV | FIND_ANY, -1},   {0, 4, FIND_PREV | FIND_FORMAT, 0},
      {0, 4, FIND_NEXT | FIND_FORMAT, -1}, {2, 4, FIND_NEXT | FIND_KEY, -1},
      {2, 7, FIND_PREV | FIND_KEY, 0},     {2, 7, FIND_PREV | FIND_ANY, 0},
      {0, 0, FIND_NEXT | FIND_ANY, 0},
  };
  for (const Find& f : finds) {
    medium->base.flags = f.mediumFlags;
    EXPECT_EQ(s->FINDSAMPLE(f.position, f.flags), f.answer) << f.position << " " << std::hex << f.flags;
  }
  medium->base.flags = 0;
  EXPECT_EQ(o->GETFRAME(10), nullptr);
  EXPECT_EQ(o->GETFRAME(-1), nullptr);
  // The frame source's format: another bit count or position, or a bits pointer, is refused.
  BITMAPINFOHEADER wanted = *static_cast<BITMAPINFOHEADER*>(o->cache->buffer1);
  int dummy = 0;
  EXPECT_EQ(o->SETFORMAT(&wanted, &dummy, 0, 0, -1, -1), AVIERR_BADPARAM);
  EXPECT_EQ(o->SETFORMAT(nullptr, nullptr, 0, 0, -1, -1), 0);
  EXPECT_EQ(o->SETFORMAT(&wanted, nullptr, 1, 0, -1, -1), AVIERR_BADPARAM);
  EXPECT_EQ(o->SETFORMAT(&wanted, nullptr, 0, 0, -1, -1), 0);
  wanted.biBitCount = 8;
  EXPECT_EQ(o->SETFORMAT(&wanted, nullptr, 0, 0, -1, -1), AVIERR_BADPARAM);
  // A short buffer, then the stored format.
  int32_t size = o->codec->formatSize - 1;
  std::vector<uint8_t> format(size_t(o->codec->formatSize));
  EXPECT_EQ(o->codec->GETFORMAT(format.data(), &size), AVIERR_BUFFERTOOSMALL);
  LONG bytes = 0, samples = 0;
  EXPECT_EQ(o->READ(10, 1, nullptr, 0, &bytes, &samples), AVIERR_BADPARAM);
  EXPECT_EQ(o->READ(2, 0, nullptr, 0, &bytes, &samples), AVIERR_BADPARAM);
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(o->READ(2, 5, buffer.data(), 10, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(o->READ(2, 5, buffer.data(), LONG(buffer.size()), &bytes, &samples), 0);
  EXPECT_EQ(samples, 1);
  // Cut of nothing makes nothing; a copy before the start is clamped and written back.
  LONG at = 3, n = 0;
  IAVIStream* piece = reinterpret_cast<IAVIStream*>(&dummy);
  EXPECT_EQ(o->CUT(&at, &n, &piece), 0);
  EXPECT_EQ(piece, nullptr);
  at = -2, n = 5;
  ASSERT_EQ(o->COPY(&at, &n, &piece), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(Length(piece), 3);
  piece->RELEASE();
  at = 12, n = 4;
  ASSERT_EQ(o->COPY(&at, &n, &piece), 0);
  EXPECT_EQ(n, 0);
  piece->RELEASE();
  // Pasting a family member's range that starts at a key frame shares its records and writes nothing.
  IAVIStream* clone = nullptr;
  ASSERT_EQ(o->CLONE(&clone), 0);
  int32_t compresses = codecCounts_.compresses;
  at = 4;
  ASSERT_EQ(o->PASTE(&at, &n, clone, 0, 4), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(codecCounts_.compresses, compresses);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(o->FRAME(4 + i), Object(clone)->FRAME(i));
  clone->RELEASE();
  EXPECT_EQ(o->PASTE(&at, &n, &source, 0, 11), AVIERR_BADPARAM);
  at = 15;
  EXPECT_EQ(o->PASTE(&at, &n, &source, 0, 2), AVIERR_BADPARAM);
  // A cancelled paste leaves the stream as it was.
  const std::vector<EDITFRAME*> frames(o->frames, o->frames + o->count);
  player::SetCancelAt(50);
  at = 2;
  EXPECT_EQ(o->PASTE(&at, &n, &source, 0, 8), blpavi::E_CANCELLED);
  player::SetCancelAt(-1);
  EXPECT_EQ(std::vector<EDITFRAME*>(o->frames, o->frames + o->count), frames);
  EXPECT_EQ(Length(s), int32_t(frames.size()));
  // Setting the info takes the timing and name; the medium's file info follows.
  ASSERT_EQ(s->INFO(&info, 132), 0);
  info.dwRate = 30;
  std::strcpy(info.szName, "Renamed");
  IAVIEditStream* edit = nullptr;
  ASSERT_EQ(s->QUERYINTERFACE(IID_IAVIEditStream, reinterpret_cast<void**>(&edit)), 0);
  EXPECT_EQ(edit->SETINFO(&info, 131), AVIERR_BUFFERTOOSMALL);
  EXPECT_EQ(edit->SETINFO(&info, 132), 0);
  edit->RELEASE();
  EXPECT_EQ(medium->info.dwRate, 30u);
  void* other = nullptr;
  EXPECT_EQ(s->QUERYINTERFACE(IID_IAVIFile, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  s->RELEASE();
  FREEBLOCK(memory);
}

TEST_F(EditVideoTest, PastesFromOtherRatesSkipOrRepeat) {
  Codec(0);
  Source base(4, 8, 6, 24, 20);
  struct Row {
    DWORD rate;
    LONG start, end;
    std::vector<int32_t> shown;  // the source frames shown after the paste at 4
    int32_t empties;
  } rows[] = {{40, 0, 8, {0, 2, 4, 6}, 0}, {10, 0, 3, {0, 1, 1, 2, 2}, 2}, {20, 1, 4, {1, 2, 3}, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rate);
    IAVIStream* s = Make(base);
    EDITVIDEOSTREAM* o = Object(s);
    Source other(8, 8, 6, 24, r.rate);
    LONG at = 4, n = 0;
    ASSERT_EQ(o->PASTE(&at, &n, &other, r.start, r.end), 0);
    EXPECT_EQ(n, LONG(r.shown.size()));
    int32_t empties = 0;
    for (int32_t i = 4; i < o->count; ++i) empties += o->FRAME(i)->data->length == 0 ? 1 : 0;
    EXPECT_EQ(empties, r.empties);
    for (size_t i = 0; i < r.shown.size(); ++i) {
      void* dib = o->GETFRAME(LONG(4 + i));
      ASSERT_NE(dib, nullptr);
      std::vector<uint8_t> expected = other.BottomUp(r.shown[i]);
      EXPECT_EQ(std::memcmp(blpavi::DibBits(dib), expected.data(), expected.size()), 0) << i;
    }
    s->RELEASE();
  }
}

// A source stretched longer holds its repeats as empty frames. Pasted stretched shorter again,
// it has samples skipped, and an empty sample after a skip repeats a skipped frame, not the one
// pasted last.
TEST_F(EditVideoTest, AnEmptySampleAfterASkipShowsTheFrameItRepeats) {
  Codec(0);
  Source fast(2, 8, 6, 24, 40), slow(4, 8, 6, 24, 20), base(2, 8, 6, 24, 20);
  IAVIStream* p = Make(fast);
  LONG at = 1, n = 0;
  ASSERT_EQ(Object(p)->PASTE(&at, &n, &slow, 1, 4), 0);
  ExpectFrames(p, slow, {0, 1, 2, 2, 3, 3, 1}, "the source stretched longer");
  for (int32_t i : {3, 5}) ASSERT_EQ(Object(p)->FRAME(i)->data->length, 0) << i;
  IAVIStream* s = Make(base);
  at = 2;
  ASSERT_EQ(Object(s)->PASTE(&at, &n, p, 1, 7), 0);
  ExpectFrames(s, slow, {0, 1, 1, 2, 3}, "pasted stretched shorter");
  CheckFamily({s});
  s->RELEASE();
  p->RELEASE();
}

// The frame cache names the records whose images it holds, and such a record may be freed: here
// the piece's pending first frame, recompressed when the paste reads it through a wrapper that
// hides the edit stream. A record made at its address afterwards is not taken for it. A piece of
// 8 frames stretched into 6 is inserted by reference and decoded and stored again by turns.
TEST_F(EditVideoTest, ARecordFreedWhileCachedIsNotTakenForANewOne) {
  Codec(4);
  Source source(36, 8, 6, 24, 15);
  IAVIStream* s = Make(source);
  EDITVIDEOSTREAM* o = Object(s);
  ASSERT_EQ(o->BEGINEDIT(), 0);
  LONG at = 21, n = 8;
  IAVIStream* piece = nullptr;
  ASSERT_EQ(o->CUT(&at, &n, &piece), 0);
  IAVIStream* stretched = blpavi::NewStreamTiming(piece, 20, 1);
  ASSERT_NE(stretched, nullptr);
  at = 9;
  ASSERT_EQ(o->PASTE(&at, &n, stretched, 0, 8), 0);
  std::vector<int32_t> ids;
  for (int32_t k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 24, 25, 26, 28}) ids.push_back(k);
  for (int32_t k = 9; k < 36; ++k)
    if (k < 21 || k > 28) ids.push_back(k);
  ExpectFrames(s, source, ids, "after the stretched paste");
  ASSERT_EQ(o->ENDEDIT(0), 0);
  ExpectFrames(s, source, ids, "after the edit");
  CheckFamily({s, piece});
  stretched->RELEASE();
  piece->RELEASE();
  s->RELEASE();
}

// A paste stretched shorter decodes the samples it skips to through a frame reader; through a
// wrapper that hides the edit stream, that is the platform's reader, which reads the samples on
// the way. A pending frame among them is recompressed when read, and at a multiple of the key
// interval it turns into a key frame there: a reader that asked whether it is a key before
// reading it applies the key frame as a delta.
TEST_F(EditVideoTest, ASkippedToFrameDecodesThroughAPendingFrameThatTurnsKey) {
  Codec(0);
  Source source(40, 8, 6), base(2, 8, 6);
  IAVIStream* s = Make(source);
  EDITVIDEOSTREAM* o = Object(s);
  LONG at = 15, n = 2;
  IAVIStream* piece = nullptr;
  ASSERT_EQ(o->CUT(&at, &n, &piece), 0);
  piece->RELEASE();
  at = 0, n = 24;
  ASSERT_EQ(o->COPY(&at, &n, &piece), 0);
  ASSERT_TRUE(Object(piece)->Pending(15));
  IAVIStream* fast = blpavi::NewStreamTiming(piece, 40, 1);
  ASSERT_NE(fast, nullptr);
  IAVIStream* t = Make(base);
  at = 2, n = 0;
  ASSERT_EQ(Object(t)->PASTE(&at, &n, fast, 0, 24), 0);
  ExpectFrames(t, source, {0, 1, 0, 2, 4, 6, 8, 10, 12, 14, 18, 20, 22, 24}, "every other frame");
  t->RELEASE();
  fast->RELEASE();
  piece->RELEASE();
  s->RELEASE();
}

// A source stored by the stream's own compressor is taken by reference: its deltas keep their
// bases, nothing goes to the work file until a frame becomes pending and is recompressed.
TEST_F(EditVideoTest, FramesOfTheSameCompressorStayInTheirSource) {
  Codec(0);
  Source stored(12, 8, 6);
  stored.handler = kZere;
  stored.keyEvery = 3;
  IAVIStream* s = Make(stored);
  EDITVIDEOSTREAM* o = Object(s);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(o->FRAME(i)->data->source, &stored) << i;
    EXPECT_EQ(o->FRAME(i)->base == nullptr, i % 3 == 0) << i;
  }
  EXPECT_EQ(codecCounts_.compresses, 0);
  EXPECT_EQ(o->GETDISKUSAGE(0), 0u);
  ExpectFrames(s, stored, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "by reference");
  // Reading delivers the source's bytes.
  std::vector<uint8_t> bytes(4096);
  LONG got = 0, samples = 0;
  ASSERT_EQ(o->READ(4, 1, bytes.data(), LONG(bytes.size()), &got, &samples), 0);
  EXPECT_EQ(got, LONG(stored.ImageBytes()));
  // A cut inside a run: the frame after it is pending, its format still the source's, and its
  // recompression writes one frame to the work file.
  LONG at = 4, n = 1;
  IAVIStream* piece = nullptr;
  ASSERT_EQ(o->CUT(&at, &n, &piece), 0);
  piece->RELEASE();
  ASSERT_TRUE(o->Pending(4));
  LONG size = 0;
  ASSERT_EQ(o->READFORMAT(4, nullptr, &size), 0);
  ASSERT_EQ(o->PLAYSTARTING(), 0);
  EXPECT_FALSE(o->Pending(4));
  EXPECT_EQ(o->GETDISKUSAGE(0), uint32_t(stored.ImageBytes()));
  ExpectFrames(s, stored, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11}, "after the cut");
  CheckFamily({s});
  s->RELEASE();
  EXPECT_EQ(stored.count, 1);
  // One key frame and a long run of deltas behind it: the last frame decodes through all of them.
  Source run(100, 8, 6);
  run.handler = kZere;
  run.keyEvery = 1000;
  s = Make(run);
  int32_t before = codecCounts_.decompresses;
  void* last = Object(s)->GETFRAME(99);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(codecCounts_.decompresses - before, 100);
  std::vector<uint8_t> expected = run.BottomUp(99);
  EXPECT_EQ(std::memcmp(blpavi::DibBits(last), expected.data(), expected.size()), 0);
  s->RELEASE();
}

// Frames lasting longer than the 32-bit millisecond range (found by fuzzing): sample times are
// clamped there, and the paste ends instead of repeating the last sample without end.
TEST_F(EditVideoTest, PastesEndWhereTimesLeaveTheRange) {
  Codec(0);
  Source slow(3, 8, 6, 24, 245, 0xFFFFFFFF);
  IAVIStream* s = Make(slow);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Length(s), 1);
  ExpectFrames(s, slow, {0}, "the first frame");
  s->RELEASE();
}

TEST_F(EditVideoTest, UsageEstimatesShareEachRecordAmongItsHolders) {
  Source source(3, 8, 6);
  IAVIStream* s = Make(source, 8);  // uncompressed 8-bit: three key frames of 48 bytes
  EDITVIDEOSTREAM* o = Object(s);
  IAVIStream* copy = nullptr;
  LONG at = 1, n = 2;
  ASSERT_EQ(o->COPY(&at, &n, &copy), 0);
  const uint32_t cache = uint32_t(o->cache->bufferSize);  // one buffer, shared by two streams
  // The stream: 198 + 3 entries; frame 0 alone, frames 1 and 2 shared with the copy.
  EXPECT_EQ(o->GETMEMUSAGE(0), uint32_t(198 + 12 + (cache + 1) / 2 + 38 + 2 * 19));
  EXPECT_EQ(Object(copy)->GETMEMUSAGE(0), uint32_t(198 + 8 + (cache + 1) / 2 + 2 * 19));
  EXPECT_EQ(o->GETDISKUSAGE(0), 48u + 24u + 24u);
  EXPECT_EQ(Object(copy)->GETDISKUSAGE(0), 48u);
  // The copy in an undo snapshot: only what undo alone holds counts there.
  ASSERT_EQ(Object(copy)->SETUNDOSTREAM(1), 0);
  EXPECT_EQ(Object(copy)->GETDISKUSAGE(0), 0u);
  EXPECT_EQ(o->GETDISKUSAGE(0), 144u);
  LONG cutAt = 1, cutN = 2;
  IAVIStream* piece = nullptr;
  ASSERT_EQ(o->CUT(&cutAt, &cutN, &piece), 0);
  piece->RELEASE();
  EXPECT_EQ(Object(copy)->GETDISKUSAGE(0), 96u);
  EXPECT_EQ(o->GETDISKUSAGE(0), 48u);
  CheckFamily({s, copy});
  copy->RELEASE();
  s->RELEASE();
}

// Every allocation of making, editing and reading fails in turn: each ends with a code, and
// nothing is left behind.
TEST_F(EditVideoTest, AllocationFailuresEndWithACode) {
  Codec(4);
  Source source(12, 8, 6);
  // Makes a stream and edits it with allocation k failing (none for -1): true when it was made.
  auto run = [&](int32_t k) {
    if (k >= 0) player::testing::FailAfter(k, 1);
    IAVIStream* s = nullptr;
    HRESULT h = blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, 24, 1, &s);
    if (h != 0) {
      player::testing::ResetFaults();
      EXPECT_LT(h, 0) << k;
      EXPECT_EQ(s, nullptr);
      return false;
    }
    EDITVIDEOSTREAM* o = Object(s);
    LONG at = 2, n = 5;
    IAVIStream* piece = nullptr;
    if (o->CUT(&at, &n, &piece) == 0 && piece) {
      at = 1;
      LONG pasted = 0;
      o->PASTE(&at, &pasted, piece, 0, 3);
      piece->RELEASE();
    }
    o->BEGINEDIT();
    o->ENDEDIT(0);
    o->PLAYSTARTING();
    for (LONG i = 0; i < Length(s); ++i) o->GETFRAME(i);
    player::testing::ResetFaults();
    CheckFamily({s});
    s->RELEASE();
    return true;
  };
  // The work file's own file is made by the first run and stays with the work file.
  ASSERT_TRUE(run(-1));
  const size_t blocks = player::testing::BlocksInUse();
  int32_t made = 0;
  for (int32_t k = 0; k < 400; ++k) {
    made += run(k) ? 1 : 0;
    ASSERT_EQ(player::testing::BlocksInUse(), blocks) << "after failing allocation " << k;
    EXPECT_EQ(source.count, 1);
  }
  EXPECT_GT(made, 0);
}

// Failing reads, writes and seeks of the work file end every path with a code and leave the
// work file empty once the streams are gone.
TEST_F(EditVideoTest, WorkFileFaultsEndWithACode) {
  Codec(4);
  Source source(12, 8, 6);
  for (auto op : {platform::testing::FileOp::Write, platform::testing::FileOp::Read,
                  platform::testing::FileOp::Seek, platform::testing::FileOp::TempFile}) {
    for (int32_t k = 0; k < 30; ++k) {
      platform::testing::InjectFileFault({op, "", k, 1});
      IAVIStream* s = nullptr;
      HRESULT h = blpavi::MAKEEDITVIDEOSTREAM(nullptr, &source, 24, 1, &s);
      if (h == 0) {
        EDITVIDEOSTREAM* o = Object(s);
        for (LONG i = 0; i < Length(s); ++i) o->GETFRAME(i);
        LONG at = 3, n = 4, pasted = 0;
        IAVIStream* piece = nullptr;
        if (o->CUT(&at, &n, &piece) == 0 && piece) {
          at = 0;
          o->PASTE(&at, &pasted, piece, 0, 4);
          piece->RELEASE();
        }
        o->PLAYSTARTING();
        s->RELEASE();
      } else {
        EXPECT_LT(h, 0);
        EXPECT_EQ(s, nullptr);
      }
      platform::testing::ResetFileFaults();
      auto* file = static_cast<blpavi::WORKFILE::FACE*>(WORKFILE())->owner;
      ASSERT_EQ(file->frames, nullptr) << int(op) << " " << k;
      EXPECT_EQ(source.count, 1);
    }
  }
}

// ---- colour mapping and conversions ----
TEST(ColorMapper, AnswersTheNearestColourFirstInTheRing) {
  std::mt19937 rng(7);
  std::vector<RGBQUAD> table(40);
  for (auto& q : table) q = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
  table[5] = table[20];  // a tie: two entries of one colour
  blpavi::COLORMAPPER mapper;
  ASSERT_EQ(mapper.Build(int32_t(table.size()), table.data()), 0);
  for (int i = 0; i < 3000; ++i) {
    uint8_t bgr[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    uint32_t best = UINT32_MAX;
    for (const auto& q : table) {
      int db = q.rgbBlue - bgr[0], dg = q.rgbGreen - bgr[1], dr = q.rgbRed - bgr[2];
      best = std::min(best, uint32_t(db * db + dg * dg + dr * dr));
    }
    const RGBQUAD& got = table[mapper.Lookup(bgr)];
    int db = got.rgbBlue - bgr[0], dg = got.rgbGreen - bgr[1], dr = got.rgbRed - bgr[2];
    ASSERT_EQ(uint32_t(db * db + dg * dg + dr * dr), best);
  }
  // Exact entries answer their own index; of the two equal ones the ring meets 20 first (visited
  // before 5, and linked behind it in the cell).
  for (int i = 0; i < 40; ++i) {
    uint8_t bgr[3] = {table[size_t(i)].rgbBlue, table[size_t(i)].rgbGreen, table[size_t(i)].rgbRed};
    EXPECT_EQ(mapper.Lookup(bgr), i == 5 ? 20 : i);
  }
  // A repeated colour comes from the cache.
  uint8_t bgr[3] = {1, 2, 3};
  int hits = mapper.cacheHits;
  uint8_t first = mapper.Lookup(bgr);
  EXPECT_EQ(mapper.Lookup(bgr), first);
  EXPECT_EQ(mapper.cacheHits, hits + 1);
  // No ring to walk, or more colours than indices: refused.
  EXPECT_EQ(mapper.Build(0, table.data()), 776);
  std::vector<RGBQUAD> big(300);
  EXPECT_EQ(mapper.Build(300, big.data()), 776);
}

std::vector<uint8_t> Dib(int32_t width, int32_t height, int16_t bits, uint32_t colours = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biClrUsed = colours;
  int64_t entries = blpavi::DibColours(&h);
  std::vector<uint8_t> d(size_t(40 + 4 * entries + blpavi::DibImageSize(&h)), 0);
  std::memcpy(d.data(), &h, 40);
  for (int64_t i = 0; i < entries; ++i) d[size_t(40 + 4 * i + 2)] = uint8_t(i);  // a red ramp
  for (size_t i = size_t(40 + 4 * entries); i < d.size(); ++i) d[i] = uint8_t(i * 7);
  return d;
}

TEST(DibConversion, ForACodec) {
  struct Row {
    int32_t width;
    int16_t bits, target;
    int16_t code;
    bool copied;
  } rows[] = {{8, 24, 8, 0, true},    {8, 8, 24, 0, true},     {8, 24, 24, 0, false},
              {8, 24, 4, 776, false}, {9, 24, 24, 776, false}, {8, 8, 4, 776, false}};
  for (const Row& r : rows) {
    limner::testing::LeakCheck leaks;
    size_t blocks = player::testing::BlocksInUse();
    std::vector<uint8_t> d = Dib(r.width, 5, r.bits);
    std::vector<uint8_t> t = Dib(8, 5, r.target);
    void* bits = nullptr;
    int32_t size = 0;
    auto* th = reinterpret_cast<BITMAPINFOHEADER*>(t.data());
    EXPECT_EQ(blpavi::ConvertForCodec(d.data(), th, &bits, &size), r.code) << r.bits << "->" << r.target;
    if (r.code == 0) {
      EXPECT_EQ(size, int32_t(blpavi::DibImageSizeFor(th, r.target)));
      EXPECT_EQ(bits != blpavi::DibBits(d.data()), r.copied);
      if (r.bits == 8) {
        // 8 to 24 through the table: index i is red i.
        const uint8_t* in = static_cast<uint8_t*>(blpavi::DibBits(d.data()));
        const auto* out = static_cast<const uint8_t*>(bits);
        EXPECT_EQ(out[2], in[0]);
        EXPECT_EQ(out[0], 0);
      }
      if (r.copied) FREEBLOCK(bits);
    }
    EXPECT_EQ(player::testing::BlocksInUse(), blocks);
  }
  // A colour table of more than 256 entries is refused rather than walked.
  std::vector<uint8_t> d = Dib(8, 5, 24), t = Dib(8, 5, 8, 256);
  reinterpret_cast<BITMAPINFOHEADER*>(t.data())->biClrUsed = 300;
  std::vector<uint8_t> out(64);
  EXPECT_EQ(blpavi::Map24To8(reinterpret_cast<BITMAPINFOHEADER*>(t.data()), out.data(), d.data()), 776);
}

}  // namespace
