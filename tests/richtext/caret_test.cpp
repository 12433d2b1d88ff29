// The caret tracker on a laid-out story: caret places of each kind of position, moves by layout
// units (caret stops, words, line ends and starts), vertical moves that keep their column, and
// embedded objects in layout (on the baseline, centred, never wrapped) through a stand-in object
// layer.
#include <gtest/gtest.h>

#include <string>

#include "laid.h"
#include "objects.h"
#include "rtx.h"

namespace {

class Caret : public rtxtest::Laid {
 protected:
  // The index of the layout item of a kind standing for a position, or -1.
  int Find(uint16_t kind, uint32_t pos) {
    for (uint16_t k = 0; k < story_->layout.count(); ++k) {
      const RTXLAYOUTITEM& it = story_->layout.at<RTXLAYOUTITEM>(k);
      if (it.kind == kind && it.data == pos) return k;
    }
    return -1;
  }
  const RTXLAYOUTITEM& At(int k) { return story_->layout.at<RTXLAYOUTITEM>(uint16_t(k)); }
  // The n-th line item (from 0).
  const RTXLAYOUTITEM& Line(int n) {
    for (uint16_t k = 0; k < story_->layout.count(); ++k)
      if (At(k).kind == RTXL_LINE && n-- == 0) return At(k);
    ADD_FAILURE() << "no such line";
    return At(0);
  }
  void Go(uint16_t pos) {
    story_->TrackerMove(0, pos);
    ASSERT_EQ(c_->caret.pos, pos);
  }
};

// "ab cd" | "ef" line break "gh": positions 1 a, 2 b, 3 space, 4 c, 5 d, 6 mark, 7 e, 8 f,
// 9 line break, 10 g, 11 h, 12 end.
void TwoParagraphs(RTXCURSOR* c) {
  RtxInsertText(c, reinterpret_cast<const uint8_t*>("ab cd"), 5);
  RtxInsertBreak(c, RTXM_PARA);
  RtxInsertText(c, reinterpret_cast<const uint8_t*>("ef\rgh"), 5);
}

TEST_F(Caret, PlacesStandAtTheItemOfEachKindOfPosition) {
  Style(16, 0, 0, 320);
  TwoParagraphs(c_);
  story_->Layout(0);
  struct Case {
    uint16_t pos;
    uint16_t kind;   // the item that gives the place
    uint32_t data;   // its position
    bool right;      // its right edge
    int line;
  } cases[] = {
      {1, RTXL_CELL, 1, false, 0},      {3, RTXL_SPACE, 3, false, 0},  {5, RTXL_CELL, 5, false, 0},
      {6, RTXL_HARDEND, 6, false, 0},   // the caret before a mark ends the line before it
      {7, RTXL_CELL, 7, false, 1},      {9, RTXL_HARDEND, 9, false, 1}, {10, RTXL_CELL, 10, false, 2},
      {12, RTXL_HARDEND, 12, true, 2},  // the end item: after the last line's last stop
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pos);
    int item = Find(k.kind, k.data);
    ASSERT_GE(item, 0);
    RTXCARETPLACE p = story_->Place(k.pos);
    EXPECT_EQ(p.index, item);
    EXPECT_EQ(p.x, k.right ? At(item).right : At(item).left);
    EXPECT_EQ(p.y, At(item).top);
    EXPECT_EQ(p.height, At(item).height);
    EXPECT_EQ(p.y, Line(k.line).top);
  }
  // The caret runs from a cell's top to the baseline.
  RTXCARETPLACE a = story_->Place(1);
  EXPECT_EQ(a.height, view_.font.metrics.tmAscent);
  // The line ends carry the position of the mark, break or end item that ends them.
  EXPECT_EQ(Count(RTXL_HARDEND), 3);
  // A page break stands before the next character.
  RtxStoryDestroy(story_);
  story_ = RtxStoryCreate(&view_, 0);
  c_ = story_->head;
  Style(16, 0, 0, 320);
  Type("ab");
  story_->Move(c_, 2, 0);
  RtxInsertBreak(c_, RTXM_PAGE);
  story_->Layout(0);
  EXPECT_EQ(story_->Place(2).index, Find(RTXL_CELL, 3));
  EXPECT_EQ(story_->Place(2).x, At(Find(RTXL_CELL, 1)).right);
}

TEST_F(Caret, UnitMovesWalkTheCaretStops) {
  Style(16, 0, 0, 320);
  TwoParagraphs(c_);
  struct Case {
    uint16_t from, unit, to;
    int answer;
  } cases[] = {
      {1, 25, 2, 1},  {1, 1, 2, 1},   {5, 25, 6, 1},  {6, 25, 7, 1},  {12, 25, 12, 0},  // next stop
      {1, 24, 1, 0},  {1, 2, 1, 0},   {7, 24, 6, 1},  {10, 2, 9, 1},                    // previous
      {1, 3, 4, 1},   {2, 3, 4, 1},   {4, 3, 7, 1},   {10, 3, 12, 1},                   // next word
      {5, 5, 4, 1},   {4, 5, 1, 1},   {3, 5, 1, 1},   {7, 5, 4, 1},   {1, 5, 1, 0},     // word start
      {2, 8, 6, 1},   {6, 8, 6, 0},   {10, 8, 12, 1},                                   // line end
      {5, 9, 1, 1},   {11, 9, 10, 1}, {7, 9, 7, 0},                                     // line start
      {1, 7, 1, 0},                                                                     // no such unit
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.from) + " by unit " + std::to_string(k.unit));
    Go(k.from);
    EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, k.unit), k.answer);
    EXPECT_EQ(c_->caret.pos, k.to);
    EXPECT_EQ(c_->selection, 0);
    RTXCARETPLACE p = story_->Place(k.to);
    EXPECT_EQ(story_->tracker.caret.x, p.x);
    EXPECT_EQ(story_->tracker.caret.y, p.y);
  }
  // Flags 9 select from the old place to the new one; 11 extend the selection further.
  Go(1);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT | RTXMV_KEEPANCHOR, 3), 1);
  EXPECT_EQ(c_->anchor.pos, 1);
  EXPECT_EQ(c_->caret.pos, 4);
  EXPECT_EQ(c_->selection, 1);
  EXPECT_EQ(story_->tracker.anchor.x, story_->Place(1).x);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT | RTXMV_KEEPANCHOR | RTXMV_NOANCHORSET, 8), 1);
  EXPECT_EQ(c_->anchor.pos, 1);
  EXPECT_EQ(c_->caret.pos, 6);
  // A move to a position with the item a hit test found places the caret at that item.
  int item = Find(RTXL_CELL, 8);
  EXPECT_EQ(story_->TrackerMove(0, 8, uint16_t(item)), 1);
  EXPECT_EQ(story_->tracker.caret.index, item);
  EXPECT_EQ(story_->tracker.anchor.index, item);
  // After an edit the layout is brought up to date before the move.
  Go(12);
  Type("i");
  EXPECT_EQ(story_->laidOut, 0);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 24), 1);
  EXPECT_EQ(c_->caret.pos, 12);
}

// A wrapped line ends in a soft line end that shares its position with the next line's first
// character: the tracker tells the two places apart by their items.
TEST_F(Caret, SoftLineEndsAreStopsOfTheirOwn) {
  Style(16, 0, 0, 100);
  Type("aaaa bbbb cccc");
  story_->Layout(0);
  int soft = -1;
  for (uint16_t k = 0; k < story_->layout.count(); ++k)
    if (At(k).kind == RTXL_SOFTEND) {
      soft = k;
      break;
    }
  ASSERT_GE(soft, 0);
  uint16_t next = uint16_t(At(soft).data);
  ASSERT_GE(Find(RTXL_CELL, next), 0) << "the next line starts at the soft end's position";
  Go(2);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 8), 1);
  EXPECT_EQ(c_->caret.pos, next);
  EXPECT_EQ(story_->tracker.caret.index, soft);
  EXPECT_EQ(story_->tracker.caret.y, Line(0).top);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 25), 0) << "same position, next line";
  EXPECT_EQ(story_->tracker.caret.index, Find(RTXL_CELL, next));
  EXPECT_EQ(story_->tracker.caret.y, Line(1).top);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 24), 0);
  EXPECT_EQ(story_->tracker.caret.index, soft);
  // A unit move from a given stop of the caret's position starts there: the next line's start.
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 9, uint16_t(Find(RTXL_CELL, next))), 0);
  EXPECT_EQ(story_->tracker.caret.index, Find(RTXL_CELL, next));
  // One standing for another position is not taken: the move starts from the caret's place.
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 24, uint16_t(Find(RTXL_CELL, 1))), 1);
  EXPECT_EQ(c_->caret.pos, next - 1) << "the space before the soft end";
}

// Lines of ten, two and ten characters: down and up again keep the column across the short line.
TEST_F(Caret, VerticalMovesKeepTheirColumn) {
  Style(16, 0, 0, 320);
  Type("aaaaaaaaaa");
  RtxInsertBreak(c_, RTXM_PARA);
  Type("aa");
  RtxInsertBreak(c_, RTXM_PARA);
  Type("aaaaaaaaaa");
  // 1-10, mark 11, 12-13, mark 14, 15-24, end 25.
  Go(6);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 26), 0) << "no line above";
  EXPECT_EQ(c_->caret.pos, 6);
  struct Step {
    uint16_t unit, to;
  } steps[] = {{27, 14}, {27, 20}, {26, 14}, {26, 6}, {27, 14}, {27, 20}};
  for (const Step& s : steps) {
    EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, s.unit), 1);
    EXPECT_EQ(c_->caret.pos, s.to);
  }
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 27), 0) << "no line below";
  EXPECT_EQ(story_->tracker.lastUnit, 27);
  // Another move between vertical ones takes the column afresh: from the second a of line 2.
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 26), 1);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 24), 1);
  EXPECT_EQ(c_->caret.pos, 13);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 27), 1);
  EXPECT_EQ(c_->caret.pos, 16);
  // So do a move by position and typing: line 2 becomes "aaa" and the column its end's.
  Go(3);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 27), 1);
  EXPECT_EQ(c_->caret.pos, 14);
  Type("a");
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 27), 1);
  EXPECT_EQ(c_->caret.pos, 19);
  // Shift keeps the anchor where the vertical moves started.
  Go(4);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT | RTXMV_KEEPANCHOR | RTXMV_NOANCHORSET, 27), 1);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT | RTXMV_KEEPANCHOR | RTXMV_NOANCHORSET, 27), 1);
  EXPECT_EQ(c_->anchor.pos, 4);
  EXPECT_EQ(c_->caret.pos, 19);
}

// Objects through the stand-in layer: one on the baseline raises the line's ascent, a centred
// one sits mid-line, neither wraps, the line hash counts the instance, the caret place of an
// object is its right edge, and the story's end releases every reference.
TEST_F(Caret, ObjectsInLayout) {
  rtxtest::Boxes boxes;
  Style(16, 0, 0, 80);
  const int16_t ascent = [&] {
    story_->Layout(0);
    return view_.font.metrics.tmAscent;
  }();
  const int16_t fontHeight = view_.font.metrics.tmHeight;
  Type("a");
  uint16_t tall = boxes.Make(20, 40, 22, 1), wide = boxes.Make(200, 10, 200, 0);
  ASSERT_TRUE(story_->InsertItem(c_, RTXM_OBJECT, tall));  // position 2
  Type("b");
  RtxInsertBreak(c_, RTXM_PARA);
  Type("c");
  ASSERT_TRUE(story_->InsertItem(c_, RTXM_OBJECT, wide));  // position 6
  Type("d");
  story_->Layout(0);
  int t = Find(RTXL_OBJECT, 2), w = Find(RTXL_OBJECT, 6);
  ASSERT_GE(t, 0);
  ASSERT_GE(w, 0);
  // On the baseline: the line's ascent is the object's height, and cells stand on the same baseline.
  const RTXLAYOUTITEM& l0 = Line(0);
  EXPECT_EQ(l0.height, 40);
  EXPECT_EQ(At(t).bottom, l0.top + 40);
  EXPECT_EQ(At(t).right - At(t).left, 20);
  const RTXLAYOUTITEM& a = At(Find(RTXL_CELL, 1));
  EXPECT_EQ(a.top + a.height, l0.top + 40);
  EXPECT_EQ(At(Find(RTXL_CELL, 3)).left, At(t).left + 22) << "the advance moves on";
  // Wider than the line: it stays on its line; the character after it wraps.
  const RTXLAYOUTITEM& l1 = Line(1);
  EXPECT_EQ(At(w).top, l1.top + (fontHeight - 10) / 2) << "centred on the line";
  EXPECT_EQ(At(Find(RTXL_CELL, 5)).top, l1.top + (l1.height - ascent)) << "the cell on the baseline";
  EXPECT_EQ(Count(RTXL_LINE), 3);
  EXPECT_EQ(Line(2).top, l1.top + fontHeight);
  EXPECT_GE(Find(RTXL_CELL, 7), 0);
  // The caret place of an object is its right edge.
  EXPECT_EQ(story_->Place(2).x, At(t).right);
  EXPECT_EQ(story_->Place(2).index, t);
  // The line hash adds the instance index.
  uint32_t before = l0.data;
  uint16_t other = boxes.Make(20, 40, 22, 1);
  story_->Move(c_, 2, 0);
  RtxDelete(c_, 1);
  ASSERT_TRUE(story_->InsertItem(c_, RTXM_OBJECT, other));
  story_->Layout(0);
  EXPECT_EQ(Line(0).data, before + (other - tall));
  EXPECT_EQ(boxes[tall].refs, 0);
  EXPECT_EQ(boxes[tall].freed, 1);
  RtxStoryDestroy(story_);
  story_ = nullptr;
  EXPECT_EQ(boxes[other].freed, 1);
  EXPECT_EQ(boxes[wide].freed, 1);
}

// A story whose layout would pass the 65,535 records of an item list is laid out as far as they
// go, and the list still ends whole: its last line and paragraph closed, then the end item.
TEST_F(Caret, ALayoutTooLongForItsListEndsWhole) {
  Style(16, 0, 0, 0, 2);
  std::string words;
  for (int k = 0; k < 15000; ++k) words += "x ";
  Type(words);
  Type(words);
  story_->Layout(0);
  const RTXARRAY& l = story_->layout;
  ASSERT_GT(l.count(), 65000);
  EXPECT_EQ(At(l.count() - 1).kind, RTXL_END);
  EXPECT_EQ(At(l.count() - 2).kind, RTXL_HARDEND);
  EXPECT_EQ(Count(RTXL_LINE), 1);
  EXPECT_EQ(Count(RTXL_PARA), 1);
  // Positions past what was laid out have no place; moves still end.
  EXPECT_EQ(story_->Place(story_->EndPos() - 2).index, 0xFFFF);
  Go(1);
  EXPECT_EQ(story_->TrackerMove(RTXMV_UNIT, 8), 1);
  EXPECT_LT(c_->caret.pos, story_->EndPos());
}

}  // namespace
