// File-access channels: one table of scenarios run over all four kinds (base offset, seeks and
// tells, suspend and reopen, read-ahead order, truncation, a borrowed handle positioned at byte
// 1000, GETC at the end, counts above 16 bits), and the kind lookup of NEWQVFILEACCESS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "qv/qvfileaccess.h"

namespace {

// Byte i of every test file.
uint8_t PatternByte(int64_t i) { return uint8_t(i * 7 + 3); }

std::vector<uint8_t> Pattern(int64_t from, int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) bytes[size_t(i)] = PatternByte(from + i);
  return bytes;
}

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/channel-test-XXXXXX";
    if (mkdtemp(name)) path_ = name;
  }
  ~Scratch() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, int64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> data = Pattern(0, bytes);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int64_t FileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? int64_t(status.st_size) : -1;
}

// One kind under test: how to make its channel and how to hand it a borrowed, open file.
struct Kind {
  const char* name;
  bool hasFile;  // false for "null", which reads zeros and writes nowhere
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {{"null", false}, {"stdio", true}, {"io", true}, {"win16io", true}};

class Channels : public ::testing::TestWithParam<Kind> {
 protected:
  // A new channel over path, holding one reference.
  QVFILEACCESS* Over(const std::string& path) {
    QVFILEACCESS* channel = NEWQVFILEACCESS(GetParam().name);
    EXPECT_NE(channel, nullptr);
    if (!channel) return nullptr;
    qv::AddChannelRef(channel);
    channel->SETNAME(path.c_str());
    return channel;
  }
  bool real() const { return GetParam().hasFile; }
  // How far a GETC moves: "null" answers 0 and stays where it is.
  int32_t getc() const { return real() ? 1 : 0; }
  std::vector<uint8_t> Expected(int64_t from, int64_t count) const {
    return real() ? Pattern(from, count) : std::vector<uint8_t>(size_t(count), 0);
  }
  std::vector<uint8_t> Read(QVFILEACCESS* channel, int32_t count, int32_t* answer = nullptr) {
    std::vector<uint8_t> bytes(size_t(count), 0xAA);
    int32_t got = channel->READ(bytes.data(), count);
    if (answer) *answer = got;
    bytes.resize(size_t(got > 0 ? got : 0));
    return bytes;
  }
  // An open handle of the kind's sort, positioned at byte `at`: a KERNEL handle for "win16io", a
  // run-time descriptor for "stdio" and "io", any number for "null".
  int32_t OpenHandle(const std::string& path, int32_t at) {
    std::string kind = GetParam().name;
    if (kind == "null") return 77;
    if (kind == "win16io") {
      HFILE file = _lopen(path.c_str(), OF_READWRITE);
      EXPECT_GE(file, 0);
      EXPECT_EQ(_llseek(file, at, 0), at);
      return file;
    }
    int fd = open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, at, SEEK_SET), at);
    return fd;
  }
  // The borrowed handle's own position, -2 when it is not open.
  int64_t HandlePosition(int32_t handle) {
    std::string kind = GetParam().name;
    if (kind == "win16io") {
      LONG at = _llseek(HFILE(handle), 0, 1);
      return at < 0 ? -2 : at;
    }
    off_t at = lseek(handle, 0, SEEK_CUR);
    return at < 0 ? -2 : int64_t(at);
  }
  void CloseHandle(int32_t handle) {
    std::string kind = GetParam().name;
    if (kind == "win16io") {
      _lclose(HFILE(handle));
    } else if (kind != "null") {
      close(handle);
    }
  }

  Scratch scratch;
};

TEST_P(Channels, BaseOffsetSeekAndTell) {
  std::string path = scratch.File("base.bin");
  WriteFile(path, 2000);
  QVFILEACCESS* channel = Over(path);
  ASSERT_TRUE(channel->OPEN(0));
  EXPECT_EQ(channel->SETBASEOFFSET(500), 500);
  EXPECT_EQ(channel->SEEK(10, QVSEEK_BASE), 10);
  EXPECT_EQ(Read(channel, 4), Expected(510, 4));
  EXPECT_EQ(channel->TELL(), 14);
  EXPECT_EQ(channel->SEEK(-4, QVSEEK_CURRENT), 10);
  EXPECT_EQ(channel->SEEK(20, QVSEEK_CURRENT), 30);
  std::string kind = GetParam().name;
  if (real()) {
    // From the end of the file, reported from the base.
    EXPECT_EQ(channel->SEEK(-100, QVSEEK_END), 1400);
    EXPECT_EQ(Read(channel, 4), Pattern(1900, 4));
    // "stdio" measures the size by seeking to the end (relative to the base); the others ask the
    // file's status.
    EXPECT_EQ(channel->SIZE(), kind == "stdio" ? 1500 : 2000);
    EXPECT_EQ(channel->TELL(), 1404) << "SIZE leaves the position where it was";
  } else {
    // "null" has no end to seek from, and its size is its position counter.
    EXPECT_EQ(channel->SEEK(-100, QVSEEK_END), 30);
    EXPECT_EQ(channel->SIZE(), 530);
  }
  // Reopening keeps the base, so the saved position is the same byte.
  EXPECT_EQ(channel->SEEK(10, QVSEEK_BASE), 10);
  channel->SUSPEND();
  ASSERT_TRUE(channel->REOPEN());
  EXPECT_EQ(channel->TELL(), 10);
  EXPECT_EQ(Read(channel, 4), Expected(510, 4));
  qv::ReleaseChannel(channel);
}

TEST_P(Channels, WriteModeKeepsItsDataAcrossSuspendAndReopen) {
  std::string path = scratch.File("written.bin");
  WriteFile(path, 5000);  // truncated by the first OPEN in a write mode, never again
  for (int16_t mode : {int16_t(1), int16_t(3)}) {
    SCOPED_TRACE(mode);
    QVFILEACCESS* channel = Over(path);
    ASSERT_TRUE(channel->OPEN(mode));
    if (real()) {
      EXPECT_EQ(FileSize(path), 0) << "a write mode creates or truncates";
    }
    std::vector<uint8_t> first = Pattern(0, 3000);
    EXPECT_EQ(channel->WRITE(first.data(), 3000), 3000);
    channel->SUSPEND();
    ASSERT_TRUE(channel->REOPEN());
    EXPECT_EQ(channel->TELL(), 3000);
    std::vector<uint8_t> second = Pattern(3000, 100);
    EXPECT_EQ(channel->WRITE(second.data(), 100), 100);
    EXPECT_EQ(channel->SEEK(0, QVSEEK_BASE), 0);
    EXPECT_EQ(Read(channel, 3100), Expected(0, 3100));
    EXPECT_EQ(channel->MODE(), mode);
    qv::ReleaseChannel(channel);
    if (real()) {
      EXPECT_EQ(ReadFile(path), Pattern(0, 3100));
    }
  }
}

TEST_P(Channels, ReadModeReopensAtTheSavedPositionAndNeverTruncates) {
  std::string path = scratch.File("read.bin");
  WriteFile(path, 300);
  QVFILEACCESS* channel = Over(path);
  ASSERT_TRUE(channel->OPEN(0));
  EXPECT_EQ(channel->SEEK(120, QVSEEK_BASE), 120);
  channel->SUSPEND();
  ASSERT_TRUE(channel->REOPEN());
  EXPECT_EQ(channel->TELL(), 120);
  EXPECT_EQ(Read(channel, 5), Expected(120, 5));
  channel->CLOSE();
  qv::ReleaseChannel(channel);
  if (real()) {
    EXPECT_EQ(ReadFile(path), Pattern(0, 300));
  }
}

TEST_P(Channels, ReadAheadHandsOutBytesInOrder) {
  std::string path = scratch.File("bytes.bin");
  WriteFile(path, 10000);
  QVFILEACCESS* channel = Over(path);
  ASSERT_TRUE(channel->OPEN(0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel->GETC(), real() ? PatternByte(i) : 0);
  EXPECT_EQ(Read(channel, 10), Expected(3, 10));
  // Bytes still in the read-ahead count as unread: for TELL, for SEEK from the current position
  // and for SUSPEND.
  EXPECT_EQ(channel->TELL(), 10 + 3 * getc());
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(13) : 0);
  EXPECT_EQ(channel->SEEK(2, QVSEEK_CURRENT), 12 + 4 * getc());
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(16) : 0);
  channel->SUSPEND();
  ASSERT_TRUE(channel->REOPEN());
  EXPECT_EQ(channel->TELL(), 12 + 5 * getc());
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(17) : 0);
  // A read longer than what the read-ahead holds takes the rest from the file, in order.
  int32_t answer = 0;
  EXPECT_EQ(Read(channel, 5000, &answer), Expected(18, 5000));
  EXPECT_EQ(answer, 5000);
  EXPECT_EQ(channel->TELL(), 5012 + 6 * getc());
  qv::ReleaseChannel(channel);
}

TEST_P(Channels, WriteAfterGetcLandsAtTheNextByte) {
  std::string path = scratch.File("mixed.bin");
  WriteFile(path, 100);
  int32_t handle = OpenHandle(path, 0);  // read-write, without truncating
  QVFILEACCESS* channel = NEWQVFILEACCESS(GetParam().name);
  ASSERT_NE(channel, nullptr);
  qv::AddChannelRef(channel);
  channel->ATTACHHANDLE(handle);
  ASSERT_TRUE(channel->OPEN(3));
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(0) : 0);
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(1) : 0);
  const uint8_t marks[2] = {0xEE, 0xEF};
  EXPECT_EQ(channel->WRITE(marks, 2), 2);
  EXPECT_EQ(channel->TELL(), 2 + 2 * getc());
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(4) : 0);
  qv::ReleaseChannel(channel);
  if (real()) {
    CloseHandle(handle);
    std::vector<uint8_t> expected = Pattern(0, 100);
    expected[2] = 0xEE;
    expected[3] = 0xEF;
    EXPECT_EQ(ReadFile(path), expected);
  }
}

TEST_P(Channels, BorrowedHandleAtByte1000) {
  std::string path = scratch.File("borrowed.bin");
  WriteFile(path, 3000);
  int32_t handle = OpenHandle(path, 1000);
  QVFILEACCESS* channel = NEWQVFILEACCESS(GetParam().name);
  ASSERT_NE(channel, nullptr);
  qv::AddChannelRef(channel);
  // The handle's position becomes the base; "null" takes its own position counter.
  EXPECT_EQ(channel->ATTACHHANDLE(handle), real() ? 1000 : 0);
  EXPECT_EQ(channel->TELL(), 0);
  EXPECT_EQ(channel->SEEK(10, QVSEEK_BASE), 10);
  if (real()) {
    EXPECT_EQ(HandlePosition(handle), 1010);
  }
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(1010) : 0);
  EXPECT_EQ(Read(channel, 2), Expected(1011, 2));
  EXPECT_EQ(channel->SEEK(10, QVSEEK_CURRENT), 22 + getc());
  if (real()) {
    EXPECT_EQ(HandlePosition(handle), 1023);
  }
  // OPEN over a borrowed file only rewinds to the base.
  ASSERT_TRUE(channel->OPEN(0));
  EXPECT_EQ(channel->TELL(), 0);
  EXPECT_EQ(channel->SEEK(23, QVSEEK_BASE), 23);
  channel->SUSPEND();
  ASSERT_TRUE(channel->REOPEN());
  EXPECT_EQ(channel->TELL(), 23);
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(1023) : 0);
  qv::ReleaseChannel(channel);
  if (real()) {
    // The handle stays the caller's: still open, at the next byte the channel would have read.
    EXPECT_EQ(HandlePosition(handle), 1024);
    CloseHandle(handle);
  }
}

TEST_P(Channels, GetcAtTheEnd) {
  std::string path = scratch.File("short.bin");
  WriteFile(path, 2);
  QVFILEACCESS* channel = Over(path);
  ASSERT_TRUE(channel->OPEN(0));
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(0) : 0);
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(1) : 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel->GETC(), real() ? -1 : 0);
  EXPECT_EQ(channel->SEEK(1, QVSEEK_BASE), 1);
  EXPECT_EQ(channel->GETC(), real() ? PatternByte(1) : 0);
  qv::ReleaseChannel(channel);
}

TEST_P(Channels, CountsAbove16Bits) {
  std::string path = scratch.File("large.bin");
  QVFILEACCESS* channel = Over(path);
  ASSERT_TRUE(channel->OPEN(1));
  const int32_t count = 70000;  // 70000 as 16 bits would be 4464
  std::vector<uint8_t> data = Pattern(0, count);
  EXPECT_EQ(channel->WRITE(data.data(), count), count);
  EXPECT_EQ(channel->SEEK(0, QVSEEK_BASE), 0);
  int32_t answer = 0;
  EXPECT_EQ(Read(channel, count, &answer), Expected(0, count));
  EXPECT_EQ(answer, count);
  qv::ReleaseChannel(channel);
}

TEST_P(Channels, OpenKeepsOrStoresTheMode) {
  std::string path = scratch.File("mode.bin");
  QVFILEACCESS* channel = Over(path);
  EXPECT_EQ(channel->SETMODE(1), 1);
  ASSERT_TRUE(channel->OPEN(-1));  // -1 keeps mode 1, which creates the file
  EXPECT_EQ(channel->MODE(), 1);
  if (real()) {
    EXPECT_EQ(FileSize(path), 0);
  }
  channel->CLOSE();
  ASSERT_TRUE(channel->OPEN(0));
  EXPECT_EQ(channel->MODE(), 0);
  EXPECT_STREQ(channel->NAME(), path.c_str());
  qv::ReleaseChannel(channel);
}

TEST_P(Channels, MissingFileAndRemovedFile) {
  std::string path = scratch.File("missing.bin");
  QVFILEACCESS* channel = Over(path);
  EXPECT_EQ(channel->OPEN(0) != 0, !real()) << "a missing file does not open for reading";
  qv::ReleaseChannel(channel);
  // A suspended write channel whose file went away does not come back empty.
  channel = Over(path);
  ASSERT_TRUE(channel->OPEN(1));
  EXPECT_EQ(channel->WRITE("abc", 3), 3);
  channel->SUSPEND();
  std::filesystem::remove(path);
  EXPECT_EQ(channel->REOPEN() != 0, !real());
  qv::ReleaseChannel(channel);
  EXPECT_EQ(FileSize(path), -1);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, Channels, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.name);
                         });

TEST(NullChannel, CountsWhatPassesAndReadsZeros) {
  QVFILEACCESS* channel = NEWQVFILEACCESS("null");
  ASSERT_NE(channel, nullptr);
  qv::AddChannelRef(channel);
  EXPECT_EQ(*channel->REFCOUNT(), 1);
  ASSERT_TRUE(channel->OPEN(0));
  uint8_t block[500] = {};
  EXPECT_EQ(channel->WRITE(block, 500), 500);
  EXPECT_EQ(channel->WRITE(block, 500), 500);
  EXPECT_EQ(channel->SIZE(), 1000);
  EXPECT_EQ(channel->TELL(), 1000);
  EXPECT_EQ(channel->SEEK(0, QVSEEK_END), 1000);
  EXPECT_EQ(channel->GETC(), 0);
  uint8_t read[4] = {1, 2, 3, 4};
  EXPECT_EQ(channel->READ(read, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(channel->READ(read, -5), 0) << "a negative count moves nothing";
  EXPECT_EQ(channel->TELL(), 1004);
  channel->SETMODE(1);
  ASSERT_TRUE(channel->OPEN(0));
  EXPECT_EQ(channel->MODE(), 0);
  qv::ReleaseChannel(channel);
}

// Which kind a name makes, told apart by behaviour: mode 2 is a write mode that creates the file for
// "stdio" and "io", opens it for reading only in "win16io", and "null" has no file at all.
TEST(NewQvFileAccess, KindsByName) {
  Scratch scratch;
  struct Case {
    const char* why;
    const char* kind;
    bool made;
    bool opens;    // OPEN(2) on a missing file
    bool creates;  // ... and the file exists afterwards
  };
  const Case cases[] = {
      {"null kind", "null", true, true, false},
      {"run-time streams", "stdio", true, true, true},
      {"run-time handles", "io", true, true, true},
      {"Windows file functions", "win16io", true, false, false},
      {"a null kind is win16io", nullptr, true, false, false},
      {"letter case counts", "Win16io", false, false, false},
      {"letter case counts", "NULL", false, false, false},
      {"no prefix match", "std", false, false, false},
      {"empty name", "", false, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVFILEACCESS* channel = NEWQVFILEACCESS(c.kind);
    EXPECT_EQ(channel != nullptr, c.made);
    if (!channel) continue;
    qv::AddChannelRef(channel);
    EXPECT_EQ(channel->NAME(), nullptr);
    EXPECT_EQ(channel->MODE(), 0);
    std::string path = scratch.File(("kind" + std::to_string(n++)).c_str());
    channel->SETNAME(path.c_str());
    EXPECT_EQ(channel->OPEN(2) != 0, c.opens);
    qv::ReleaseChannel(channel);
    EXPECT_EQ(FileSize(path) >= 0, c.creates);
  }
}

TEST(NewQvFileAccess, SpecialFilesAreRefused) {
  Scratch scratch;
  std::string fifo = scratch.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* kind : {"stdio", "io", "win16io"}) {
    SCOPED_TRACE(kind);
    QVFILEACCESS* channel = NEWQVFILEACCESS(kind);
    qv::AddChannelRef(channel);
    channel->SETNAME(fifo.c_str());
    EXPECT_FALSE(channel->OPEN(0)) << "opening a FIFO must not wait for a writer";
    channel->SETNAME(scratch.File("").c_str());  // the folder itself
    EXPECT_FALSE(channel->OPEN(0));
    qv::ReleaseChannel(channel);
  }
}

}  // namespace
