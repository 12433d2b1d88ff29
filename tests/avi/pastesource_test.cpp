// Paste sources: data files over pasted DIBs and text (their checks, reads, frame interface and
// saving into the work file), stream files over pasted streams, and the paste record built from
// the host's request against a medium opened from an ffmpeg clip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "avi/editvideo.h"
#include "avi/workfile.h"
#include "leakcheck.h"
#include "pastesource.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "player/blpplay.h"
#include "plugin_private.h"

namespace {

namespace fs = std::filesystem;
using blpavi::PASTERECORD;

// Builds a packed DIB: a 40-byte header, the colour table, then rows padded to 4 bytes. With
// `used` at 0, a depth of up to 8 bits gets the full table of 2^bits colours and deeper ones get
// none. Dib(5, 3, 8) has rows of (40 + 31) / 32 * 4 = 8 bytes, so it is 40 + 1024 + 24 = 1088
// bytes long. A negative width or height keeps its sign in the header, while its magnitude sets
// the length.
std::vector<uint8_t> Dib(int32_t width, int32_t height, WORD bits, DWORD used = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biClrUsed = used;
  const size_t colours = used ? used : bits <= 8 ? size_t(1) << bits : 0;
  const size_t row = (size_t(bits) * size_t(width < 0 ? -width : width) + 31) / 32 * 4;
  std::vector<uint8_t> d(40 + 4 * colours + row * size_t(height < 0 ? -height : height));
  std::memcpy(d.data(), &h, 40);
  // The bytes after the header depend on their position, and since 7 is odd, 256 neighbours in a
  // row all differ. A read taken from a wrong offset therefore fails the comparisons.
  for (size_t i = 40; i < d.size(); ++i) d[i] = uint8_t(i * 7 + 3);
  return d;
}

// `dir_` and `opened_` record how far OpenClip got, so that TearDown undoes just the steps that
// were taken, also for tests that never open a clip.
class PasteSourceTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    // The task and the module are brought into being before the counts are taken, so what they
    // allocate is not reported as left over by the test.
    GetCurrentTask();
    GetModuleHandle("blpavi");
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
  }
  void TearDown() override {
    // A test that stopped early may leave something on the clipboard or in the work file. Both are
    // let go before the plug-in is unloaded and before the blocks and counts are compared.
    AVIClearClipboard();
    RELEASEWORKFILE();
    if (opened_) opener_.Unload();
    if (!dir_.empty()) fs::remove_all(dir_);
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
  }
  // A 40x32, 20 frames a second, one-second clip opened in own mode; null without ffmpeg.
  blpavi::tagAVIMEDIUM* OpenClip() {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) return nullptr;
    char name[] = "/tmp/limner-paste-XXXXXX";
    if (!mkdtemp(name)) return nullptr;
    // Set as soon as the folder exists, so TearDown deletes it even if ffmpeg or a later step
    // fails.
    dir_ = name;
    clip_ = dir_ + "/clip.avi";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=40x32:rate=20:duration=1 "
                                "-c:v rawvideo -pix_fmt bgr24 '" + clip_ + "'";
    if (std::system(command.c_str()) != 0) return nullptr;
    if (opener_.Load("blpavi") != 0) return nullptr;
    // Set between Load and Open: a clip that fails to open still has its plug-in unloaded.
    opened_ = true;
    tagOPENREQUEST r{};
    r.size = OPENREQUEST_LONG;
    r.version = 306;
    r.file = clip_.c_str();
    r.filter = "AVIVideo";
    r.flags = MEDIUM_OWNBASE;
    r.placement[0] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
    r.placement[1] = r.placement[0];
    tagMEDIUM* m = nullptr;
    if (opener_.Open(&host_, &r, &m) != 0) return nullptr;
    return reinterpret_cast<blpavi::tagAVIMEDIUM*>(m);
  }
  // A test must call this itself before it ends, because TearDown unloads the plug-in without
  // closing any medium.
  void Close(blpavi::tagAVIMEDIUM* m) { opener_.Close(reinterpret_cast<tagMEDIUM*>(m)); }

  size_t blocks_ = 0;
  std::string dir_, clip_;
  tagHOSTRECORD host_{};
  player::Opener opener_;
  bool opened_ = false;
};

// Each case starts from a DIB made by Dib and spoils it in its header, its colour count or the
// size passed along with it.
TEST_F(PasteSourceTest, BadDibsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t size;  // 0: the data's
  };
  // The data is a sound DIB; the size of 39 given in the table, one byte less than the header, is
  // what makes it bad.
  std::vector<uint8_t> short39 = Dib(4, 4, 24);
  std::vector<uint8_t> compressed = Dib(4, 4, 8);
  // `biSizeImage` is still 0 here, and the length of run-length coded rows cannot be worked out
  // from the width and height.
  reinterpret_cast<BITMAPINFOHEADER*>(compressed.data())->biCompression = BI_RLE8;
  std::vector<uint8_t> huge = Dib(4, 4, 24);
  // In 32-bit arithmetic 0x40000000 pixels of 24 bits wrap to 0 bits a row, so the image would
  // seem to be empty and to fit the data.
  reinterpret_cast<BITMAPINFOHEADER*>(huge.data())->biWidth = 0x40000000;
  reinterpret_cast<BITMAPINFOHEADER*>(huge.data())->biHeight = 0x40000000;
  std::vector<uint8_t> wide = Dib(4, 4, 24);
  // 40000 is above 32767, the largest signed 16-bit value.
  reinterpret_cast<BITMAPINFOHEADER*>(wide.data())->biWidth = 40000;
  // A size other than 0 understates the data, which really is longer. For the 24-bit image, 4 rows
  // of 12 bytes after the header need 88 bytes and 87 are given; for the 8-bit one the table alone
  // needs 40 + 1024 and 1040 are given.
  const std::vector<Case> cases = {
      {"39 bytes", short39, 39},
      {"more than 256 colours", Dib(4, 4, 8, 257), 0},
      {"top-down", Dib(4, -4, 24), 0},
      {"huge size", huge, 0},
      {"width past 16 bits", wide, 0},
      {"compressed without an image size", compressed, 0},
      {"image past the data", Dib(4, 4, 24), 40 + 16 * 3 - 1},
      {"colour table past the data", Dib(4, 4, 8), 40 + 1000},
      {"bit count 7", Dib(4, 4, 7, 2), 0},
  };
  for (const Case& c : cases) {
    // Starts as a non-null value, so the null check below proves that a refusal clears the
    // caller's pointer.
    IAVIFile* f = reinterpret_cast<IAVIFile*>(1);
    const uint32_t size = c.size ? c.size : uint32_t(c.data.size());
    EXPECT_EQ(blpavi::MakeDataFile(nullptr, nullptr, 0, CF_DIB, c.data.data(), size, &f), HOSTERR_BADINDEX) << c.what;
    EXPECT_EQ(f, nullptr) << c.what;
  }
  IAVIFile* f = nullptr;
  const std::vector<uint8_t> good = Dib(4, 4, 24);
  // The DIB is good this time, so the refusal comes from the format, which is neither CF_DIB nor
  // CF_TEXT.
  EXPECT_EQ(blpavi::MakeDataFile(nullptr, nullptr, 0, 2, good.data(), uint32_t(good.size()), &f), HOSTERR_BADINDEX);
  EXPECT_EQ(blpavi::MakeDataFile(nullptr, nullptr, 0, CF_DIB, nullptr, 100, &f), HOSTERR_BADINDEX);
}

TEST_F(PasteSourceTest, DataFileServesItsDib) {
  std::vector<uint8_t> d = Dib(5, 3, 8);  // rows of 8 bytes: 24 image bytes after 1064 of format
  IAVIFile* f = nullptr;
  ASSERT_EQ(blpavi::MakeDataFile(nullptr, nullptr, 0, CF_DIB, d.data(), uint32_t(d.size()), &f), 0);
  const std::vector<uint8_t> original = d;
  std::fill(d.begin(), d.end(), 0);  // the object keeps its own copy

  AVIFILEINFO fi{};
  // One byte less than the structure needs.
  EXPECT_EQ(f->INFO(&fi, 107), AVIERR_BUFFERTOOSMALL);
  ASSERT_EQ(f->INFO(&fi, sizeof fi), 0);
  EXPECT_EQ(fi.dwStreams, 1u);
  EXPECT_EQ(fi.dwSuggestedBufferSize, 1064u + 24u);
  EXPECT_EQ(fi.dwWidth, 5u);
  EXPECT_EQ(fi.dwHeight, 3u);
  EXPECT_EQ(fi.dwRate, 15u);
  EXPECT_EQ(fi.dwScale, 1u);
  EXPECT_EQ(fi.dwLength, 1u);
  EXPECT_STREQ(fi.szFileType, "Device Independent Bitmap Stream");

  IAVIStream* s = nullptr;
  EXPECT_EQ(f->GETSTREAM(&s, 0, 1), AVIERR_BADPARAM);
  EXPECT_EQ(f->GETSTREAM(&s, streamtypeAUDIO, 0), AVIERR_BADPARAM);
  ASSERT_EQ(f->GETSTREAM(&s, streamtypeVIDEO, 0), 0);
  AVISTREAMINFO si{};
  ASSERT_EQ(s->INFO(&si, sizeof si), 0);
  EXPECT_EQ(si.fccType, streamtypeVIDEO);
  EXPECT_EQ(si.dwLength, 1u);
  EXPECT_EQ(si.dwQuality, 0xFFFFFFFFu);
  EXPECT_EQ(si.rcFrame.right, 5);
  EXPECT_EQ(si.rcFrame.bottom, 3);
  EXPECT_EQ(si.dwRate, 0u);  // no medium: no stream of the type to take it from

  // Odd starting values show which of the two results a call writes and which it leaves alone.
  LONG bytes = -1, samples = 77;
  // The stream has one sample, at position 0. Position 1 is refused, and so is a request for 0
  // samples.
  EXPECT_EQ(s->READ(1, 1, nullptr, 0, &bytes, &samples), AVIERR_BADPARAM);
  EXPECT_EQ(s->READ(0, 0, nullptr, 0, &bytes, &samples), AVIERR_BADPARAM);
  // A null buffer asks for the size: the byte count is set and the sample count stays as it was.
  // With a buffer that is too small, as below, the sample count becomes 0.
  ASSERT_EQ(s->READ(0, 1, nullptr, 0, &bytes, &samples), 0);
  EXPECT_EQ(bytes, 24);
  EXPECT_EQ(samples, 77);  // untouched without a buffer
  std::vector<uint8_t> image(24);
  EXPECT_EQ(s->READ(0, 1, image.data(), 23, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
  EXPECT_EQ(samples, 0);
  ASSERT_EQ(s->READ(0, 1, image.data(), 24, &bytes, &samples), 0);
  EXPECT_EQ(samples, 1);
  EXPECT_EQ(std::memcmp(image.data(), original.data() + 1064, 24), 0);
  LONG formatSize = 0;
  ASSERT_EQ(s->READFORMAT(0, nullptr, &formatSize), 0);
  EXPECT_EQ(formatSize, 1064);
  std::vector<uint8_t> format(1064);
  formatSize = 1063;
  EXPECT_EQ(s->READFORMAT(0, format.data(), &formatSize), AVIERR_BUFFERTOOSMALL);
  // The size is both input and output, so it is set again before the buffer is offered at its full
  // length.
  formatSize = 1064;
  ASSERT_EQ(s->READFORMAT(0, format.data(), &formatSize), 0);
  EXPECT_EQ(std::memcmp(format.data(), original.data(), 1064), 0);
  EXPECT_EQ(s->FINDSAMPLE(0, 1), 0);
  EXPECT_EQ(s->WRITE(0, 1, image.data(), 24, 0, nullptr, nullptr), AVIERR_UNSUPPORTED);
  EXPECT_EQ(f->CREATESTREAM(nullptr, nullptr), AVIERR_UNSUPPORTED);

  // The frame interface answers the DIB itself and accepts only the plain format request.
  IGetFrame* frames = nullptr;
  ASSERT_EQ(s->QUERYINTERFACE(IID_IGetFrame, reinterpret_cast<void**>(&frames)), 0);
  EXPECT_EQ(frames->SETFORMAT(nullptr, nullptr, 0, 0, -1, -1), 0);
  // Even the DIB's own 5x3 is refused: a size may not be named at all.
  EXPECT_EQ(frames->SETFORMAT(nullptr, nullptr, 0, 0, 5, 3), AVIERR_BADPARAM);
  ASSERT_NE(frames->GETFRAME(0), nullptr);
  // A frame is the whole packed DIB of 1088 bytes, with header and colour table, where READ gives
  // just the 24 image bytes.
  EXPECT_EQ(std::memcmp(frames->GETFRAME(0), original.data(), original.size()), 0);

  // Saved while a frame reference is out: the data stays for it, reads come from the work file
  // alike; once the last frame reference goes, the frame interface is no longer offered.
  IDATAFILESAVE* save = nullptr;
  ASSERT_EQ(f->QUERYINTERFACE(IID_IDATAFILESAVE, reinterpret_cast<void**>(&save)), 0);
  ASSERT_EQ(save->SAVE(0), 0);
  // Saving again succeeds and changes nothing that the reads below can see.
  EXPECT_EQ(save->SAVE(0), 0);
  EXPECT_NE(frames->GETFRAME(0), nullptr);
  // Cleared first, so that a match proves this read filled the buffer and not the earlier one.
  std::fill(image.begin(), image.end(), 0);
  ASSERT_EQ(s->READ(0, 1, image.data(), 24, &bytes, &samples), 0);
  EXPECT_EQ(std::memcmp(image.data(), original.data() + 1064, 24), 0);
  std::fill(format.begin(), format.end(), 0);
  ASSERT_EQ(s->READFORMAT(0, format.data(), &formatSize), 0);
  EXPECT_EQ(std::memcmp(format.data(), original.data(), 1064), 0);
  frames->RELEASE();
  void* again = nullptr;
  EXPECT_EQ(s->QUERYINTERFACE(IID_IGetFrame, &again), E_NOINTERFACE);
  ASSERT_EQ(s->READ(0, 1, image.data(), 24, &bytes, &samples), 0);
  EXPECT_EQ(std::memcmp(image.data(), original.data() + 1064, 24), 0);
  save->RELEASE();
  s->RELEASE();
  // The frame, save and stream references went first; 0 shows that none was left behind and the
  // file goes with this one.
  EXPECT_EQ(f->RELEASE(), 0u);
}

TEST_F(PasteSourceTest, TextIsSavedAtOnce) {
  const char text[] = "pasted words";
  IAVIFile* f = nullptr;
  // No SAVE is called in this test: making the file from text already creates the work file. The
  // size counts the closing zero, 13 bytes in all, so what is read back can be compared as a
  // string.
  ASSERT_EQ(blpavi::MakeDataFile(nullptr, nullptr, 0, CF_TEXT, text, sizeof text, &f), 0);
  ASSERT_NE(WORKFILE(), nullptr);
  IAVIStream* s = nullptr;
  ASSERT_EQ(f->GETSTREAM(&s, streamtypeTEXT, 0), 0);
  void* frames = nullptr;
  EXPECT_EQ(s->QUERYINTERFACE(IID_IGetFrame, &frames), E_NOINTERFACE);  // no data held any more
  char back[sizeof text] = {};
  LONG bytes = 0, samples = 0;
  ASSERT_EQ(s->READ(0, 1, back, sizeof back, &bytes, &samples), 0);
  EXPECT_EQ(bytes, LONG(sizeof text));
  EXPECT_STREQ(back, text);
  LONG formatSize = 0;
  ASSERT_EQ(s->READFORMAT(0, nullptr, &formatSize), 0);
  EXPECT_EQ(formatSize, 2);
  s->RELEASE();
  f->RELEASE();
}

// An object that answers IUnknown and, when asked, IAVIStream through the stream it wraps.
struct StreamOnly final : IUnknown {
  IAVIStream* stream;
  // Starts at the test's own reference. RELEASE never deletes, since the object lives on the
  // stack, so the count can still be checked after the record is freed.
  uint32_t count = 1;
  explicit StreamOnly(IAVIStream* s) : stream(s) {}
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    *out = nullptr;
    if (IsEqualIID(id, IID_IUnknown)) {
      *out = this;
      ++count;
      return 0;
    }
    if (stream && IsEqualIID(id, IID_IAVIStream)) {
      // The caller releases the stream it gets, so the reference is added to the stream and not to
      // `count`.
      AVIStreamAddRef(stream);
      *out = stream;
      return 0;
    }
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count; }
  uint32_t RELEASE() override { return --count; }
  virtual ~StreamOnly() = default;
};

TEST_F(PasteSourceTest, RecordsFromRequests) {
  blpavi::tagAVIMEDIUM* m = OpenClip();
  if (!m) GTEST_SKIP() << "no ffmpeg clip";
  ASSERT_GE(m->streams->count, 1);
  // The test does not release this stream, so it is used only while the medium is open.
  IAVIStream* video = m->streams->elements[0]->Stream();
  ASSERT_NE(video, nullptr);
  const WORD dataObject = WORD(blpavi::DataObjectFormat());
  host_.time = 250;
  // No target range and no paste format are set on the medium, so the target falls back to the
  // host's time of 250. The blocks below change these members and must put them back, as the later
  // ones rely on them.
  m->time70 = m->time71 = PASTE_NOT_GIVEN;
  m->word73 = 0;
  PASTERECORD* r = nullptr;

  {  // A stream alone goes through a stream file; no target range: at the current time, whole.
    StreamOnly object(video);
    tagPASTEREQUEST q{0, &object, dataObject, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, 0};
    ASSERT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->streamCount, 1);
    EXPECT_EQ(r->items[0].stream, video);
    EXPECT_EQ(r->items[0].type, streamtypeVIDEO);
    EXPECT_EQ(r->items[0].target, -1);
    // 20 frames at 20 a second last 1000 ms, so the target runs from 250 to 1250 and a frame takes
    // 1000000 / 20 = 50000 microseconds.
    EXPECT_EQ(r->sourceDuration, 1000);
    EXPECT_EQ(r->sourceStart, 0);
    EXPECT_EQ(r->sourceBase, 1000);
    EXPECT_EQ(r->sourceEnd, 1000);
    EXPECT_EQ(r->targetStart, 250);
    EXPECT_EQ(r->targetEnd, 1250);
    EXPECT_EQ(r->sourceFrameMicros, 50000);
    AVIFILEINFO fi{};
    ASSERT_EQ(AVIFileInfo(r->source, &fi, sizeof fi), 0);
    EXPECT_EQ(fi.dwStreams, 1u);
    EXPECT_EQ(fi.dwWidth, 40u);
    EXPECT_EQ(fi.dwLength, 20u);
    IAVIStream* got = nullptr;
    EXPECT_EQ(AVIFileGetStream(r->source, &got, streamtypeAUDIO, 0), AVIERR_BADPARAM);
    blpavi::FreePasteRecord(r);
    // Back to the test's own reference: freeing the record dropped whatever had been taken on the
    // object.
    EXPECT_EQ(object.count, 1u);

    // An object that offers neither a file nor a stream gives the paste nothing to work on.
    StreamOnly nothing(nullptr);
    q.object = &nothing;
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), HOSTERR_NOITEM);
    EXPECT_EQ(r, nullptr);
  }
  {  // A file with a range in its own base: half of the clip, 500 ms from the given target.
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpen(&file, clip_.c_str(), OF_READ, nullptr), 0);
    m->time70 = 100;
    // Start 1 and end 3 in a base of 4 are 250 to 750 ms of the clip. Those 500 ms, put at the
    // medium's target start of 100, end at 600.
    tagPASTEREQUEST q{0, file, dataObject, 1, 3, 4, 0};
    ASSERT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 0);
    EXPECT_EQ(r->targetStart, 100);
    EXPECT_EQ(r->targetEnd, 600);
    // An object that is itself a file becomes the source directly, with no stream file around it.
    EXPECT_EQ(r->source, file);
    blpavi::FreePasteRecord(r);
    // Bad ranges and a base of 0 (which would divide by 0) are refused.
    const std::vector<std::array<int32_t, 3>> bad = {{0, 0, 0}, {3, 1, 4}, {-5, 1, 4}, {0, 0x7FFFFFFE, 4},
                                                     {0, 1, -2}};
    // In turn: a base of 0, an end before the start, a negative start, an end far past the clip,
    // and a negative base. The fourth, 0x7FFFFFFE quarters of 1000 ms, is about 537 thousand
    // million ms and does not fit 32 bits.
    for (const auto& b : bad) {
      q.start = b[0];
      q.end = b[1];
      q.base = b[2];
      EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 770) << b[0] << " " << b[1] << " " << b[2];
      EXPECT_EQ(r, nullptr);
    }
    q = {0, file, dataObject, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, 0};
    // `time70` is still 100 from above, so the target would run backwards from 100 to 50.
    m->time71 = 50;  // a target end before its start
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 770);
    // Reset first, so that the format alone is to blame for the next refusal.
    m->time70 = m->time71 = PASTE_NOT_GIVEN;
    m->word73 = CF_DIB;  // the medium's paste format differs from the request's
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 770);
    m->word73 = 0;
    // Without a request the clipboard is the source: empty, then holding the file.
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, nullptr, &r), AVIERRMAP(AVIERR_NODATA, 0));
    ASSERT_EQ(AVIPutFileOnClipboard(file), 0);
    ASSERT_EQ(blpavi::MakePasteRecord(&host_, m, nullptr, &r), 0);
    EXPECT_EQ(r->targetStart, 250);
    EXPECT_EQ(r->targetEnd, 1250);
    blpavi::FreePasteRecord(r);
    AVIClearClipboard();
    AVIFileRelease(file);
  }
  {  // Data: a DIB of the clip's size pastes one frame of the clip's rate at the current time.
    // The size and depth match the clip's stream, which lets the DIB go in as a frame of it. The
    // rate of 20 now comes from the medium's stream, so one frame lasts 50 ms and the target is
    // 250 to 300.
    std::vector<uint8_t> d = Dib(40, 32, 24);
    tagPASTEREQUEST q{0, d.data(), CF_DIB, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN,
                      uint32_t(d.size())};
    ASSERT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->streamCount, 1);
    EXPECT_EQ(r->items[0].type, streamtypeVIDEO);
    EXPECT_EQ(r->items[0].rate, 20u);
    EXPECT_EQ(r->sourceDuration, 50);
    EXPECT_EQ(r->targetStart, 250);
    EXPECT_EQ(r->targetEnd, 300);
    blpavi::FreePasteRecord(r);
    q.size = 39;
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), HOSTERR_BADINDEX);
    q.size = uint32_t(d.size()) - 1;  // the header's image does not fit the request's size
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), HOSTERR_BADINDEX);
    // No data at all is a missing item, while data that is there but malformed, as in the two
    // cases above, is a bad index.
    q.size = 0;
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), HOSTERR_NOITEM);
    q.size = uint32_t(d.size());
    q.format = 2;
    // The same unknown format that MakeDataFile answers with HOSTERR_BADINDEX is turned down here
    // as no item.
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), HOSTERR_NOITEM);
    q.format = CF_DIB;
    // Format and size are good again, so this shows that the base is checked for data as well as
    // for files.
    q.base = 0;
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), 770);
    // The DIB is sound in itself; one pixel more than the clip's 40 is what rules it out.
    std::vector<uint8_t> wider = Dib(41, 32, 24);  // cannot be fitted to the stream
    q = {0, wider.data(), CF_DIB, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, PASTE_NOT_GIVEN, uint32_t(wider.size())};
    EXPECT_EQ(blpavi::MakePasteRecord(&host_, m, &q, &r), HOSTERR_NOITEM);
    EXPECT_EQ(r, nullptr);
  }
  Close(m);
}

// Results are rounded to the nearest, halves away from zero: 1000000 / 15 = 66666.67 gives 66667,
// and -1.5 gives -2. A divisor of 0 answers -1, and a result too large for 32 bits stops at
// 0x7FFFFFFF instead of wrapping.
TEST(MulDiv32, RoundsAndRefusesZero) {
  EXPECT_EQ(blpavi::MULDIV32(1000000, 1, 15), 66667);
  EXPECT_EQ(blpavi::MULDIV32(-3, 1, 2), -2);
  EXPECT_EQ(blpavi::MULDIV32(5, 1, 0), -1);
  EXPECT_EQ(blpavi::MULDIV32(0x7FFFFFFF, 4, 1), 0x7FFFFFFF);
}

}  // namespace
