// The read and write roads end to end with the BMP modules, under files that lie: hostile headers
// are refused or read within the task's tile budget plus a bounded working set (the library
// heap's high-water mark), files cut anywhere in their pixel data fail without touching the
// output, and a write replaces only a regular file (written through a link, never over a device,
// FIFO, folder or link that leads nowhere). limner convert is run on the same files for its exit
// status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../host/limner/run_limner.h"
#include "leakcheck.h"
#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvconvolve.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvfilewriter.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvresample.h"
#include "scratch.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBudget = 0x2000000;  // what limner gives a task: 32 MB of tiles
constexpr int64_t kMiB = 1 << 20;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A BMP with the 40-byte header, a gray colour map for depths up to 8, and the pixel bytes given.
Bytes Bmp(int32_t width, int32_t height, int16_t bits, uint32_t compression, const Bytes& pixels) {
  const uint32_t entries = bits <= 8 ? 1u << bits : 0;
  const uint32_t offset = 54 + 4 * entries;
  Bytes b = {'B', 'M'};
  Put32(b, uint32_t(offset + pixels.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, uint32_t(width));
  Put32(b, uint32_t(height));
  Put16(b, 1);
  Put16(b, uint16_t(bits));
  Put32(b, compression);
  Put32(b, 0);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t level = uint8_t(entries > 1 ? i * 255 / (entries - 1) : 0);
    b.insert(b.end(), {level, level, level, 0});
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

int64_t StoredRowBytes(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// Uncompressed pixels of a real file: rows of a pattern that changes along both sides.
Bytes PatternRows(int32_t width, int32_t height, int16_t bits) {
  const int64_t rowBytes = StoredRowBytes(width, bits);
  Bytes pixels(size_t(rowBytes * height));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / size_t(rowBytes));
  return pixels;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library as limner starts it, for one test: a 32 MB tile budget, 16 KB checkpoint blocks and
// the built-in format modules.
class Roads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    HUINIT();
    HUREP->SETERRORCALLBACK([](const char*) -> int16_t { return 1; });  // reports are expected here
    QVENTER(kBudget, 0x4000, 1);
  }
  void TearDown() override {
    if (QVFINDTASKSTATE()) QVEXIT();
    HUEXIT();
  }

  // In, through an image, out as BMP: what limner convert does. 1 when OUT was written.
  int16_t Convert(const std::string& in, const std::string& out) {
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(in.c_str(), nullptr, 0);
    int16_t written = 0;
    if (desc && desc->ISVALID()) {
      QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 0, QVSIZEANY));
      if (image.REP() && image->ISVALID()) {
        QVFILEDESC* target = QVFILEDESCCONSTRUCTOR2(out.c_str(), "BMP", 1);
        if (target && target->ISVALID()) written = image->WRITEFILE(target);
        qv::ReleaseDesc(target);
      }
    }
    qv::ReleaseDesc(desc);
    return written;
  }

  ScratchFolder folder;
};

struct HostileCase {
  const char* why;
  int32_t width;
  int32_t height;
  int16_t bits;
  uint32_t compression;
  Bytes pixels;
  bool accepted;
};

Bytes Repeat(const Bytes& piece, int times, const Bytes& end = {}) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Headers that claim more than their files hold, or images larger than the budget, as the library
// reads and saves them: refused fast, or read with the heap's high-water mark within the high mark
// of the tile budget (1.5 times it) plus a few of the widest rows, two strips and one tile band.
TEST_F(Roads, HostileHeadersAreRefusedOrReadWithinTheBudget) {
  const HostileCase cases[] = {
      {"2^31 - 1 one-bit pixels in one row, in a 78-byte file", INT32_MAX, 1, 1, 0, Bytes(16, 0xAA), false},
      {"70 x 7,995,438 24-bit pixels in 614 bytes", 70, 7995438, 24, 0, Bytes(560, 0x11), false},
      {"46340 x 46340 RLE8 whose data end after 20 rows", 46340, 46340, 8, 1,
       Repeat({5, 7, 5, 9, 0, 0}, 20, {5}), false},
      {"46341 x 46341 RLE4: more than 2 GB delivered", 46341, 46341, 4, 2, {0, 1}, false},
      {"a height of 2^29 one-pixel rows in a few bytes", 1, 1 << 29, 8, 0, Bytes(64, 1), false},
      {"8000 x 8000 RLE8 ended by an end of bitmap after 20 rows", 8000, 8000, 8, 1,
       Repeat({200, 7, 100, 9, 0, 0}, 20, {0, 1}), true},
      {"4,000,000 x 1 24-bit pixels", 4000000, 1, 24, 0, PatternRows(4000000, 1, 24), true},
      {"4000 x 3000 24-bit pixels, more than the budget holds", 4000, 3000, 24, 0, PatternRows(4000, 3000, 24),
       true},
      {"30000 x 700 8-bit pixels", 30000, 700, 8, 0, PatternRows(30000, 700, 8), true},
  };
  const std::string in = folder / "in.bmp", out = folder / "out.bmp";
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.why);
    WriteFile(in, Bmp(c.width, c.height, c.bits, c.compression, c.pixels));
    WriteFile(out, {'o', 'l', 'd'});
    const size_t before = platform::testing::HeapBytesInUse();
    platform::testing::HeapResetPeak();
    EXPECT_EQ(Convert(in, out), c.accepted ? 1 : 0);
    const int64_t peak = int64_t(platform::testing::HeapBytesPeak() - before);
    const int64_t widestRow = StoredRowBytes(c.width, c.bits == 24 ? 32 : (c.bits == 4 ? 8 : c.bits));
    const int64_t bound = kBudget * 3 / 2 + 4 * widestRow + 2 * QVSTRIPBYTES + 8 * kMiB + 2 * kMiB;
    EXPECT_LE(peak, c.accepted ? bound : 1 * kMiB) << "heap high-water mark " << peak;
    if (c.accepted) {
      EXPECT_NE(FileText(out), "old");
    } else {
      EXPECT_EQ(FileText(out), "old");
    }
    WriteFile(out, {'o', 'l', 'd'});
    EXPECT_EQ(limner::testing::RunLimner("convert '" + in + "' '" + out + "' --format BMP"), c.accepted ? 0 : 1);
    if (!c.accepted) {
      EXPECT_EQ(FileText(out), "old");
    }
  }
}

// The operator pipeline over a file larger than the budget: crop 100 pixels from each edge, scale
// by 0.9 (linear) and a 3 x 3 box, every row pulled. The file's tiles spill to the checkpoint
// file; the operators add a few rows each, so the heap stays within the budget's bound plus a
// handful of the widest rows.
TEST_F(Roads, AnOperatorPipelineStaysWithinTheBudget) {
  const int32_t width = 4000, height = 3000;
  const std::string in = folder / "pipeline.bmp";
  WriteFile(in, Bmp(width, height, 24, 0, PatternRows(width, height, 24)));
  const size_t before = platform::testing::HeapBytesInUse();
  platform::testing::HeapResetPeak();
  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(in.c_str(), nullptr, 0);
  ASSERT_TRUE(desc && desc->ISVALID());
  int32_t pulled = 0, expected = 0;
  {
    QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 0, QVSIZEANY));
    qv::ReleaseDesc(desc);
    ASSERT_TRUE(image.REP() && image->ISVALID());
    QVF* crop = image->NEWREADCONTEXT(QVSIZE(width - 200, height - 200), QVSIZE(100, 100), 0, -1);
    ASSERT_NE(crop, nullptr);
    QVF* scaled = NEWQVFSCALE(crop, 0.9, 0.9, 2);
    ASSERT_NE(scaled, nullptr);
    QVF* chain = NEWQVFLOWPASS(scaled, 0, 2);
    ASSERT_NE(chain, nullptr);
    expected = chain->SIZE().second;
    QVREADCONTEXT* rows = chain->CASTTOREADCONTEXT();
    rows->START(1);
    for (; pulled < expected && rows->GETNEXTROW(); ++pulled) {
    }
    delete chain;
  }
  EXPECT_EQ(pulled, expected);
  const int64_t peak = int64_t(platform::testing::HeapBytesPeak() - before);
  const int64_t widestRow = 4 * int64_t(width);
  const int64_t bound = kBudget * 3 / 2 + 32 * widestRow + 2 * QVSTRIPBYTES + 8 * kMiB + 2 * kMiB;
  EXPECT_LE(peak, bound) << "heap high-water mark " << peak;
}

// The same pipeline pulled from the file's reader and written to a BMP as its rows come: no image
// is made on either side, so the heap holds only the strips being read, the operators' few rows
// and the writer's run of rows, far below the budget; the file is the one the image road writes.
TEST_F(Roads, AStreamedPipelineHoldsNoImage) {
  const int32_t width = 4000, height = 3000;
  const std::string in = folder / "pipeline.bmp", streamed = folder / "streamed.bmp", viaImage = folder / "image.bmp";
  WriteFile(in, Bmp(width, height, 24, 0, PatternRows(width, height, 24)));
  auto chainOver = [&](QVF* rows) -> QVF* {
    QVF* scaled = rows ? NEWQVFSCALE(rows, 0.9, 0.9, 2) : nullptr;
    return scaled ? NEWQVFLOWPASS(scaled, 0, 2) : nullptr;
  };
  const size_t before = platform::testing::HeapBytesInUse();
  platform::testing::HeapResetPeak();
  {
    QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(in.c_str(), nullptr, 0);
    ASSERT_TRUE(desc && desc->ISVALID() && desc->READER());
    QVF* chain = chainOver(desc->READER()->NEWREADCONTEXT());
    ASSERT_NE(chain, nullptr);
    QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(streamed.c_str(), "BMP", 1);
    ASSERT_TRUE(out && out->ISVALID() && out->ISWRITER());
    QVFILEWRITER* writer = static_cast<QVFILEWRITEDESC*>(out)->NEWROWWRITER(chain);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->WRITE(), 1);
    delete writer;  // and the chain
    qv::ReleaseDesc(out);
    qv::ReleaseDesc(desc);
  }
  const int64_t peak = int64_t(platform::testing::HeapBytesPeak() - before);
  const int64_t widestRow = 4 * int64_t(width);
  EXPECT_LE(peak, 32 * widestRow + 3 * QVSTRIPBYTES + 2 * kMiB) << "heap high-water mark " << peak;

  QVFILEDESC* desc = QVFILEDESCCONSTRUCTOR2(in.c_str(), nullptr, 0);
  ASSERT_TRUE(desc && desc->ISVALID());
  QVIMG image(QVIMGREPCONSTRUCTOR7(desc, 0, QVSIZEANY));
  qv::ReleaseDesc(desc);
  ASSERT_TRUE(image.REP() && image->ISVALID());
  QVIMG result(QVIMGREPCONSTRUCTOR3(chainOver(image->NEWREADCONTEXT(QVSIZE(0, 0), QVSIZE(0, 0), 0, -1)), QVSIZEANY));
  ASSERT_TRUE(result.REP() && result->ISVALID());
  QVFILEDESC* out = QVFILEDESCCONSTRUCTOR2(viaImage.c_str(), "BMP", 1);
  ASSERT_TRUE(out && out->ISVALID());
  EXPECT_EQ(result->WRITEFILE(out), 1);
  qv::ReleaseDesc(out);
  EXPECT_TRUE(FileText(streamed) == FileText(viaImage)) << "the streamed file differs";
}

// Small valid files cut at every length: wherever the cut falls in uncompressed pixel data, or
// before the last row of RLE data, the read fails and the output keeps what it held. Only the end
// of bitmap after the last complete row may go.
TEST_F(Roads, FilesCutAnywhereFailAndLeaveTheOutputAlone) {
  struct Cut {
    const char* why;
    Bytes file;
    size_t spare;  // bytes at the end that may go
  };
  const Bytes rle = {3, 1, 2, 2, 0, 0, 0, 4, 5, 6, 7, 8, 0, 0, 2, 9, 3, 3, 0, 0, 0, 1};  // 5 x 3
  const Cut cuts[] = {
      {"24-bit, 5 x 4", Bmp(5, 4, 24, 0, PatternRows(5, 4, 24)), 0},
      {"24-bit, top row first", Bmp(3, -3, 24, 0, PatternRows(3, 3, 24)), 0},
      {"8-bit palette, 6 x 3", Bmp(6, 3, 8, 0, PatternRows(6, 3, 8)), 0},
      {"4-bit palette, 5 x 3", Bmp(5, 3, 4, 0, PatternRows(5, 3, 4)), 0},
      {"1-bit, 40 x 3", Bmp(40, 3, 1, 0, PatternRows(40, 3, 1)), 0},
      {"RLE8, 5 x 3", Bmp(5, 3, 8, 1, rle), 2},
  };
  const std::string in = folder / "cut.bmp", out = folder / "out.bmp";
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.why);
    WriteFile(in, c.file);
    ASSERT_EQ(Convert(in, out), 1) << "the whole file reads";
    for (size_t length = 0; length < c.file.size(); ++length) {
      WriteFile(in, Bytes(c.file.begin(), c.file.begin() + long(length)));
      WriteFile(out, {'o', 'l', 'd'});
      const bool complete = length >= c.file.size() - c.spare;
      EXPECT_EQ(Convert(in, out), complete ? 1 : 0) << length << " of " << c.file.size() << " bytes";
      if (!complete) {
        EXPECT_EQ(FileText(out), "old") << length;
      }
    }
  }
  // limner says so in one line and exits 1.
  WriteFile(in, Bytes(cuts[0].file.begin(), cuts[0].file.end() - 5));
  WriteFile(out, {'o', 'l', 'd'});
  std::string printed, err;
  EXPECT_EQ(limner::testing::RunLimnerCapturing("convert '" + in + "' '" + out + "'", printed, err), 1);
  EXPECT_EQ(err, "limner: cannot read \"" + in + "\": the BMP reader refuses it\n");
  EXPECT_EQ(FileText(out), "old");
}

// What a write may put its file in place of. Only a regular file (or nothing) is replaced; a link
// to one is written through and stays a link; anything else is refused and left as it was. The
// new file takes the old one's permission bits without set-ID or sticky bits, and its owner; a
// second hard link to the old file keeps the old contents.
TEST_F(Roads, OnlyRegularFilesAreWrittenOver) {
  const std::string in = folder / "in.bmp";
  WriteFile(in, Bmp(5, 4, 24, 0, PatternRows(5, 4, 24)));
  const std::string file = folder / "file.bmp", real = folder / "real.bmp", link = folder / "link.bmp",
                    dangling = folder / "dangling.bmp", fifo = folder / "fifo.bmp", dir = folder / "dir.bmp",
                    setid = folder / "setid.bmp", hard = folder / "hard.bmp", other = folder / "other.bmp";
  WriteFile(file, {'o', 'l', 'd'});
  WriteFile(real, {'o', 'l', 'd'});
  ASSERT_EQ(symlink("real.bmp", link.c_str()), 0);
  ASSERT_EQ(symlink("nowhere.bmp", dangling.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteFile(setid, {'o', 'l', 'd'});
  // Another user's file, where the test may make one: it stays theirs.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(setid.c_str(), 1234, 1235), 0);
  }
  ASSERT_EQ(chmod(setid.c_str(), 06751), 0);
  WriteFile(hard, {'o', 'l', 'd'});
  ASSERT_EQ(::link(hard.c_str(), other.c_str()), 0);

  struct Target {
    std::string path;
    bool written;
    std::string message;  // limner's line when refused
  };
  const Target targets[] = {
      {file, true, ""},
      {link, true, ""},
      {dangling, false, "a link that leads nowhere"},
      {fifo, false, "not a regular file"},
      {dir, false, "Is a directory"},
      {setid, true, ""},
      {hard, true, ""},
      {folder / "missing/out.bmp", false, "No such file or directory"},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.path);
    struct stat was{};
    lstat(t.path.c_str(), &was);
    EXPECT_EQ(Convert(in, t.path), t.written ? 1 : 0);
    struct stat now{};
    lstat(t.path.c_str(), &now);
    EXPECT_EQ(now.st_mode & S_IFMT, was.st_mode & S_IFMT) << "a link stays a link, a FIFO a FIFO";
    if (!t.written) {
      std::string printed, err;
      EXPECT_EQ(limner::testing::RunLimnerCapturing("convert '" + in + "' '" + t.path + "'", printed, err), 1);
      EXPECT_EQ(err, "limner: cannot write \"" + t.path + "\": " + t.message + "\n");
    }
  }
  EXPECT_EQ(FileText(real).substr(0, 2), "BM") << "written through the link";
  EXPECT_EQ(FileText(link).substr(0, 2), "BM");
  struct stat st{};
  ASSERT_EQ(stat(setid.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u) << "permission bits kept, set-ID and sticky bits not";
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1235u);
  }
  EXPECT_EQ(FileText(other), "old") << "another hard link keeps the old file";
  EXPECT_EQ(FileText(hard).substr(0, 2), "BM");
  // Nothing was left beside the targets.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 10u);
}

// A device as the output: only as root, in a private mount namespace with a device node of its own
// on a private tmpfs, so no real device is ever at stake.
TEST_F(Roads, ADeviceIsNeverWrittenOver) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  const std::string in = folder / "in.bmp", mount = folder / "mnt";
  WriteFile(in, Bmp(5, 4, 24, 0, PatternRows(5, 4, 24)));
  ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
  // The steps run in a shell of their own, in the new namespace.
  const std::string script = folder / "device.sh";
  {
    std::ofstream steps(script);
    steps << "mount -t tmpfs none '" << mount << "' || exit 2\n"
          << "mknod '" << mount << "/null' c 1 3 || exit 2\n"
          << "'" << limner::testing::Limner() << "' convert '" << in << "' '" << mount
          << "/null' --format BMP 2>&1\n"
          << "echo \"status $?\"\n"
          << "stat -c %F '" << mount << "/null'\n";
  }
  FILE* pipe = popen(("/usr/bin/unshare -m sh '" + script + "' 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (output.find("mount:") != std::string::npos || status != 0) GTEST_SKIP() << "no private mounts: " << output;
  EXPECT_EQ(output, "limner: cannot write \"" + mount + "/null\": not a regular file\nstatus 1\n"
                    "character special file\n");
}

}  // namespace
