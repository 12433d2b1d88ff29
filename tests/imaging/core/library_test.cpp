// Library entry: QVENTER and QVEXIT across tasks, the task list and task cache, the record's
// defaults, the operations of QVREP on the calling task (tile memory, checkpoint, progress,
// default channel, default tile sizes), and entry surviving allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvservice.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtilememory.h"

namespace {

using platform::testing::TaskScope;

// Each test runs between HUINIT and HUEXIT, because QVENTER and the tests themselves reach through
// HUREP. HUINIT alone makes no library object, so each test issues its own QVENTER and QVEXIT.
class Library : public ::testing::Test {
 protected:
  void SetUp() override { HUINIT(); }
  void TearDown() override {
    // Clears any scripted allocation failure first, so that one left armed by a test that returned
    // early at an ASSERT cannot reach HUEXIT or the next test.
    platform::testing::HeapResetFaults();
    HUEXIT();
  }
};

// The tests compare these callbacks by address; no expectation depends on what they return.
int16_t SomeProgress(int32_t) { return 0; }
int16_t OtherProgress(int32_t) { return 1; }
int16_t HostOutOfMemory(int32_t) { return 0; }

TEST_F(Library, TwoTasksShareTheLibraryObjectUntilTheLastLeaves) {
  EXPECT_EQ(QVREP, nullptr);
  TaskScope first;
  QVENTER(0x2000000, 0, 0);
  QVLIBRARY* library = QVREP;
  ASSERT_NE(library, nullptr);
  ASSERT_NE(qv::TaskList(), nullptr);
  QVTASKSTATE* firstState = QVFINDTASKSTATE();
  ASSERT_NE(firstState, nullptr);
  EXPECT_EQ(firstState->task, int32_t(first.task()));
  {
    TaskScope second;
    QVENTER(0x1000000, 0, 0);
    EXPECT_EQ(QVREP, library) << "a second task finds the library object made by the first";
    EXPECT_EQ(qv::TaskList()->count, 2);
    QVTASKSTATE* secondState = QVFINDTASKSTATE();
    ASSERT_NE(secondState, nullptr);
    EXPECT_NE(secondState, firstState);
    // The limit belongs to the record and counts 4-byte units: 0x1000000 bytes / 4 = 0x400000,
    // whatever the first task asked for.
    EXPECT_EQ(secondState->tileMemoryLimit, 0x400000);

    // QVEXIT acts on the current task, so the task must be switched before each exit. Here the
    // first task leaves while the second still holds the library object.
    platform::testing::SetCurrentTask(first.task());
    QVEXIT();
    EXPECT_EQ(QVREP, library) << "the second task still uses it";
    EXPECT_EQ(qv::TaskList()->count, 1);
    // The first task's lookup now finds nothing although the list still exists, which shows that
    // the record was removed and not just the count lowered.
    EXPECT_EQ(QVFINDTASKSTATE(), nullptr);

    // The second task is the last in the list, so its exit takes down both the library object and
    // the list.
    platform::testing::SetCurrentTask(second.task());
    EXPECT_EQ(QVFINDTASKSTATE(), secondState);
    QVEXIT();
    EXPECT_EQ(QVREP, nullptr);
    EXPECT_EQ(qv::TaskList(), nullptr);
  }
  // A later first QVENTER builds everything again.
  QVENTER(0, 0, 0);
  EXPECT_NE(QVREP, nullptr);
  QVEXIT();
  EXPECT_EQ(QVREP, nullptr);
}

TEST_F(Library, SecondEntryOfATaskOnlyCounts) {
  QVENTER(4000, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(*QVREP->REFCOUNT(), 1);
  // Remembered to show below that a repeated entry neither frees nor reallocates the reserve
  // block.
  void* reserve = state->reserveBlock;

  QVENTER(8000, 16384, 0);
  EXPECT_EQ(QVFINDTASKSTATE(), state);
  EXPECT_EQ(qv::TaskList()->count, 1);
  EXPECT_EQ(*QVREP->REFCOUNT(), 2);
  // 4000 bytes / 4 = 1000 units, with a high mark of half as much again, 1500. Applying the second
  // call's 8000 would have given 2000 and 3000.
  EXPECT_EQ(state->tileMemoryLimit, 1000) << "the memory limit of a later call is not applied";
  EXPECT_EQ(state->tileMemoryHighMark, 1500);
  EXPECT_EQ(state->checkpointBlockSize, 0x4000);
  EXPECT_EQ(state->reserveBlock, reserve);

  // One QVEXIT destroys the record whatever its count; the task was the last one.
  QVEXIT();
  EXPECT_EQ(QVFINDTASKSTATE(), nullptr);
  EXPECT_EQ(QVREP, nullptr);
}

TEST_F(Library, RecordDefaults) {
  QVENTER(0x2000000, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->node.owner, qv::TaskList());
  EXPECT_EQ(state->task, int32_t(GetCurrentTask()));
  EXPECT_EQ(state->repCount, 1);
  EXPECT_EQ(state->tileMemoryUsed, 0);
  // 0x2000000 bytes / 4 = 0x800000 units; the high mark adds half of that, 0x400000, to reach
  // 0xC00000.
  EXPECT_EQ(state->tileMemoryLimit, 0x800000);
  EXPECT_EQ(state->tileMemoryHighMark, 0xC00000);
  EXPECT_EQ(state->tileMemoryExhausted, 0);
  EXPECT_EQ(state->tileCount, 0);
  EXPECT_EQ(state->ringCursor, nullptr);
  ASSERT_NE(state->reserveBlock, nullptr);
  EXPECT_EQ(MemSizePtr(state->reserveBlock), 8192u);
  EXPECT_EQ(state->checkpointBlockSize, 0x4000);
  EXPECT_EQ(state->checkpointMode, 0);
  EXPECT_EQ(state->checkpointChannel, nullptr);
  EXPECT_EQ(state->checkpointEnabled, 0);
  EXPECT_EQ(state->slotCapacity, 0);
  EXPECT_EQ(state->slotGrowth, 16);
  EXPECT_EQ(state->slotsInUse, 0);
  EXPECT_EQ(state->slotMap, nullptr);
  EXPECT_EQ(state->progressCallback, nullptr);
  EXPECT_STREQ(state->defaultChannel, "win16io");
  EXPECT_EQ(state->readerNames, nullptr);
  EXPECT_EQ(state->writerNames, nullptr);
  ASSERT_NE(state->paintHeader, nullptr);
  EXPECT_EQ(state->paintHeader->header.biSize, 0u) << "filled at the first painting";
  EXPECT_EQ(state->paintHeader->paletteGiven, 0);
  // This callback hangs on HUREP and not on the task's record, so it is shared by the tasks.
  EXPECT_EQ(HUREP->outOfMemoryCallback, QVOUTOFMEMORYCALLBACK);
  QVEXIT();
}

TEST_F(Library, EntryKeepsAnOutOfMemoryCallbackTheHostInstalled) {
  // Must be installed before QVENTER: entry puts in QVOUTOFMEMORYCALLBACK when the host has set
  // nothing, and leaves a host's callback in place.
  HUREP->SETOUTOFMEMORYCALLBACK(HostOutOfMemory);
  QVENTER(0, 0, 0);
  EXPECT_EQ(HUREP->outOfMemoryCallback, HostOutOfMemory);
  QVEXIT();
}

TEST_F(Library, TaskCacheFollowsTheCurrentTask) {
  TaskScope a;
  QVENTER(0, 0, 0);
  QVTASKSTATE* stateA = qv::CurrentTaskState();
  TaskScope b;
  QVENTER(0, 0, 0);
  QVTASKSTATE* stateB = qv::CurrentTaskState();
  ASSERT_NE(stateA, nullptr);
  ASSERT_NE(stateB, nullptr);
  ASSERT_NE(stateA, stateB);

  struct Step {
    HTASK task;
    QVTASKSTATE* state;
  };
  // Task b is current before the loop, so the first three steps each change task and must replace
  // the cached record; the fourth repeats a and must give the same answer without a change.
  const Step steps[] = {{a.task(), stateA}, {b.task(), stateB}, {a.task(), stateA}, {a.task(), stateA}};
  for (const Step& step : steps) {
    platform::testing::SetCurrentTask(step.task);
    EXPECT_EQ(qv::CurrentTaskState(), step.state);
    // Compares addresses, since both records hold a count of 1 and comparing values could not tell
    // them apart.
    EXPECT_EQ(QVREP->REFCOUNT(), &step.state->repCount) << "QVREP acts on the calling task's record";
  }

  // The cached record of a task that left is forgotten, not kept dangling.
  platform::testing::SetCurrentTask(a.task());
  // The last step left a's record as the one looked up most recently, so this exit destroys
  // exactly the record that the cache would hold.
  QVEXIT();
  EXPECT_EQ(qv::CurrentTaskState(), nullptr);
  platform::testing::SetCurrentTask(b.task());
  EXPECT_EQ(qv::CurrentTaskState(), stateB);
  QVEXIT();
}

TEST_F(Library, ExitOfATaskWithoutARecordChangesNothing) {
  QVEXIT();  // nothing entered at all
  EXPECT_EQ(QVREP, nullptr);

  TaskScope entered;
  QVENTER(0x100000, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  {
    TaskScope stranger;
    // The stranger has no record, so its exit must neither remove the entered task's record nor
    // tear down the library object, though one exists this time.
    QVEXIT();
    EXPECT_NE(QVREP, nullptr);
    EXPECT_EQ(qv::TaskList()->count, 1);
  }
  platform::testing::SetCurrentTask(entered.task());
  EXPECT_EQ(QVFINDTASKSTATE(), state);
  EXPECT_EQ(state->repCount, 1);
  EXPECT_EQ(state->tileMemoryLimit, 0x40000);
  QVEXIT();
  EXPECT_EQ(QVREP, nullptr);
}

TEST_F(Library, OperationsOfATaskWithoutARecordAnswerEmpty) {
  TaskScope entered;
  QVENTER(0, 0, 0);
  TaskScope stranger;
  // QVREP is not null here because another task entered, so a caller can reach these operations
  // without a record. REFCOUNT still answers a pointer that can be read, to a count of 0.
  int32_t* count = QVREP->REFCOUNT();
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(QVREP->SETCHECKPOINT(0, 0), 0);
  EXPECT_EQ(QVREP->CHECKPOINTALL(), 0);
  QVREP->SETTILEMEMORY(100);
  EXPECT_EQ(QVREP->FLUSHTILES(0, 1), 0u);
  EXPECT_EQ(QVREP->TILEMEMORYUSED(16), 0u);
  EXPECT_EQ(QVREP->SETPROGRESSCALLBACK(SomeProgress), nullptr);
  EXPECT_STREQ(QVREP->SETDEFAULTCHANNEL("io"), "");
  // The list of names ends with a null pointer, so an empty answer is a list whose first entry is
  // null, and callers can walk it without a null check.
  const char** names = QVREP->FILEMODULENAMES(0);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names[0], nullptr);
  // 0 tells the allocator not to retry; without a record there are no tiles to flush.
  EXPECT_EQ(QVOUTOFMEMORYCALLBACK(64), 0);
  // The exit has to come from the task that entered; from the stranger it would change nothing and
  // the library object would outlive the test.
  platform::testing::SetCurrentTask(entered.task());
  QVEXIT();
}

TEST_F(Library, TileMemoryLimitAndHighMark) {
  QVENTER(0, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->tileMemoryLimit, 0) << "QVENTER applies its limit whatever the value";
  struct Case {
    const char* why;
    uint32_t bytes;
    int32_t limit;
    int32_t highMark;
  };
  // The limit is bytes / 4 rounded down, the high mark one and a half times the limit, also
  // rounded down. 4003 gives 1000 and 1500; 4 gives 1 and 1; 0xFFFFFFFF gives 0x3FFFFFFF, and
  // 0x3FFFFFFF + 0x1FFFFFFF = 0x5FFFFFFE.
  const Case cases[] = {
      {"below 4 bytes", 3, 0, 0},
      {"one unit", 4, 1, 1},
      {"rounded down", 4003, 1000, 1500},
      {"the default budget", 0x2000000, 0x800000, 0xC00000},
      {"all 32 bits: the high mark is computed in 32 bits", 0xFFFFFFFF, 0x3FFFFFFF, 0x5FFFFFFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QVREP->SETTILEMEMORY(c.bytes);
    EXPECT_EQ(state->tileMemoryLimit, c.limit);
    EXPECT_EQ(state->tileMemoryHighMark, c.highMark);
  }
  QVEXIT();
}

TEST_F(Library, FlushAndMemoryUsedWithoutTiles) {
  QVENTER(0x100000, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  // Set by hand because no tiles exist. The field counts 4-byte units while TILEMEMORYUSED answers
  // bytes, so 5 reads back as 20, and of the kinds tried here only 16 reports it.
  state->tileMemoryUsed = 5;
  EXPECT_EQ(QVREP->TILEMEMORYUSED(16), 20u);
  for (int16_t kind : {0, 1, 2, 17, 18, 19, -1}) EXPECT_EQ(QVREP->TILEMEMORYUSED(kind), 0u) << kind;
  // Back to the true value before flushing, so that the record again agrees with having no tiles.
  state->tileMemoryUsed = 0;

  size_t blocks = platform::testing::HeapBlocksInUse();
  EXPECT_EQ(QVREP->FLUSHTILES(0, 1), 0u);
  EXPECT_EQ(state->tileMemoryExhausted, 1) << "a flush that freed nothing marks the budget exhausted";
  ASSERT_NE(state->reserveBlock, nullptr);
  EXPECT_EQ(MemSizePtr(state->reserveBlock), 8192u);
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks) << "the reserve block is renewed, not added";

  // The out-of-memory callback is a forced flush: with nothing freed, no retry.
  EXPECT_EQ(HUREP->outOfMemoryCallback(100), 0);
  QVEXIT();
}

TEST_F(Library, CheckpointWithoutAFileThenWithOne) {
  QVENTER(0, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  // An answer of 1 means success even though no file was made: the size and mode are stored, and
  // checkpointEnabled stays 0. A task without a record gets 0 instead.
  EXPECT_EQ(QVREP->SETCHECKPOINT(0, 3), 1) << "block size 0: no file wanted";
  EXPECT_EQ(state->checkpointBlockSize, 0);
  EXPECT_EQ(state->checkpointMode, 3);
  EXPECT_EQ(state->checkpointEnabled, 0);
  EXPECT_EQ(QVREP->SETCHECKPOINT(16384, 0), 1) << "block size 0 made no file, so one can be made now";
  EXPECT_EQ(state->checkpointEnabled, 1);
  EXPECT_NE(state->checkpointChannel, nullptr);
  EXPECT_EQ(QVREP->CHECKPOINTALL(), 0) << "no tiles";
  QVEXIT();
}

TEST_F(Library, ProgressCallbackAnswersThePreviousOne) {
  QVENTER(0, 0, 0);
  EXPECT_EQ(QVREP->SETPROGRESSCALLBACK(SomeProgress), nullptr);
  EXPECT_EQ(QVREP->SETPROGRESSCALLBACK(OtherProgress), SomeProgress);
  EXPECT_EQ(QVFINDTASKSTATE()->progressCallback, OtherProgress);
  QVEXIT();
}

TEST_F(Library, DefaultChannelAnswersThePreviousKindAndKeepsToItsField) {
  QVENTER(0, 0, 0);
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  const char* answer = QVREP->SETDEFAULTCHANNEL("io");
  EXPECT_STREQ(answer, "win16io");
  EXPECT_STREQ(state->defaultChannel, "io");
  // The returned pointer is the same on each call and its text is overwritten, so the earlier
  // answer changes from "win16io" to "io". A caller who wants to keep the previous kind must copy
  // it before the next call.
  EXPECT_EQ(QVREP->SETDEFAULTCHANNEL("stdio"), answer) << "one library-wide buffer";
  EXPECT_STREQ(answer, "io");

  const char* longKind = "a-kind-of-twenty-six-chars";
  QVREP->SETDEFAULTCHANNEL(longKind);
  // 15 characters and the terminating zero fill the field, so the kind is stored as
  // "a-kind-of-twent".
  EXPECT_EQ(std::string(state->defaultChannel), std::string(longKind, 15)) << "cut to the 16-byte field";
  EXPECT_EQ(std::string(QVREP->SETDEFAULTCHANNEL("null")), std::string(longKind, 15));

  // Passing null works as a query: it answers the current kind, the text "null" set just above,
  // and changes nothing.
  EXPECT_STREQ(QVREP->SETDEFAULTCHANNEL(nullptr), "null");
  EXPECT_STREQ(state->defaultChannel, "null") << "a null kind keeps the current one";
  QVEXIT();
}

TEST_F(Library, DefaultTileSizes) {
  struct Case {
    int16_t type;
    QVSIZE size;
  };
  const Case table[] = {{0, {0, 0}}, {1, {512, 256}}, {2, {128, 128}}, {3, {128, 64}}, {4, {128, 64}}};
  // Runs before any QVENTER, so the table can be read without a library object or a task record.
  for (const Case& c : table) EXPECT_EQ(QVIMGDEFAULTTILESIZE(QVPIXTYP(c.type)), c.size) << c.type;
  // Types outside 0 to 4 read as 0 by 0, and setting them is ignored. The whole table is read
  // again afterwards to show that no neighbouring entry was overwritten.
  for (int16_t outside : {-1, 5, 300}) {
    EXPECT_EQ(QVIMGDEFAULTTILESIZE(QVPIXTYP(outside)), QVSIZE(0, 0)) << outside;
    QVIMGSETDEFAULTTILESIZE(QVPIXTYP(outside), QVSIZE(7, 7));
  }
  for (const Case& c : table) EXPECT_EQ(QVIMGDEFAULTTILESIZE(QVPIXTYP(c.type)), c.size) << "unchanged";

  QVENTER(0, 0, 0);
  QVREP->SETDEFAULTTILESIZE(QVPIXTYP(2), QVSIZE(64, 32));
  EXPECT_EQ(QVIMGDEFAULTTILESIZE(QVPIXTYP(2)), QVSIZE(64, 32));
  {
    TaskScope other;  // one table for all tasks
    // Equal addresses show that the member and the free function refer to the same entry, not to
    // two copies that happen to agree. This task never entered, so no record is needed.
    EXPECT_EQ(&QVREP->DEFAULTTILESIZE(QVPIXTYP(2)), &QVIMGDEFAULTTILESIZE(QVPIXTYP(2)));
    EXPECT_EQ(QVREP->DEFAULTTILESIZE(QVPIXTYP(2)), QVSIZE(64, 32));
  }
  QVEXIT();
}

TEST_F(Library, RegistriesComeWithTheRecordAndGoAtExit) {
  QVENTER(0, 0, 0);  // the band buffer, kept for the library's life, exists from here on
  QVEXIT();
  // The baseline is taken after one full entry and exit; otherwise the band buffer would look like
  // a leak in the exact comparison at the end.
  size_t blocks = platform::testing::HeapBlocksInUse();

  QVENTER(0, 0, 1);  // also loads whichever format modules are installed beside the program
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_NE(state, nullptr);
  ASSERT_NE(state->codecRegistry, nullptr);
  ASSERT_NE(state->serviceRegistry, nullptr);
  const char** readers = QVREP->FILEMODULENAMES(0);
  ASSERT_NE(readers, nullptr);
  int32_t named = 0;
  while (readers[named]) ++named;
  // Not an equality, because which modules are installed varies and a registered module need not
  // be a reader.
  EXPECT_LE(named, state->serviceRegistry->modules.count) << "every reader named is a registered module";
  EXPECT_EQ(state->readerNames, readers) << "the list is cached in the record";
  QVREP->FILEMODULENAMES(1);
  ASSERT_NE(state->writerNames, nullptr);

  // Loading or unloading a module drops both cached lists, whatever comes of it.
  EXPECT_LT(QVREP->LOADFILEMODULE("qvnosuch16.dll", 1), 32);
  EXPECT_EQ(state->readerNames, nullptr);
  EXPECT_EQ(state->writerNames, nullptr);
  // Rebuilds the reader list so that the unload below has a cached list to drop, even though the
  // handle it is given is made up.
  QVREP->FILEMODULENAMES(0);
  QVREP->UNLOADFILEMODULE(0x7777);
  EXPECT_EQ(state->readerNames, nullptr);

  // Fills both caches again, so that the block count after QVEXIT also covers freeing the two
  // lists.
  QVREP->FILEMODULENAMES(0);
  QVREP->FILEMODULENAMES(1);
  QVEXIT();  // frees the registries and the cached lists with the record
  EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
}

void NoteAssert(const char*, const char*, int32_t) {}

TEST_F(Library, AssertCallbackIsStored) {
  ASSERT_NE(QVASSERTCALLBACK, nullptr);
  QVASSERTCALLBACK("x", "y", 1);  // the initial one does nothing
  // Works without a QVENTER, so the callback belongs to no task record.
  QVSETASSERTCALLBACK(NoteAssert);
  EXPECT_EQ(QVASSERTCALLBACK, NoteAssert);
}

// Every allocation QVENTER makes, failed in turn: entry goes as far as it can, and every later
// entry point of the task, QVEXIT included, copes with what is missing.
TEST_F(Library, EntrySurvivesEachAllocationFailing) {
  platform::testing::ScriptedMessageBoxes boxes;  // the out-of-memory boxes, answered "Ignore"
  size_t blocksBefore = platform::testing::HeapBlocksInUse();
  bool reachedTheEnd = false;
  // Each run fails one allocation further on. If entry made 12 allocations, runs 0 to 11 would
  // each lose one and run 12 would get through and end the loop; 1000 is just a bound.
  for (long fail = 0; fail < 1000 && !reachedTheEnd; ++fail) {
    SCOPED_TRACE("allocation " + std::to_string(fail) + " fails");
    // A new task for each run, so that entry starts without a record left from the run before.
    TaskScope task;
    size_t boxesBefore = boxes.asked().size();
    platform::testing::HeapFailAfter(fail, 1);
    QVENTER(0x100000, 0, 0);
    // Faults are cleared before the later calls, so whatever they find missing comes from the
    // entry alone.
    platform::testing::HeapResetFaults();
    QVTASKSTATE* state = QVFINDTASKSTATE();
    // The pointers alone do not prove a complete entry, since another allocation may have failed;
    // a new out-of-memory box gives that away.
    reachedTheEnd = state && state->reserveBlock && state->paintHeader && boxes.asked().size() == boxesBefore;

    // QVREP is null when the library object itself could not be allocated. The palette call and
    // QVEXIT below stand outside this check because they must cope with that too.
    if (QVREP) {
      QVREP->REFCOUNT();
      QVREP->SETDEFAULTCHANNEL("io");
      QVREP->SETTILEMEMORY(4096);
      QVREP->FLUSHTILES(0, 1);
      QVREP->TILEMEMORYUSED(0);
      QVREP->SETCHECKPOINT(0, 0);
      QVREP->FILEMODULENAMES(1);
    }
    QVWINSETDIBPALETTE("abcd", 4, 0);
    QVEXIT();
    EXPECT_EQ(QVREP, nullptr);
    EXPECT_EQ(qv::TaskList(), nullptr);
  }
  EXPECT_TRUE(reachedTheEnd) << "some run must get through without a failure";
  // What stays is the band buffer and the null image, kept until the library is unloaded; the
  // null image is let go here so that only the band buffer is counted.
  QVIMGNULL = QVIMG();
  // At most one block more: the band buffer may already have existed before the loop if an earlier
  // test entered the library.
  EXPECT_LE(platform::testing::HeapBlocksInUse(), blocksBefore + 1);
}

}  // namespace
