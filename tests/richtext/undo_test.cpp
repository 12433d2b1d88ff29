// Undo and redo: the checkpoint rule (coalescing by kind and place, story and tab changes never
// coalescing), named groups with their state, the limit (1 alternating from the keyboard, 0
// destroying the history), redo emptied by a new edit, and a model-based run of random edits,
// moves, undos and redos against the story blocks taken at every checkpoint.
#include <cstring>
#include <random>

#include "editor.h"

namespace {

using rtxtest::Editor;

// Tests a text window's undo history from outside, through the RTX calls and simulated keys. The
// first tests count how many times an undo succeeds, or compare texts, names and story blocks
// around a step. The last one keeps its own stacks of story blocks beside the window and compares
// after each successful undo or redo. Results of 0 mean a step was taken and -8 that there was
// none.
struct State {
  int16_t kind;
  std::string name;
};

// The size passed in is the buffer's capacity. Coming back nonzero it is the length of a group's
// name, reported as kind 8; coming back 0, the first two bytes hold the kind, low byte first.
State UndoState(HWND f, bool redo = false) {
  char b[64] = {};
  WORD size = sizeof b;
  redo ? RTXREDOSTATE(f, b, &size) : RTXUNDOSTATE(f, b, &size);
  if (size) return {8, std::string(b, size)};
  return {int16_t(uint8_t(b[0]) | uint8_t(b[1]) << 8), ""};
}

// Undoes until refused, then redoes everything, so the count leaves the story and its history
// where they were.
int Steps(HWND f) {
  int n = 0;
  while (RTXUNDO(f) == 0) ++n;
  while (RTXREDO(f) == 0) {
  }
  return n;
}

TEST_F(Editor, CheckpointsCoalesceByKindAndPlace) {
  HWND f = Make();
  RTXSETUNDOLIMIT(f, 10);
  struct Case {
    const char* why;
    void (*edits)(HWND);
    int steps;
  } cases[] = {
      {"typing on in one place is one step",
       [](HWND w) {
         RTXINSERTSTRING(w, 0, "a");
         RTXINSERTSTRING(w, 0, "b");
         RTXINSERTSTRING(w, 0, "c");
       },
       1},
      {"a caret move between starts a new one",
       [](HWND w) {
         RTXINSERTSTRING(w, 0, "ab");
         // The insertion left the caret after "ab", so the next one has the same kind but another
         // place.
         RTXCURSORMOVE(w, 0, 0, 1);
         RTXINSERTSTRING(w, 0, "c");
       },
       2},
      {"a deletion after an insertion is another kind",
       [](HWND w) {
         RTXINSERTSTRING(w, 0, "ab");
         RTXDELETE(w, 0, -1);
         // The first deletion moved the caret, yet this one joins it: the place compared is where
         // the last edit left the caret, not where the step began.
         RTXDELETE(w, 0, -1);
       },
       2},
      {"story attributes never coalesce",
       [](HWND w) {
         uint8_t info[RTXSTORYINFO_BYTES];
         RTXGETSTORYATTR(w, info);
         // Writing back unchanged attributes still makes a step, and so does the identical second
         // call.
         RTXSETSTORYATTR(w, info);
         RTXSETSTORYATTR(w, info);
       },
       2},
      {"text attributes with the caret unmoved do",
       [](HWND w) {
         uint8_t a[RTXTEXTATTR_BYTES];
         RTXGETTEXTATTR(w, 0, a);
         RTXSETTEXTATTR(w, 0, a);
         RTXSETTEXTATTR(w, 0, a);
       },
       1},
      {"a named group is one step",
       [](HWND w) {
         RTXUNDOBEGIN(w, "group");
         RTXINSERTSTRING(w, 0, "x");
         RTXCURSORMOVE(w, 0, 0, 1);
         RTXDELETE(w, 0, 1);
         RTXUNDOEND(w);
       },
       1},
  };
  for (const Case& c : cases) {
    // All cases share one window, so without the purge the count would include the steps of
    // earlier cases.
    RTXUNDOPURGE(f);
    RTXUNDOEND(f);  // the last kind back to 1
    RTXCURSORMOVE(f, 0, 0, 1);
    c.edits(f);
    EXPECT_EQ(Steps(f), c.steps) << c.why;
  }
  DestroyWindow(f);
}

TEST_F(Editor, GroupsUndoAsOneAndReportTheirName) {
  HWND f = Make();
  RTXSETUNDOLIMIT(f, 5);
  EXPECT_EQ(RTXUNDO(f), -8) << "nothing to undo";
  EXPECT_EQ(UndoState(f).kind, 0);
  EXPECT_EQ(UndoState(f).name, "");
  RTXINSERTSTRING(f, 0, "start");
  std::vector<uint8_t> before = Block(f);
  RTXUNDOBEGIN(f, "Make it bold");
  RTXCURSORMOVE(f, 0, 0, 1);
  RTXINSERTSTRING(f, 0, "x");
  RTXCURSORMOVE(f, 0, 0, 3);
  RTXDELETE(f, 0, 1);
  RTXINSERTPARABREAK(f, 0);
  RTXUNDOEND(f);
  State s = UndoState(f);
  EXPECT_EQ(s.kind, 8);
  EXPECT_EQ(s.name, "Make it bold");
  char small[4];
  WORD room = 4;
  RTXUNDOSTATE(f, small, &room);
  EXPECT_EQ(room, 4) << "as much of the name as fits";
  // The name fills the buffer with no terminator, hence the string built with an explicit length.
  EXPECT_EQ(std::string(small, 4), "Make");
  EXPECT_EQ(RTXUNDO(f), 0);
  EXPECT_EQ(Block(f), before) << "the story as it was before the group";
  EXPECT_EQ(UndoState(f, true).name, "Make it bold") << "the redo step keeps the name";
  // Any edit empties the redo list.
  RTXINSERTSTRING(f, 0, "y");
  EXPECT_EQ(RTXREDO(f), -8);
  // A name longer than 39 characters is cut to 39.
  RTXUNDOBEGIN(f, "0123456789012345678901234567890123456789012345");
  RTXUNDOEND(f);
  // Of the 46 characters the 39th is the 8 of the fourth run. The group held no edit, yet it is a
  // step with a name.
  EXPECT_EQ(UndoState(f).name, "012345678901234567890123456789012345678");
  DestroyWindow(f);
}

TEST_F(Editor, TheLimitKeepsStepsAndTheKeyboardAlternatesAtOne) {
  HWND f = Make();
  SetFocus(f);
  platform::testing::TypeText("ab");
  platform::testing::PressKey(VK_LEFT);
  platform::testing::TypeText("c");
  EXPECT_EQ(Text(f), "acb");
  // The caret move split the typing into two steps. The count of 1 also shows that RTXUNDO, unlike
  // the key, doesn't alternate, or the loop would not end.
  EXPECT_EQ(Steps(f), 1) << "with the default limit 1 only the newer step remains";
  // Ctrl+Z alternates between without and with the last word.
  platform::testing::PressKey('Z', platform::testing::KEY_CTRL);
  EXPECT_EQ(Text(f), "ab");
  platform::testing::PressKey('Z', platform::testing::KEY_CTRL);
  EXPECT_EQ(Text(f), "acb");
  platform::testing::PressKey(VK_BACK, platform::testing::KEY_ALT);
  EXPECT_EQ(Text(f), "ab") << "Alt+Backspace is the same";
  // Limit 0 destroys the history and takes no more snapshots.
  RTXSETUNDOLIMIT(f, 3);
  RTXINSERTSTRING(f, 0, "z");
  RTXSETUNDOLIMIT(f, 0);
  EXPECT_EQ(RTXUNDO(f), -8);
  EXPECT_EQ(RTXREDO(f), -8);
  RTXINSERTSTRING(f, 0, "w");
  EXPECT_EQ(RTXUNDO(f), -8);
  // Beginning a group still answers 0 here, but the kind of 0 below shows that no step was
  // recorded.
  EXPECT_EQ(RTXUNDOBEGIN(f, "none"), 0);
  EXPECT_EQ(UndoState(f).kind, 0);
  DestroyWindow(f);
}

// Random edits, moves, undos and redos against a model holding the block of every snapshot.
TEST_F(Editor, RandomEditsUndoAndRedoAsTheModelSays) {
  HWND f = Make();
  const int16_t limit = 6;
  RTXSETUNDOLIMIT(f, limit);
  std::mt19937 random(27);
  std::vector<std::vector<uint8_t>> undo, redo;
  // Kind 1 matches neither insertion (2) nor deletion (3), so the next edit is sure to take a
  // snapshot.
  int16_t lastKind = 1;
  WORD lastPos = 0;
  // Must run before the edit, because it stores the block to return to. The caller sets lastPos
  // afterwards, from the caret the edit leaves.
  auto checkpoint = [&](int16_t kind, WORD pos) {
    // Returning early can't leave a stale redo list: a successful undo or redo sets lastKind to 1,
    // so the next edit gets past this line and clears it.
    if (kind == lastKind && pos == lastPos) return;
    undo.push_back(Block(f));
    while (undo.size() > size_t(limit)) undo.erase(undo.begin());  // cut to the limit
    redo.clear();
    lastKind = kind;
  };
  for (int step = 0; step < 300; ++step) {
    WORD caret = Caret(f);
    uint8_t info[RTXSTORYINFO_BYTES];
    RTXGETSTORYATTR(f, info);
    WORD length = WORD(info[58] | info[59] << 8);
    switch (random() % 6) {
      case 0:
      case 1: {
        checkpoint(2, caret);
        const char* words[] = {"a", "bc", " ", "def"};
        RTXINSERTSTRING(f, 0, words[random() % 4]);
        lastPos = Caret(f);
        break;
      }
      case 2:
        checkpoint(3, caret);
        RTXDELETE(f, 0, int16_t(random() % 2 ? -1 : 1));
        lastPos = Caret(f);
        break;
      case 3:
        // Gives positions 1 to length - 1, so 1 to 5 for a length of 6, and 1 when the length is 0
        // or 1. A move leaves lastKind and lastPos alone, so moving away and back still coalesces.
        RTXCURSORMOVE(f, 0, 0, WORD(1 + random() % (length > 1 ? length - 1 : 1)));
        break;
      case 4: {
        // Taken before the undo, since this is the block a later redo has to bring back.
        std::vector<uint8_t> now = Block(f);
        LONG r = RTXUNDO(f);
        if (undo.empty()) {
          ASSERT_EQ(r, -8) << step;
        } else {
          ASSERT_EQ(r, 0) << step;
          ASSERT_EQ(Block(f), undo.back()) << "undo at step " << step;
          undo.pop_back();
          redo.push_back(now);
          lastKind = 1;  // only a step taken ends the coalescing
        }
        break;
      }
      default: {
        std::vector<uint8_t> now = Block(f);
        LONG r = RTXREDO(f);
        if (redo.empty()) {
          ASSERT_EQ(r, -8) << step;
        } else {
          ASSERT_EQ(r, 0) << step;
          ASSERT_EQ(Block(f), redo.back()) << "redo at step " << step;
          redo.pop_back();
          // Needs no cut to the limit: undo and redo only pass blocks between the two lists, which
          // together never hold more than 6.
          undo.push_back(now);
          lastKind = 1;
        }
        break;
      }
    }
  }
  DestroyWindow(f);
}

}  // namespace
