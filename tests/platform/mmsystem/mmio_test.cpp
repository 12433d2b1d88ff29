// Multimedia file I/O: which procedure mmioOpen chooses (by name, by a DOS handle, by the
// extension before "+"), buffered reads, writes and seeks against a plain-string model of the
// file, installed procedures as two tasks see them, and RIFF chunks written and found again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

namespace pt = platform::testing;

class Mmio : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();  // the process's first task, made once, is not a leak
    counts_.Take();
  }
  void TearDown() override {
    EXPECT_EQ(pt::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
};

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A procedure that serves a file from memory and remembers the name it was opened with.
std::string g_opened;
LRESULT MemoryProc(MMIOINFO* info, UINT message, LPARAM p1, LPARAM p2) {
  static const std::string kData = "from the memory procedure";
  switch (message) {
    case MMIOM_OPEN:
      g_opened = reinterpret_cast<const char*>(p1);
      info->lDiskOffset = 0;
      return 0;
    case MMIOM_CLOSE:
      return 0;
    case MMIOM_READ: {
      LONG n = LONG(std::min<size_t>(size_t(p2), kData.size() - size_t(info->lDiskOffset)));
      std::memcpy(reinterpret_cast<void*>(p1), kData.data() + info->lDiskOffset, size_t(n));
      info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK:
      info->lDiskOffset = p2 == 0 ? LONG(p1) : p2 == 1 ? info->lDiskOffset + LONG(p1) : LONG(kData.size()) + LONG(p1);
      return info->lDiskOffset;
    default:
      return -1;
  }
}

std::string read_all(HMMIO h) {
  std::string out(256, '\0');
  LONG n = mmioRead(h, out.data(), LONG(out.size()));
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

TEST_F(Mmio, OpenChoosesTheProcedure) {
  ScratchFolder scratch;
  const std::string path = scratch / "clip.avi";
  write_file(path, "plain DOS file");
  const FOURCC tst = mmioStringToFOURCC("tst", MMIO_TOUPPER);
  EXPECT_EQ(tst, mmioFOURCC('T', 'S', 'T', ' '));
  ASSERT_EQ(mmioInstallIOProc(tst, MemoryProc, MMIO_INSTALLPROC), MemoryProc);

  struct Case {
    const char* why;
    std::string name;
    std::string expected;  // empty: the open fails
  };
  const Case cases[] = {
      {"a plain name is a DOS path", path, "plain DOS file"},
      {"the extension before '+' picks the procedure", "12.tst+" + path, "from the memory procedure"},
      {"an extension nobody installed leaves the whole name to DOS", "12.QQQ+" + path, ""},
      {"a dot after '/' is not the extension", scratch / "x.tst/y+z", ""},
      {"a missing file", scratch / "missing.avi", ""},
  };
  for (const Case& c : cases) {
    MMIOINFO info{};
    HMMIO h = mmioOpen(c.name.c_str(), &info, MMIO_READ | MMIO_ALLOCBUF);
    if (c.expected.empty()) {
      EXPECT_EQ(h, 0) << c.why;
      EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND) << c.why;
      continue;
    }
    ASSERT_NE(h, 0) << c.why;
    EXPECT_EQ(read_all(h), c.expected) << c.why;
    EXPECT_EQ(mmioClose(h, 0), 0u);
  }
  EXPECT_EQ(g_opened, "12.tst+" + path);

  // A null name with a DOS handle in adwInfo[0]; MMIO_FHOPEN leaves the handle open.
  HFILE file = _lopen(path.c_str(), OF_READ);
  ASSERT_NE(file, HFILE_ERROR);
  MMIOINFO info{};
  info.adwInfo[0] = file;
  HMMIO h = mmioOpen(nullptr, &info, MMIO_READ);
  ASSERT_NE(h, 0);
  EXPECT_EQ(read_all(h), "plain DOS file");
  EXPECT_EQ(mmioClose(h, MMIO_FHOPEN), 0u);
  EXPECT_EQ(_llseek(file, 0, 0), 0);
  EXPECT_EQ(_lclose(file), 0);
  // A null name and no record has nothing to open.
  EXPECT_EQ(mmioOpen(nullptr, nullptr, MMIO_READ), 0);
  // The procedure asked by code through the record.
  info = MMIOINFO{};
  info.fccIOProc = tst;
  h = mmioOpen("anything", &info, MMIO_READ);
  ASSERT_NE(h, 0);
  EXPECT_EQ(read_all(h), "from the memory procedure");
  mmioClose(h, 0);
  EXPECT_EQ(mmioInstallIOProc(tst, MemoryProc, MMIO_REMOVEPROC), MemoryProc);
  info = MMIOINFO{};
  info.fccIOProc = tst;
  EXPECT_EQ(mmioOpen("anything", &info, MMIO_READ), 0);
}

// Random reads, writes and seeks, the same on a string and through mmio with a small buffer (and
// with none); the file must end as the string.
TEST_F(Mmio, BufferedIoMatchesAPlainFileModel) {
  ScratchFolder scratch;
  for (LONG buffer : {0, 16, 100}) {
    const std::string path = scratch / ("model" + std::to_string(buffer));
    std::string model(300, '\0');
    for (size_t i = 0; i < model.size(); ++i) model[i] = char('a' + i % 26);
    write_file(path, model);
    MMIOINFO info{};
    info.cchBuffer = buffer;
    HMMIO h = mmioOpen(path.c_str(), &info, MMIO_READWRITE | (buffer ? MMIO_ALLOCBUF : 0));
    ASSERT_NE(h, 0);
    std::mt19937 random(7 + buffer);
    size_t at = 0;
    for (int step = 0; step < 2000; ++step) {
      int op = int(random() % 4);
      size_t count = random() % 40;
      if (op == 0) {
        std::string got(count, '\0');
        LONG n = mmioRead(h, got.data(), LONG(count));
        size_t expect = at < model.size() ? std::min(count, model.size() - at) : 0;
        ASSERT_EQ(n, LONG(expect)) << "step " << step;
        ASSERT_EQ(got.substr(0, expect), at < model.size() ? model.substr(at, expect) : "") << "step " << step;
        at += expect;
      } else if (op == 1) {
        std::string data(count, char('A' + step % 26));
        ASSERT_EQ(mmioWrite(h, data.data(), LONG(count)), LONG(count));
        if (model.size() < at + count) model.resize(at + count, '\0');
        model.replace(at, count, data);
        at += count;
      } else if (op == 2) {
        size_t target = random() % (model.size() + 10);
        ASSERT_EQ(mmioSeek(h, LONG(target), 0), LONG(target));
        at = target;
      } else {
        LONG back = LONG(random() % 20);
        ASSERT_EQ(mmioSeek(h, -back, 2), LONG(model.size()) - back) << "buffer " << buffer << " step " << step;
        at = model.size() - size_t(back);
      }
      ASSERT_EQ(mmioSeek(h, 0, 1), LONG(at));
    }
    EXPECT_EQ(mmioClose(h, 0), 0u);
    // Seeks past the end followed by writes leave zeros behind, as in the model.
    EXPECT_EQ(read_file(path), model) << "buffer " << buffer;
  }
}

TEST_F(Mmio, InstalledProceduresAcrossTwoTasks) {
  const FOURCC code = mmioFOURCC('T', 'W', 'O', ' ');
  HTASK first = GetCurrentTask();
  pt::TaskScope second;
  pt::SetCurrentTask(first);
  mmioInstallIOProc(code, MemoryProc, MMIO_INSTALLPROC);  // the first task's own
  pt::SetCurrentTask(second.task());
  EXPECT_EQ(mmioInstallIOProc(code, nullptr, MMIO_FINDPROC), nullptr) << "another task's procedure is not seen";
  EXPECT_EQ(mmioInstallIOProc(code, MemoryProc, MMIO_REMOVEPROC), nullptr) << "nor removed";
  // Global entries: one per install, seen by both tasks until the last is removed.
  mmioInstallIOProc(code, MemoryProc, MMIO_INSTALLPROC | MMIO_GLOBALPROC);
  pt::SetCurrentTask(first);
  mmioInstallIOProc(code, MemoryProc, MMIO_INSTALLPROC | MMIO_GLOBALPROC);
  EXPECT_EQ(mmioInstallIOProc(code, MemoryProc, MMIO_REMOVEPROC), MemoryProc);  // the first task's own
  EXPECT_EQ(mmioInstallIOProc(code, nullptr, MMIO_FINDPROC), MemoryProc);
  EXPECT_EQ(mmioInstallIOProc(code, MemoryProc, MMIO_REMOVEPROC | MMIO_GLOBALPROC), MemoryProc);
  pt::SetCurrentTask(second.task());
  EXPECT_EQ(mmioInstallIOProc(code, nullptr, MMIO_FINDPROC), MemoryProc);
  EXPECT_EQ(mmioInstallIOProc(code, MemoryProc, MMIO_REMOVEPROC | MMIO_GLOBALPROC), MemoryProc);
  EXPECT_EQ(mmioInstallIOProc(code, nullptr, MMIO_FINDPROC), nullptr);
  EXPECT_EQ(mmioInstallIOProc(code, MemoryProc, MMIO_REMOVEPROC | MMIO_GLOBALPROC), nullptr);
  pt::SetCurrentTask(first);
}

TEST_F(Mmio, RiffChunksWrittenAndFound) {
  ScratchFolder scratch;
  const std::string path = scratch / "form.riff";
  HMMIO h = mmioOpen(path.c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_ALLOCBUF);
  ASSERT_NE(h, 0);
  MMCKINFO riff{}, list{}, odd{}, even{};
  riff.fccType = mmioFOURCC('A', 'V', 'I', ' ');
  ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
  list.fccType = mmioFOURCC('h', 'd', 'r', 'l');
  ASSERT_EQ(mmioCreateChunk(h, &list, MMIO_CREATELIST), 0u);
  odd.ckid = mmioFOURCC('o', 'd', 'd', ' ');
  mmioCreateChunk(h, &odd, 0);
  mmioWrite(h, "abc", 3);
  ASSERT_EQ(mmioAscend(h, &odd, 0), 0u);  // size 3 and a pad byte
  mmioAscend(h, &list, 0);
  even.ckid = mmioFOURCC('e', 'v', 'e', 'n');
  mmioCreateChunk(h, &even, 0);
  mmioWrite(h, "wxyz", 4);
  mmioAscend(h, &even, 0);
  mmioAscend(h, &riff, 0);
  mmioClose(h, 0);
  std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 12u + 12 + 8 + 4 + 8 + 4);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(uint8_t(bytes[4]), 40);
  EXPECT_EQ(bytes.substr(24, 8), std::string("odd \x03\0\0\0", 8));

  h = mmioOpen(path.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
  MMCKINFO found{};
  found.fccType = mmioFOURCC('A', 'V', 'I', ' ');
  ASSERT_EQ(mmioDescend(h, &found, nullptr, MMIO_FINDRIFF), 0u);
  MMCKINFO inner{};
  inner.ckid = mmioFOURCC('e', 'v', 'e', 'n');
  ASSERT_EQ(mmioDescend(h, &inner, &found, MMIO_FINDCHUNK), 0u);  // passes the list over
  EXPECT_EQ(inner.cksize, 4u);
  char data[4];
  EXPECT_EQ(mmioRead(h, data, 4), 4);
  EXPECT_EQ(std::string(data, 4), "wxyz");
  mmioAscend(h, &inner, 0);
  MMCKINFO none{};
  none.ckid = mmioFOURCC('n', 'o', 'n', 'e');
  mmioSeek(h, 12, 0);
  EXPECT_EQ(mmioDescend(h, &none, &found, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
  mmioClose(h, 0);
}

}  // namespace
