// The plug-in's own streams: silence in the audio's format that never writes past a buffer, the
// re-timing wrapper over a real stream, the 4-bit to 8-bit run-length wrapper over a small stream
// of hand-made samples (read once per position, decoded through the frame reader), and the
// conversion of a compressed format through a decompressor installed for the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "player/blpplay.h"
#include "wrappers.h"
#include "teststream.h"

namespace {

namespace fs = std::filesystem;
using namespace blpavi;

// Each test runs between AVIFileInit and AVIFileExit and must give back every player block it
// takes. The temporary directory exists once a test has asked for a clip.
class WrapperTest : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    GetModuleHandle("blpavi");  // the plug-in's strings come from its module, listed at first use
    AVIFileInit();
    // Both baselines are taken after the start-up calls, so whatever those calls allocate is not
    // counted against the test.
    counts_.Take();
    blocks_ = player::testing::BlocksInUse();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
    // The comparison comes before AVIFileExit because the baseline was taken after AVIFileInit.
    // The other way round, blocks freed at exit could hide a leak or upset the count.
    EXPECT_EQ(player::testing::BlocksInUse(), blocks_) << "player blocks left";
    CountedTest::TearDown();
    AVIFileExit();
  }
  // An audio-only clip by ffmpeg, and its audio stream (a reference the caller releases).
  PAVISTREAM Audio(const std::string& codec, int channels) {
    // A null answer means that ffmpeg is absent or one of the later steps failed. Callers then
    // skip the test or leave out that part.
    if (access("/usr/bin/ffmpeg", X_OK) != 0) return nullptr;
    if (dir_.empty()) {
      char name[] = "/tmp/limner-wrappers-XXXXXX";
      if (!mkdtemp(name)) return nullptr;
      dir_ = name;
    }
    // Codec and channel count together name the clip, so stereo pcm_s16le becomes pcm_s16le2.avi
    // and does not overwrite the mono one within the same test.
    std::string path = dir_ + "/" + codec + std::to_string(channels) + ".avi";
    std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=300:sample_rate=11025:duration=0.5 -ac " +
                          std::to_string(channels) + " -c:a " + codec + " '" + path + "'";
    if (std::system(command.c_str()) != 0) return nullptr;
    PAVIFILE file = nullptr;
    if (AVIFileOpen(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) return nullptr;
    PAVISTREAM stream = nullptr;
    AVIFileGetStream(file, &stream, streamtypeAUDIO, 0);
    // The file reference goes back at once, so the stream has to stay readable on its own
    // reference alone.
    AVIFileRelease(file);
    return stream;
  }
  size_t blocks_ = 0;
  std::string dir_;
};

TEST_F(WrapperTest, SilenceInTheAudiosFormat) {
  // sampleSize is the bytes of one sample across all channels: 16 bits in stereo give 2 * 2 = 4.
  // The fill is the wave's resting level, zero for signed 16-bit samples but the midpoint 0x80 for
  // unsigned 8-bit ones.
  struct Case {
    const char* codec;
    int channels;
    LONG sampleSize;
    uint8_t fill;
  } const cases[] = {{"pcm_s16le", 2, 4, 0x00}, {"pcm_u8", 1, 1, 0x80}, {"pcm_s16le", 1, 2, 0x00}};
  for (const Case& c : cases) {
    PAVISTREAM audio = Audio(c.codec, c.channels);
    if (!audio) GTEST_SKIP() << "no ffmpeg";
    IAVIStream* silent = nullptr;
    ASSERT_EQ(NewSilentAudioStream(audio, 100, &silent), 0) << c.codec;
    AVISTREAMINFO info;
    EXPECT_EQ(silent->INFO(&info, 131), AVIERR_BUFFERTOOSMALL);
    ASSERT_EQ(silent->INFO(&info, sizeof info), 0);
    EXPECT_EQ(info.fccType, streamtypeAUDIO);
    EXPECT_EQ(info.dwRate, 11025u);
    EXPECT_EQ(info.dwScale, 1u);
    EXPECT_EQ(info.dwLength, 100u);
    EXPECT_EQ(LONG(info.dwSampleSize), c.sampleSize);
    EXPECT_STREQ(info.szName, "PCM Audio");
    PCMWAVEFORMAT format{};
    // One byte short of the 16 that a PCM format takes.
    LONG size = 15;
    EXPECT_EQ(silent->READFORMAT(0, &format, &size), AVIERR_BUFFERTOOSMALL);
    // The size is both input and output, so it is set afresh after the refused call. Position 100
    // is then refused because a stream of 100 samples ends at position 99.
    size = sizeof format;
    EXPECT_EQ(silent->READFORMAT(100, &format, &size), AVIERR_BADPARAM);
    ASSERT_EQ(silent->READFORMAT(0, &format, &size), 0);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nBlockAlign, c.sampleSize);
    EXPECT_EQ(silent->FINDSAMPLE(99, 0), 99);
    EXPECT_EQ(silent->FINDSAMPLE(100, 0), -1);
    // Reads: the range is cut to the length, and to whole samples of the buffer, never past it.
    LONG bytes = -1, samples = -1;
    EXPECT_EQ(silent->READ(-1, 1, nullptr, 0, &bytes, &samples), AVIERR_BADPARAM);
    EXPECT_EQ(silent->READ(101, 1, nullptr, 0, &bytes, &samples), AVIERR_BADPARAM);
    // A null buffer asks for the amount without copying. From sample 90 only 10 of the 50 samples
    // are left before the end at 100, so 4-byte samples answer 40 bytes.
    ASSERT_EQ(silent->READ(90, 50, nullptr, 0, &bytes, &samples), 0);
    EXPECT_EQ(samples, 10);
    EXPECT_EQ(bytes, 10 * c.sampleSize);
    // 0x55 differs from both fill values, so every byte the stream writes, or wrongly leaves
    // alone, shows up.
    std::vector<uint8_t> buffer(64, 0x55);
    // For 1-byte samples the short buffer would have a size of zero, which is a different case, so
    // it is left out.
    if (c.sampleSize > 1) {
      EXPECT_EQ(silent->READ(0, 5, buffer.data(), c.sampleSize - 1, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
    }
    EXPECT_EQ(buffer[0], 0x55);
    // With 4-byte samples the room is 9: two samples fill 8 bytes and byte 8 must keep its 0x55.
    // With 1-byte samples the room is 3 and the odd byte holds a third sample, hence the division
    // below instead of a fixed 2.
    LONG room = 2 * c.sampleSize + 1;  // two samples and a byte
    ASSERT_EQ(silent->READ(0, 20, buffer.data(), room, &bytes, &samples), 0);
    EXPECT_EQ(samples, room / c.sampleSize);
    EXPECT_EQ(bytes, room / c.sampleSize * c.sampleSize);
    for (LONG i = 0; i < 64; ++i) EXPECT_EQ(buffer[size_t(i)], i < bytes ? c.fill : 0x55) << i;
    // Now the buffer is the limit, not the stream: 64 bytes hold 16, 32 or 64 of the 100 samples
    // asked for.
    ASSERT_EQ(silent->READ(0, 100, buffer.data(), 64, &bytes, &samples), 0);
    EXPECT_EQ(bytes, 64 / c.sampleSize * c.sampleSize);
    for (LONG i = 0; i < bytes; ++i) EXPECT_EQ(buffer[size_t(i)], c.fill) << i;
    // Only reading is served; the faces are the object's.
    EXPECT_EQ(silent->WRITE(0, 1, buffer.data(), 4, 0, nullptr, nullptr), AVIERR_UNSUPPORTED);
    EXPECT_EQ(silent->DELETE(0, 1), AVIERR_UNSUPPORTED);
    EXPECT_EQ(silent->SETFORMAT(0, &format, 16), AVIERR_UNSUPPORTED);
    void* face = nullptr;
    EXPECT_EQ(silent->QUERYINTERFACE(IID_IAVIFile, &face), E_NOINTERFACE);
    ASSERT_EQ(silent->QUERYINTERFACE(IID_IAVIStream, &face), 0);
    EXPECT_EQ(face, silent);
    // The successful query added a reference, so this release leaves the creator's one and the
    // next ends the object.
    EXPECT_EQ(static_cast<IAVIStream*>(face)->RELEASE(), 1u);
    EXPECT_EQ(silent->RELEASE(), 0u);
    AVIStreamRelease(audio);
  }
  // Samples of 24 bits have no silence here.
  if (PAVISTREAM audio = Audio("pcm_s24le", 1)) {
    IAVIStream* silent = nullptr;
    // The refusal must also leave the out pointer null, so there is nothing to release here.
    EXPECT_EQ(NewSilentAudioStream(audio, 10, &silent), HOSTERR_NOITEM);
    EXPECT_EQ(silent, nullptr);
    AVIStreamRelease(audio);
  }
}

TEST_F(WrapperTest, TimingKeepsTheInnerStreamButItsRate) {
  PAVISTREAM audio = Audio("pcm_s16le", 1);
  if (!audio) GTEST_SKIP() << "no ffmpeg";
  // 110250 / 30 is 3675 samples a second, a third of the clip's 11025. The length in samples stays
  // the same, so the half second of sound would last about one and a half.
  IAVIStream* timed = NewStreamTiming(audio, 110250, 30);
  ASSERT_NE(timed, nullptr);
  AVISTREAMINFO inner, outer;
  ASSERT_EQ(AVIStreamInfo(audio, &inner, sizeof inner), 0);
  ASSERT_EQ(AVIStreamInfo(timed, &outer, sizeof outer), 0);
  EXPECT_EQ(outer.dwRate, 110250u);
  EXPECT_EQ(outer.dwScale, 30u);
  EXPECT_EQ(outer.dwLength, inner.dwLength);
  EXPECT_EQ(outer.fccType, inner.fccType);
  // Sixteen mono 16-bit samples fill 32 bytes. Both buffers start zeroed, so comparing all 64 also
  // shows that neither read wrote beyond its data.
  std::vector<uint8_t> a(64), b(64);
  LONG bytesA = 0, bytesB = 0;
  ASSERT_EQ(AVIStreamRead(audio, 10, 16, a.data(), 64, &bytesA, nullptr), 0);
  ASSERT_EQ(AVIStreamRead(timed, 10, 16, b.data(), 64, &bytesB, nullptr), 0);
  EXPECT_EQ(bytesA, bytesB);
  EXPECT_EQ(a, b);
  // The wrapper holds one reference of the inner stream until its last release.
  EXPECT_EQ(AVIStreamAddRef(audio), 3u);
  AVIStreamRelease(audio);
  void* unknown = nullptr;
  ASSERT_EQ(timed->QUERYINTERFACE(IID_IUnknown, &unknown), 0);
  // The IUnknown face has an address of its own but shares the reference count, so releasing it
  // leaves the stream face's one.
  EXPECT_NE(unknown, static_cast<void*>(timed));
  EXPECT_EQ(static_cast<IUnknown*>(unknown)->RELEASE(), 1u);
  // The wrapper's last release also drops its hold on the inner stream, which is why the release
  // after it reaches zero.
  EXPECT_EQ(AVIStreamRelease(timed), 0u);
  EXPECT_EQ(AVIStreamRelease(audio), 0u);
}

// A video stream of hand-made samples, each in the format given, counting its reads.
class FakeVideo final : public limner::testing::ReadOnlyTestStream {
 public:
  FakeVideo(DWORD handler, std::vector<uint8_t> format, std::vector<std::vector<uint8_t>> samples)
      : handler_(handler), format_(std::move(format)), samples_(std::move(samples)) {}
  HRESULT QUERYINTERFACE(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t ADDREF() override { return ++count_; }
  // Reaching zero deletes nothing, because the tests keep these objects on the stack. The count
  // starts at 1 for the test itself, so a balanced user leaves it at 1.
  uint32_t RELEASE() override { return --count_; }
  HRESULT INFO(AVISTREAMINFO* info, LONG size) override {
    if (size < LONG(sizeof *info)) return AVIERR_BUFFERTOOSMALL;
    std::memset(info, 0, sizeof *info);
    info->fccType = streamtypeVIDEO;
    info->fccHandler = handler_;
    info->dwScale = 1;
    info->dwRate = 10;
    info->dwLength = DWORD(samples_.size());
    BITMAPINFOHEADER h;
    // The format must hold at least the 40 header bytes. Copying them out avoids reading the
    // structure from a byte buffer that may not be aligned for it.
    std::memcpy(&h, format_.data(), sizeof h);
    info->rcFrame = {0, 0, int16_t(h.biWidth), int16_t(h.biHeight)};
    return 0;
  }
  LONG FINDSAMPLE(LONG position, LONG) override { return position; }
  HRESULT READFORMAT(LONG, void* format, LONG* size) override {
    // No more than the caller's size is copied, but the full length is reported afterwards, so a
    // caller with a short or null buffer learns what it needs.
    if (format) std::memcpy(format, format_.data(), std::min<size_t>(size_t(*size), format_.size()));
    *size = LONG(format_.size());
    return 0;
  }
  HRESULT READ(LONG start, LONG, void* buffer, LONG size, LONG* bytes, LONG* samples) override {
    if (start < 0 || size_t(start) >= samples_.size()) return AVIERR_BADPARAM;
    const auto& s = samples_[size_t(start)];
    // A question for the size alone is not counted. A read into a buffer counts even if the buffer
    // proves too small.
    if (buffer) {
      ++reads;
      if (size < LONG(s.size())) return AVIERR_BUFFERTOOSMALL;
      std::memcpy(buffer, s.data(), s.size());
    }
    if (bytes) *bytes = LONG(s.size());
    if (samples) *samples = 1;
    return 0;
  }
  uint32_t count() const { return count_; }
  int reads = 0;

 private:
  uint32_t count_ = 1;
  DWORD handler_;
  std::vector<uint8_t> format_;
  std::vector<std::vector<uint8_t>> samples_;
};

// The result is a 40-byte header followed by the colour table. The used value goes into biClrUsed
// as given and may differ from the number of colours really appended.
std::vector<uint8_t> Header(int width, int height, int bits, DWORD compression, DWORD used, int colours) {
  std::vector<uint8_t> f(40 + 4 * size_t(colours), 0);
  BITMAPINFOHEADER h{40, width, height, 1, WORD(bits), compression, 0, 0, 0, used, 0};
  std::memcpy(f.data(), &h, 40);
  for (int i = 0; i < colours; ++i) {
    // Entries are stored blue, green, red and a zero byte, so colour 5 is 80, 175, 35. Up to 16
    // colours the values fit in a byte and differ from each other.
    f[40 + 4 * size_t(i)] = uint8_t(i * 16);
    f[41 + 4 * size_t(i)] = uint8_t(255 - i * 16);
    f[42 + 4 * size_t(i)] = uint8_t(i * 7);
  }
  return f;
}

// In the sample, 8, 0x12 is a run of eight pixels alternating the two halves 1 and 2, and 0, 0
// ends the row. Then 4, 0x33 gives four 3s and 4, 0x45 gives 4, 5, 4, 5, before 0, 1 ends the
// bitmap.
TEST_F(WrapperTest, FourBitRunLengthsAsEightBit) {
  // 8 x 2: the bottom row 1,2,1,2..., the top row 3,3,3,3,4,5,4,5.
  const std::vector<uint8_t> sample = {8, 0x12, 0, 0, 4, 0x33, 4, 0x45, 0, 1};
  for (DWORD used : {DWORD(0), DWORD(6)}) {
    FakeVideo fake(0, Header(8, 2, 4, BI_RLE4, used, 16), {sample, sample});
    IAVIStream* wrapper = NewRle4ToRle8Stream(&fake);
    ASSERT_NE(wrapper, nullptr);
    BITMAPINFOHEADER h;
    LONG size = sizeof h;
    ASSERT_EQ(wrapper->READFORMAT(0, &h, &size), 0);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, BI_RLE8);
    // Zero stands for the full table of the bit depth. At 8 bits that would mean 256 colours, so
    // the 16 of the 4-bit source must be written out.
    EXPECT_EQ(h.biClrUsed, used ? used : 16u);
    LONG bytes = 0, samples = 0;
    ASSERT_EQ(wrapper->READ(0, 1, nullptr, 0, &bytes, &samples), 0);
    EXPECT_GT(bytes, 0);
    EXPECT_EQ(samples, 1);
    std::vector<uint8_t> small(size_t(bytes - 1));
    EXPECT_EQ(wrapper->READ(0, 1, small.data(), LONG(small.size()), nullptr, nullptr), AVIERR_BUFFERTOOSMALL);
    // The size question and the refused short read together cost one read of the source, so the
    // converted sample has to be kept between calls.
    EXPECT_EQ(fake.reads, 1) << "a position is read once";
    AVIStreamRelease(wrapper);
  }
  // Through the frame reader: the pixels the 4-bit samples describe.
  FakeVideo fake(0, Header(8, 2, 4, BI_RLE4, 16, 16), {sample});
  PGETFRAME frames = nullptr;
  ASSERT_EQ(OpenStreamFrames(&fake, 0, &frames), AVIERR_OK);
  const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(frames, 0));
  ASSERT_NE(dib, nullptr);
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  EXPECT_EQ(h.biBitCount, 8);
  // Pixels start after the header and the colour table, where a zero count at 8 bits means 256
  // entries. Rows are stored bottom first, and 8 one-byte pixels need no padding, so the check
  // below can index with y * 8 + x.
  const uint8_t* bits = dib + h.biSize + 4 * (h.biClrUsed ? h.biClrUsed : 256);
  const uint8_t rows[2][8] = {{1, 2, 1, 2, 1, 2, 1, 2}, {3, 3, 3, 3, 4, 5, 4, 5}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(bits[y * 8 + x], rows[y][x]) << x << "," << y;
  // The frame belongs to the reader, so the pixels are compared before it is closed.
  AVIStreamGetFrameClose(frames);
  EXPECT_EQ(fake.count(), 1u) << "every reference given back";
}

// A decompressor of "TEST" frames to 24 bits and to 8 bits with its own grey colours.
LRESULT TestDecompressor(DWORD, HIC, UINT message, LPARAM p1, LPARAM p2) {
  auto* in = reinterpret_cast<BITMAPINFOHEADER*>(p1);
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(p2);
  switch (message) {
    case DRV_OPEN:
    case DRV_CLOSE: return 1;
    case ICM_DECOMPRESS_QUERY:
      if (!in || in->biCompression != mmioFOURCC('T', 'E', 'S', 'T')) return ICERR_BADFORMAT;
      // Without an output format the question is whether the input can be decoded at all. With
      // one, 24 and 8 bits uncompressed are accepted, which is what makes the 16-bit case below
      // fail.
      return !out || (out->biCompression == BI_RGB && (out->biBitCount == 24 || out->biBitCount == 8))
                 ? ICERR_OK
                 : ICERR_BADFORMAT;
    case ICM_DECOMPRESS_GET_PALETTE: {
      // A null output asks for the size, 40 + 4 * 256 = 1064 bytes. A caller passing a block must
      // have that much room behind the pointer.
      if (!out) return 40 + 4 * 256;
      auto* colours = reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(out) + 40);
      for (int i = 0; i < 256; ++i) colours[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
      return 40 + 4 * 256;
    }
    default: return ICERR_UNSUPPORTED;
  }
}

TEST_F(WrapperTest, ConversionForDecompression) {
  const DWORD test = mmioFOURCC('T', 'E', 'S', 'T');
  ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, test, reinterpret_cast<LPARAM>(&TestDecompressor), "test", ICINSTALL_FUNCTION));
  struct Case {
    const char* why;
    DWORD compression;
    int bits;
    int16_t answer;
  } const cases[] = {{"uncompressed stays", BI_RGB, 24, 0},   {"run lengths stay", BI_RLE8, 8, 0},
                     {"to 24 bits in place", test, 24, 1},    {"to 8 bits with colours", test, 8, 1},
                     {"a refused bit count", test, 16, 0},    {"no decompressor", mmioFOURCC('N', 'O', 'N', 'E'), 24, 0}};
  for (const Case& c : cases) {
    FakeVideo fake(c.compression, Header(6, 4, 24, c.compression, 0, 0), {{1, 2, 3}});
    // The format lives in an allocated block, not on the stack, because the conversion may put
    // another block in its place.
    auto* format = static_cast<BITMAPINFOHEADER*>(ALLOCBLOCK(40, BLOCK_ZEROINIT));
    std::memcpy(format, Header(6, 4, 24, c.compression, 0, 0).data(), 40);
    BITMAPINFOHEADER* before = format;
    EXPECT_EQ(ConvertForDecompression(&fake, &format, int16_t(c.bits)), c.answer) << c.why;
    if (c.answer) {
      EXPECT_EQ(format->biCompression, BI_RGB) << c.why;
      EXPECT_EQ(format->biBitCount, c.bits) << c.why;
      // At 24 bits there is no colour table and the 40-byte block is enough, so the pointer stays.
      // At 8 bits the table takes the format to 1064 bytes and the pointer must change.
      EXPECT_EQ(format == before, c.bits > 8) << c.why;
      if (c.bits <= 8) {
        const auto* colours = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<uint8_t*>(format) + 40);
        // Entry 200 being grey 200 shows that the colours came from the decompressor, since the
        // source format has none.
        EXPECT_EQ(colours[200].rgbGreen, 200) << c.why;
      }
    } else {
      EXPECT_EQ(format, before);
      EXPECT_EQ(format->biCompression, c.compression) << c.why;
    }
    // The current pointer is freed, not the earlier one, because after the 8-bit case they differ.
    FREEBLOCK(format);
  }
  // A compressed source no decompressor takes answers AVIERR_COMPRESSOR.
  FakeVideo none(mmioFOURCC('N', 'O', 'N', 'E'), Header(6, 4, 24, mmioFOURCC('N', 'O', 'N', 'E'), 0, 0), {{1}});
  PGETFRAME frames = nullptr;
  EXPECT_EQ(OpenStreamFrames(&none, 0, &frames), AVIERR_COMPRESSOR);
  EXPECT_EQ(frames, nullptr);
  // The decompressor is taken out again so that it does not stay installed for tests that run
  // later in the same process.
  ICRemove(ICTYPE_VIDEO, test, 0);
}

}  // namespace
