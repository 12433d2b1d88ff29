// The FLI/FLC reader and the FLC writer: animations built here chunk by chunk (every chunk type, a
// ring frame) stepped frame by frame; a model-based test that writes random frame sequences and
// reads them back frame by frame, ring frame included, here, in ffmpeg and in PIL; the writer's
// packets where the layout fixes them; hostile chunks and frames; two animations written side by
// side; and frames stepped through the read descriptor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../host/limner/run_limner.h"
#include "formatroad.h"

namespace {

using formatroad::Bytes;

// ---- FLI and FLC files built chunk by chunk ----

void Le16(Bytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}

Bytes Chunk(uint16_t type, const Bytes& data) {
  Bytes out;
  Le32(out, uint32_t(data.size() + 6));
  Le16(out, type);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Frame(const std::vector<Bytes>& chunks) {
  Bytes body;
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out;
  Le32(out, uint32_t(body.size() + 16));
  Le16(out, 0xF1FA);
  Le16(out, uint16_t(chunks.size()));
  out.insert(out.end(), 8, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// frames: the animation's frames and then its ring frame; count is the header's frame count.
Bytes Animation(bool flc, int32_t width, int32_t height, uint32_t speed, const std::vector<Bytes>& frames,
                int32_t count) {
  Bytes out(128, 0);
  Bytes body;
  for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
  const uint32_t size = uint32_t(128 + body.size());
  auto put16 = [&](int at, uint32_t v) {
    out[size_t(at)] = uint8_t(v);
    out[size_t(at) + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](int at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  put32(0, size);
  put16(4, flc ? 0xAF12 : 0xAF11);
  put16(6, uint32_t(count));
  put16(8, uint32_t(width));
  put16(10, uint32_t(height));
  put16(12, 8);
  put32(16, speed);
  put16(38, 1);
  put16(40, 2);
  if (flc) {
    put32(80, 128);
    put32(84, uint32_t(128 + frames[0].size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Colour chunk data: packets of (entries to skip, colours); components as given.
Bytes Colours(const std::vector<std::pair<int, Bytes>>& packets) {
  Bytes out;
  Le16(out, uint16_t(packets.size()));
  for (const auto& [skip, colours] : packets) {
    out.push_back(uint8_t(skip));
    out.push_back(uint8_t(colours.size() / 3 == 256 ? 0 : colours.size() / 3));
    out.insert(out.end(), colours.begin(), colours.end());
  }
  return out;
}

// Byte runs of whole rows: each row one literal (a negative count) per up to 128 pixels.
Bytes ByteRun(const Bytes& frame, int32_t width, int32_t height) {
  Bytes out;
  for (int32_t y = 0; y < height; ++y) {
    out.push_back(0);
    for (int32_t x = 0; x < width; x += 128) {
      const int32_t n = std::min(128, width - x);
      out.push_back(uint8_t(-n));
      out.insert(out.end(), frame.begin() + y * width + x, frame.begin() + y * width + x + n);
    }
  }
  return out;
}

// A frame of pixels and its colour map, as a reader shows it.
struct Shown {
  Bytes pixels;
  Bytes map;  // 768 bytes
};

// ---- a reader over a file, through the module ----

class FlicModule : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader_.loaded());
    ASSERT_TRUE(writer_.loaded());
    counts_.Take();
  }
  void TearDown() override {
    object_.reset();
    channel_.reset();
    CountedTest::TearDown();
  }
  // Opens the file as the file service does; false when any step refuses.
  bool Open(const Bytes& file) {
    object_.reset();
    qvtest::WriteFile(scratch_ / "t.flc", file);
    channel_ = std::make_unique<qvtest::Channel>(scratch_ / "t.flc", QVFILEACCESS_READ);
    QVFILEACCESS* access = channel_->get();
    if (!access->OPEN(0) || !reader_.analyzer()->ACCEPTS(access, nullptr)) return false;
    object_.reset(reader_.analyzer()->NEWREADER(access));
    return object_ && object_->OPEN(0);
  }
  Shown Current(int32_t width, int32_t height) {
    Shown shown{Bytes(size_t(width) * size_t(height)), Bytes(768)};
    for (int32_t y = 0; y < height; ++y) EXPECT_EQ(object_->READROW(y, shown.pixels.data() + y * width), 1);
    QVFIELDVALUE map{};
    EXPECT_TRUE(object_->GETFIELD(QVFIELD_COLORMAP, &map));
    if (map.pointer) std::memcpy(shown.map.data(), map.pointer, 768);
    return shown;
  }
  int32_t Field(int32_t field) {
    int32_t value = -1;
    return qvtest::GetInteger(object_.get(), field, &value) ? value : -1;
  }

  qvtest::FormatModule reader_{"qvflic16.dll"};
  qvtest::FormatModule writer_{"qvflcw16.dll"};
  ScratchFolder scratch_;
  std::unique_ptr<qvtest::Channel> channel_;
  qvtest::FormatObject object_;
};

Bytes Ramp(int entries, int scale) {
  Bytes out;
  for (int i = 0; i < entries; ++i) out.insert(out.end(), {uint8_t(i * scale), uint8_t(i), uint8_t(255 - i)});
  return out;
}

// An FLI of 6 x 4 pixels with a chunk of every type and a ring frame (speed 5, aspect 1:2): its
// four frames as a reader shows them.
Bytes EveryChunkFli(std::vector<Shown>& shown) {
  const int32_t w = 6, h = 4;
  Shown f1{Bytes(w * h), Bytes(768, 0)};
  for (int32_t i = 0; i < w * h; ++i) f1.pixels[size_t(i)] = uint8_t(i % 5);
  const Bytes sixBit = Ramp(4, 15);  // 6-bit components
  for (size_t i = 0; i < sixBit.size(); ++i) f1.map[i] = uint8_t((sixBit[i] & 0x3F) * 4);
  // Frame 2: byte delta from row 1: row 1 skips 2 then copies 3, row 2 repeats 9 four times from 1.
  Shown f2 = f1;
  std::memcpy(&f2.pixels[1 * w + 2], "\x07\x08\x09", 3);
  std::memset(&f2.pixels[2 * w + 1], 9, 4);
  const Bytes delta{1, 0, 2, 0, 1, 2, 3, 7, 8, 9, 1, 1, 0xFC, 9};
  // Frame 3: black. Frame 4: a raw copy, and a colour chunk of two packets (0-15 and 32-47).
  Shown f3 = f2;
  std::fill(f3.pixels.begin(), f3.pixels.end(), 0);
  Shown f4 = f3;
  for (int32_t i = 0; i < w * h; ++i) f4.pixels[size_t(i)] = uint8_t(40 + i);
  const Bytes first16 = Ramp(16, 3), next16 = Ramp(16, 5);
  std::memcpy(f4.map.data(), first16.data(), 48);
  std::memcpy(f4.map.data() + 96, next16.data(), 48);
  shown = {f1, f2, f3, f4};
  const std::vector<Bytes> frames = {
      Frame({Chunk(11, Colours({{0, sixBit}})), Chunk(15, ByteRun(f1.pixels, w, h))}),
      Frame({Chunk(12, delta)}),
      Frame({Chunk(13, {})}),
      Frame({Chunk(16, f4.pixels), Chunk(4, Colours({{0, first16}, {16, next16}}))}),
      // The ring frame: back to frame 1's pixels and colours.
      Frame({Chunk(16, f1.pixels), Chunk(4, Colours({{0, Bytes(f1.map.begin(), f1.map.end())}}))}),
  };
  return Animation(false, w, h, 5, frames, 4);
}

TEST_F(FlicModule, AnFliOfEveryChunkTypeStepsThroughItsFramesAndTheRingFrame) {
  const int32_t w = 6, h = 4;
  std::vector<Shown> f;
  const Bytes file = EveryChunkFli(f);
  const Shown &f1 = f[0], &f2 = f[1], &f3 = f[2], &f4 = f[3];
  ASSERT_TRUE(Open(file));
  EXPECT_EQ(Field(QVFIELD_FRAMECOUNT), 4);
  EXPECT_EQ(Field(QVFIELD_FRAMEDELAY), 71) << "5 / 70 s";
  EXPECT_EQ(Field(QVFIELD_PIXELASPECTX), 1);
  EXPECT_EQ(Field(QVFIELD_PIXELASPECTY), 2);
  QVFIELDVALUE name{};
  ASSERT_TRUE(object_->GETFIELD(QVFIELD_COMPRESSION, &name));
  EXPECT_STREQ(static_cast<const char*>(name.pointer), "FLI PACKBITS");
  EXPECT_EQ(object_->STEPFRAME(0), 1);
  const Shown expected[] = {f1, f2, f3, f4, f1, f2, f3};
  const int32_t numbers[] = {1, 2, 3, 4, 1, 2, 3};
  for (size_t k = 0; k < std::size(expected); ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    if (k > 0) {
      ASSERT_EQ(object_->STEPFRAME(1), numbers[k]);
    }
    const Shown shown = Current(w, h);
    EXPECT_EQ(shown.pixels, expected[k].pixels);
    EXPECT_EQ(shown.map, expected[k].map);
  }
  EXPECT_EQ(object_->STEPFRAME(-1), 0);
  // CLOSE and OPEN keep the place in the animation; STEPFRAME(n) moves n frames.
  object_->CLOSE();
  ASSERT_EQ(object_->OPEN(0), 1);
  EXPECT_EQ(object_->STEPFRAME(0), 3);
  EXPECT_EQ(object_->STEPFRAME(3), 2);
  EXPECT_EQ(Current(w, h).pixels, f2.pixels);
}

TEST_F(FlicModule, AnFlcWordDeltaSkipsRowsSetsTheLastPixelAndRepeatsWords) {
  const int32_t w = 5, h = 4;
  Shown f1{Bytes(w * h, 1), Bytes(768, 0)};
  const Bytes map = Ramp(256, 1);
  f1.map = map;
  Shown f2 = f1;
  // Word delta: skip 2 rows; row 2: last pixel 9, packets: skip 0 literal 1 word (5, 6), skip 0 run
  // of the word (7, 8) once; row 3: no packets.
  f2.pixels[2 * w + 4] = 9;
  std::memcpy(&f2.pixels[2 * w + 0], "\x05\x06\x07\x08", 4);
  Bytes delta;
  Le16(delta, 2);       // rows with packets
  Le16(delta, 0xFFFE);  // skip 2 rows
  Le16(delta, 0x8009);  // last pixel
  Le16(delta, 2);       // packets
  delta.insert(delta.end(), {0, 1, 5, 6, 0, 0xFF, 7, 8});
  Le16(delta, 0);
  const std::vector<Bytes> frames = {
      Frame({Chunk(4, Colours({{0, map}})), Chunk(18, Bytes(40, 0xAB)), Chunk(15, ByteRun(f1.pixels, w, h))}),
      Frame({Chunk(7, delta)}),
      Frame({Chunk(16, f1.pixels)}),
  };
  ASSERT_TRUE(Open(Animation(true, w, h, 40, frames, 2)));
  QVFIELDVALUE name{};
  ASSERT_TRUE(object_->GETFIELD(QVFIELD_COMPRESSION, &name));
  EXPECT_STREQ(static_cast<const char*>(name.pointer), "FLC PACKBITS");
  EXPECT_EQ(Field(QVFIELD_FRAMEDELAY), 40);
  EXPECT_EQ(Current(w, h).pixels, f1.pixels) << "the unknown chunk is skipped";
  EXPECT_EQ(Current(w, h).map, map);
  ASSERT_EQ(object_->STEPFRAME(1), 2);
  EXPECT_EQ(Current(w, h).pixels, f2.pixels);
  ASSERT_EQ(object_->STEPFRAME(1), 1);
  EXPECT_EQ(Current(w, h).pixels, f1.pixels);
  ASSERT_EQ(object_->STEPFRAME(1), 2);
  EXPECT_EQ(Current(w, h).pixels, f2.pixels);
}

TEST_F(FlicModule, HostileChunksAndFramesFailOrAreClipped) {
  const int32_t w = 6, h = 2;
  const Bytes pixels(w * h, 3);
  const Bytes good = Frame({Chunk(15, ByteRun(pixels, w, h))});
  Bytes chunkPastFrame = Frame({Chunk(16, pixels)});
  chunkPastFrame[16] = 200;  // the chunk's size
  Bytes framePastFile = good;
  framePastFile[0] = 250;
  struct Case {
    const char* why;
    Bytes file;
    bool opens;
    Bytes shown;  // frame 1 as shown, when it opens
  };
  const Bytes clipped{9, 9, 9, 9, 9, 9, 3, 3, 3, 3, 3, 3};
  Bytes longLiteral{0, 0x80};  // row 0: a literal of 128 into a row of 6
  longLiteral.insert(longLiteral.end(), 128, 9);
  const Bytes row1 = ByteRun(Bytes(w, 3), w, 1);
  longLiteral.insert(longLiteral.end(), row1.begin(), row1.end());
  Bytes pastPalette = Colours({{250, Ramp(20, 1)}});
  Bytes badOpcode;
  Le16(badOpcode, 1);
  Le16(badOpcode, 0x4001);
  Bytes skipPastEnd;
  Le16(skipPastEnd, 1);
  Le16(skipPastEnd, 0xC000);  // skip 16384 rows
  const Case cases[] = {
      {"a chunk larger than its frame", Animation(true, w, h, 1, {chunkPastFrame}, 1), false, {}},
      {"a frame larger than the file", Animation(true, w, h, 1, {framePastFile}, 1), false, {}},
      {"no frames", Animation(true, w, h, 1, {good}, 0), false, {}},
      {"an empty frame size", Animation(true, 0, h, 1, {good}, 1), false, {}},
      {"a frame of 65535 x 65535", Animation(true, 65535, 65535, 1, {good}, 1), false, {}},
      {"a wrong frame magic",
       [&] {
         Bytes f = good;
         f[4] = 0;
         return Animation(true, w, h, 1, {f}, 1);
       }(),
       false,
       {}},
      {"a chunk cut inside its data",
       Animation(true, w, h, 1, {Frame({Chunk(15, Bytes{0, 0xFA, 1})})}, 1),
       false,
       {}},
      {"an undefined word-delta opcode",
       Animation(true, w, h, 1, {Frame({Chunk(7, badOpcode)})}, 1),
       false,
       {}},
      {"a skip past the last row ends the chunk",
       Animation(true, w, h, 1, {Frame({Chunk(15, ByteRun(pixels, w, h)), Chunk(7, skipPastEnd)})}, 1), true,
       pixels},
      {"a literal longer than its row is clipped",
       Animation(true, w, h, 1, {Frame({Chunk(15, longLiteral)})}, 1), true, clipped},
      {"colours past entry 255 are dropped",
       Animation(true, w, h, 1, {Frame({Chunk(4, pastPalette), Chunk(15, ByteRun(pixels, w, h))})}, 1), true,
       pixels},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(Open(c.file), c.opens);
    if (c.opens) {
      EXPECT_EQ(Current(w, h).pixels, c.shown);
    }
  }
  // A ring frame that is missing fails the step to it, not the frames before.
  ASSERT_TRUE(Open(Animation(true, w, h, 1, {good, good}, 2)));
  EXPECT_EQ(object_->STEPFRAME(1), 2);
  EXPECT_EQ(object_->STEPFRAME(1), 0);
}

// ---- the writer ----

struct Sequence {
  int32_t width = 0, height = 0;
  std::vector<Shown> frames;
};

// Writes the frames through the writer module: fields, rows, STEPFRAME between frames; the
// object's end finishes the file.
void WriteSequence(QVFILEANALYZER* analyzer, const std::string& path, const Sequence& s, int32_t delay) {
  qvtest::Channel channel(path, QVFILEACCESS_WRITE);
  qvtest::FormatObject object(analyzer->NEWWRITER(channel.get()));
  ASSERT_EQ(object->OPEN(1), 1);
  for (size_t k = 0; k < s.frames.size(); ++k) {
    if (k > 0) {
      ASSERT_EQ(object->STEPFRAME(1), int32_t(k + 1));
    }
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, s.width));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, s.height));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_PALETTE));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 8));
    EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_FRAMEDELAY, delay));
    EXPECT_TRUE(qvtest::SetPointer(object.get(), QVFIELD_COLORMAP, s.frames[k].map.data()));
    for (int32_t y = 0; y < s.height; ++y)
      EXPECT_EQ(object->WRITEROW(y, s.frames[k].pixels.data() + y * s.width), 1)
          << "frame " << k << " row " << y;
    object->CLOSE();  // nothing yet: more frames may follow
  }
}

// A random sequence: frames that repeat the one before, change a few pixels, a run of rows, one
// row's end, everything, and colour maps that change a few entries or none.
Sequence RandomSequence(std::mt19937& random, int32_t width, int32_t height, int32_t frames) {
  Sequence s{width, height, {}};
  auto value = [&](int n) { return int32_t(random() % uint32_t(n)); };
  Shown shown{Bytes(size_t(width) * size_t(height)), Ramp(256, 7)};
  for (auto& p : shown.pixels) p = uint8_t(value(4) == 0 ? value(256) : 17);
  for (int32_t k = 0; k < frames; ++k) {
    if (k > 0) {
      switch (value(6)) {
        case 0:
          break;  // the same frame again
        case 1:
          for (int i = value(5); i >= 0; --i)
            shown.pixels[size_t(value(width * height))] = uint8_t(value(256));
          break;
        case 2: {
          const int32_t y = value(height), rows = 1 + value(height - y);
          std::fill(shown.pixels.begin() + y * width, shown.pixels.begin() + (y + rows) * width,
                    uint8_t(value(256)));
          break;
        }
        case 3:
          shown.pixels[size_t(value(height) * width + width - 1)] ^= 0x55;
          break;
        case 4:
          for (auto& p : shown.pixels) p = uint8_t(value(3) ? p : value(256));
          break;
        default:
          for (int32_t i = 0; i < width * height; ++i) shown.pixels[size_t(i)] = uint8_t(i / 7 + k);
          break;
      }
      if (value(3) == 0)
        for (int i = value(4); i >= 0; --i) shown.map[size_t(value(768))] = uint8_t(value(256));
    }
    s.frames.push_back(shown);
  }
  return s;
}

Bytes Rgb(const Shown& f) {
  Bytes rgb;
  for (uint8_t p : f.pixels) rgb.insert(rgb.end(), f.map.begin() + 3 * p, f.map.begin() + 3 * p + 3);
  return rgb;
}

TEST_F(FlicModule, RandomSequencesReadBackFrameByFrameHereInFfmpegAndInPil) {
  std::mt19937 random(20241227);
  struct Size {
    int32_t width, height, frames;
  };
  const Size sizes[] = {{7, 5, 12}, {16, 9, 10}, {1, 1, 3}, {3, 4, 6}, {600, 3, 8}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Sequence s = RandomSequence(random, size.width, size.height, size.frames);
    const std::string path = scratch_ / "random.flc";
    WriteSequence(writer_.analyzer(), path, s, 55);
    const Bytes file = qvtest::ReadFile(path);
    ASSERT_TRUE(Open(file));
    EXPECT_EQ(Field(QVFIELD_FRAMECOUNT), size.frames);
    EXPECT_EQ(Field(QVFIELD_FRAMEDELAY), 55);
    EXPECT_EQ(file[0] | file[1] << 8 | file[2] << 16, int32_t(file.size()));
    EXPECT_EQ(file[14], 3) << "flags";
    // Every frame, the ring frame back to the first, and the second again.
    for (int32_t k = 0; k < size.frames + 2; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      if (k > 0) {
        ASSERT_EQ(object_->STEPFRAME(1), k % size.frames + 1);
      }
      const Shown& expected = s.frames[size_t(k % size.frames)];
      const Shown shown = Current(size.width, size.height);
      EXPECT_EQ(shown.pixels, expected.pixels);
      EXPECT_EQ(shown.map, expected.map);
    }
    object_.reset();
    channel_.reset();
    // ffmpeg decodes every frame with the pixels written (and the ring frame after them). It puts
    // the last pixel of a row of odd width (the word-delta opcode for it) at the end of its own
    // padded line instead, so that column is left out for odd widths.
    const Bytes decoded = roadtools::CommandOutput("ffmpeg -v error -i " + formatroad::Quoted(path) +
                                                   " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    const size_t frameBytes = size_t(size.width) * size_t(size.height) * 3;
    ASSERT_GE(decoded.size(), frameBytes * size_t(size.frames));
    const int32_t columns = size.width % 2 == 1 ? size.width - 1 : size.width;
    auto leftColumns = [&](const uint8_t* rgb) {
      Bytes out;
      for (int32_t y = 0; y < size.height; ++y)
        out.insert(out.end(), rgb + 3 * y * size.width, rgb + 3 * (y * size.width + columns));
      return out;
    };
    for (int32_t k = 0; k < size.frames; ++k)
      EXPECT_EQ(leftColumns(decoded.data() + frameBytes * size_t(k)),
                leftColumns(Rgb(s.frames[size_t(k)]).data()))
          << "ffmpeg frame " << k;
    // framemd5 lists as many frames, after its comment lines.
    const Bytes md5 = roadtools::CommandOutput("ffmpeg -v error -i " + formatroad::Quoted(path) +
                                               " -f framemd5 - 2>/dev/null");
    int32_t listed = 0;
    for (size_t i = 0; i + 1 < md5.size(); ++i)
      if (md5[i] == '\n' && md5[i + 1] != '#') ++listed;
    EXPECT_GE(listed, size.frames);
    // PIL, frame by frame: the palette indices of every frame (it keeps the first frame's colour
    // map for all of them), and the first frame's colours. PIL refuses word deltas of frames one
    // pixel wide.
    if (size.width == 1) continue;
    const Bytes pil = roadtools::CommandOutput(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1])\n"
        "for i in range(im.n_frames):\n im.seek(i); sys.stdout.buffer.write(im.tobytes())\" " +
        formatroad::Quoted(path) + " 2>/dev/null");
    const size_t pixels = size_t(size.width) * size_t(size.height);
    ASSERT_EQ(pil.size(), pixels * size_t(size.frames));
    for (int32_t k = 0; k < size.frames; ++k)
      EXPECT_EQ(Bytes(pil.begin() + long(pixels * size_t(k)), pil.begin() + long(pixels * size_t(k + 1))),
                s.frames[size_t(k)].pixels)
          << "PIL frame " << k;
    EXPECT_EQ(formatroad::PilRgb(path), Rgb(s.frames[0]));
  }
}

// The offset of frame k (0 the first) of a file, walking the frame sizes.
size_t FrameAt(const Bytes& file, int32_t k) {
  size_t at = 128;
  for (int32_t i = 0; i < k; ++i) at += size_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16);
  return at;
}

TEST_F(FlicModule, TheWriterCodesRunsRepeatsAndTheLastPixelAsTheLayoutSays) {
  // 100 equal bytes in a row of the first frame: one run packet of 100.
  Sequence runs{100, 1, {{Bytes(100, 42), Ramp(256, 1)}, {Bytes(100, 42), Ramp(256, 1)}}};
  WriteSequence(writer_.analyzer(), scratch_ / "a.flc", runs, 70);
  Bytes file = qvtest::ReadFile(scratch_ / "a.flc");
  size_t chunk = 128 + 16 + 6 + 4 + 768;  // after frame 1's colour chunk
  EXPECT_EQ(file[chunk + 4], 15);
  EXPECT_EQ(Bytes(file.begin() + long(chunk) + 6, file.begin() + long(chunk) + 9), (Bytes{1, 100, 42}));
  // A frame equal to the one before: a frame header of 16 bytes and no chunk.
  const size_t second = FrameAt(file, 1);
  EXPECT_EQ(Bytes(file.begin() + long(second), file.begin() + long(second) + 8),
            (Bytes{16, 0, 0, 0, 0xFA, 0xF1, 0, 0}));
  EXPECT_EQ(file[84] | file[85] << 8, int32_t(second)) << "frame 2's offset in the header";

  // A 3-pixel-wide animation: every changed row carries 0x8000 + its third pixel.
  Sequence narrow{3, 2, {{Bytes{1, 2, 3, 4, 5, 6}, Ramp(256, 1)}, {Bytes{1, 2, 3, 9, 8, 7}, Ramp(256, 1)}}};
  WriteSequence(writer_.analyzer(), scratch_ / "b.flc", narrow, 70);
  file = qvtest::ReadFile(scratch_ / "b.flc");
  chunk = FrameAt(file, 1) + 16;
  EXPECT_EQ(file[chunk + 4], 7);
  // One row with packets; skip one row; last pixel 7; one packet: skip 0, one literal word (9, 8).
  EXPECT_EQ(Bytes(file.begin() + long(chunk) + 6, file.begin() + long(chunk) + 18),
            (Bytes{1, 0, 0xFF, 0xFF, 7, 0x80, 1, 0, 0, 1, 9, 8}));

  // A changed colour map: a colour chunk of the entries that changed only.
  Bytes changed = Ramp(256, 1);
  changed[3 * 10] = 1;
  changed[3 * 11] = 2;
  changed[3 * 200 + 2] = 3;
  Sequence colours{2, 1, {{Bytes{1, 2}, Ramp(256, 1)}, {Bytes{1, 2}, changed}}};
  WriteSequence(writer_.analyzer(), scratch_ / "c.flc", colours, 70);
  file = qvtest::ReadFile(scratch_ / "c.flc");
  chunk = FrameAt(file, 1) + 16;
  EXPECT_EQ(file[FrameAt(file, 1) + 6], 1) << "one chunk";
  EXPECT_EQ(file[chunk + 4], 4);
  EXPECT_EQ(Bytes(file.begin() + long(chunk) + 6, file.begin() + long(chunk) + 10), (Bytes{2, 0, 10, 2}));
  EXPECT_EQ(file[chunk + 10 + 6], 188) << "the second packet skips the 188 entries after the first";
}

TEST_F(FlicModule, TwoAnimationsWrittenSideBySideAreTheFilesWrittenAlone) {
  std::mt19937 random(7);
  const Sequence a = RandomSequence(random, 9, 6, 5), b = RandomSequence(random, 12, 4, 7);
  WriteSequence(writer_.analyzer(), scratch_ / "a.flc", a, 10);
  WriteSequence(writer_.analyzer(), scratch_ / "b.flc", b, 90);
  {
    qvtest::Channel ca(scratch_ / "a2.flc", QVFILEACCESS_WRITE), cb(scratch_ / "b2.flc", QVFILEACCESS_WRITE);
    qvtest::FormatObject oa(writer_.analyzer()->NEWWRITER(ca.get())),
        ob(writer_.analyzer()->NEWWRITER(cb.get()));
    const Sequence* sequences[] = {&a, &b};
    QVFORMATOBJECT* objects[] = {oa.get(), ob.get()};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(objects[i]->OPEN(1), 1);
    for (size_t k = 0; k < 7; ++k)
      for (int i = 0; i < 2; ++i) {
        const Sequence& s = *sequences[i];
        QVFORMATOBJECT* o = objects[i];
        if (k >= s.frames.size()) continue;
        if (k > 0) o->STEPFRAME(1);
        qvtest::SetInteger(o, QVFIELD_IMAGEWIDTH, s.width);
        qvtest::SetInteger(o, QVFIELD_IMAGEHEIGHT, s.height);
        qvtest::SetInteger(o, QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_PALETTE);
        qvtest::SetInteger(o, QVFIELD_FRAMEDELAY, i == 0 ? 10 : 90);
        qvtest::SetPointer(o, QVFIELD_COLORMAP, s.frames[k].map.data());
        for (int32_t y = 0; y < s.height; ++y) o->WRITEROW(y, s.frames[k].pixels.data() + y * s.width);
      }
  }
  EXPECT_EQ(qvtest::ReadFile(scratch_ / "a2.flc"), qvtest::ReadFile(scratch_ / "a.flc"));
  EXPECT_EQ(qvtest::ReadFile(scratch_ / "b2.flc"), qvtest::ReadFile(scratch_ / "b.flc"));
}

TEST_F(FlicModule, TheWriterRefusesFramesItCannotHoldAndStepsOnlyAfterAWholeFrame) {
  qvtest::Channel channel(scratch_ / "r.flc", QVFILEACCESS_WRITE);
  qvtest::FormatObject object(writer_.analyzer()->NEWWRITER(channel.get()));
  ASSERT_EQ(object->OPEN(1), 1);
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_BITSPERSAMPLE, 4));
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_RGB));
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, 3));
  EXPECT_EQ(object->STEPFRAME(2), 0);
  EXPECT_EQ(object->STEPFRAME(1), 0) << "no frame written yet";
  EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_PHOTOMETRIC, QVPHOTOMETRIC_PALETTE));
  EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, 4));
  EXPECT_TRUE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEHEIGHT, 2));
  const uint8_t row[4] = {1, 2, 3, 4};
  EXPECT_EQ(object->WRITEROW(1, row), 0) << "rows come in order";
  EXPECT_EQ(object->WRITEROW(0, row), 1);
  EXPECT_EQ(object->STEPFRAME(1), 0) << "the frame is not whole";
  EXPECT_FALSE(qvtest::SetInteger(object.get(), QVFIELD_IMAGEWIDTH, 5)) << "every frame has the first's size";
  EXPECT_EQ(object->WRITEROW(1, row), 1);
  EXPECT_EQ(object->WRITEROW(0, row), 0) << "a whole frame waits for STEPFRAME";
  EXPECT_EQ(object->STEPFRAME(0), 1);
  EXPECT_EQ(object->STEPFRAME(1), 2);
}

// ---- through the file service ----

class FlicRoad : public formatroad::LibraryTest {};

TEST_F(FlicRoad, ADescriptorStepsFramesAndTakesEachFramesColours) {
  // Two frames whose colour maps differ: the image of frame 2 shows frame 2's colours.
  Sequence s{4, 3, {{Bytes(12, 5), Ramp(256, 1)}, {Bytes(12, 5), Ramp(256, 3)}}};
  s.frames[1].pixels[7] = 6;
  const std::string path = scratch_ / "two.flc";
  {
    qvtest::FormatModule writer("qvflcw16.dll");
    WriteSequence(writer.analyzer(), path, s, 70);
  }
  for (int32_t step = 0; step < 3; ++step) {
    SCOPED_TRACE("steps " + std::to_string(step));
    QVIMG image = formatroad::ReadImage(path, step);
    ASSERT_TRUE(image.REP());
    EXPECT_EQ(formatroad::LibraryRgb(image), Rgb(s.frames[size_t(step % 2)]));
  }
  // A frame image written as a still.
  QVIMG second = formatroad::ReadImage(path, 1);
  ASSERT_EQ(formatroad::WriteImage(second, scratch_ / "still.bmp", "BMP"), 1);
  EXPECT_EQ(formatroad::PilRgb(scratch_ / "still.bmp"), Rgb(s.frames[1]));
}

// ---- the limner commands ----

Bytes FramesRgb(const std::vector<Shown>& frames) {
  Bytes rgb;
  for (const Shown& f : frames) {
    const Bytes one = Rgb(f);
    rgb.insert(rgb.end(), one.begin(), one.end());
  }
  return rgb;
}

TEST_F(FlicModule, LimnerShowsStepsAndCopiesAnimations) {
  std::vector<Shown> frames;
  const std::string fli = scratch_ / "anim.fli";
  qvtest::WriteFile(fli, EveryChunkFli(frames));
  std::string out, err;
  ASSERT_EQ(limner::testing::RunLimnerCapturing("info " + formatroad::Quoted(fli), out, err), 0) << err;
  EXPECT_NE(out.find("format: FLIC\n"), std::string::npos) << out;
  EXPECT_NE(out.find("frames: 4\ndelay: 71\n"), std::string::npos) << out;

  // One frame as a still.
  const std::string still = scratch_ / "still.bmp";
  ASSERT_EQ(limner::testing::RunLimnerCapturing(
                "convert " + formatroad::Quoted(fli) + " --frame 4 " + formatroad::Quoted(still), out, err),
            0)
      << err;
  EXPECT_EQ(formatroad::PilRgb(still), Rgb(frames[3]));
  EXPECT_EQ(limner::testing::RunLimnerCapturing(
                "convert " + formatroad::Quoted(fli) + " --frame 5 " + formatroad::Quoted(still), out, err),
            1);
  EXPECT_EQ(err, "limner: \"" + fli + "\" has no frame 5: it has 4\n");

  // Every frame to an FLC, with the delay and the aspect: read back here and in ffmpeg.
  const std::string flc = scratch_ / "copy.flc";
  ASSERT_EQ(limner::testing::RunLimnerCapturing(
                "convert " + formatroad::Quoted(fli) + " " + formatroad::Quoted(flc), out, err),
            0)
      << err;
  ASSERT_TRUE(Open(qvtest::ReadFile(flc)));
  EXPECT_EQ(Field(QVFIELD_FRAMECOUNT), 4);
  EXPECT_EQ(Field(QVFIELD_FRAMEDELAY), 71);
  EXPECT_EQ(Field(QVFIELD_PIXELASPECTY), 2);
  for (int32_t k = 0; k < 5; ++k) {
    if (k > 0) {
      ASSERT_EQ(object_->STEPFRAME(1), k % 4 + 1);
    }
    EXPECT_EQ(Current(6, 4).pixels, frames[size_t(k % 4)].pixels) << "frame " << k;
    EXPECT_EQ(Current(6, 4).map, frames[size_t(k % 4)].map) << "frame " << k;
  }
  object_.reset();
  channel_.reset();
  const Bytes decoded = roadtools::CommandOutput("ffmpeg -v error -i " + formatroad::Quoted(flc) +
                                                 " -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  const Bytes expected = FramesRgb(frames);
  ASSERT_GE(decoded.size(), expected.size());
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + long(expected.size())), expected);

  // A copy that cannot read a frame fails and leaves the output as it was.
  Bytes broken = qvtest::ReadFile(fli);
  const size_t third = FrameAt(broken, 2);
  broken[third + 4] = 0;  // frame 3's magic
  qvtest::WriteFile(fli, broken);
  qvtest::WriteFile(flc, Bytes{'o', 'l', 'd'});
  EXPECT_EQ(limner::testing::RunLimnerCapturing(
                "convert " + formatroad::Quoted(fli) + " " + formatroad::Quoted(flc), out, err),
            1);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(qvtest::ReadFile(flc), (Bytes{'o', 'l', 'd'}));
}

}  // namespace
