// The player towards the host: medium parameters through the medium's filter record and the
// last failure per host, message boxes through the presenter, the scripted save dialog, progress
// cancelled at a percent, MULDIV, settings, host values, filter lookup, clients and the registry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"
#include "playertest.h"

namespace {

using HostTest = PlayerTest;

// A medium whose filter answers parameter 5 with a value, 6 with a host error, and takes SETPARM
// of 5 only.
int16_t FakeGetParm(void*, void*, WORD id, tagPARMBLOCK* block) {
  // PARM_VALUE tells the caller that the answer is in block->value; the other answers leave the
  // block alone.
  if (id == 5) {
    block->value = 1234;
    return PARM_VALUE;
  }
  return id == 6 ? HOSTERR_NOITEM : 0;
}
// A filter reports success as 0 here, the reverse of what SETMEDIUMPARM returns to its caller.
int16_t FakeSetParm(void*, void*, WORD id, tagPARMBLOCK*) { return id == 5 ? 0 : HOSTERR_UNSUPPORTED; }

TEST_F(HostTest, MediumParametersAndLastError) {
  tagFILTERINFO filter{};
  filter.mediumSize = 123;
  filter.getParm = FakeGetParm;
  filter.setParm = FakeSetParm;
  // The player finds the filter record through this pointer, which is all that these calls need of
  // a medium.
  struct Medium {
    tagFILTERINFO* filter;
  } medium{&filter};
  // Two plain ints serve as hosts because the last error is looked up by the host's address.
  int host_a = 0, host_b = 0;
  tagPARMBLOCK block{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 5, 0, 0, 0, nullptr};
  EXPECT_EQ(GETMEDIUMPARM(&host_a, &medium, &block), PARM_VALUE);
  EXPECT_EQ(block.value, 1234u);
  EXPECT_EQ(LASTERROR(&host_a), 0);
  block.id = 6;
  EXPECT_EQ(GETMEDIUMPARM(&host_a, &medium, &block), HOSTERR_NOITEM);
  EXPECT_EQ(LASTERROR(&host_a), HOSTERR_NOITEM);
  EXPECT_EQ(LASTERROR(&host_b), 0);  // kept per host
  block.id = 5;
  // The filter's 0 comes back as non-zero. For parameter 7 below, the filter's error comes back as
  // 0 and the code itself has to be fetched with LASTERROR.
  EXPECT_NE(SETMEDIUMPARM(&host_b, &medium, &block), 0);
  block.id = 7;
  EXPECT_EQ(SETMEDIUMPARM(&host_b, &medium, &block), 0);
  EXPECT_EQ(LASTERROR(&host_b), HOSTERR_UNSUPPORTED);
  // Without a medium there is no filter to ask, and the get call returns the error directly.
  EXPECT_EQ(GETMEDIUMPARM(&host_b, nullptr, &block), HOSTERR_UNSUPPORTED);
}

TEST_F(HostTest, MessageBoxesGoThroughThePresenter) {
  HINSTANCE module = LoadLibrary("tstrings.dll");
  // LoadLibrary reports failure as a small value below HINSTANCE_ERROR, so a test against null
  // would miss it.
  ASSERT_GE(module, HINSTANCE_ERROR);
  platform::testing::ScriptedMessageBoxes boxes({IDNO});
  // String 10 of the module is the caption and string 11 the text, with the file name put into it.
  // The scripted IDNO comes back as the result.
  EXPECT_EQ(STRINGMESSAGEBOX(nullptr, 0, module, 0, MB_YESNOCANCEL, 10, 11, "clip.avi"), IDNO);
  REPORTERROR(nullptr, 0, HOSTERR_MEMORY);
  REPORTERROR(nullptr, 0, 4321);
  // Only the latest reported code is kept, so 4321 has replaced HOSTERR_MEMORY. Taking it also
  // clears it, which is why the second call gives 0.
  EXPECT_EQ(player::TakeReportedError(), 4321);
  EXPECT_EQ(player::TakeReportedError(), 0);
  ASSERT_EQ(boxes.asked().size(), 3u);
  EXPECT_EQ(boxes.asked()[0].caption, "Save file?");
  EXPECT_EQ(boxes.asked()[0].text, "clip.avi has been modified. Do you want to save it?");
  EXPECT_EQ(boxes.asked()[0].style, MB_YESNOCANCEL);
  // A known code has a sentence of its own, while an unknown one falls back to its number.
  EXPECT_EQ(boxes.asked()[1].text, "There is not enough memory.");
  EXPECT_EQ(boxes.asked()[2].text, "Error 4321.");
  FreeLibrary(module);

  char text[8];
  // The buffer size includes the terminator: 8 bytes hold 7 characters, and the result counts
  // those 7. A longer message is cut, not refused.
  EXPECT_EQ(FORMATHOSTMESSAGE(0, 0, HOSTMSG_NOFRAME, 0, 0, 0, 0, sizeof text, text, 0), 7);
  EXPECT_STREQ(text, "The ani");
}

TEST_F(HostTest, SaveDialogScriptedOrAsGiven) {
  char name[16] = "given.avi";
  EXPECT_NE(SAVEFILEDIALOG(nullptr, 310, name, sizeof name, 0, 0, 0), 0);  // no script: as given
  EXPECT_STREQ(name, "given.avi");
  // Each call uses up one entry in order, and nullopt stands for Cancel. The third name has 24
  // characters and needs 25 bytes, more than the 16 of the buffer.
  player::testing::ScriptSaveDialog({"other.avi", std::nullopt, "much-too-long-a-name.avi", ""});
  EXPECT_NE(SAVEFILEDIALOG(nullptr, 310, name, sizeof name, 0, 0, 0), 0);
  EXPECT_STREQ(name, "other.avi");
  EXPECT_EQ(SAVEFILEDIALOG(nullptr, 310, name, sizeof name, 0, 0, 0), 0);  // Cancel
  EXPECT_EQ(SAVEFILEDIALOG(nullptr, 310, name, sizeof name, 0, 0, 0), 0);  // does not fit
  // A refused call leaves the caller's buffer as it was, so the name from the last success is
  // still there.
  EXPECT_STREQ(name, "other.avi");
  EXPECT_EQ(SAVEFILEDIALOG(nullptr, 310, name, sizeof name, 0, 0, 0), 0);  // an empty name
  name[0] = '\0';
  EXPECT_EQ(SAVEFILEDIALOG(nullptr, 310, name, sizeof name, 0, 0, 0), 0);  // used up, empty as given
}

TEST_F(HostTest, ProgressCancelsAtThePercent) {
  HINSTANCE module = LoadLibrary("tstrings.dll");
  // A step is cancelled once value * 100 / maximum reaches cancel_at. With a maximum of 20 and a
  // limit of 50, step 9 is 45 percent and passes, and step 10 is 50 and is the first to answer 2.
  // A limit of 0 cancels the very first step, and -1 turns cancelling off.
  struct Case {
    int16_t maximum;
    int32_t cancel_at;
    int32_t first_cancelled;  // the first step value answered 2, or -1
  } cases[] = {{100, -1, -1}, {100, 50, 50}, {20, 50, 10}, {7, 100, 7}, {100, 0, 0}};
  for (const Case& c : cases) {
    player::SetCancelAt(c.cancel_at);
    std::vector<int32_t> seen;
    // The observer holds a reference to this round's vector, so no progress may be stepped after
    // the round ends until another observer is set or it is cleared.
    player::SetProgressObserver([&](const tagPROGRESS& p) { seen.push_back(p.value); });
    tagPROGRESS* progress = OPENPROGRESS(nullptr, nullptr, c.maximum, module, 15, 11, "clip.avi");
    ASSERT_NE(progress, nullptr);
    int16_t at_36;
    // Reads the maximum by byte offset instead of by member, which pins the record's layout:
    // moving the field breaks this check. memcpy avoids any demand on alignment.
    std::memcpy(&at_36, reinterpret_cast<const char*>(progress) + 36, 2);
    EXPECT_EQ(at_36, c.maximum);
    EXPECT_STREQ(progress->text, "clip.avi has been modified. Do you want to save it?");
    int32_t first = -1;
    for (int32_t v = 0; v <= c.maximum; ++v) {
      if (STEPPROGRESS(progress, v, 0, 0, 0) == 2 && first < 0) first = v;
    }
    EXPECT_EQ(first, c.first_cancelled) << c.maximum << " " << c.cancel_at;
    // The loop goes on stepping after a cancel, and the observer is still told of each value from
    // 0 to the maximum.
    EXPECT_EQ(seen.size(), size_t(c.maximum) + 1);
    CLOSEPROGRESS(progress);
  }
  FreeLibrary(module);
}

TEST_F(HostTest, MulDivRoundsToNearest) {
  // Halves round away from zero, so 1 * 1 / 2 gives 1 and -1 * 1 / 2 gives -1. A zero divisor or a
  // result that does not fit gives -1, which a caller cannot tell from a true -1. The row of three
  // 0x7FFFFFFF needs a product wider than 32 bits although its result fits.
  struct Case {
    int32_t a, b, c, r32;
    int16_t r16;
  } cases[] = {
      {10, 10, 3, 33, 33},    {10, 10, 6, 17, 17},       {-10, 10, 6, -17, -17}, {10, -10, -6, 17, 17},
      {1, 1, 2, 1, 1},        {-1, 1, 2, -1, -1},        {7, 0, 5, 0, 0},        {5, 5, 0, -1, -1},
      {300, 300, 1, 90000, -1},  // past 16 bits
      {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, -1},
      {0x40000000, 4, 1, -1, 0},  // past 32 bits
      {1000, 30000, 1001, 29970, 29970},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MULDIV32(c.a, c.b, c.c), c.r32) << c.a << "*" << c.b << "/" << c.c;
    // The 16-bit form is tried only when all three operands fit, as the casts would otherwise
    // change them. In the rows with larger operands r16 is not compared.
    if (c.a >= INT16_MIN && c.a <= INT16_MAX && c.b >= INT16_MIN && c.b <= INT16_MAX && c.c >= INT16_MIN &&
        c.c <= INT16_MAX) {
      EXPECT_EQ(MULDIV16(int16_t(c.a), int16_t(c.b), int16_t(c.c)), c.r16) << c.a << "*" << c.b << "/" << c.c;
    }
  }
}

TEST_F(HostTest, SettingsHostValuesFilterAndClients) {
  // Settings are stored as section and entry joined by a dot, and looked up without regard to
  // case.
  player::SetSetting("AVI.UndoCount", "3");
  player::SetSetting("avi.keepcompressbuffers", "x2");
  player::SetSetting("AVI.Big", "70000");
  player::SetSetting("AVI.Negative", "-4");
  EXPECT_EQ(GETSETTING("AVI", "UndoCount", 9), 3);
  EXPECT_EQ(GETSETTING("avi", "UNDOCOUNT", 9), 3);
  EXPECT_EQ(GETSETTING("AVI", "KeepCompressBuffers", 1), 1);  // not a number
  // 70000 gives the default and is not cut down to its low 16 bits, which would read 4464.
  EXPECT_EQ(GETSETTING("AVI", "Big", 1), 1);                  // past 16 bits
  EXPECT_EQ(GETSETTING("AVI", "Negative", 1), -4);
  EXPECT_EQ(GETSETTING("AVI", "Missing", 7), 7);
  EXPECT_EQ(GETSETTING("Other", "UndoCount", 7), 7);

  EXPECT_EQ(GETHOSTVALUE(0, 30), 0);
  player::SetHostValue(30, 5000);
  EXPECT_EQ(GETHOSTVALUE(0, 30), 5000);

  // Starts at a value that is neither expected answer, so the -1 proves that a failed lookup
  // writes the index.
  int16_t index = 5;
  EXPECT_EQ(FINDFILTER("NoSuchFilter", &index), nullptr);
  EXPECT_EQ(index, -1);
  EXPECT_NE(FINDFILTER("avivideo", &index), nullptr);
  EXPECT_EQ(index, 0);

  // The count covers more than this task's clients, so the checks below compare against this
  // starting value.
  int32_t clients = player::testing::AttachedClients();
  EXPECT_EQ(DETACHCLIENT(), 0);
  SETCLIENTCODE(0x4C42);
  // Attachments are counted per task: two attaches need two detaches, and a third detach answers
  // 0.
  EXPECT_EQ(ATTACHCLIENT(), 1);
  EXPECT_EQ(ATTACHCLIENT(), 1);
  {
    platform::testing::TaskScope other;
    EXPECT_EQ(DETACHCLIENT(), 0);  // another task is not attached
  }
  EXPECT_EQ(player::testing::AttachedClients(), clients + 2);
  EXPECT_EQ(DETACHCLIENT(), 1);
  EXPECT_EQ(DETACHCLIENT(), 1);
  EXPECT_EQ(DETACHCLIENT(), 0);
  EXPECT_EQ(player::testing::AttachedClients(), clients);
}

TEST_F(HostTest, RegistryIsAnOrderedMapAgainstAModel) {
  // A null root is the empty map. Adding and removing take its address because the first key
  // creates the map and the last one takes it away.
  void* root = nullptr;
  std::map<WORD, void*> model;
  std::mt19937 random(7);
  // Only the addresses matter, and the objects are never read.
  static char objects[64];
  for (int step = 0; step < 4000; ++step) {
    // With 40 keys over 4000 steps, keys are often added twice, removed when absent and looked up
    // after removal.
    WORD key = WORD(random() % 40);
    switch (random() % 3) {
      case 0: {
        void* object = &objects[random() % 64];
        // Adding under a key already present replaces its object, as the model's assignment does.
        EXPECT_EQ(ADDTOTREE(&root, object, 16, key), object);
        model[key] = object;
        break;
      }
      case 1: {
        // The model is searched before the removal and erased after the comparison, because the
        // expected object is read through the iterator.
        auto it = model.find(key);
        EXPECT_EQ(REMOVEFROMTREE(&root, key), it == model.end() ? nullptr : it->second);
        if (it != model.end()) model.erase(it);
        break;
      }
      default: {
        auto it = model.find(key);
        EXPECT_EQ(FINDINTREE(root, key), it == model.end() ? nullptr : it->second);
      }
    }
    EXPECT_EQ(root == nullptr, model.empty());  // the map goes with its last key
  }
  while (!model.empty()) {
    EXPECT_EQ(REMOVEFROMTREE(&root, model.begin()->first), model.begin()->second);
    model.erase(model.begin());
  }
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(FINDINTREE(nullptr, 1), nullptr);
  EXPECT_EQ(REMOVEFROMTREE(&root, 1), nullptr);
}

}  // namespace
