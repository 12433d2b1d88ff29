// The launcher's command line, the names and count of a frame series, and frame reading from
// files whose headers lie.
#include "splash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmpfixture.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

using namespace launcher_test;

// Calls the launcher's parser, series naming and frame loader directly, without running a splash.
// Tables pair an input with what must come out of it, and files are built in a scratch folder,
// often by spoiling one field of a good bitmap. LoadFrame hands back a global block with the file
// header taken off, which the tests lock, read through FrameBits and must free themselves. Later
// tests cover run-length frames and the launcher module's icon resource.
class Splash : public limner::testing::CountedTest {};

TEST_F(Splash, CommandLines) {
  struct Case {
    std::string line;
    bool ok;
    const char* splash;
    // A COLORREF keeps red in its low byte, so the default 0xFFFF is yellow; the hex digits of a
    // switch are taken as that number unchanged.
    COLORREF main, shadow;
    uint16_t interval;
    const char* status;  // null: none
    const char* program;  // null: the default
  };
  const std::string longWord(260, 'a');
  // A switch that cannot be read ends the parsing: after /C12G4, /X or an unclosed /S there is no
  // program either, while the splash stays. /S takes its next character as the delimiter, so
  // /SxabcxThost gives abc and then Thost. /T adds each character's distance from '0': /T1a gives
  // 1 x 10 + 49 = 59, and 65537 wraps in 16 bits to 1.
  const Case cases[] = {
      {"", true, "", 0xFFFF, 0, 0, nullptr, nullptr},
      {"/T100 app.exe x", true, "", 0xFFFF, 0, 100, nullptr, "app.exe x"},
      {"s.bmp", true, "s.bmp", 0xFFFF, 0, 0, nullptr, nullptr},
      {longWord, false, "", 0xFFFF, 0, 0, nullptr, nullptr},
      {longWord.substr(1) + " go", true, nullptr, 0xFFFF, 0, 0, nullptr, "go"},
      {"s.bmp /C00FF00", true, "s.bmp", 0x0000FF00, 0, 0, nullptr, nullptr},
      {"s.bmp /Cff /c1A2b3C host a", true, "s.bmp", 0xFF, 0x1A2B3C, 0, nullptr, "host a"},
      {"s.bmp /C12G4 host", true, "s.bmp", 0xFFFF, 0, 0, nullptr, nullptr},
      {"s.bmp /S|Loading now| host", true, "s.bmp", 0xFFFF, 0, 0, "Loading now", "host"},
      {"s.bmp /SxabcxThost", true, "s.bmp", 0xFFFF, 0, 0, "abc", "Thost"},
      {"s.bmp /S|never closed host", true, "s.bmp", 0xFFFF, 0, 0, nullptr, nullptr},
      {"s.bmp /T1a", true, "s.bmp", 0xFFFF, 0, uint16_t(10 + ('a' - '0')), nullptr, nullptr},
      {"s.bmp /T65537 h", true, "s.bmp", 0xFFFF, 0, 1, nullptr, "h"},
      {"s.bmp /X host", true, "s.bmp", 0xFFFF, 0, 0, nullptr, nullptr},
      {"s.bmp   /T5   host  b ", true, "s.bmp", 0xFFFF, 0, 5, nullptr, "host  b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    flash::CommandLine l = flash::ParseCommandLine(c.line.c_str());
    EXPECT_EQ(l.ok, c.ok);
    if (!c.ok) continue;
    if (c.splash) {
      EXPECT_EQ(l.splash, c.splash);
    }
    EXPECT_EQ(l.mainColour, c.main);
    EXPECT_EQ(l.shadowColour, c.shadow);
    EXPECT_EQ(l.interval, c.interval);
    EXPECT_EQ(l.hasStatus, c.status != nullptr);
    if (c.status) {
      EXPECT_EQ(l.status, c.status);
    }
    EXPECT_EQ(l.hasProgram, c.program != nullptr);
    if (c.program) {
      EXPECT_EQ(l.program, c.program);
    }
  }
}

// The number is the run of digits just before the extension; digits and dots in folder names are
// left alone. Zero padding fixes the width, so 007 ends at 999, while the lone 7 may grow to
// 999999. A name with no extension gains a dot, and %s in a path is copied as plain text.
TEST_F(Splash, SeriesNames) {
  struct Case {
    const char* splash;
    uint32_t first, lastPossible, n;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\APP\\splash007.bmp", 7, 999, 12, "C:\\APP\\splash012.bmp"},
      {"splash7.bmp", 7, 999999, 123456, "splash123456.bmp"},
      {"splash.bmp", 0, 0, 5, "splash.bmp"},
      {"dir.5\\pic", 0, 0, 0, "dir.5\\pic."},
      {"a1.b\\f09", 9, 99, 10, "a1.b\\f10."},
      {"/tmp/%s%n/x00.bmp", 0, 99, 3, "/tmp/%s%n/x03.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.splash);
    flash::Series s = flash::MakeSeries(c.splash);
    EXPECT_EQ(s.first, c.first);
    EXPECT_EQ(s.lastPossible, c.lastPossible);
    EXPECT_EQ(s.Name(c.n), c.name);
  }
}

TEST_F(Splash, CountsFramesUpToTheFirstGap) {
  ScratchFolder dir;
  // 13 is left out, so counting from 7 gives 7 to 12, six frames, and 14 is not reached. Starting
  // at the gap itself gives 0.
  for (int n : {7, 8, 9, 10, 11, 12, 14}) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.bmp", n);
    Write(dir / name, Solid(2, 2, 0));
  }
  EXPECT_EQ(flash::CountFrames(flash::MakeSeries(dir / "f007.bmp")), 6u);
  EXPECT_EQ(flash::CountFrames(flash::MakeSeries(dir / "f013.bmp")), 0u);
  // An unpadded 9 is followed by 10, not by 010, so the padded files already in the folder do not
  // join in.
  Write(dir / "f9.bmp", Solid(2, 2, 0));
  Write(dir / "f10.bmp", Solid(2, 2, 0));
  EXPECT_EQ(flash::CountFrames(flash::MakeSeries(dir / "f9.bmp")), 2u);
  Write(dir / "plain.bmp", Solid(2, 2, 0));
  EXPECT_EQ(flash::CountFrames(flash::MakeSeries(dir / "plain.bmp")), 1u);
  Write(dir / "x99.bmp", Solid(2, 2, 0));
  EXPECT_EQ(flash::CountFrames(flash::MakeSeries(dir / "x99.bmp")), 1u) << "the last possible number ends the count";
}

TEST_F(Splash, LoadsAFrameAndRefusesHeadersThatLie) {
  ScratchFolder dir;
  std::vector<uint8_t> good = Solid(3, 2, 0x112233);
  struct Case {
    const char* what;
    size_t at;        // a 32-bit field to change (0: none)
    uint32_t value;
    size_t cut;       // bytes kept (0: all)
    bool loads;
  };
  // The good file is 54 header bytes and two rows of 12, 78 in all. A biSizeImage of 4 still loads
  // although the rows take 24, but 4096 is refused as more than the file holds. The colour count
  // 0x40000001 matters for its product: times 4 bytes it is 0x100000004, which 32 bits would cut
  // to 4.
  const Case cases[] = {
      {"good", 0, 0, 0, true},
      {"truncated file header", 0, 0, 10, false},
      {"truncated info header", 0, 0, 40, false},
      {"short pixels", 0, 0, 60, false},
      {"biSize below 40", 14, 39, 0, false},
      {"biSize absurd", 14, 0x7FFFFFFF, 0, false},
      {"zero width", 18, 0, 0, false},
      {"negative width", 18, 0xFFFFFFFD, 0, false},
      {"zero height", 22, 0, 0, false},
      {"top-down height", 22, 0xFFFFFFFE, 0, true},
      {"side past the limit", 18, 40000, 0, false},
      {"image size past 32 bits", 34, 0xFFFFFFF0, 0, false},
      {"image size past the file", 34, 4096, 0, false},
      {"image size below the rows with a wide header", 18, 32767, 0, false},
      {"image size below the rows", 34, 4, 0, true},
      {"colour count overflowing", 46, 0x40000001, 0, false},
      {"bits offset past the end", 10, 100000, 0, false},
      {"bits offset negative", 10, 0x80000000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    if (c.at) Put32(bytes, c.at, c.value);
    if (c.cut) bytes.resize(c.cut);
    Write(dir / "f.bmp", bytes);
    HGLOBAL block = 0;
    EXPECT_EQ(flash::LoadFrame((dir / "f.bmp").c_str(), &block), c.loads);
    EXPECT_EQ(block != 0, c.loads);
    if (block) {
      auto* p = static_cast<const uint8_t*>(GlobalLock(block));
      const auto* bits = static_cast<const uint8_t*>(flash::FrameBits(p, GlobalSize(block)));
      ASSERT_NE(bits, nullptr);
      EXPECT_EQ(bits[0], 0x33);
      EXPECT_EQ(bits[2], 0x11);
      GlobalUnlock(block);
      GlobalFree(block);
    }
  }
  EXPECT_FALSE(flash::LoadFrame((dir / "missing.bmp").c_str(), nullptr));
}

TEST_F(Splash, AFrameThatFailsLeavesTheShownOneWhole) {
  ScratchFolder dir;
  Write(dir / "a.bmp", Solid(4, 4, 0x0000FF));
  std::vector<uint8_t> bigger = Solid(8, 8, 0xFF0000);
  // The 8 x 8 picture needs 192 bytes of rows and 187 are left, so its headers read well and the
  // failure comes from the pixels.
  bigger.resize(bigger.size() - 5);  // the pixels end early
  Write(dir / "b.bmp", bigger);
  HGLOBAL block = 0;
  ASSERT_TRUE(flash::LoadFrame((dir / "a.bmp").c_str(), &block));
  HGLOBAL shown = block;
  // The block passed in already holds a.bmp; a failed load must leave the same handle with its
  // contents untouched.
  EXPECT_FALSE(flash::LoadFrame((dir / "b.bmp").c_str(), &block));
  EXPECT_EQ(block, shown);
  auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  // Byte 4 is the low byte of biWidth: 4 for the shown frame, 8 for the refused one.
  EXPECT_EQ(p[4], 4) << "the header is still the shown frame's";
  EXPECT_EQ(static_cast<const uint8_t*>(flash::FrameBits(p, GlobalSize(block)))[0], 0xFF);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace

namespace {

TEST(LauncherResources, HoldTheIcon) {
  HINSTANCE flash = LoadLibrary(TEST_MODULE_BIN "/flash.so");
  // Handles below 32 are error codes, so the icon is looked up only in a module that loaded.
  ASSERT_GE(flash, 32);
  const platform::Resource* icon = FindResource(flash, "app_icon", RT_ICON_NAME);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(SizeofResource(flash, icon), 40u);
  EXPECT_EQ(static_cast<const uint8_t*>(LockResource(icon))[0], 40);
  EXPECT_EQ(FindResource(flash, "OTHER", RT_ICON_NAME), nullptr);
  FreeLibrary(flash);
}

}  // namespace

namespace {

TEST(SplashRunLength, AFourBitFrameKeepsItsSixteenColours) {
  limner::testing::LeakCheck counts;
  ScratchFolder dir;
  // 2 x 1 pixels of BI_RLE4 with biClrUsed 0: its 16 colours, then a run and the end mark.
  std::vector<uint8_t> bytes(14 + 40 + 64 + 4, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  Put32(bytes, 10, 14 + 40 + 64);
  Put32(bytes, 14, 40);
  Put32(bytes, 18, 2);
  Put32(bytes, 22, 1);
  Put16(bytes, 26, 1);
  Put16(bytes, 28, 4);
  Put32(bytes, 30, 2);  // BI_RLE4
  Put32(bytes, 34, 4);
  Put32(bytes, 54 + 4, 0x00ABCDEF);  // colour 1
  // A run is a count and a pair of colour indices: 2, 0x11 draws two pixels of colour 1. The bytes
  // 0, 1 end the picture.
  const uint8_t rle[] = {2, 0x11, 0, 1};
  std::copy(std::begin(rle), std::end(rle), bytes.end() - 4);
  Write(dir / "r.bmp", bytes);
  HGLOBAL block = 0;
  ASSERT_TRUE(flash::LoadFrame((dir / "r.bmp").c_str(), &block));
  auto* p = static_cast<const uint8_t*>(GlobalLock(block));
  EXPECT_EQ(GlobalSize(block), 40u + 64u + 4u);
  EXPECT_EQ(static_cast<const uint8_t*>(flash::FrameBits(p, GlobalSize(block))) - p, 40 + 64);
  EXPECT_EQ(p[40 + 4], 0xEF);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace

namespace {

TEST(SplashRunLength, AFrameClaimingMoreBitsThanItsFileTakesNoBlock) {
  limner::testing::LeakCheck counts;
  ScratchFolder dir;
  // A 64 x 64 BI_RLE8 frame whose biSizeImage claims 60 MB, in a file of a few hundred bytes.
  std::vector<uint8_t> bytes(14 + 40 + 1024 + 4, 0);
  bytes[0] = 'B';
  bytes[1] = 'M';
  Put32(bytes, 10, 14 + 40 + 1024);
  Put32(bytes, 14, 40);
  Put32(bytes, 18, 64);
  Put32(bytes, 22, 64);
  Put16(bytes, 26, 1);
  Put16(bytes, 28, 8);
  Put32(bytes, 30, 1);  // BI_RLE8
  Put32(bytes, 34, 60u << 20);
  bytes[bytes.size() - 1] = 1;  // the end mark
  Write(dir / "r.bmp", bytes);
  // The block would be the first allocation: a failure made ready for it is still waiting after
  // the refusal, so the frame was measured against the file before any block was asked for.
  platform::testing::GlobalFailNext(1);
  HGLOBAL block = 0;
  EXPECT_FALSE(flash::LoadFrame((dir / "r.bmp").c_str(), &block));
  EXPECT_EQ(block, HGLOBAL(0));
  // This allocation should meet the failure set above; if LoadFrame had asked for a block, the
  // failure would be spent and the probe would succeed.
  HGLOBAL probe = GlobalAlloc(GMEM_MOVEABLE, 1);
  EXPECT_EQ(probe, HGLOBAL(0)) << "a block was asked for the frame";
  if (probe) GlobalFree(probe);
  platform::testing::GlobalResetFaults();
  // The same frame with the size its bits take loads.
  Put32(bytes, 34, 4);
  Write(dir / "r.bmp", bytes);
  // Four bytes are enough although 64 x 64 plain rows would take 4096: for run-length data the
  // size comes from biSizeImage.
  ASSERT_TRUE(flash::LoadFrame((dir / "r.bmp").c_str(), &block));
  EXPECT_EQ(GlobalSize(block), 40u + 1024u + 4u);
  GlobalFree(block);
}

}  // namespace
