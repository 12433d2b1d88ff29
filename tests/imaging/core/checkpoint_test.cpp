// The checkpoint file: the slot shift of each block size, a private new file with the "qvc" prefix
// in the temporary directory, gone from it as soon as it is open; slots taken lowest first with the map growing
// by 16; pieces at slot << shift in ascending slot order (read back from the file independently);
// write, seek and read failures with their messages, after which nothing more is written and no
// pixel is lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tiletest.h"

namespace {

using platform::testing::FileFault;
using platform::testing::FileOp;
using tiletest::Pattern;
using tiletest::ReadRaw;
using tiletest::Reports;
using tiletest::RunTimeError;
using tiletest::WritePattern;

const char* const kWriteError = "Checkpoint file write error - disabling checkpointing";
const char* const kReadError = "Checkpoint file read error - disabling checkpointing.";

class Checkpoint : public tiletest::TileTask {
 protected:
  // Temporary files of this test go to a folder of its own.
  void SetUp() override {
    char pattern[] = "/tmp/checkpoint_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  void TearDown() override {
    tiletest::TileTask::TearDown();
    EXPECT_EQ(Files(), std::vector<std::string>{}) << "no file is left behind";
    std::filesystem::remove_all(folder);
    if (oldTmp.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp.c_str(), 1);
    }
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().string());
    return names;
  }
  // Read beside the channel, through the file's own descriptor.
  std::vector<uint8_t> FileBytes(int64_t offset, size_t count) const {
    std::vector<uint8_t> bytes(count);
    ssize_t got = pread(state->checkpointFile, bytes.data(), count, off_t(offset));
    bytes.resize(got > 0 ? size_t(got) : 0);
    return bytes;
  }
  void Inject(FileOp op, int32_t pass, int32_t fail) {
    platform::testing::InjectFileFault(FileFault{op, "qvc", pass, fail});
  }

  std::string folder;
  std::string oldTmp;
};

struct ShiftCase {
  uint32_t blockSize;
  int32_t shift;
};

// A slot is the smallest power of two that holds a block (at least 16 bytes), so tiles of whole
// blocks fill their slots.
TEST_F(Checkpoint, SlotHoldsOneBlockRoundedUpToAPowerOfTwo) {
  Enter(0x1000000, 0);
  const ShiftCase cases[] = {{1, 4},      {4096, 12},  {16383, 14},      {16384, 14},
                             {16385, 15}, {32768, 15}, {1u << 28, 28}, {1u << 30, 30}};
  for (const ShiftCase& c : cases) {
    ASSERT_EQ(QVREP->SETCHECKPOINT(c.blockSize, 0), 1) << c.blockSize;
    EXPECT_EQ(state->checkpointBlockShift, c.shift) << c.blockSize;
    QVCLOSECHECKPOINT();
  }
  EXPECT_EQ(QVREP->SETCHECKPOINT((1u << 30) + 1, 0), 0) << "slots past what a 32-bit transfer moves";
  EXPECT_EQ(state->checkpointChannel, nullptr);
  EXPECT_EQ(state->checkpointEnabled, 0);
}

// The file is made new and private and is gone from its folder as soon as it is open: no name
// reaches it, so no link swapped in can be written through and no crash can leave it behind.
TEST_F(Checkpoint, FileIsPrivateAndGoneFromItsFolderOnceOpen) {
  Enter(0x1000000, 16384);
  ASSERT_NE(state->checkpointChannel, nullptr);
  EXPECT_EQ(state->checkpointEnabled, 1);
  EXPECT_EQ(state->checkpointChannel->NAME(), nullptr) << "never reopened by name";
  EXPECT_EQ(Files(), std::vector<std::string>{});
  struct stat st;
  ASSERT_EQ(fstat(state->checkpointFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  QVSLOTLIST list;
  std::vector<uint8_t> bytes = Pattern(100, 7);
  ASSERT_EQ(QVALLOCSLOTS(*state, list, 100), 1);
  ASSERT_EQ(QVCHECKPOINTIO(*state, list, 1, bytes.data()), 1);
  EXPECT_EQ(FileBytes(0, 100), bytes) << "written where the descriptor leads";
  QVFREESLOTS(*state, list);

  EXPECT_EQ(QVREP->SETCHECKPOINT(4096, 1), 0) << "an open file is kept";
  EXPECT_EQ(state->checkpointBlockSize, 16384);
  EXPECT_EQ(state->checkpointBlockShift, 14);
  EXPECT_EQ(state->checkpointMode, 0);
  const int handles = platform::testing::OpenFileCount();
  QVEXIT();
  EXPECT_EQ(platform::testing::OpenFileCount(), handles - 1) << "closed when the task leaves";
}

TEST_F(Checkpoint, BlockSizeZeroWantsNoFile) {
  Enter(0x1000000, 0);
  EXPECT_EQ(QVREP->SETCHECKPOINT(0, 2), 1);
  EXPECT_EQ(state->checkpointEnabled, 0);
  EXPECT_EQ(state->checkpointMode, 2);
  EXPECT_EQ(QVCHECKPOINTALL(), 0);
  QVTILE tile(8, QVSIZE(16, 16));
  WritePattern(tile, 1);
  tile.RELEASE(1);
  EXPECT_NE(tile.RAWDATA(), nullptr) << "nothing to save to: the rows stay";
}

TEST_F(Checkpoint, FileThatCannotBeMadeLeavesCheckpointingOff) {
  Enter(0x1000000, 0);
  for (FileOp op : {FileOp::TempFile}) {
    platform::testing::InjectFileFault(FileFault{op, "", 0, 1});
    EXPECT_EQ(QVREP->SETCHECKPOINT(16384, 0), 0);
    EXPECT_EQ(state->checkpointChannel, nullptr);
    EXPECT_EQ(state->checkpointEnabled, 0);
    EXPECT_EQ(Files(), std::vector<std::string>{}) << "a name made but not opened is removed";
    platform::testing::ResetFileFaults();
  }
  EXPECT_EQ(QVREP->SETCHECKPOINT(16384, 0), 1) << "a later try may succeed";
}

struct SlotCase {
  const char* why;
  uint32_t blockSize;
  uint32_t size;
  std::vector<uint32_t> slots;  // slots[0] first: the last piece
  uint32_t lastPiece;
};

TEST_F(Checkpoint, RepresentationsTakeSlotsInAscendingOrder) {
  const SlotCase cases[] = {
      {"block 16384: 40000 bytes take three 16384-byte slots", 16384, 40000, {2, 1, 0}, 7232},
      {"block 16384: a 32768-byte tile fills two slots", 16384, 32768, {1, 0}, 16384},
      {"block 4096: 4096 bytes exactly fill one slot", 4096, 4096, {0}, 4096},
      {"block 4096: 4097 bytes spill one byte into a second", 4096, 4097, {1, 0}, 1},
      {"an empty representation still has its slot", 4096, 0, {0}, 0},
  };
  for (const SlotCase& c : cases) {
    Enter(0x1000000, c.blockSize);
    QVSLOTLIST list;
    ASSERT_EQ(QVALLOCSLOTS(*state, list, c.size), 1) << c.why;
    EXPECT_EQ(list.lastIndex + 1, c.slots.size()) << c.why;
    EXPECT_EQ(std::vector<uint32_t>(list.slots, list.slots + list.lastIndex + 1), c.slots) << c.why;
    EXPECT_EQ(list.lastPiece, c.lastPiece) << c.why;
    QVFREESLOTS(*state, list);
    EXPECT_EQ(list.slots, nullptr);
    EXPECT_EQ(state->slotsInUse, 0);
    tiletest::TileTask::TearDown();
  }
}

TEST_F(Checkpoint, LowestFreeSlotsAreTakenAndTheMapGrowsBySixteen) {
  Enter(0x1000000, 16384);
  std::vector<QVSLOTLIST> lists(17);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(QVALLOCSLOTS(*state, lists[size_t(i)], 100), 1);
    EXPECT_EQ(lists[size_t(i)].slots[0], uint32_t(i));
  }
  EXPECT_EQ(state->slotCapacity, 16);
  ASSERT_EQ(QVALLOCSLOTS(*state, lists[16], 100), 1);
  EXPECT_EQ(state->slotCapacity, 32) << "the 17th slot grows the map";
  EXPECT_EQ(lists[16].slots[0], 16u);

  QVFREESLOTS(*state, lists[3]);
  QVFREESLOTS(*state, lists[1]);
  EXPECT_EQ(state->slotLowestFree, 1);
  QVSLOTLIST three;  // 40000 bytes: slots 1, 3 and then 17, the first piece in the lowest
  ASSERT_EQ(QVALLOCSLOTS(*state, three, 40000), 1);
  EXPECT_EQ(std::vector<uint32_t>(three.slots, three.slots + 3), (std::vector<uint32_t>{17, 3, 1}));
  EXPECT_EQ(state->slotLowestFree, 18);
  EXPECT_EQ(state->slotsInUse, 18);
  QVFREESLOTS(*state, three);
  for (auto& list : lists) QVFREESLOTS(*state, list);
  EXPECT_EQ(state->slotsInUse, 0);
  EXPECT_EQ(state->slotLowestFree, 0);
}

TEST_F(Checkpoint, MapThatCannotGrowTakesNoSlot) {
  Enter(0x1000000, 16384);
  std::vector<QVSLOTLIST> lists(16);
  for (auto& list : lists) ASSERT_EQ(QVALLOCSLOTS(*state, list, 1), 1);
  platform::testing::ScriptedMessageBoxes boxes;
  platform::testing::HeapFailAfter(1, 1000);  // the slot array, then not the new map
  QVSLOTLIST more;
  EXPECT_EQ(QVALLOCSLOTS(*state, more, 1), 0);
  platform::testing::HeapResetFaults();
  EXPECT_EQ(more.slots, nullptr);
  EXPECT_EQ(state->slotsInUse, 16);
  EXPECT_EQ(state->slotCapacity, 16);
  EXPECT_EQ(state->checkpointEnabled, 1) << "memory, not the file, ran out";
  for (auto& list : lists) QVFREESLOTS(*state, list);
}

// Slots reach at most 2^31 bytes into the file: with 2^30-byte slots, two fit and the third is a
// full file.
TEST_F(Checkpoint, SlotsEndWhereA32BitOffsetDoes) {
  Enter(0x1000000, 1u << 30);
  QVSLOTLIST a, b, c;
  ASSERT_EQ(QVALLOCSLOTS(*state, a, 1), 1);
  ASSERT_EQ(QVALLOCSLOTS(*state, b, 1), 1);
  EXPECT_EQ(QVALLOCSLOTS(*state, c, 1), 0);
  EXPECT_EQ(Reports(), std::vector<std::string>{RunTimeError(kWriteError)});
  EXPECT_EQ(state->checkpointEnabled, 0);
  QVFREESLOTS(*state, a);
  QVFREESLOTS(*state, b);
}

// Read back from the file with an independent reader: piece k of a representation lies at its
// slot × 2^shift, the first piece in the lowest slot.
TEST_F(Checkpoint, PiecesLieAtTheirSlots) {
  Enter(0x1000000, 16384);
  QVSLOTLIST first, second;
  std::vector<uint8_t> a = Pattern(100, 1), b = Pattern(40000, 2);
  ASSERT_EQ(QVALLOCSLOTS(*state, first, 100), 1);
  ASSERT_EQ(QVALLOCSLOTS(*state, second, 40000), 1);  // slots 1, 2, 3
  ASSERT_EQ(QVCHECKPOINTIO(*state, second, 1, b.data()), 1);
  ASSERT_EQ(QVCHECKPOINTIO(*state, first, 1, a.data()), 1);
  EXPECT_EQ(FileBytes(0, 100), a);
  EXPECT_EQ(FileBytes(16384, 16384), std::vector<uint8_t>(b.begin(), b.begin() + 16384));
  EXPECT_EQ(FileBytes(32768, 16384), std::vector<uint8_t>(b.begin() + 16384, b.begin() + 32768));
  EXPECT_EQ(FileBytes(49152, 65536), std::vector<uint8_t>(b.begin() + 32768, b.end()))
      << "the last piece only";
  std::vector<uint8_t> back(40000);
  ASSERT_EQ(QVCHECKPOINTIO(*state, second, 0, back.data()), 1);
  EXPECT_EQ(back, b);
  QVFREESLOTS(*state, first);
  QVFREESLOTS(*state, second);
}

// Two saved tiles take slots 0 and 1; when the first is written again (its slots freed) and
// saved, it takes slot 0 again.
TEST_F(Checkpoint, SlotsAreReusedAsTilesComeAndGo) {
  Enter(0x1000000, 16384);
  QVTILE a(8, QVSIZE(16, 16)), b(8, QVSIZE(16, 16));
  WritePattern(a, 1);
  WritePattern(b, 2);
  a.RELEASE(1);
  b.RELEASE(1);
  EXPECT_EQ(a.reps[QVTILE_RAW]->slotList.slots[0], 0u);
  EXPECT_EQ(b.reps[QVTILE_RAW]->slotList.slots[0], 1u);
  WritePattern(a, 3);
  EXPECT_EQ(a.reps[QVTILE_RAW]->slotList.slots, nullptr) << "writing frees the slots";
  EXPECT_EQ(state->slotsInUse, 1);
  a.RELEASE(1);
  EXPECT_EQ(a.reps[QVTILE_RAW]->slotList.slots[0], 0u);
  EXPECT_EQ(ReadRaw(a), Pattern(256, 3));
  EXPECT_EQ(ReadRaw(b), Pattern(256, 2));
}

struct FailureCase {
  const char* why;
  FileOp op;
  int32_t pass;  // matching calls let through first
};

// A save whose seek or write fails reports once, turns checkpointing off and keeps the rows in
// memory without slots; nothing is written afterwards, while what is in the file still reads back.
TEST_F(Checkpoint, WriteFailureKeepsTheRowsAndStopsWriting) {
  const FailureCase cases[] = {
      {"write of the first piece", FileOp::Write, 0},
      {"seek to the first piece", FileOp::Seek, 0},
      {"write of the second piece", FileOp::Write, 1},
  };
  for (const FailureCase& c : cases) {
    Enter(0x1000000, 16384);
    {
      QVTILE saved(8, QVSIZE(16, 16)), big(8, QVSIZE(128, 256)), later(8, QVSIZE(16, 16));
      WritePattern(saved, 1);
      WritePattern(big, 2);  // 32768 bytes: two pieces
      WritePattern(later, 3);
      saved.RELEASE(1);
      ASSERT_EQ(saved.RAWDATA(), nullptr);
      Inject(c.op, c.pass, -1);
      big.RELEASE(1);
      EXPECT_EQ(Reports(), std::vector<std::string>{RunTimeError(kWriteError)}) << c.why;
      EXPECT_EQ(state->checkpointEnabled, 0);
      EXPECT_NE(big.RAWDATA(), nullptr) << c.why;
      EXPECT_EQ(big.reps[QVTILE_RAW]->slotList.slots, nullptr);
      EXPECT_EQ(state->slotsInUse, 1) << "only the earlier save holds slots";
      later.RELEASE(1);
      later.CHECKPOINT(0);
      EXPECT_EQ(QVCHECKPOINTALL(), 0);
      EXPECT_NE(later.RAWDATA(), nullptr);
      EXPECT_EQ(Reports().size(), 1u) << "nothing more is tried";
      platform::testing::ResetFileFaults();
      EXPECT_EQ(ReadRaw(saved), Pattern(256, 1)) << "what is in the file still reads back";
      EXPECT_EQ(ReadRaw(big), Pattern(32768, 2));
      EXPECT_EQ(ReadRaw(later), Pattern(256, 3));
    }
    tiletest::TileTask::TearDown();
  }
}

// A read that fails once is tried again, so the rows come back whole; it is still reported and
// ends checkpointing. A read that keeps failing leaves what could not be read zero.
TEST_F(Checkpoint, ReadFailureIsReportedAndLosesNoPixelThatCanBeRead) {
  Enter(0x1000000, 16384);
  QVTILE first(8, QVSIZE(128, 256)), second(8, QVSIZE(16, 16)), third(8, QVSIZE(16, 16));
  WritePattern(first, 1);
  WritePattern(second, 2);
  WritePattern(third, 3);
  first.RELEASE(1);
  second.RELEASE(1);
  third.RELEASE(1);
  Inject(FileOp::Read, 1, 1);  // the second piece of the first tile, once
  EXPECT_EQ(ReadRaw(first), Pattern(32768, 1));
  EXPECT_EQ(Reports(), std::vector<std::string>{RunTimeError(kReadError)});
  EXPECT_EQ(state->checkpointEnabled, 0);
  EXPECT_EQ(ReadRaw(second), Pattern(256, 2)) << "the file stays open for what is in it";

  Inject(FileOp::Read, 0, -1);
  std::vector<uint8_t> rows = ReadRaw(third);
  EXPECT_EQ(rows, std::vector<uint8_t>(256, 0));
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_EQ(Reports().back(), RunTimeError(kReadError));
}

// Closing the file brings back whatever only the file holds.
TEST_F(Checkpoint, ClosingRecallsTheTilesInTheFile) {
  Enter(0x1000000, 16384);
  QVTILE tile(8, QVSIZE(16, 16));
  WritePattern(tile, 4);
  tile.RELEASE(1);
  ASSERT_EQ(tile.RAWDATA(), nullptr);
  QVCLOSECHECKPOINT();
  EXPECT_EQ(state->checkpointChannel, nullptr);
  EXPECT_NE(tile.RAWDATA(), nullptr);
  EXPECT_EQ(tile.reps[QVTILE_RAW]->slotList.slots, nullptr);
  EXPECT_EQ(ReadRaw(tile), Pattern(256, 4));
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

}  // namespace
