// Temporary files made in a named folder: a new private file beside the file it is to replace,
// never through a planted link, with the folder checked and the names bounded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;

// Calls platform::GetTempFileNameIn on scratch folders and checks both the number it answers and
// what is on the disk afterwards. The fixture makes two folders, "target" to ask for and "tmp" as
// TMPDIR, so a file made in the wrong one shows. NameFor builds the expected path independently,
// 0x1234 with "sav" ending in /~sav1234.tmp, and the link test also uses it to occupy names
// beforehand.
std::string NameFor(const std::string& dir, const char* prefix, unsigned number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", number);
  return dir + "/~" + prefix + digits + ".tmp";
}

class TempFilesIn : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(scratch_ / "tmp");
    fs::create_directory(scratch_ / "target");
    setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1);
  }
  // Runs even when a test stops at a failed ASSERT, so an injected fault cannot reach the next
  // test.
  void TearDown() override { pt::ResetFileFaults(); }
  ScratchFolder scratch_;
  char name_[platform::kTempNameInBytes];
};

TEST_F(TempFilesIn, ANewPrivateFileInTheGivenFolder) {
  // With no umask bits set, mode 0600 can only come from the call itself.
  const mode_t old = umask(0);
  const std::string folder = scratch_ / "target";
  UINT n = platform::GetTempFileNameIn((folder + "//").c_str(), "sav", name_);
  umask(old);
  ASSERT_NE(n, 0u);
  EXPECT_EQ(name_, NameFor(folder, "sav", n));
  struct stat st;
  ASSERT_EQ(lstat(name_, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(fs::is_empty(scratch_ / "tmp")) << "nothing goes to the temporary directory";
  char second[platform::kTempNameInBytes];
  UINT m = platform::GetTempFileNameIn(folder.c_str(), "sav", second);
  ASSERT_NE(m, 0u);
  EXPECT_NE(std::string(second), std::string(name_));
}

TEST_F(TempFilesIn, Refusals) {
  const std::string file = scratch_ / "plain";
  std::ofstream(file) << "x";
  const std::string target = scratch_ / "target";
  // The last part alone is as long as the whole buffer, so the path cannot fit wherever the
  // scratch folder lies.
  const std::string deep = std::string(scratch_.path()) + "/" + std::string(platform::kTempNameInBytes, 'd');
  struct Case {
    const char* what;
    const char* folder;
    const char* prefix;
  };
  const Case cases[] = {
      {"null folder", nullptr, "sav"},
      {"empty folder", "", "sav"},
      {"missing folder", "/nonexistent-limner-folder", "sav"},
      {"a file, not a folder", file.c_str(), "sav"},
      {"a prefix with a slash", target.c_str(), "a/b"},
      {"a path too long", deep.c_str(), "sav"},
  };
  for (const Case& c : cases) {
    // The old text shows that a refusal really writes an empty string.
    std::strcpy(name_, "junk");
    EXPECT_EQ(platform::GetTempFileNameIn(c.folder, c.prefix, name_), 0u) << c.what;
    EXPECT_STREQ(name_, "") << c.what;
  }
  EXPECT_EQ(platform::GetTempFileNameIn(scratch_.path().c_str(), "sav", nullptr), 0u);
  // An injected fault makes no file.
  pt::InjectFileFault({pt::FileOp::TempFile, "~sav", 0, 1});
  EXPECT_EQ(platform::GetTempFileNameIn(target.c_str(), "sav", name_), 0u);
  EXPECT_TRUE(fs::is_empty(scratch_ / "target"));
}

TEST_F(TempFilesIn, PlantedLinksAreNotFollowed) {
  const std::string folder = scratch_ / "target";
  const std::string victim = scratch_ / "victim";
  std::ofstream(victim) << "keep";
  const unsigned free_number = 0x1234;
  // Numbering starts at 1 because an answer of 0 means failure. Links take 65534 of the 65535
  // names, which leaves only 0x1234.
  for (unsigned n = 1; n <= 0xFFFF; ++n)
    if (n != free_number) {
      ASSERT_EQ(symlink(victim.c_str(), NameFor(folder, "lnk", n).c_str()), 0);
    }
  EXPECT_EQ(platform::GetTempFileNameIn(folder.c_str(), "lnk", name_), free_number);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name_)));
  // The file made by the first call now holds the last free name.
  EXPECT_EQ(platform::GetTempFileNameIn(folder.c_str(), "lnk", name_), 0u) << "every name taken";
  EXPECT_EQ(fs::file_size(victim), 4u);
}

}  // namespace
