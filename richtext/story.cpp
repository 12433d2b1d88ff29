// The story object: creation with its default style and tab stops, destruction, and the edit
// commands on a cursor (inserting text and breaks, deleting, attributes, styles, story attributes
// and whole-story blocks) with the message codes they answer.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/smartheap.h"
#include "rtx.h"
#include "rtx_private.h"

// Deleting a cursor must take it off the list, or the first loop would not end. Each object item
// then gives back the reference it holds, the same kind that DeepCopy adds for copied items, and
// the styles' tab-stop blocks are freed.
RTXSTORY::~RTXSTORY() {
  while (head) delete head;
  for (uint16_t i = 0; i < items.count(); ++i) {
    const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_OBJECT && rtx::Objects()) rtx::Objects()->Release(it.value);
  }
  for (uint16_t i = 0; i < styles.count(); ++i) RtxFreeTabStops(styles.at<RTXPARASTYLE>(i).tabs);
}

// Builds default stops at each tenth of the text width, with the indents put in at their sorted
// places: L = 100 with indents 0 and 25 gives 10, 20, 25, 30 and so on to 100. The old block is
// replaced at the very end, so a failed allocation returns 0 and leaves the style as it was.
int RTXSTORY::GenerateTabs(uint16_t index) {
  RTXPARASTYLE& ps = styles.at<RTXPARASTYLE>(index);
  double L = attr.pageWidth - ps.rightIndent;
  // A page width of zero gives no width to divide, so 80 break characters in the style's base font
  // stand in. If L does not come out positive, the list stays empty.
  if (std::fabs(attr.pageWidth) < 1e-10 && view && view->make) {
    RtxSelectFont(view, &ps.base);
    L = 80.0 * view->font.widths[view->font.metrics.tmBreakChar];
  }
  auto* t = static_cast<RTXTABSTOPS*>(MemAllocPtr(sizeof(RTXTABSTOPS), MEM_ZEROINIT));
  if (!t) return 0;
  t->decimal = '.';
  t->room = 32;
  t->stops = static_cast<RTXTABSTOP*>(MemAllocPtr(sizeof(RTXTABSTOP) * t->room, MEM_ZEROINIT));
  if (!t->stops) {
    MemFreePtr(t);
    return 0;
  }
  double step = L * 0.1;
  auto add = [&](double at) {
    if (t->count < t->room) t->stops[t->count++] = {0, at};
  };
  double lo = ps.firstIndent < ps.leftIndent ? ps.firstIndent : ps.leftIndent;
  double hi = ps.firstIndent < ps.leftIndent ? ps.leftIndent : ps.firstIndent;
  for (double x = 0; step > 1e-10 && L - x > 1e-10; x += step) {
    // An indent from this step (an indent on a step included) up to the next; each once.
    for (double ind : {lo, hi})
      if (ind > x - 1e-10 && ind < x + step && std::fabs(ind) > 1e-10 &&
          (t->count == 0 || std::fabs(t->stops[t->count - 1].position - ind) > 1e-10))
        add(ind);
    // A step that falls on an indent is left to the next round, which adds the indent itself: with
    // steps of 10 and an indent of 30, the round at 30 adds 30 and then 40.
    double next = x + step;
    if (std::fabs(next - lo) > 1e-10 && std::fabs(next - hi) > 1e-10) add(next);
  }
  RtxFreeTabStops(ps.tabs);
  ps.tabs = t;
  return 1;
}

// The row is stored with a null tabs pointer first, so the caller's block never gets a second
// owner; the style then receives a copy of the given stops or generated ones.
int32_t RTXSTORY::AppendStyle(const RTXPARASTYLE& s, const RTXTABSTOPS* tabs) {
  RTXPARASTYLE copy = s;
  copy.tabs = nullptr;
  int32_t k = styles.Append(&copy);
  if (k < 0) return -1;
  if (tabs) {
    styles.at<RTXPARASTYLE>(uint16_t(k)).tabs = RtxCopyTabStops(tabs);
    if (!styles.at<RTXPARASTYLE>(uint16_t(k)).tabs) return -1;
  } else if (!GenerateTabs(uint16_t(k))) {
    return -1;
  }
  return k;
}

// A zero size, or page mode 2 for the width and 1 for the height, gives 30000. Otherwise adding
// 0.5 before Clamp16 truncates rounds to the nearest unit: 595.6 becomes 596. A nested story must
// not resize the view.
void RTXSTORY::SetDocumentSize() {
  if (nested || !view) return;
  view->docWidth = (std::fabs(attr.pageWidth) < 1e-10 || attr.pageMode == 2) ? 30000 : rtx::Clamp16(attr.pageWidth + 0.5);
  view->docHeight = (std::fabs(attr.pageHeight) < 1e-10 || attr.pageMode == 1) ? 30000 : rtx::Clamp16(attr.pageHeight + 0.5);
}

// A story that already has a cursor is refused. After a later failure the parts built so far stay
// for the destructor, so the caller has to delete the story.
int RTXSTORY::Initialise(const RTXSTORYATTR* a, const RTXPARASTYLE* style, const RTXTABSTOPS* tabs) {
  if (head) return 0;
  RTXCURSOR* c = CreateCursor(0);
  if (!c) return 0;
  nextId = 1;
  if (!text.Create(512) || !items.Create(sizeof(RTXMARKUPITEM), 128) || !layout.Create(sizeof(RTXLAYOUTITEM), 512) ||
      !styles.Create(sizeof(RTXPARASTYLE), 6) || !attrs.Create(sizeof(RTXTEXTATTR), 32))
    return 0;
  attr = a ? *a : RTXSTORYATTR{};
  RTXPARASTYLE def;
  if (!style) {
    int16_t face = view && view->faceToIndex ? view->faceToIndex("Times New Roman") : -1;
    def.base.face = face < 0 ? 0 : face;
    def.base.weight = 400;
    def.base.size = 16.0;
    def.base.scale = 1.0;
    def.base.style = 0xF0;
    def.base.present = 0x3F;
    style = &def;
  }
  if (AppendStyle(*style, tabs) < 0) return 0;
  // The smallest story has two positions, the paragraph mark at 0 and the end mark at 1. The text
  // carries a space for each, so that one position serves both the text and the items.
  RTXMARKUPITEM mark{RTXM_PARA, 0}, end{RTXM_END, 0};
  RTXLAYOUTITEM last{RTXL_END, 0, 0, 0, 0, 0, 0};
  if (!text.SetContents("  ", 2) || items.Append(&mark) < 0 || items.Append(&end) < 0 || layout.Append(&last) < 0)
    return 0;
  SetDocumentSize();
  laidOut = 0;
  tracker.cursor = c;
  Move(c, 1, 0);
  return 1;
}

// Stops at the first failure and deletes the partial copy. A finished copy shares just the view
// and the counted objects with the original, so either story can be destroyed without the other.
RTXSTORY* RTXSTORY::DeepCopy() const {
  auto* s = new (std::nothrow) RTXSTORY(view, nested);
  if (!s) return nullptr;
  auto capacity = [](const RTXARRAY& a) { return uint16_t(a.count() ? a.count() : 1); };
  bool ok = s->text.Create(text.length() + 1) && s->text.SetContents(text.data(), text.length()) &&
            s->items.Create(sizeof(RTXMARKUPITEM), capacity(items)) && s->items.CopyFrom(items);
  // Each object item holds its own reference from here on, so that the copy's end releases it.
  for (uint16_t i = 0; ok && i < s->items.count(); ++i) {
    const RTXMARKUPITEM& it = s->items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_OBJECT && rtx::Objects()) rtx::Objects()->AddRef(it.value);
  }
  ok = ok && s->layout.Create(sizeof(RTXLAYOUTITEM), capacity(layout)) && s->layout.CopyFrom(layout) &&
       s->attrs.Create(sizeof(RTXTEXTATTR), capacity(attrs)) && s->attrs.CopyFrom(attrs) &&
       s->laidText.Create(laidText.length() + 1) && s->laidText.SetContents(laidText.data(), laidText.length()) &&
       s->styles.Create(sizeof(RTXPARASTYLE), capacity(styles)) && s->styles.CopyFrom(styles);
  // Every style gets its own tab-stop block.
  for (uint16_t i = 0; i < s->styles.count(); ++i) s->styles.at<RTXPARASTYLE>(i).tabs = nullptr;
  // The copied rows brought the original's pointers along. They were cleared above even after a
  // failure, because deleting the partial copy would otherwise free blocks the original still
  // uses.
  for (uint16_t i = 0; ok && i < s->styles.count(); ++i) {
    const RTXTABSTOPS* tabs = styles.at<RTXPARASTYLE>(i).tabs;
    if (!tabs) continue;
    s->styles.at<RTXPARASTYLE>(i).tabs = RtxCopyTabStops(tabs);
    ok = s->styles.at<RTXPARASTYLE>(i).tabs != nullptr;
  }
  // The cursors in the same order, and the tracker following the clone of its cursor.
  RTXCURSOR* tail = nullptr;
  for (const RTXCURSOR* c = head; ok && c; c = c->next) {
    auto* clone = new (std::nothrow) RTXCURSOR;
    if (!clone) {
      ok = false;
      break;
    }
    clone->id = c->id;
    clone->story = s;
    clone->caret = c->caret;
    clone->anchor = c->anchor;
    clone->style = c->style;
    clone->attr = c->attr;
    clone->selection = c->selection;
    clone->typing = c->typing;
    clone->prev = tail;
    if (tail) tail->next = clone;
    else s->head = clone;
    tail = clone;
    if (tracker.cursor == c) s->tracker.cursor = clone;
  }
  if (!ok) {
    delete s;
    return nullptr;
  }
  s->tracker.caret = tracker.caret;
  s->tracker.anchor = tracker.anchor;
  s->tracker.column = tracker.column;
  s->tracker.lastUnit = tracker.lastUnit;
  s->nextId = nextId;
  s->attr = attr;
  s->laidOut = 0;
  return s;
}

RTXSTORY* RtxStoryCreate(RTXVIEW* view, int16_t nested) {
  auto* s = new (std::nothrow) RTXSTORY(view, nested);
  if (s && !s->Initialise(nullptr, nullptr, nullptr)) {
    delete s;
    return nullptr;
  }
  return s;
}

// Null is accepted: an undo record whose snapshot was moved out by Undo still comes through here.
void RtxStoryDestroy(RTXSTORY* story) { delete story; }

// Puts the caret at the low end whichever way the selection was made, then deletes repeatedly at
// that position, because the rest moves down each time: a selection from 3 to 7 takes four
// deletions at 3.
int16_t RtxDeleteSelection(RTXCURSOR* c) {
  RTXSTORY* s = c->story;
  uint16_t lo = c->Low(), hi = c->High();
  s->SetEnd(c->caret, lo);
  s->SetEnd(c->anchor, hi);
  for (uint16_t n = uint16_t(hi - lo); n > 0; --n)
    if (!s->DeleteAt(lo)) break;
  s->SetEnd(c->anchor, c->caret.pos);
  c->selection = 0;
  s->Recompute(c);
  return 0;
}

static int16_t InsertOne(RTXCURSOR* c, uint8_t b) {
  RTXSTORY* s = c->story;
  int ok = b == '\t' ? s->InsertItem(c, RTXM_TAB, 0) : b == '\r' ? s->InsertItem(c, RTXM_LINE, 0) : s->InsertChars(c, &b, 1);
  return ok ? 0 : -1;
}

// Replaces any selection, then inserts in stretches: ab, tab, cd go in as text, an item and text.
// On -1 the stretches before the failing one stay in the story.
int16_t RtxInsertChars(RTXCURSOR* c, const uint8_t* bytes, uint16_t n) {
  if (c->selection) RtxDeleteSelection(c);
  RTXSTORY* s = c->story;
  uint16_t i = 0;
  while (i < n) {
    if (bytes[i] == '\t' || bytes[i] == '\r') {
      if (InsertOne(c, bytes[i++])) return -1;
      continue;
    }
    uint16_t j = i;
    while (j < n && bytes[j] != '\t' && bytes[j] != '\r') ++j;
    if (!s->InsertChars(c, bytes + i, uint16_t(j - i))) return -1;
    i = j;
  }
  return 0;
}

int16_t RtxInsertBreak(RTXCURSOR* c, uint16_t kind) {
  RTXSTORY* s = c->story;
  int ok = kind == RTXM_PARA ? s->InsertParagraph(c) : s->InsertItem(c, kind, 0);
  return ok ? 0 : -1;
}

// A selection overrides the count. A positive count deletes at the caret; a negative one steps
// back a unit before each deletion, so -3 removes the three units before the caret.
int16_t RtxDelete(RTXCURSOR* c, int16_t count) {
  if (c->selection) return RtxDeleteSelection(c);
  RTXSTORY* s = c->story;
  for (int16_t k = 0; k < count; ++k)
    if (!s->DeleteAt(c->caret.pos)) break;
  for (int16_t k = 0; k > count; --k) {
    if (!s->Move(c, 2, RTXMV_UNIT)) break;
    if (!s->DeleteAt(c->caret.pos)) break;
  }
  return 0;
}

// Copies raw text from the caret on, without a closing NUL, and returns the number of bytes. Marks
// and other items show up as the bytes that hold their positions.
int16_t RtxGetText(RTXCURSOR* c, uint8_t* buffer, uint16_t n) {
  RTXSTORY* s = c->story;
  uint16_t p = c->caret.pos;
  if (p > s->text.length()) return 0;
  if (n > s->text.length() - p) n = uint16_t(s->text.length() - p);
  std::memcpy(buffer, s->text.data() + p, n);
  return int16_t(n);
}

// Works on a scratch cursor, because Recompute would overwrite the pending typing attribute in c,
// which is merged over the result afterwards. The scratch cursor never joined the story's list, so
// it lets go of the story before it is destroyed.
int16_t RtxGetTextAttr(RTXCURSOR* c, uint8_t* out36) {
  RTXCURSOR work;
  work.story = c->story;
  work.caret = c->caret;
  work.anchor = c->anchor;
  work.selection = c->selection;
  c->story->Recompute(&work);
  RTXTEXTATTR a = work.attr;
  if (c->typing) RtxMergeAttr(&a, &c->attr);
  work.story = nullptr;
  RtxEncodeTextAttr(&a, out36);
  return 0;
}

// Without a selection the attribute is kept on the cursor for typing; with one it is applied to
// the range. A null in36 means the base attribute of the paragraph's style, whose index is
// recomputed first.
int16_t RtxSetTextAttr(RTXCURSOR* c, const uint8_t* in36) {
  RTXSTORY* s = c->story;
  RTXTEXTATTR a{};
  if (in36) {
    RtxDecodeTextAttr(in36, &a);
    a.refs = 0;
  } else {
    s->Recompute(c);
    if (const RTXPARASTYLE* ps = s->Style(c->style)) a = ps->base;
  }
  if (!c->selection) {
    s->SetTyping(c, a);
    return 0;
  }
  return s->ApplyAttr(c->Low(), c->High(), &a) ? 0 : -7;
}

int16_t RtxGetParaStyle(RTXCURSOR* c) {
  c->story->Recompute(c);
  return int16_t(c->style);
}

int16_t RtxSetParaStyle(RTXCURSOR* c, uint16_t index) { return int16_t(c->story->SetParaStyle(c->caret.pos, index)); }

int16_t RtxGetStyleDef(RTXSTORY* s, uint16_t index, uint8_t* out162) {
  const RTXPARASTYLE* ps = s->Style(index);
  if (!ps) return -3;
  RtxEncodeParaStyle(ps, out162);
  return 0;
}

// An existing style keeps its own tab-stop block, so changed indents do not move its stops; a new
// index gets generated ones.
int16_t RtxSetStyleDef(RTXSTORY* s, uint16_t index, const uint8_t* in162) {
  RTXPARASTYLE ps;
  RtxDecodeParaStyle(in162, &ps);
  if (index < s->styles.count()) {
    ps.tabs = s->styles.at<RTXPARASTYLE>(index).tabs;
    s->styles.Set(index, &ps);
  } else {
    if (!s->styles.Set(index, &ps) || !s->GenerateTabs(index)) return -1;
  }
  s->laidOut = 0;
  return 0;
}

// A null buffer asks for the size in bytes. Otherwise the first two bytes say on entry how many
// stops fit and on return hold the full count: with 11 stops and room for 5, five are written and
// the count reads 11.
int16_t RtxGetTabStops(RTXSTORY* s, uint16_t index, uint8_t* buffer) {
  const RTXPARASTYLE* ps = s->Style(index);
  if (!ps) return -3;
  RTXTABSTOPS empty;
  const RTXTABSTOPS* t = ps->tabs ? ps->tabs : &empty;
  if (!buffer) return int16_t(RtxTabStopsBytes(t));
  uint16_t room = uint16_t(buffer[0] | (buffer[1] << 8));
  RTXTABSTOPS part = *t;
  if (part.count > room) part.count = room;
  RtxEncodeTabStops(&part, buffer);
  buffer[0] = uint8_t(t->count);
  buffer[1] = uint8_t(t->count >> 8);
  return 0;
}

// The length follows from the count in the block itself, so 3 stops need 34 readable bytes. The
// old stops are freed after the new ones have decoded, which leaves the style intact on -1.
int16_t RtxSetTabStops(RTXSTORY* s, uint16_t index, const uint8_t* block) {
  if (index >= s->styles.count()) return -3;
  uint16_t count = uint16_t(block[0] | (block[1] << 8));
  RTXTABSTOPS* t = RtxDecodeTabStops(block, size_t(count) * 10 + 4);
  if (!t) return -1;
  RtxFreeTabStops(s->styles.at<RTXPARASTYLE>(index).tabs);
  s->styles.at<RTXPARASTYLE>(index).tabs = t;
  s->laidOut = 0;
  return 0;
}

int16_t RtxGetStoryInfo(RTXSTORY* s, uint8_t* out60) {
  if (!s->laidOut) s->Layout(0);
  RTXSTORYINFO info;
  info.attr = s->attr;
  for (uint16_t k = 0; k < s->layout.count(); ++k) {
    uint16_t kind = s->layout.at<RTXLAYOUTITEM>(k).kind;
    info.frames = uint16_t(info.frames + (kind == RTXL_FRAME));
    info.lines = uint16_t(info.lines + (kind == RTXL_LINE));
    info.cells = uint16_t(info.cells + (kind == RTXL_CELL));
  }
  info.length = uint16_t(s->text.length());
  RtxEncodeStoryInfo(&info, out60);
  return 0;
}

int16_t RtxSetStoryAttr(RTXSTORY* s, const uint8_t* in52) {
  RtxDecodeStoryAttr(in52, &s->attr);
  s->laidOut = 0;
  s->SetDocumentSize();
  return 0;
}

int16_t RtxGetStory(RTXSTORY* s, uint8_t** block, uint32_t* size) {
  return s->WriteBlock(0, uint16_t(s->text.length()), block, size) ? 0 : -7;
}

int16_t RtxSetStory(RTXSTORY* s, const uint8_t* block, uint32_t size) {
  return s->ReadBlockReplacing(block, size) ? 0 : -7;
}

namespace {

bool IsSeparator(uint8_t b) { return b == '\t' || b == '\r' || b == ' '; }

// The kind of the item at a position, and for a run whether its character is a space.
uint16_t KindAt(const RTXSTORY* s, uint16_t pos, bool* space) {
  int32_t i = s->Map(pos, nullptr);
  uint16_t kind = i < 0 ? uint16_t(RTXM_END) : s->items.at<RTXMARKUPITEM>(uint16_t(i)).kind;
  *space = kind == RTXM_RUN && s->text.data()[pos] == ' ';
  return kind;
}

}  // namespace

// Replaces a selection word by word. temp walks up from the low end, while c waits at the high end
// to mark where the old text stops; edits before c must move it along. With "new one" over "big
// red", new goes in and big is deleted, the new space goes in, the old space is cleared, and one
// replaces red. Without a selection it is a plain insertion.
int16_t RtxInsertText(RTXCURSOR* c, const uint8_t* bytes, uint16_t n) {
  if (!c->selection) return RtxInsertChars(c, bytes, n);
  RTXSTORY* s = c->story;
  RTXCURSOR* temp = s->CreateCursor(-1);
  if (!temp) return -1;
  uint16_t lo = c->Low(), hi = c->High();
  s->SetEnd(temp->caret, lo);
  temp->anchor = temp->caret;
  s->SetEnd(c->caret, hi);
  c->anchor = c->caret;
  c->selection = 0;
  int16_t result = 0;
  bool plain = false;
  uint16_t i = 0;
  while (i < n && result == 0) {
    if (plain) {
      result = RtxInsertChars(temp, bytes + i, uint16_t(n - i));
      break;
    }
    if (IsSeparator(bytes[i])) {
      result = InsertOne(temp, bytes[i++]);
      continue;
    }
    uint16_t j = i;
    while (j < n && !IsSeparator(bytes[j])) ++j;
    // Clear spaces and one-position items (not objects) before the old word, inside the selection.
    bool space;
    for (;;) {
      // No old text is left before c. The current word still goes in below, and the remainder
      // follows in one call.
      if (temp->caret.pos >= c->caret.pos) {
        plain = true;
        break;
      }
      uint16_t kind = KindAt(s, temp->caret.pos, &space);
      if (kind == RTXM_END) {
        plain = true;
        break;
      }
      if (kind == RTXM_OBJECT || (kind == RTXM_RUN && !space)) break;
      if (!s->DeleteAt(temp->caret.pos)) break;
    }
    if (!s->InsertChars(temp, bytes + i, uint16_t(j - i))) {
      result = -1;
      break;
    }
    // The rest of the old word goes, objects among it.
    while (temp->caret.pos < c->caret.pos) {
      uint16_t kind = KindAt(s, temp->caret.pos, &space);
      if (!(kind == RTXM_OBJECT || (kind == RTXM_RUN && !space))) break;
      if (!s->DeleteAt(temp->caret.pos)) break;
    }
    i = j;
  }
  // Fewer new words than old ones leave text behind: "one" over "big red dog" still has " red dog"
  // to remove here.
  while (temp->caret.pos < c->caret.pos)
    if (!s->DeleteAt(temp->caret.pos)) break;
  delete temp;
  s->SetEnd(c->anchor, c->caret.pos);
  c->selection = 0;
  s->Recompute(c);
  return result;
}

namespace {

// Spaces, non-breaking spaces and tabs: what lies between words.
bool IsGap(const RTXSTORY* s, uint16_t pos) {
  bool space;
  uint16_t kind = KindAt(s, pos, &space);
  return space || kind == RTXM_NBSP || kind == RTXM_TAB;
}
bool IsWordChar(const RTXSTORY* s, uint16_t pos) {
  bool space;
  return KindAt(s, pos, &space) == RTXM_RUN && !space;
}

}  // namespace

int16_t RtxDeleteWordBack(RTXCURSOR* c) {
  if (c->selection) return RtxDeleteSelection(c);
  RTXSTORY* s = c->story;
  // The gap before the caret, then the word; anything else before it stays.
  for (bool (*what)(const RTXSTORY*, uint16_t) : {IsGap, IsWordChar}) {
    // Position 0 holds the first paragraph mark, so the walk back stops at 1. After "one two " the
    // space goes first, then two, and "one " remains.
    while (c->caret.pos > 1 && what(s, uint16_t(c->caret.pos - 1))) {
      if (!s->Move(c, 2, RTXMV_UNIT) || !s->DeleteAt(c->caret.pos)) return 0;
    }
  }
  return 0;
}

int16_t RtxDeleteWordForward(RTXCURSOR* c) {
  if (c->selection) return RtxDeleteSelection(c);
  RTXSTORY* s = c->story;
  // The word at the caret, then the gap after it, up to the next word or any other item.
  for (bool (*what)(const RTXSTORY*, uint16_t) : {IsWordChar, IsGap}) {
    // The caret stays put, because each deletion brings the next unit to it. A paragraph mark or
    // the end is neither word nor gap and stops both loops.
    while (what(s, c->caret.pos))
      if (!s->DeleteAt(c->caret.pos)) return 0;
  }
  return 0;
}
