// The "XQZ " I/O procedure: a handle is written only into a listed handle word, reads and seeks
// keep lDiskOffset, and an open file can be renamed or deleted, with the fallbacks that close,
// move and reopen it taken when the plain rename or remove fails (injected faults), and the file
// restored at its position when the move fails too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "avi/mmioproc.h"
#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;

class XqzProc : public limner::testing::CountedTest {
 protected:
  void SetUp() override {
    GetCurrentTask();
    blpavi::InstallMmioProc();
    counts_.Take();
    std::ofstream(scratch_ / "clip.avi", std::ios::binary) << "0123456789abcdefghij";
  }
  void TearDown() override {
    blpavi::RemoveMmioProc();
    pt::ResetFileFaults();
    pt::GlobalResetFaults();
    EXPECT_EQ(pt::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
  std::string Path(const char* name = "clip.avi") const { return scratch_ / name; }
  // Reads n bytes at the position.
  static std::string Read(HMMIO h, LONG n) {
    std::string out(size_t(n), '\0');
    LONG got = mmioRead(h, out.data(), n);
    out.resize(got > 0 ? size_t(got) : 0);
    return out;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ScratchFolder scratch_;
};

TEST_F(XqzProc, HandleOnlyForAListedWord) {
  HMMIO word = 0, other = 0;
  const std::string listed = blpavi::MmioName(&word, Path());
  EXPECT_EQ(listed.substr(listed.find('.')), ".XQZ+" + Path());
  EXPECT_EQ(blpavi::ListHandleWord(&word), std::stoi(listed));  // the same id while listed
  HMMIO h = mmioOpen(listed.c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
  ASSERT_NE(h, 0);
  EXPECT_EQ(word, h);
  EXPECT_EQ(Read(h, 4), "0123");
  mmioClose(h, 0);

  blpavi::ListHandleWord(&other);
  const long id = blpavi::ListHandleWord(&other);
  for (const std::string& number : {std::to_string(id + 1000), std::string("-1"), std::string("99999999999"),
                                    std::string("x12"), std::string("")}) {
    word = other = 0;
    std::string name = number + ".XQZ+" + Path();
    h = mmioOpen(name.c_str(), nullptr, MMIO_READ);
    ASSERT_NE(h, 0) << name;  // the file opens all the same
    EXPECT_EQ(Read(h, 2), "01");
    EXPECT_EQ(word, 0) << name;
    EXPECT_EQ(other, 0) << name;
    mmioClose(h, 0);
  }
  blpavi::ForgetHandleWord(&word);
  blpavi::ForgetHandleWord(&other);
  word = 0;
  h = mmioOpen(listed.c_str(), nullptr, MMIO_READ);  // forgotten: no handle written
  ASSERT_NE(h, 0);
  EXPECT_EQ(word, 0);
  mmioClose(h, 0);

  EXPECT_EQ(mmioOpen(("1.XQZ+" + Path("missing.avi")).c_str(), nullptr, MMIO_READ), 0);
  // No memory for the kept path: the file is closed again.
  pt::GlobalFailNext(1);
  MMIOINFO info{};
  EXPECT_EQ(mmioOpen(listed.c_str(), &info, MMIO_READ), 0);
  EXPECT_EQ(info.wErrorRet, MMIOERR_OUTOFMEMORY);
}

TEST_F(XqzProc, ProcedureKeepsItsWords) {
  MMIOINFO info{};
  info.dwFlags = MMIO_READ;
  info.hmmio = 77;
  const std::string name = "5.XQZ+" + Path();
  ASSERT_EQ(AVIMMIOPROC(&info, MMIOM_OPEN, reinterpret_cast<LPARAM>(name.c_str()), 0), 0);
  EXPECT_GE(info.adwInfo[0], 0);
  EXPECT_EQ(info.adwInfo[1], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.adwInfo[2]), Path().c_str());
  char buffer[8];
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_READ, reinterpret_cast<LPARAM>(buffer), 6), 6);
  EXPECT_EQ(info.lDiskOffset, 6);
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_SEEK, -2, 1), 4);
  EXPECT_EQ(info.lDiskOffset, 4);
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_SEEK, 0, 0), 0);
  EXPECT_EQ(info.lDiskOffset, 0);
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_SEEK, -5, 0), -1);  // an error leaves the offset
  EXPECT_EQ(info.lDiskOffset, 0);
  EXPECT_EQ(AVIMMIOPROC(&info, 0x7777, 0, 0), LRESULT(MMIOERR_BASE));
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_CLOSE, 0, 0), 0);
  EXPECT_EQ(info.adwInfo[0], -1);
  EXPECT_EQ(info.adwInfo[2], 0);
}

// Deleting and renaming while open: the plain call, its fallback (first call failed), and both
// failed; reading goes on at the position in every case.
TEST_F(XqzProc, DeleteWhileOpen) {
  struct Case {
    const char* why;
    int32_t removeFails, renameFails;
    LRESULT answer;
    bool goneAfterClose;
  };
  const Case cases[] = {
      {"plain remove", 0, 0, 0, true},
      {"remove fails: moved aside and deleted at close", 1, 0, 0, true},
      {"remove and the move fail: the file stays", 1, 1, LRESULT(MMIOERR_FILENOTFOUND), false},
  };
  for (const Case& c : cases) {
    std::ofstream(Path(), std::ios::binary) << "0123456789abcdefghij";
    if (c.removeFails) pt::InjectFileFault({pt::FileOp::Remove, "clip.avi", 0, c.removeFails});
    if (c.renameFails) pt::InjectFileFault({pt::FileOp::Rename, "clip.avi", 0, c.renameFails});
    HMMIO word = 0;
    HMMIO h = mmioOpen(blpavi::MmioName(&word, Path()).c_str(), nullptr, MMIO_READ | MMIO_ALLOCBUF);
    ASSERT_NE(h, 0);
    EXPECT_EQ(Read(h, 3), "012");
    EXPECT_EQ(mmioSendMessage(h, MMIOM_DELETEOPEN, reinterpret_cast<LPARAM>(Path().c_str()), 0), c.answer) << c.why;
    EXPECT_EQ(Read(h, 4), "3456") << c.why;
    EXPECT_EQ(mmioClose(h, 0), 0u);
    EXPECT_EQ(fs::exists(Path()), !c.goneAfterClose) << c.why;
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator{}),
              c.goneAfterClose ? 0 : 1)
        << c.why << ": no temporary file left";
    blpavi::ForgetHandleWord(&word);
    pt::ResetFileFaults();
  }
}

TEST_F(XqzProc, RenameWhileOpen) {
  struct Case {
    const char* why;
    int32_t renameFails;
    LRESULT answer;
  };
  const Case cases[] = {
      {"plain rename", 0, 0},
      {"first rename fails: closed, renamed, reopened", 1, 0},
      {"both renames fail: reopened where it was", 2, LRESULT(MMIOERR_FILENOTFOUND)},
  };
  for (const Case& c : cases) {
    fs::remove(Path("moved.avi"));
    std::ofstream(Path(), std::ios::binary) << "0123456789abcdefghij";
    if (c.renameFails) pt::InjectFileFault({pt::FileOp::Rename, "clip.avi", 0, c.renameFails});
    HMMIO word = 0;
    // Opened for reading and writing with MMIO_CREATE: the reopened file must not be emptied.
    HMMIO h = mmioOpen(blpavi::MmioName(&word, Path()).c_str(), nullptr, MMIO_CREATE | MMIO_READWRITE);
    ASSERT_NE(h, 0);
    ASSERT_EQ(mmioWrite(h, "0123456789", 10), 10);
    ASSERT_EQ(mmioSeek(h, 5, 0), 5);
    EXPECT_EQ(mmioSendMessage(h, MMIOM_RENAMEOPEN, reinterpret_cast<LPARAM>(Path().c_str()),
                              reinterpret_cast<LPARAM>(Path("moved.avi").c_str())),
              c.answer)
        << c.why;
    EXPECT_EQ(Read(h, 3), "567") << c.why;
    // A later delete through the kept path reaches the file wherever it now is.
    pt::ResetFileFaults();
    pt::InjectFileFault({pt::FileOp::Remove, ".avi", 0, 1});
    const std::string now = c.answer == 0 ? Path("moved.avi") : Path();
    EXPECT_EQ(mmioSendMessage(h, MMIOM_DELETEOPEN, reinterpret_cast<LPARAM>(now.c_str()), 0), 0) << c.why;
    EXPECT_EQ(Read(h, 2), "89") << c.why;
    mmioClose(h, 0);
    EXPECT_FALSE(fs::exists(Path("moved.avi"))) << c.why;
    EXPECT_FALSE(fs::exists(Path())) << c.why;
    blpavi::ForgetHandleWord(&word);
    pt::ResetFileFaults();
  }
  // Without a kept path (a file not opened through the procedure's MMIOM_OPEN): 258.
  MMIOINFO info{};
  info.adwInfo[0] = -1;
  pt::InjectFileFault({pt::FileOp::Rename, "", 0, -1});
  pt::InjectFileFault({pt::FileOp::Remove, "", 0, -1});
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_RENAMEOPEN, reinterpret_cast<LPARAM>("a"), reinterpret_cast<LPARAM>("b")),
            LRESULT(MMIOERR_OUTOFMEMORY));
  EXPECT_EQ(AVIMMIOPROC(&info, MMIOM_DELETEOPEN, reinterpret_cast<LPARAM>("a"), 0), LRESULT(MMIOERR_OUTOFMEMORY));
}

// The moves that close and reopen act only on the very file held open: a name that is another
// file (a stale kept path, or a handle that now holds something else) is refused and left alone.
TEST_F(XqzProc, OnlyTheOpenFileIsMoved) {
  std::ofstream(Path("other.avi"), std::ios::binary) << "other";
  HMMIO word = 0;
  HMMIO h = mmioOpen(blpavi::MmioName(&word, Path()).c_str(), nullptr, MMIO_READ);
  ASSERT_NE(h, 0);
  pt::InjectFileFault({pt::FileOp::Remove, "other.avi", 0, -1});
  pt::InjectFileFault({pt::FileOp::Rename, "other.avi", 0, -1});
  EXPECT_EQ(mmioSendMessage(h, MMIOM_DELETEOPEN, reinterpret_cast<LPARAM>(Path("other.avi").c_str()), 0),
            LRESULT(MMIOERR_FILENOTFOUND));
  EXPECT_EQ(mmioSendMessage(h, MMIOM_RENAMEOPEN, reinterpret_cast<LPARAM>(Path("other.avi").c_str()),
                            reinterpret_cast<LPARAM>(Path("moved.avi").c_str())),
            LRESULT(MMIOERR_FILENOTFOUND));
  // The open file was renamed behind the procedure's back: deleting it by its new name still
  // moves the right file aside.
  ASSERT_EQ(platform::rename(Path().c_str(), Path("renamed.avi").c_str()), 0);
  std::ofstream(Path(), std::ios::binary) << "a new file under the old name";
  pt::InjectFileFault({pt::FileOp::Remove, "renamed.avi", 0, 1});
  EXPECT_EQ(mmioSendMessage(h, MMIOM_DELETEOPEN, reinterpret_cast<LPARAM>(Path("renamed.avi").c_str()), 0), 0);
  EXPECT_EQ(Read(h, 4), "0123");
  mmioClose(h, 0);
  EXPECT_EQ(Slurp(Path()), "a new file under the old name");
  EXPECT_EQ(Slurp(Path("other.avi")), "other");
  EXPECT_FALSE(fs::exists(Path("renamed.avi")));
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator{}), 2);
  blpavi::ForgetHandleWord(&word);
}

TEST_F(XqzProc, InstalledForEveryTask) {
  pt::TaskScope other;
  EXPECT_EQ(mmioInstallIOProc(FOURCC_XQZ, nullptr, MMIO_FINDPROC), AVIMMIOPROC);
}

}  // namespace
