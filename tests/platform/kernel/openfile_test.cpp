// Files by name and the string helpers: OpenFile's modes and its full path (never cut), rename and
// remove with their injected faults, chsize, ASCII-only case changes and the bounded wsprintf
// with Windows' argument widths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "leakcheck.h"
#include "platform/kernel.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;

class OpenFileTest : public limner::testing::CountedTest {
 protected:
  void TearDown() override {
    pt::ResetFileFaults();
    EXPECT_EQ(pt::OpenFileCount(), 0);
    CountedTest::TearDown();
  }
};

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST_F(OpenFileTest, ModesAndFullPath) {
  ScratchFolder scratch;
  const std::string path = scratch / "clip.avi";
  write_file(path, "abcdef");
  OFSTRUCT of;
  HFILE file = OpenFile(path.c_str(), &of, OF_READ);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_STREQ(of.szPathName, path.c_str());
  char buffer[8] = {};
  EXPECT_EQ(_hread(file, buffer, 8), 6);
  EXPECT_STREQ(buffer, "abcdef");
  _lclose(file);

  // A relative name with "." and ".." parts is made absolute against the current folder.
  const fs::path before = fs::current_path();
  fs::create_directory(scratch / "sub");
  fs::current_path(scratch / "sub");
  EXPECT_EQ(OpenFile("./../sub/../clip.avi", &of, OF_EXIST), 1);
  fs::current_path(before);
  EXPECT_STREQ(of.szPathName, path.c_str());

  EXPECT_EQ(OpenFile((scratch / "missing").c_str(), &of, OF_EXIST), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, ENOENT);
  EXPECT_EQ(OpenFile((scratch / "missing").c_str(), &of, OF_PARSE), 0);
  EXPECT_EQ(std::string(of.szPathName), scratch / "missing");

  file = OpenFile((scratch / "new.bin").c_str(), &of, OF_CREATE);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_EQ(_hwrite(file, "xyz", 3), 3);
  EXPECT_EQ(chsize(file, 10), 0);  // grows with zeros
  _lclose(file);
  EXPECT_EQ(fs::file_size(scratch / "new.bin"), 10u);
  file = OpenFile(nullptr, &of, OF_REOPEN | OF_READWRITE);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_EQ(chsize(file, 2), 0);
  _lclose(file);
  EXPECT_EQ(fs::file_size(scratch / "new.bin"), 2u);
  EXPECT_EQ(chsize(file, 2), -1);  // closed

  EXPECT_EQ(OpenFile((scratch / "new.bin").c_str(), &of, OF_DELETE), 1);
  EXPECT_FALSE(fs::exists(scratch / "new.bin"));
}

TEST_F(OpenFileTest, LongPathsAreKeptWholeOrRefused) {
  ScratchFolder scratch;
  // A path past the 128 bytes of the old record is kept whole.
  std::string folder = scratch.path();
  while (folder.size() < 300) folder += "/" + std::string(40, 'd');
  fs::create_directories(folder);
  const std::string path = folder + "/clip.avi";
  write_file(path, "x");
  OFSTRUCT of;
  EXPECT_EQ(OpenFile(path.c_str(), &of, OF_EXIST), 1);
  EXPECT_EQ(std::string(of.szPathName), path);
  // One that does not fit the record fails rather than naming another file.
  std::string huge = "/" + std::string(OFS_MAXPATHNAME, 'x');
  EXPECT_EQ(OpenFile(huge.c_str(), &of, OF_PARSE), HFILE_ERROR);
  EXPECT_EQ(of.nErrCode, ENAMETOOLONG);
}

TEST_F(OpenFileTest, RenameAndRemoveWithFaults) {
  ScratchFolder scratch;
  const std::string a = scratch / "a.avi", b = scratch / "b.avi";
  write_file(a, "1");
  pt::InjectFileFault({pt::FileOp::Rename, "a.avi", 1, 1});
  EXPECT_EQ(platform::rename(a.c_str(), b.c_str()), 0);  // let through
  EXPECT_EQ(platform::rename(b.c_str(), a.c_str()), 0);  // another name: not matched
  EXPECT_EQ(platform::rename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(platform::rename(a.c_str(), b.c_str()), 0);

  pt::InjectFileFault({pt::FileOp::Remove, "b.avi", 0, 1});
  EXPECT_EQ(platform::remove(b.c_str()), -1);
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(platform::remove(b.c_str()), 0);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(platform::remove(b.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  OFSTRUCT of;
  write_file(a, "1");
  pt::InjectFileFault({pt::FileOp::Remove, "a.avi", 0, 1});
  EXPECT_EQ(OpenFile(a.c_str(), &of, OF_DELETE), HFILE_ERROR);  // OF_DELETE goes through remove
  EXPECT_TRUE(fs::exists(a));
}

// The file behind a name is the open file wherever it has moved, never another file that took
// its old name, nor a link to it.
TEST_F(OpenFileTest, SameFileFollowsTheOpenFile) {
  ScratchFolder scratch;
  const std::string a = scratch / "a.avi", b = scratch / "b.avi", link = scratch / "link.avi";
  write_file(a, "1");
  HFILE file = _lopen(a.c_str(), OF_READ);
  ASSERT_NE(file, HFILE_ERROR);
  EXPECT_TRUE(platform::IsSameFile(file, a.c_str()));
  ASSERT_EQ(platform::rename(a.c_str(), b.c_str()), 0);
  write_file(a, "2");
  fs::create_symlink(b, link);
  EXPECT_TRUE(platform::IsSameFile(file, b.c_str()));
  EXPECT_FALSE(platform::IsSameFile(file, a.c_str()));
  EXPECT_FALSE(platform::IsSameFile(file, link.c_str()));
  EXPECT_FALSE(platform::IsSameFile(file, (scratch / "missing").c_str()));
  EXPECT_FALSE(platform::IsSameFile(file, nullptr));
  _lclose(file);
  EXPECT_FALSE(platform::IsSameFile(file, b.c_str()));  // closed
  EXPECT_FALSE(platform::IsSameFile(HFILE(0), b.c_str()));
}

TEST(KernelStrings, CaseChangesAreAsciiOnly) {
  char text[] = "C:\\Clips\\\xC4ni.AVI";
  EXPECT_EQ(AnsiLower(text), text);
  EXPECT_STREQ(text, "c:\\clips\\\xC4ni.avi");
  AnsiUpper(text);
  EXPECT_STREQ(text, "C:\\CLIPS\\\xC4NI.AVI");
  char buffer[] = {'A', 'B', '\0', 'C', 'D'};
  EXPECT_EQ(AnsiLowerBuff(buffer, 4), 4);  // zeros included, the length only
  EXPECT_EQ(std::string(buffer, 5), std::string("ab\0cD", 5));
  SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(0), SEM_FAILCRITICALERRORS);
}

TEST(KernelStrings, WsprintfWidthsAndBounds) {
  struct Case {
    const char* format;
    int value;
    const char* expected;
  };
  // "l" reads 32 bits; no letter reads 16 (sign from bit 15).
  const Case cases[] = {
      {"%ld", -123456, "-123456"}, {"%d", 0x18000, "-32768"},   {"%u", 0x1FFFF, "65535"},
      {"%lu", -1, "4294967295"},   {"%lx", 0xBEEF12, "beef12"}, {"%04X", 0xab, "00AB"},
      {"%-5d|", 42, "42   |"},     {"%5d", -42, "  -42"},       {"%#lx", 255, "0xff"},
      {"%c%%", 'Z', "Z%"},         {"%.3d", 7, "007"},
  };
  for (const Case& c : cases) {
    char out[64];
    int16_t n = wsprintf(out, sizeof out, c.format, c.value);
    EXPECT_STREQ(out, c.expected) << c.format;
    EXPECT_EQ(n, int16_t(std::strlen(c.expected))) << c.format;
  }
  int32_t negative = -1;  // a LONG handed for "%ld" is never read as a 64-bit C long
  char out[16];
  wsprintf(out, sizeof out, "%ld.XQZ+%s", negative, "clip.avi");
  EXPECT_STREQ(out, "-1.XQZ+clip.avi");
  wsprintf(out, sizeof out, "%s", static_cast<const char*>(nullptr));
  EXPECT_STREQ(out, "(null)");
  char small[6];
  EXPECT_EQ(wsprintf(small, sizeof small, "%s-%d", "abcdef", 9), 5);
  EXPECT_STREQ(small, "abcde");
  std::string big(2000, 'q');
  char large[2000];
  EXPECT_EQ(wsprintf(large, sizeof large, "%s", big.c_str()), 1023);  // Windows' own limit
}

}  // namespace
