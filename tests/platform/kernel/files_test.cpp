// File calls: open modes, creation and truncation, 16-bit and 32-bit counts, seek origins, the
// answers on failure (bad handles included), and the injected faults by call and path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
namespace pt = platform::testing;
using pt::FileOp;

// _lread and _lwrite answer an unsigned count, so their failure is -1 converted to UINT. _hread
// and _hwrite answer a signed LONG and give plain -1.
constexpr UINT kLreadError = UINT(-1);

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the next call opens it. Existing contents are replaced.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Files, OpenModes) {
  ScratchFolder scratch;
  const std::string path = scratch / "data.bin";
  struct Case {
    const char* why;
    int16_t mode;
    bool reads, writes;
  };
  const Case cases[] = {
      {"read", OF_READ, true, false},
      {"write", OF_WRITE, false, true},
      {"read and write", OF_READWRITE, true, true},
      {"share flags are accepted", int16_t(OF_READ | OF_SHARE_EXCLUSIVE), true, false},
      {"share flags with read and write", int16_t(OF_READWRITE | OF_SHARE_DENY_NONE), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The file is written anew for each case, because the writing modes change its first two
    // bytes.
    write_file(path, "hello");
    HFILE file = _lopen(path.c_str(), c.mode);
    // This rules out HFILE_ERROR and the three standard stream numbers at once. A handle is also a
    // real descriptor, which is why fcntl can be asked about it below.
    ASSERT_GT(file, STDERR_FILENO);
    EXPECT_NE(fcntl(file, F_GETFD) & FD_CLOEXEC, 0);
    char buffer[8] = {};
    EXPECT_EQ(_lread(file, buffer, 5), c.reads ? 5 : kLreadError);
    // A successful read leaves the position at 5, so without this seek the write would land behind
    // "hello" in the read-and-write cases.
    _llseek(file, 0, 0);
    EXPECT_EQ(_lwrite(file, "HE", 2), c.writes ? 2 : kLreadError);
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(read_file(path), c.writes ? "HEllo" : "hello");  // opening never truncates
  }
  EXPECT_EQ(pt::OpenFileCount(), 0);
}

TEST(Files, OpenFailures) {
  ScratchFolder scratch;
  write_file(scratch / "present", "x");
  EXPECT_EQ(_lopen((scratch / "absent").c_str(), OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lopen(scratch.path().c_str(), OF_READ), HFILE_ERROR);   // a folder
  // The access modes are 0, 1 and 2, so 3 is the first value without a meaning.
  EXPECT_EQ(_lopen((scratch / "present").c_str(), 3), HFILE_ERROR);  // no such access mode
  EXPECT_EQ(_lopen(nullptr, OF_READ), HFILE_ERROR);
  EXPECT_EQ(_lcreat((scratch / "absent/inside").c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(_lcreat(nullptr, 0), HFILE_ERROR);
  EXPECT_EQ(pt::OpenFileCount(), 0);
}

TEST(Files, CreateMakesOrTruncatesForReadingAndWriting) {
  ScratchFolder scratch;
  const std::string old_file = scratch / "old.bin";
  write_file(old_file, std::string(100, 'z'));
  // The same steps run on a file of 100 bytes, which must shrink to 0, and on a name that does not
  // exist yet.
  for (const std::string& path : {old_file, scratch / "new.bin"}) {
    HFILE file = _lcreat(path.c_str(), 0);
    ASSERT_GT(file, STDERR_FILENO) << path;
    EXPECT_EQ(fs::file_size(path), 0u) << path;
    EXPECT_EQ(_lwrite(file, "abc", 3), 3);
    EXPECT_EQ(_llseek(file, 0, 0), 0);
    // Three bytes are read into four zeroed ones, so the last byte ends the string for the
    // comparison.
    char buffer[4] = {};
    EXPECT_EQ(_lread(file, buffer, 3), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(_lclose(file), 0);
    EXPECT_EQ(read_file(path), "abc");
  }
}

TEST(Files, CountsPast64K) {
  ScratchFolder scratch;
  const std::string path = scratch / "big.bin";
  std::vector<uint8_t> out(300000);
  // The second term shifts the pattern by one every 256 bytes: byte 0 is 0 and byte 256 is 1. With
  // i * 7 alone, all blocks of 256 bytes would be equal and data moved by a whole block would go
  // unnoticed.
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + i / 256);
  HFILE file = _lcreat(path.c_str(), 0);
  ASSERT_GT(file, STDERR_FILENO);
  EXPECT_EQ(_hwrite(file, out.data(), LONG(out.size())), LONG(out.size()));
  EXPECT_EQ(_hwrite(file, out.data(), 0), 0);
  EXPECT_EQ(fs::file_size(path), out.size());

  // The extra 100 bytes make the read ask for more than the file holds, so the answer must be the
  // bytes found and not the count requested.
  std::vector<uint8_t> in(out.size() + 100);
  EXPECT_EQ(_llseek(file, 0, 0), 0);
  EXPECT_EQ(_hread(file, in.data(), LONG(in.size())), LONG(out.size()));  // stops at the end
  EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin()));
  EXPECT_EQ(_hread(file, in.data(), 10), 0);  // at the end
  EXPECT_EQ(_llseek(file, 1000, 0), 1000);
  // As a signed 16-bit number 40000 would be -25536, so this fails if the count is treated as
  // signed anywhere.
  EXPECT_EQ(_lread(file, in.data(), 40000), 40000);  // a 16-bit count above 32K
  EXPECT_TRUE(std::equal(out.begin() + 1000, out.begin() + 41000, in.begin()));
  EXPECT_EQ(_hread(file, in.data(), -1), -1);
  EXPECT_EQ(_lclose(file), 0);
}

TEST(Files, SeekOrigins) {
  ScratchFolder scratch;
  const std::string path = scratch / "seek.bin";
  write_file(path, std::string(100, 's'));
  HFILE file = _lopen(path.c_str(), OF_READWRITE);
  ASSERT_GT(file, STDERR_FILENO);
  struct Step {
    const char* why;
    LONG offset;
    int16_t origin;
    LONG answer;
    LONG position;  // where the file is afterwards
  };
  // The steps share one handle and depend on their order: each starts where the one before left
  // the file, as in 10, then 10 + 5 = 15, then 15 - 15 = 0. Refused seeks must leave the position
  // alone, hence the repeated 200.
  const Step steps[] = {
      {"from the start", 10, 0, 10, 10},
      {"from the position", 5, 1, 15, 15},
      {"back from the position", -15, 1, 0, 0},
      {"from the end", -20, 2, 80, 80},
      {"to the end", 0, 2, 100, 100},
      {"past the end", 200, 0, 200, 200},
      {"before the start fails", -1, 0, -1, 200},
      {"before the start from the end fails", -101, 2, -1, 200},
      {"an unknown origin fails", 0, 3, -1, 200},
      {"a negative origin fails", 0, -1, -1, 200},
      {"the largest 32-bit position", INT32_MAX, 0, INT32_MAX, INT32_MAX},
      {"past 2^31 - 1 fails", 1, 1, -1, INT32_MAX},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(_llseek(file, s.offset, s.origin), s.answer) << s.why;
    // The position is read with the system's own lseek, independently of the answer just checked.
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), s.position) << s.why;
  }
  EXPECT_EQ(_lclose(file), 0);
}

TEST(Files, HandlesNotGivenOutAreRefused) {
  ScratchFolder scratch;
  const std::string path = scratch / "foreign.bin";
  write_file(path, "0123456789");
  // This descriptor is open and valid for the system but was not obtained from _lopen or _lcreat,
  // so a check of the descriptor alone would let it through.
  int foreign = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(foreign, 0);
  HFILE closed = _lopen(path.c_str(), OF_READ);
  ASSERT_EQ(_lclose(closed), 0);
  char buffer[16];
  // The values cover the error value, the standard streams, the foreign descriptor, a handle
  // already closed and a number far beyond those in use.
  for (int h : {-1, 0, 1, 2, foreign, int(closed), 30000}) {
    HFILE file = HFILE(h);
    EXPECT_EQ(_lread(file, buffer, 4), kLreadError) << h;
    EXPECT_EQ(_lwrite(file, buffer, 4), kLreadError) << h;
    EXPECT_EQ(_hread(file, buffer, 4), -1) << h;
    EXPECT_EQ(_hwrite(file, buffer, 4), -1) << h;
    EXPECT_EQ(_llseek(file, 0, 0), -1) << h;
    EXPECT_EQ(_lclose(file), HFILE_ERROR) << h;
  }
  EXPECT_GE(fcntl(foreign, F_GETFD), 0) << "a descriptor the caller did not get here stays open";
  EXPECT_GE(fcntl(STDERR_FILENO, F_GETFD), 0);
  EXPECT_EQ(read_file(path), "0123456789");
  close(foreign);
}

TEST(Files, NeverAStandardStreamNumber) {
  ScratchFolder scratch;
  const std::string path = scratch / "low.bin";
  write_file(path, "x");
  // Standard input is kept under another number so that it can be put back at the end for the rest
  // of the process.
  int saved = dup(STDIN_FILENO);
  close(STDIN_FILENO);  // the next descriptor the system hands out would be 0
  HFILE file = _lopen(path.c_str(), OF_READ);
  EXPECT_GT(file, STDERR_FILENO);
  // Descriptor 0 must be free again: moving the file to a higher number is not enough if the low
  // one stays open.
  EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFD), -1) << "the low descriptor was not kept";
  EXPECT_EQ(_lclose(file), 0);
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// ---- injected faults ----

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = scratch_ / "checkpoint.bin";
    other_ = scratch_ / "other.bin";
    write_file(path_, std::string(1000, 'c'));
    write_file(other_, std::string(1000, 'o'));
  }
  // Faults are kept outside the fixture and would otherwise hit file calls in later tests.
  void TearDown() override { pt::ResetFileFaults(); }

  // Runs one call of the kind on the file and tells whether it failed.
  bool fails(FileOp op, const std::string& path) {
    char buffer[10] = {};
    switch (op) {
      case FileOp::Open: {
        HFILE f = _lopen(path.c_str(), OF_READ);
        if (f != HFILE_ERROR) _lclose(f);
        return f == HFILE_ERROR;
      }
      case FileOp::Create: {
        HFILE f = _lcreat(path.c_str(), 0);
        if (f != HFILE_ERROR) _lclose(f);
        return f == HFILE_ERROR;
      }
      default:
        break;
    }
    HFILE f = _lopen(path.c_str(), OF_READWRITE);
    EXPECT_NE(f, HFILE_ERROR);
    LONG answer = 0;
    if (op == FileOp::Read) answer = _hread(f, buffer, 10);
    if (op == FileOp::Write) answer = _hwrite(f, buffer, 10);
    if (op == FileOp::Seek) answer = _llseek(f, 10, 0);
    _lclose(f);
    // Only -1 counts as failure; a read at the end of the file answers 0 and passes.
    return answer == -1;
  }

  ScratchFolder scratch_;
  std::string path_, other_;
};

TEST_F(FileFaults, PassThenFailThenPassAgain) {
  struct Case {
    const char* why;
    // A fault names the call, a part of the path, how many matching calls pass first and how many
    // then fail. {Write, "checkpoint", 2, 1} lets two writes through and fails the third. An empty
    // path matches any file, and a fail count of -1 does not run out.
    pt::FileFault fault;
    FileOp call;                 // the call made on the checkpoint file
    std::vector<bool> outcomes;  // failed or not, call by call
  };
  const Case cases[] = {
      {"the third write fails",
       {FileOp::Write, "checkpoint", 2, 1},
       FileOp::Write,
       {false, false, true, false}},
      {"two reads fail at once", {FileOp::Read, "", 0, 2}, FileOp::Read, {true, true, false}},
      {"seeks fail from the second on",
       {FileOp::Seek, "checkpoint.bin", 1, -1},
       FileOp::Seek,
       {false, true, true, true}},
      {"an open fails", {FileOp::Open, "point", 0, 1}, FileOp::Open, {true, false}},
      {"a create fails", {FileOp::Create, scratch_.path(), 1, 1}, FileOp::Create, {false, true, false}},
      {"a fault on another file never hits", {FileOp::Write, "other", 0, -1}, FileOp::Write, {false, false}},
      {"a fault on another call never hits", {FileOp::Seek, "", 0, -1}, FileOp::Read, {false, false}},
  };
  for (const Case& c : cases) {
    // Some cases use faults that do not run out, so they must be cleared before the next case.
    pt::ResetFileFaults();
    pt::InjectFileFault(c.fault);
    for (size_t i = 0; i < c.outcomes.size(); ++i)
      EXPECT_EQ(fails(c.call, path_), c.outcomes[i]) << c.why << ", call " << i + 1;
  }
}

TEST_F(FileFaults, AFailedCallDoesNothing) {
  HFILE f = _lopen(path_.c_str(), OF_READWRITE);
  ASSERT_NE(f, HFILE_ERROR);
  // The seek comes before the faults are injected, as the Seek fault would otherwise be spent
  // here.
  ASSERT_EQ(_llseek(f, 100, 0), 100);
  pt::InjectFileFault({FileOp::Read, "checkpoint", 0, 1});
  pt::InjectFileFault({FileOp::Write, "checkpoint", 0, 1});
  pt::InjectFileFault({FileOp::Seek, "checkpoint", 0, 1});
  char buffer[10];
  // Clearing errno first makes sure that the EIO seen below was set by the failed read.
  errno = 0;
  EXPECT_EQ(_lread(f, buffer, 10), kLreadError);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(_lwrite(f, "WWWWWWWWWW", 10), kLreadError);
  EXPECT_EQ(_llseek(f, 500, 0), -1);
  // Moving by 0 from the current position only reports it. The single Seek fault was used up by
  // the call before, so this one works, and 100 shows that nothing moved.
  EXPECT_EQ(_llseek(f, 0, 1), 100) << "the failed calls moved the file";
  _lclose(f);
  EXPECT_EQ(read_file(path_), std::string(1000, 'c'));

  pt::InjectFileFault({FileOp::Create, "checkpoint", 0, 1});
  EXPECT_EQ(_lcreat(path_.c_str(), 0), HFILE_ERROR);
  EXPECT_EQ(fs::file_size(path_), 1000u) << "a failed create truncated the file";
  EXPECT_EQ(pt::OpenFileCount(), 0);
}

TEST_F(FileFaults, EveryMatchingFaultCountsTheCall) {
  // The empty path makes this fault see writes to both files. It passes one and then fails one.
  pt::InjectFileFault({FileOp::Write, "", 1, 1});
  pt::InjectFileFault({FileOp::Write, "other", 0, 1});
  // Both faults match this write: the second fails it, while the first counts it as the one it
  // lets pass. That is why the next write, to the other file, already fails.
  EXPECT_TRUE(fails(FileOp::Write, other_));   // the second fault; the first lets it through
  EXPECT_TRUE(fails(FileOp::Write, path_));    // the first fault's turn
  EXPECT_FALSE(fails(FileOp::Write, other_));  // both used up
  pt::InjectFileFault({FileOp::Read, "", 0, -1});
  EXPECT_TRUE(fails(FileOp::Read, path_));
  pt::ResetFileFaults();
  EXPECT_FALSE(fails(FileOp::Read, path_));
}

}  // namespace
