// The over/under object "OverUnderText": a nested story of two lines, over and under, with a rule
// between them for a fraction, measured, painted, walked and stored through the nested story;
// and the builder that turns a selection such as (a/b) or x^y into one.
#include <cstring>
#include <new>

#include "editor_private.h"
#include "platform/smartheap.h"

namespace rtx {
namespace {

int32_t g_type = -1;
uint8_t* g_lastBlock = nullptr;  // the block the last serialise handed out

RTXSTORY* StoryOf(void* data) { return static_cast<RTXSTORY*>(data); }

int16_t Extent(void* data, RECT* box, int16_t* advance, int16_t* third) {
  RTXSTORY* s = StoryOf(data);
  *box = RECT{0, 0, 0, 0};
  *advance = 0;
  if (third) *third = 0;
  if (!s || !s->view) return 0;
  if (!s->laidOut) s->Layout(0);
  const RTXLAYOUTITEM* frame = nullptr;
  const RTXLAYOUTITEM* lastLine = nullptr;
  for (uint16_t k = 0; k < s->layout.count(); ++k) {
    const RTXLAYOUTITEM& it = s->layout.at<RTXLAYOUTITEM>(k);
    if (it.kind == RTXL_FRAME && !frame) frame = &it;
    if (it.kind == RTXL_LINE) lastLine = &it;
  }
  if (!frame) return 0;
  int16_t w = int16_t(frame->right - frame->left);
  int16_t h = lastLine ? int16_t(lastLine->top + lastLine->height - frame->top) : int16_t(frame->bottom - frame->top);
  *box = RECT{0, 0, w, h};
  *advance = w;
  return 1;
}

// The nested story paints into the DC it is given (a print-style caller's), or the view's.
int16_t Draw(HDC dc, void* data, int16_t x, int16_t y) {
  RTXSTORY* s = StoryOf(data);
  if (!s || !s->view) return 0;
  PaintLayout(*s, dc ? dc : s->view->dc, x, y);
  return 1;
}

int16_t Free(void* data) {
  RtxStoryDestroy(StoryOf(data));
  return 1;
}

int16_t Enumerate(void* data, WORD flag, const RTXENUMSTORYREC* rec) {
  RTXSTORY* s = StoryOf(data);
  if (!s || !rec) return 1;
  void* user = rec->user;
  if (rec->begin && !rec->begin(flag, user)) return 0;
  uint16_t style = 0, attrIndex = 0xFFFF;
  RTXTEXTATTR eff = s->Effective(style, attrIndex);
  uint32_t pos = 0;
  for (uint16_t i = 0; i < s->items.count(); ++i) {
    const RTXMARKUPITEM it = s->items.at<RTXMARKUPITEM>(i);
    int16_t goOn = 1;
    switch (it.kind) {
      case RTXM_RUN:
        if (rec->text && pos + it.value <= s->text.length())
          goOn = rec->text(reinterpret_cast<const char*>(s->text.data() + pos), it.value, &eff, user);
        break;
      case RTXM_ATTR:
        attrIndex = it.value;
        eff = s->Effective(style, attrIndex);
        break;
      case RTXM_PARA:
        style = it.value;
        attrIndex = 0xFFFF;
        eff = s->Effective(style, attrIndex);
        break;
      case RTXM_LINE:
        if (rec->separator) {
          const RTXPARASTYLE* ps = s->Style(style);
          goOn = rec->separator(ps && (ps->flags & 2) ? 1 : 0, user);
        }
        break;
      case RTXM_NBSP:
        if (rec->nbsp) goOn = rec->nbsp(user);
        break;
      case RTXM_END:
        return rec->end ? int16_t(rec->end(user) != 0) : 1;
      default:
        return 0;
    }
    if (!goOn) return 0;
    if (it.kind != RTXM_ATTR) pos += it.kind == RTXM_RUN ? it.value : 1;
  }
  return 1;
}

// The whole nested story as a story block. The caller copies it at once; it is freed on the next
// call (or when the library unloads), so blocks handed out never pile up.
int16_t Serialise(void* data, uint8_t** block, uint16_t* size) {
  MemFreePtr(g_lastBlock);
  g_lastBlock = nullptr;
  uint8_t* out = nullptr;
  uint32_t n = 0;
  if (RtxGetStory(StoryOf(data), &out, &n) != 0 || !out) return 0;
  if (n > 0xFFFF) {
    MemFreePtr(out);
    return 0;
  }
  g_lastBlock = out;
  *block = out;
  *size = uint16_t(n);
  return 1;
}

int16_t Deserialise(void** data, const uint8_t* bytes, WORD size) {
  RTXSTORY* s = RtxStoryCreate(ReadingView(), 1);  // with the defaults
  if (!s) return 0;
  if (!s->ReadBlockReplacing(bytes, size)) {
    RtxStoryDestroy(s);
    return 0;
  }
  *data = s;
  return 1;
}

// Whether position p of the story is a character of a run; its byte through c.
bool RunChar(const RTXSTORY& s, uint16_t p, uint8_t* c) {
  if (p == 0 || p >= s.EndPos()) return false;
  int32_t i = s.Map(p, nullptr);
  if (i < 0 || s.items.at<RTXMARKUPITEM>(uint16_t(i)).kind != RTXM_RUN) return false;
  *c = s.text.data()[p];
  return true;
}

RTXTEXTATTR EffectiveAt(const RTXSTORY& s, uint16_t p) {
  uint16_t style = 0, attr = 0xFFFF;
  int32_t i = s.Map(p, nullptr);
  if (i >= 0) InForce(s, uint16_t(i), &style, &attr);
  return s.Effective(style, attr);
}

bool IsOpening(uint8_t c) { return c == '(' || c == '[' || c == '{' || c == '|'; }
bool IsClosing(uint8_t c) { return c == ')' || c == ']' || c == '}' || c == '|'; }

// Copies [from, to) of the outer story into the nested one character by character, each with
// its effective attribute.
bool CopyPart(const RTXSTORY& outer, uint16_t from, uint16_t to, RTXSTORY& nested) {
  RTXCURSOR* c = nested.head;
  for (uint16_t p = from; p < to; ++p) {
    nested.SetTyping(c, EffectiveAt(outer, p));
    uint8_t ch = outer.text.data()[p];
    if (!nested.InsertChars(c, &ch, 1)) return false;
  }
  return true;
}

}  // namespace

bool RegisterOverUnder() {
  RTXEMBDEF def{};
  std::strcpy(def.name, "OverUnderText");
  def.extent = Extent;
  def.draw = Draw;
  def.free = Free;
  def.enumerate = Enumerate;
  def.serialise = Serialise;
  def.deserialise = Deserialise;
  WORD index = 0;
  if (RTXREGISTEREMBTYPE(&def, &index) != 0) return false;
  g_type = index;
  return true;
}

void ReleaseOverUnderBlock() {
  MemFreePtr(g_lastBlock);
  g_lastBlock = nullptr;
  g_type = -1;
}

int16_t MakeOverUnder(RTXCURSOR* c, uint16_t alignment, uint16_t flag) {
  RTXSTORY& s = *c->story;
  if (!c->selection || c->Low() == c->High()) return 2;
  if (g_type < 0) return -1;
  const uint16_t low = c->Low(), last = uint16_t(c->High() - 1);

  RTXPARASTYLE style{};
  if (const RTXPARASTYLE* ps = s.Style(c->style)) style = *ps;
  style.tabs = nullptr;
  style.align = alignment;
  style.justify = 1.0;
  style.spacing = 1.0;
  style.firstIndent = style.leftIndent = style.rightIndent = style.spaceBefore = style.spaceAfter = 0.0;
  style.flags &= uint8_t(~1);

  // The opening bracket, the operator and the closing bracket.
  uint16_t p = low;
  uint8_t ch = 0;
  if (!RunChar(s, p, &ch)) {
    ++p;
    if (p > last || !RunChar(s, p, &ch)) return -9;
  }
  bool opening = IsOpening(ch);
  uint16_t overStart = opening ? uint16_t(p + 1) : p;
  uint16_t op = 0;
  for (p = overStart;; ++p) {
    if (p > last || !RunChar(s, p, &ch)) return -9;
    if (ch == '/' || ch == '^') {
      op = p;
      break;
    }
    if (p == last) return -9;
  }
  bool fraction = s.text.data()[op] == '/';
  for (p = op; p <= last; ++p)
    if (!RunChar(s, p, &ch)) return -9;
  bool closing = last > op && IsClosing(s.text.data()[last]);
  uint16_t underEnd = closing ? last : uint16_t(last + 1);
  if (fraction) {
    style.flags |= 2;
    style.spacing = 1.05;
  }

  // The nested story: style 0 the changed style, unbounded page.
  RTXSTORY* nested = RtxStoryCreate(s.view, 1);
  if (!nested) return -1;
  uint8_t rec[RTXPARASTYLE_BYTES];
  RtxEncodeParaStyle(&style, rec);
  RTXSTORYATTR page{};
  page.pageWidth = page.pageHeight = page.top = page.bottom = page.left = page.right = 0.0;
  uint8_t pageRec[RTXSTORYATTR_BYTES];
  RtxEncodeStoryAttr(&page, pageRec);
  bool ok = RtxSetStyleDef(nested, 0, rec) == 0 && RtxSetStoryAttr(nested, pageRec) == 0;
  if (ok) {
    nested->SetEnd(nested->head->caret, 1);
    nested->head->anchor = nested->head->caret;
    ok = CopyPart(s, overStart, op, *nested) && RtxInsertBreak(nested->head, RTXM_LINE) == 0 &&
         CopyPart(s, uint16_t(op + 1), underEnd, *nested);
  }
  int32_t index = ok ? NewInstance(uint16_t(g_type), nested, flag) : -1;
  if (index < 0) {
    RtxStoryDestroy(nested);
    return -1;
  }

  // The selection gives way to the object, with the brackets around it at its height.
  const uint8_t openChar = opening ? s.text.data()[overStart - 1] : 0;
  const uint8_t closeChar = closing ? s.text.data()[last] : 0;
  RtxDeleteSelection(c);
  if (!s.InsertItem(c, RTXM_OBJECT, uint16_t(index))) {
    ObjectRelease(uint16_t(index));
    return -1;
  }
  if (opening || closing) {
    RECT box;
    int16_t advance;
    ObjectExtent(uint16_t(index), &box, &advance);
    RTXTEXTATTR bracket{};
    bracket.weight = 200;
    bracket.size = box.bottom - box.top;
    bracket.style = uint8_t(RTXP_WEIGHT | RTXP_SIZE | RTXS_CENTRED);
    bracket.present = 0x20;
    const uint16_t object = uint16_t(c->caret.pos - 1);
    auto put = [&](uint16_t at, uint8_t b) {
      s.SetEnd(c->caret, at);
      c->anchor = c->caret;
      c->selection = 0;
      c->typing = 0;
      s.SetTyping(c, bracket);
      s.InsertChars(c, &b, 1);
    };
    if (closing) put(uint16_t(object + 1), closeChar);
    if (opening) put(object, openChar);
    s.SetEnd(c->caret, uint16_t(object + (opening ? 2 : 1) + (closing ? 1 : 0)));
    c->anchor = c->caret;
    s.Recompute(c);
  }
  s.laidOut = 0;
  return 0;
}

}  // namespace rtx
