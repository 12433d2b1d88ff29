// Decoded frames: raw DIBs of every bit count either way up, RLE8/RLE4 key and delta frames
// decoded forward from their key frame (empty samples repeat), the wanted formats, a stream's own
// IGetFrame asked first, and the compression manager with the XOR test codec: round trips,
// queries, and frames decoded through it with no more calls than the distance to the key frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "avibuilder.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/rle.h"
#include "platform/testing.h"
#include "platform/testing_vfw.h"
#include "platform/vfw.h"
#include "scratch.h"
#include "teststream.h"

namespace {

namespace pt = platform::testing;
using avitest::Avi;
using avitest::Bytes;

// Holds one clip at a time, as a file and its first video stream. Tests borrow the stream from
// Open and don't release it, and opening another clip ends the life of the one before.
class Frames : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    counts_.Take();
  }
  void TearDown() override {
    // Both references go before the open files are counted, and the base class makes its own check
    // last.
    if (stream_) AVIStreamRelease(stream_);
    if (file_) AVIFileRelease(file_);
    EXPECT_EQ(pt::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
  PAVISTREAM Open(const Avi& avi) {
    if (stream_) AVIStreamRelease(stream_);
    if (file_) AVIFileRelease(file_);
    // Cleared at once, so that if the next open fails TearDown does not release the old pointers a
    // second time.
    stream_ = nullptr;
    file_ = nullptr;
    // Each clip is written to the same path, which is why the former file is released first.
    const std::string path = scratch_ / "clip.avi";
    avitest::write(path, avi.Build());
    EXPECT_EQ(AVIFileOpen(&file_, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    if (file_) {
      EXPECT_EQ(AVIFileGetStream(file_, &stream_, streamtypeVIDEO, 0), AVIERR_OK);
    }
    return stream_;
  }
  ScratchFolder scratch_;
  PAVIFILE file_ = nullptr;
  PAVISTREAM stream_ = nullptr;
};

// Wraps the samples in a clip with a single stream, so each sample must name stream 0. An empty
// handler leaves the builder's default in place.
Avi OneStream(const Bytes& format, const std::vector<avitest::Sample>& samples, const std::string& handler = "") {
  Avi a;
  avitest::Stream s;
  s.format = format;
  s.length = uint32_t(samples.size());
  if (!handler.empty()) s.handler = handler;
  a.streams = {s};
  a.samples = samples;
  return a;
}

BITMAPINFOHEADER HeaderOf(const void* dib) {
  // Copied out, so the memory behind dib needs no particular alignment.
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  return h;
}

// The delivered bits, after the header and colour table.
Bytes BitsOf(const void* dib) {
  BITMAPINFOHEADER h = HeaderOf(dib);
  size_t table = 4 * size_t(h.biClrUsed);
  // The length is biSizeImage, so these tests also need the frame reader to fill that field for
  // uncompressed frames, where a DIB may leave it 0.
  return Bytes(static_cast<const char*>(dib) + 40 + table, h.biSizeImage);
}

// Entry i is blue 10i, green 20i, red 30i, cut to a byte each. Entry 1 is 0A 14 1E and entry 2 is
// 14 28 3C, the values the wanted-format cases expect.
Bytes Palette(int n) {
  Bytes p;
  for (int i = 0; i < n; ++i) p += Bytes{char(i * 10), char(i * 20), char(i * 30), 0};
  return p;
}

// With no wanted format, sources of up to 8 bits come out as 8-bit indices and deeper ones as 24
// bits, in both cases bottom-up with a positive height.
TEST_F(Frames, RawBitCountsEitherWayUp) {
  // A 3x2 image; rows as stored, first row first.
  struct Case {
    const char* why;
    int bits;
    int32_t height;  // negative: top-down
    Bytes stored;
    int outBits;
    Bytes expected;  // bottom-up, rows padded to 4 bytes
  };
  const Bytes pad1(1, '\0'), pad3(3, '\0');
  // At 1 bit the high bit is the leftmost pixel: A0 is 1010 0000 and gives 1, 0, 1. At 16 bits the
  // 5-bit parts are widened by repeating their top bits: 4210 holds 16 in each part, and 16 * 8 +
  // 16 / 4 is 132, or 84 in hex. The top-down cases expect their two rows swapped.
  const Case cases[] = {
      {"1 bit", 1, 2, Bytes("\xA0\0\0\0\x40\0\0\0", 8), 8, Bytes("\1\0\1", 3) + pad1 + Bytes("\0\1\0", 3) + pad1},
      {"4 bits top-down", 4, -2, Bytes("\x12\x30\0\0\x45\x60\0\0", 8), 8,
       Bytes("\4\5\6", 3) + pad1 + Bytes("\1\2\3", 3) + pad1},
      {"8 bits", 8, 2, Bytes("\1\2\3\0\4\5\6\0", 8), 8, Bytes("\1\2\3\0\4\5\6\0", 8)},
      {"16 bits 555", 16, 2, Bytes("\x1F\0\xE0\x03\0\x7C\0\0", 8) + Bytes("\xFF\x7F\0\0\x10\x42\0\0", 8), 24,
       Bytes("\xFF\0\0\0\xFF\0\0\0\xFF", 9) + pad3 + Bytes("\xFF\xFF\xFF\0\0\0\x84\x84\x84", 9) + pad3},
      {"24 bits top-down", 24, -2, Bytes("abcdefghi", 9) + pad3 + Bytes("jklmnopqr", 9) + pad3, 24,
       Bytes("jklmnopqr", 9) + pad3 + Bytes("abcdefghi", 9) + pad3},
      {"32 bits", 32, 2, Bytes("abcXdefXghiXjklXmnoXpqrX", 24), 24,
       Bytes("abcdefghi", 9) + pad3 + Bytes("jklmnopqr", 9) + pad3},
  };
  for (const Case& c : cases) {
    // A full table for the depth: 2, 16 or 256 entries, and none for the deeper formats.
    uint32_t colours = c.bits <= 8 ? 1u << c.bits : 0;
    Bytes format = avitest::bitmap_header(3, c.height, uint16_t(c.bits), BI_RGB) + Palette(int(colours));
    PAVISTREAM s = Open(OneStream(format, {{0, c.stored}, {0, ""}}));
    ASSERT_TRUE(s) << c.why;
    PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
    ASSERT_TRUE(frames) << c.why;
    for (LONG p : {0, 1}) {  // the empty second sample repeats the first
      void* dib = AVIStreamGetFrame(frames, p);
      ASSERT_TRUE(dib) << c.why;
      BITMAPINFOHEADER h = HeaderOf(dib);
      EXPECT_EQ(h.biBitCount, c.outBits) << c.why;
      EXPECT_EQ(h.biHeight, 2) << c.why;
      EXPECT_EQ(h.biCompression, BI_RGB);
      EXPECT_EQ(BitsOf(dib), c.expected) << c.why;
      if (c.outBits == 8) {
        // Two entries are compared because that is all a 1-bit source has.
        EXPECT_EQ(Bytes(static_cast<char*>(dib) + 40, 8), Palette(2)) << c.why;
      }
    }
    // The stream has samples 0 and 1, so these are the first positions outside it at either end.
    EXPECT_EQ(AVIStreamGetFrame(frames, 2), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(frames, -1), nullptr);
    AVIStreamGetFrameClose(frames);
    // The format as stored, height sign and all.
    Bytes stored(format.size(), '\0');
    LONG size = LONG(stored.size());
    ASSERT_EQ(AVIStreamReadFormat(s, 0, stored.data(), &size), AVIERR_OK);
    EXPECT_EQ(stored, format);
  }
}

TEST_F(Frames, TheMostNegativeHeightIsRefused) {
  // -2^31 rows has no positive counterpart: the frame reader is refused, nothing is negated.
  Bytes format = avitest::bitmap_header(3, INT32_MIN, 24, BI_RGB);
  PAVISTREAM s = Open(OneStream(format, {{0, Bytes(12, 'a')}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(AVIStreamGetFrameOpen(s, nullptr), nullptr);
  // A wanted format with that height is refused too.
  PAVISTREAM good = Open(OneStream(avitest::bitmap_header(3, 2, 24, BI_RGB), {{0, Bytes(24, 'a')}}));
  ASSERT_TRUE(good);
  // HeaderOf copies the header before the temporary bytes die at the end of the statement, so
  // wanted holds no pointer into them.
  BITMAPINFOHEADER wanted = HeaderOf(avitest::bitmap_header(3, INT32_MIN, 24, BI_RGB).data());
  EXPECT_EQ(AVIStreamGetFrameOpen(good, &wanted), nullptr);
}

// The source is top-down: row 1 2 3 is the upper one and 0 1 2 the lower. Each wanted format opens
// its own reader on the same stream.
TEST_F(Frames, WantedFormats) {
  Bytes format = avitest::bitmap_header(3, -2, 8, BI_RGB, 4) + Palette(4);
  PAVISTREAM s = Open(OneStream(format, {{0, Bytes("\1\2\3\0\0\1\2\0", 8)}}));
  ASSERT_TRUE(s);
  struct Case {
    int bits;
    int32_t height;
    bool accepted;
    Bytes expected;
  };
  // Height 2 asks for bottom-up, so the row 0 1 2 comes first; height -2 puts 1 2 3 first. At 24
  // bits, three pixels take 9 bytes and 3 of padding. A depth of 16 and a height that would need
  // scaling are refused.
  const Case cases[] = {
      {32, 2, true, Bytes("\0\0\0\0\x0a\x14\x1e\0\x14\x28\x3c\0", 12) + Bytes("\x0a\x14\x1e\0\x14\x28\x3c\0\x1e\x3c\x5a\0", 12)},
      {24, -2, true, Bytes("\x0a\x14\x1e\x14\x28\x3c\x1e\x3c\x5a\0\0\0", 12) + Bytes("\0\0\0\x0a\x14\x1e\x14\x28\x3c\0\0\0", 12)},
      {8, 2, true, Bytes("\0\1\2\0\1\2\3\0", 8)},
      {16, 2, false, ""},
      {24, 3, false, ""},
  };
  for (const Case& c : cases) {
    BITMAPINFOHEADER wanted{40, 3, c.height, 1, WORD(c.bits), BI_RGB, 0, 0, 0, 0, 0};
    PGETFRAME frames = AVIStreamGetFrameOpen(s, &wanted);
    ASSERT_EQ(frames != nullptr, c.accepted) << c.bits << " " << c.height;
    if (!frames) continue;
    void* dib = AVIStreamGetFrame(frames, 0);
    ASSERT_TRUE(dib);
    EXPECT_EQ(HeaderOf(dib).biBitCount, c.bits);
    EXPECT_EQ(HeaderOf(dib).biHeight, c.height);
    EXPECT_EQ(BitsOf(dib), c.expected) << c.bits << " " << c.height;
    // The reader draws into memory of its own at offset 0, so a caller's buffer or another x is
    // turned down.
    EXPECT_EQ(frames->SETFORMAT(nullptr, dib, 0, 0, -1, -1), AVIERR_BADPARAM);
    EXPECT_EQ(frames->SETFORMAT(nullptr, nullptr, 1, 0, -1, -1), AVIERR_BADPARAM);
    EXPECT_EQ(frames->SETFORMAT(nullptr, nullptr, 0, 0, -1, -1), AVIERR_OK);  // back to the default
    // The default for this source is 8 bits, whichever format was in force before.
    EXPECT_EQ(HeaderOf(AVIStreamGetFrame(frames, 0)).biBitCount, 8);
    AVIStreamGetFrameClose(frames);
  }
  // 8 bits is not made from a true-colour source.
  PAVISTREAM rgb = Open(OneStream(avitest::bitmap_header(3, 2, 24, BI_RGB), {{0, Bytes(24, 'x')}}));
  BITMAPINFOHEADER wanted{40, 3, 2, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
  EXPECT_EQ(AVIStreamGetFrameOpen(rgb, &wanted), nullptr);
}

TEST_F(Frames, RleDeltasDecodeForwardFromTheirKeyFrame) {
  // 4x2 RLE8: a key frame, a delta that moves right one and writes one pixel, an empty sample, a
  // delta on the next row, then a key frame that ends its first line early (cleared, not kept).
  const Bytes key("\x04\x01\x00\x00\x04\x02\x00\x01", 8);
  // The escape 00 02 carries a move right and a move up. Here it is 1 and 0, then 01 07 writes one
  // pixel of 7, so only the second byte of the image changes.
  const Bytes delta1("\x00\x02\x01\x00\x01\x07\x00\x01", 8);
  // Moves 3 right and 1 up, then writes a 9 at column 3 of the second row, which is byte 4 + 3 = 7
  // of the image.
  const Bytes delta2("\x00\x02\x03\x01\x01\x09\x00\x01", 8);
  const Bytes key2("\x02\x05\x00\x01", 4);
  Bytes format = avitest::bitmap_header(4, 2, 8, BI_RLE8) + Palette(256);
  PAVISTREAM s = Open(OneStream(format, {{0, key, true}, {0, delta1, false}, {0, "", false}, {0, delta2, false},
                                         {0, key2, true}}));
  ASSERT_TRUE(s);
  // One image a sample, bottom row first. The third equals the second because its sample is empty.
  const Bytes images[] = {
      Bytes("\1\1\1\1\2\2\2\2", 8), Bytes("\1\7\1\1\2\2\2\2", 8), Bytes("\1\7\1\1\2\2\2\2", 8),
      Bytes("\1\7\1\1\2\2\2\x09", 8), Bytes("\5\5\0\0\0\0\0\0", 8),
  };
  PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_TRUE(frames);
  // Any order gives the same images: forward, backward, and jumps.
  for (LONG p : {0, 1, 2, 3, 4, 3, 1, 0, 3, 2, 4}) {
    void* dib = AVIStreamGetFrame(frames, p);
    ASSERT_TRUE(dib) << p;
    EXPECT_EQ(BitsOf(dib), images[p]) << p;
  }
  AVIStreamGetFrameClose(frames);
  // The built-in RLE8 decompressor of the compression manager agrees.
  BITMAPINFOHEADER in = HeaderOf(format.data());
  // Handler 0 names no codec, so the manager looks for one that takes this input format.
  HIC hic = ICLocate(ICTYPE_VIDEO, 0, reinterpret_cast<BITMAPINFOHEADER*>(format.data()), nullptr, ICMODE_DECOMPRESS);
  ASSERT_NE(hic, 0);
  // Filled with a value the image does not hold, so a pixel left unwritten would show.
  Bytes out(8, 'x');
  BITMAPINFOHEADER raw = in;
  raw.biCompression = BI_RGB;
  // ICDecompress takes no length for its input; the size of the compressed data travels in this
  // field.
  in.biSizeImage = DWORD(key.size());
  // The whole format is copied and not just the header, because an 8-bit input header must have
  // its colour table right behind it.
  Bytes header = format;
  std::memcpy(header.data(), &in, 40);
  EXPECT_EQ(ICDecompress(hic, 0, reinterpret_cast<BITMAPINFOHEADER*>(header.data()), const_cast<char*>(key.data()),
                         &raw, out.data()),
            DWORD(ICERR_OK));
  EXPECT_EQ(out, images[0]);
  ICClose(hic);
}

// Calls the decoder directly on a 6-byte image, so a run that was not clipped would write past its
// end. The result tells whether the end mark was reached before the data ran out.
TEST(Rle, BadRunsAreClipped) {
  struct Case {
    const char* why;
    int bits;
    Bytes data;
    Bytes image;  // 3x2
    bool ended;
  };
  // A run of five in a row of three keeps three pixels and does not go on in the next row. After a
  // move nine rows up the pixel is dropped, yet the end mark is still found. In the 4-bit case 12
  // 30 holds the pixels 1, 2, 3 and an unused nibble, 00 00 ends the row, and 02 45 writes 4 and
  // 5.
  const Case cases[] = {
      {"run past the row end", 8, Bytes("\x05\x07\x00\x01", 4), Bytes("\7\7\7\0\0\0", 6), true},
      {"delta past the top", 8, Bytes("\x00\x02\x00\x09\x01\x05\x00\x01", 8), Bytes(6, '\0'), true},
      {"literal run cut short", 8, Bytes("\x00\x05\x01\x02", 4), Bytes(6, '\0'), false},
      {"no end mark", 8, Bytes("\x02\x03", 2), Bytes("\3\3\0\0\0\0", 6), false},
      {"odd literal nibbles", 4, Bytes("\x00\x03\x12\x30\x00\x00\x02\x45\x00\x01", 10), Bytes("\1\2\3\4\5\0", 6), true},
      {"delta cut short", 4, Bytes("\x00\x02\x01", 3), Bytes(6, '\0'), false},
  };
  for (const Case& c : cases) {
    // Zeroed first, so pixels the data never reaches are expected as 0.
    Bytes image(6, '\0');
    bool ended = platform::DecodeRle(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), c.bits,
                                     reinterpret_cast<uint8_t*>(image.data()), 3, 2, 3);
    EXPECT_EQ(ended, c.ended) << c.why;
    EXPECT_EQ(image, c.image) << c.why;
  }
}

// A stream answering IGetFrame itself: AVIStreamGetFrameOpen uses it after SETFORMAT(wanted,
// null, 0, 0, -1, -1) and nothing else.
struct OwnFrames final : limner::testing::ReadOnlyTestStream, IGetFrame {
  using ReadOnlyTestStream::SETFORMAT;  // the stream's, beside the frame interface's own
  // Starts at the test's own reference. The object lives on the stack, so RELEASE only counts down
  // and frees nothing.
  int refs = 1;
  // Starts as an address no test passes, so that a call with null can be told from no call.
  BITMAPINFOHEADER* asked = reinterpret_cast<BITMAPINFOHEADER*>(1);
  int16_t args[4] = {};
  char frame[40] = {};
  // Answers for the frame interface alone. The cast matters: with two base classes the IGetFrame
  // part has its own address, and the caller must get that one.
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (IsEqualIID(id, IID_IGetFrame)) {
      *out = static_cast<IGetFrame*>(this);
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return uint32_t(++refs); }
  uint32_t RELEASE() override { return uint32_t(--refs); }
  // The reading calls all fail, so a frame reader built on the stream's samples would have nothing
  // to work with; frames can come only from GETFRAME.
  HRESULT INFO(AVISTREAMINFO*, LONG) override { return AVIERR_UNSUPPORTED; }
  LONG FINDSAMPLE(LONG, LONG) override { return -1; }
  HRESULT READFORMAT(LONG, void*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT READ(LONG, LONG, void*, LONG, LONG*, LONG*) override { return AVIERR_UNSUPPORTED; }
  void* GETFRAME(LONG) override { return frame; }
  HRESULT BEGIN(LONG, LONG, LONG) override { return AVIERR_OK; }
  HRESULT END() override { return AVIERR_OK; }
  // Notes its arguments before it decides, so a refused call is recorded too. It turns down a
  // caller's buffer and a wanted depth of 16.
  HRESULT SETFORMAT(BITMAPINFOHEADER* wanted, void* bits, int16_t x, int16_t y, int16_t w, int16_t h) override {
    asked = wanted;
    args[0] = x, args[1] = y, args[2] = w, args[3] = h;
    return bits ? AVIERR_BADPARAM : (wanted && wanted->biBitCount == 16 ? AVIERR_BADFORMAT : AVIERR_OK);
  }
};

TEST(StreamFrames, TheStreamsOwnReaderIsAskedFirst) {
  OwnFrames own;
  BITMAPINFOHEADER wanted{40, 3, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  PGETFRAME frames = AVIStreamGetFrameOpen(&own, &wanted);
  ASSERT_EQ(frames, static_cast<IGetFrame*>(&own));
  EXPECT_EQ(own.asked, &wanted);
  EXPECT_EQ(std::vector<int16_t>(own.args, own.args + 4), (std::vector<int16_t>{0, 0, -1, -1}));
  EXPECT_EQ(AVIStreamGetFrame(frames, 5), own.frame);
  AVIStreamGetFrameClose(frames);
  // QUERYINTERFACE raised the count to 2, and closing the reader must give that reference back.
  EXPECT_EQ(own.refs, 1);
  wanted.biBitCount = 16;  // refused: nothing is kept
  EXPECT_EQ(AVIStreamGetFrameOpen(&own, &wanted), nullptr);
  // The interface was handed out before SETFORMAT refused, so its reference has to be released on
  // the failure path as well.
  EXPECT_EQ(own.refs, 1);
}

constexpr DWORD kXor = mmioFOURCC('X', 'O', 'R', 'T');

// Removes the codec here too, since a failed ASSERT leaves a test before its own ICRemove. This
// comes before the base class makes its checks.
class XorCodec : public Frames {
 protected:
  void TearDown() override {
    ICRemove(ICTYPE_VIDEO, kXor, 0);
    Frames::TearDown();
  }
};

TEST_F(XorCodec, RoundTripsAndQueries) {
  pt::XorCodecCounts counts;
  // As the checks below show, this codec makes every third frame a key frame and refuses 16 bits.
  ASSERT_TRUE(pt::InstallXorCodec(kXor, {3, {16}, &counts}));
  // Handlers that were not installed give 0, even though another video codec is there to be
  // opened.
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('Z', 'E', 'R', 'E'), ICMODE_COMPRESS), 0);
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('B', 'L', 'S', '4'), ICMODE_COMPRESS), 0);
  BITMAPINFOHEADER raw{40, 5, 3, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('x', 'o', 'r', 't'), ICMODE_COMPRESS);  // handler case ignored
  ASSERT_NE(hic, 0);
  EXPECT_EQ(ICCompressQuery(hic, &raw, nullptr), ICERR_OK);
  BITMAPINFOHEADER refused = raw;
  refused.biBitCount = 16;
  EXPECT_EQ(ICCompressQuery(hic, &refused, nullptr), ICERR_BADFORMAT);
  BITMAPINFOHEADER packed{};
  // 40 bytes means a bare header with no colour table, so a BITMAPINFOHEADER is room enough for
  // the format.
  ASSERT_EQ(ICCompressGetFormatSize(hic, &raw), 40);
  ASSERT_EQ(ICCompressGetFormat(hic, &raw, &packed), ICERR_OK);
  EXPECT_EQ(packed.biCompression, kXor);
  const size_t bytes = size_t(ICCompressGetSize(hic, &raw, &packed));
  // Five pixels of 3 bytes are padded from 15 to 16, and three rows make 48.
  EXPECT_EQ(bytes, 48u);
  ASSERT_EQ(ICCompressBegin(hic, &raw, &packed), ICERR_OK);

  std::mt19937 random(3);
  std::vector<Bytes> images, packedFrames;
  std::vector<bool> keys;
  for (int f = 0; f < 8; ++f) {
    Bytes image(bytes, '\0');
    // The padding bytes are random as well, so the round trip has to keep all 48 bytes and not
    // just the pixels.
    for (char& c : image) c = char(random());
    Bytes out(bytes, '\0');
    // Filled in by the codec. It starts from 0 for each frame, so a key flag can't carry over from
    // the one before.
    DWORD flags = 0;
    ASSERT_EQ(ICCompress(hic, f == 5 ? ICCOMPRESS_KEYFRAME : 0, &packed, out.data(), &raw, image.data(), nullptr,
                         &flags, f, 0, 0, nullptr, nullptr),
              DWORD(ICERR_OK));
    images.push_back(image);
    packedFrames.push_back(out);
    keys.push_back(flags & AVIIF_KEYFRAME);
  }
  ICCompressEnd(hic);
  ICClose(hic);
  // Key at 0, every third frame after a key, and the key frame asked at 5.
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, true, false, true, false, false}));
  EXPECT_EQ(counts.keyFrames, 3);
  // This codec stores a key frame unchanged; only the frames between depend on others.
  EXPECT_EQ(packedFrames[0], images[0]);

  HIC d = ICLocate(ICTYPE_VIDEO, 0, &packed, &raw, ICMODE_DECOMPRESS);
  ASSERT_NE(d, 0);
  // One buffer serves all the frames, in order, so it still holds the previous image when a frame
  // that is not a key frame arrives.
  Bytes image(bytes, '\0');
  for (size_t f = 0; f < images.size(); ++f) {
    packed.biSizeImage = DWORD(bytes);
    ASSERT_EQ(ICDecompress(d, keys[f] ? 0 : ICDECOMPRESS_NOTKEYFRAME, &packed, packedFrames[f].data(), &raw,
                           image.data()),
              DWORD(ICERR_OK));
    EXPECT_EQ(image, images[f]) << f;
  }
  ICClose(d);
  // Both the compressor and the decompressor have been closed by now, so the codec must have seen
  // as many closes as opens.
  EXPECT_EQ(counts.opens, counts.closes);
  ICRemove(ICTYPE_VIDEO, kXor, 0);
  EXPECT_EQ(ICLocate(ICTYPE_VIDEO, kXor, &packed, nullptr, ICMODE_DECOMPRESS), 0);
}

TEST_F(XorCodec, FramesThroughAnInstalledDecompressor) {
  pt::XorCodecCounts counts;
  ASSERT_TRUE(pt::InstallXorCodec(kXor, {4, {}, &counts}));
  BITMAPINFOHEADER raw{40, 4, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  BITMAPINFOHEADER packed{};
  HIC hic = ICOpen(ICTYPE_VIDEO, kXor, ICMODE_COMPRESS);
  ASSERT_EQ(ICCompressGetFormat(hic, &raw, &packed), ICERR_OK);
  ICCompressBegin(hic, &raw, &packed);
  std::vector<avitest::Sample> samples;
  std::vector<Bytes> images;
  for (int f = 0; f < 12; ++f) {
    Bytes image(24, '\0');
    // Follows from the frame number, so no two frames are alike and a wrong position shows. Four
    // pixels of 3 bytes fill 12, so the rows have no padding.
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(f * 7 + int(i));
    Bytes out(24, '\0');
    DWORD flags = 0;
    ICCompress(hic, 0, &packed, out.data(), &raw, image.data(), nullptr, &flags, f, 0, 0, nullptr, nullptr);
    images.push_back(image);
    // The key flag must go into the clip, since it is from there that the reader finds where to
    // start decoding.
    samples.push_back({0, out, (flags & AVIIF_KEYFRAME) != 0});
  }
  ICClose(hic);
  Bytes format(40, '\0');
  std::memcpy(format.data(), &packed, 40);
  // The handler is written in lower case although the codec was installed in upper case; the two
  // must still match.
  PAVISTREAM s = Open(OneStream(format, samples, "xort"));
  ASSERT_TRUE(s);
  PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_TRUE(frames);
  struct Step {
    LONG position;
    int decodes;  // decompress calls it costs
  };
  // Keys at 0, 4, 8: a jump decodes from the key frame, a step forward decodes one frame, the
  // same frame again nothing, and a step back past the key frame starts over from it.
  const Step steps[] = {{6, 3}, {7, 1}, {7, 0}, {5, 2}, {9, 2}, {3, 4}, {11, 4}};
  for (const Step& step : steps) {
    int before = counts.decompresses;
    void* dib = AVIStreamGetFrame(frames, step.position);
    ASSERT_TRUE(dib);
    EXPECT_EQ(BitsOf(dib), images[size_t(step.position)]) << step.position;
    EXPECT_EQ(counts.decompresses - before, step.decodes) << step.position;
  }
  // The reader is closed while its codec is still installed; the removal comes after.
  AVIStreamGetFrameClose(frames);
  ICRemove(ICTYPE_VIDEO, kXor, 0);
  EXPECT_EQ(AVIStreamGetFrameOpen(s, nullptr), nullptr) << "no decompressor: refused";
  // The refused open counts as well: it must leave no codec instance behind.
  EXPECT_EQ(counts.opens, counts.closes);
}

TEST_F(XorCodec, AShortColourTableIsCompletedBeforeTheDecompressorReadsIt) {
  ASSERT_TRUE(pt::InstallXorCodec(kXor));
  // 8-bit frames whose header declares 256 colours while the stream's format holds 252 of them.
  Bytes format = avitest::bitmap_header(4, 2, 8, kXor, 256);
  // Entry i is a grey of level i + 1, from 010101 up to FCFCFC for entry 251, so no entry the
  // format does hold is black.
  for (uint32_t i = 0; i < 252; ++i) avitest::put32(format, 0x00010101u * (i + 1));
  PAVISTREAM s = Open(OneStream(format, {{0, Bytes(8, '\x05')}}, "xort"));
  ASSERT_TRUE(s);
  PGETFRAME frames = AVIStreamGetFrameOpen(s, nullptr);
  ASSERT_TRUE(frames);
  const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(frames, 0));
  ASSERT_TRUE(dib);
  // Has to hold before the reads below: entry 252 lies at 40 + 1008 bytes, which is inside the
  // table only if it was filled out to 256.
  ASSERT_EQ(HeaderOf(dib).biClrUsed, 256u);
  // Both start from values the checks would reject.
  uint32_t first = 0, missing = 1;
  std::memcpy(&first, dib + 40, 4);
  std::memcpy(&missing, dib + 40 + 4 * 252, 4);
  EXPECT_EQ(first, 0x010101u);
  EXPECT_EQ(missing, 0u) << "the entries the format lacks are black";
  AVIStreamGetFrameClose(frames);
  ICRemove(ICTYPE_VIDEO, kXor, 0);
}

}  // namespace
