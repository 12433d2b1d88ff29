// Temporary file names: where and how they are made, the prefix as given, names from a number,
// refusals, and that a link planted under a name is never followed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;

// The name for a number, written out by hand from the documented form.
std::string expected_name(const std::string& dir, const char* prefix, unsigned number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", number);
  return dir + "/~" + prefix + digits + ".tmp";
}

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TMPDIR", scratch_.path().c_str(), 1); }
  void TearDown() override { pt::ResetFileFaults(); }
  ScratchFolder scratch_;
};

TEST_F(TempFiles, ANewEmptyPrivateFile) {
  umask(0);  // the mode must not depend on the umask
  char name[144];
  UINT number = GetTempFileName(0, "qvc", 0, name);
  ASSERT_NE(number, 0);
  EXPECT_EQ(name, expected_name(scratch_.path(), "qvc", number));
  struct stat st;
  ASSERT_EQ(lstat(name, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  char second[144];
  UINT other = GetTempFileName(TF_FORCEDRIVE | 'C', "qvc", 0, second);  // the drive is ignored
  ASSERT_NE(other, 0);
  EXPECT_NE(other, number);
  EXPECT_NE(std::string(second), std::string(name));
  EXPECT_TRUE(fs::exists(second));
}

TEST_F(TempFiles, ThePrefixIsKeptAsGiven) {
  struct Case {
    const char* prefix;
    const char* kept;
  };
  const Case cases[] = {{"avi", "avi"}, {"ANI", "ANI"}, {"Qv", "Qv"}, {"abcdef", "abc"}, {"", ""}};
  for (const Case& c : cases) {
    char name[144];
    UINT number = GetTempFileName(0, c.prefix, 0, name);
    ASSERT_NE(number, 0) << c.prefix;
    EXPECT_EQ(name, expected_name(scratch_.path(), c.kept, number)) << c.prefix;
  }
  char name[144];
  UINT number = GetTempFileName(0, nullptr, 0, name);
  EXPECT_EQ(name, expected_name(scratch_.path(), "", number));
}

TEST_F(TempFiles, ANameFromAGivenNumberIsNotCreated) {
  char name[144];
  EXPECT_EQ(GetTempFileName(0, "qvc", 0x1A2B, name), 0x1A2B);
  EXPECT_EQ(name, scratch_.path() + "/~qvc1A2B.tmp");
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(GetTempFileName(0, "qvc", 7, name), 7);
  EXPECT_EQ(name, scratch_.path() + "/~qvc0007.tmp");
}

TEST_F(TempFiles, TheTemporaryDirectory) {
  char name[144];
  struct Case {
    const char* why;
    bool set;
    std::string tmpdir;
    std::string dir;
  };
  const Case cases[] = {
      {"TMPDIR", true, scratch_.path(), scratch_.path()},
      {"a trailing slash", true, scratch_.path() + "/", scratch_.path()},
      {"unset", false, "", "/tmp"},
      {"a relative TMPDIR is not used", true, "relative/dir", "/tmp"},
  };
  for (const Case& c : cases) {
    if (c.set) {
      setenv("TMPDIR", c.tmpdir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(GetTempFileName(0, "qvc", 0xBEEF, name), 0xBEEF) << c.why;
    EXPECT_EQ(name, c.dir + "/~qvcBEEF.tmp") << c.why;
  }
}

TEST_F(TempFiles, Refusals) {
  struct Case {
    const char* why;
    std::string tmpdir;
    const char* prefix;
    UINT unique;
  };
  // "/~qvc1234.tmp" is 13 bytes: a folder of 131 bytes makes a 144-byte path, one too many.
  const std::string long_dir = "/" + std::string(130, 'd');
  const Case cases[] = {
      {"a path that does not fit 144 bytes", long_dir, "qvc", 0},
      {"the same with a given number", long_dir, "qvc", 0x1234},
      {"a prefix that leads out of the folder", scratch_.path(), "a/b", 0},
      {"a folder that cannot be written", scratch_.path() + "/absent", "qvc", 0},
  };
  for (const Case& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    char name[144] = "unchanged";
    EXPECT_EQ(GetTempFileName(0, c.prefix, c.unique, name), 0) << c.why;
    EXPECT_STREQ(name, "") << c.why;
  }
  // One byte shorter fits.
  setenv("TMPDIR", long_dir.substr(0, 130).c_str(), 1);
  char name[144];
  EXPECT_EQ(GetTempFileName(0, "qvc", 0x1234, name), 0x1234);
  EXPECT_EQ(std::string(name).size(), 143u);
  EXPECT_EQ(GetTempFileName(0, "qvc", 0, nullptr), 0);
}

TEST_F(TempFiles, PlantedLinksAreNotFollowed) {
  // Every name but one is taken by a link to a file of the attacker's choosing.
  const std::string target = scratch_ / "target";
  std::ofstream(target) << "keep";
  const UINT free_number = 0x4242;
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    if (n == free_number) continue;
    ASSERT_EQ(symlink(target.c_str(), expected_name(scratch_.path(), "lnk", n).c_str()), 0);
  }
  char name[144];
  EXPECT_EQ(GetTempFileName(0, "lnk", 0, name), free_number);
  EXPECT_EQ(name, expected_name(scratch_.path(), "lnk", free_number));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
  // Now every number is taken: no name, no hang, and the target never touched.
  EXPECT_EQ(GetTempFileName(0, "lnk", 0, name), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(GetTempFileName(0, "lnk", 0x0001, name), 0) << "a given number whose name is a link";
  EXPECT_EQ(fs::file_size(target), 4u);
  // A dangling link is not followed either: creating through it would make the file it names.
  const std::string dangling = scratch_ / "dangling";
  std::string taken = expected_name(scratch_.path(), "dng", 0x0100);
  ASSERT_EQ(symlink(dangling.c_str(), taken.c_str()), 0);
  EXPECT_EQ(GetTempFileName(0, "dng", 0x0100, name), 0);
  EXPECT_FALSE(fs::exists(dangling));
}

TEST_F(TempFiles, InjectedFault) {
  pt::InjectFileFault({pt::FileOp::TempFile, "~avi", 0, 1});
  char name[144];
  EXPECT_NE(GetTempFileName(0, "qvc", 0, name), 0) << "a fault for another prefix";
  EXPECT_EQ(GetTempFileName(0, "avi", 0, name), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 1);
  EXPECT_NE(GetTempFileName(0, "avi", 0, name), 0);
}

}  // namespace
