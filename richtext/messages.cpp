// The message interface of an editor: WM_USER + 0 to + 45 with their parameter blocks, the
// common checks (no editor -5, unknown cursor -2), the undo checkpoint and after-edit step of the
// editing messages, and the exported functions that build each block and send the message.
#include <cstring>
#include <new>

#include "editor_private.h"
#include "platform/kernel.h"
#include "platform/smartheap.h"

namespace {

// Parameter blocks (native: pointers are the host's).
struct CursorCreateBlock {
  // Written by message 0 with the id of the new cursor; RTXCURSORCREATE copies it to its caller
  // only when the answer is 0.
  WORD id;
  WORD unused;
};
struct MoveBlock {
  WORD flags;
  WORD amount;
};
struct ShowBlock {
  WORD first;
  int16_t value;
};
struct PosBlock {
  WORD unused;
  // The end counts as part of the range: message 4 sets length to end - start + 1, so start 4 and
  // end 9 give 6.
  WORD start, end, length;
};
struct SelectBlock {
  WORD value;
  WORD high, low;
};
struct BufferBlock {
  const char* buffer;
  WORD count;
};
struct TextBlock {
  char* buffer;
  WORD count;
};
struct StateBlock {
  char* buffer;
  // Goes in with the caller's value and can come back changed, because UndoState receives the
  // address of this field.
  WORD size;
};
struct EmbBlock {
  WORD type;
  WORD flag;
  void* data;
};
struct GetStoryBlock {
  // Filled by message 44 only on success, with a locked global block that then belongs to the
  // caller.
  uint8_t* block;
  WORD size;
};
struct SetStoryBlock {
  const uint8_t* block;
  WORD size;
};

// Sizes both tables below and bounds the range test in EditorMessage, so a new message needs an
// entry in each table as well as a higher count here.
constexpr UINT kMessages = 46;

// Undo kind of each message (0: none).
constexpr int16_t kKinds[kMessages] = {0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 3, 3, 0, 2, 0, 0, 0, 0, 0, 0, 7,
                                       0, 5, 0, 6, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 2, 0, 0};
// Whether wParam is a cursor id.
constexpr bool kCursor[kMessages] = {false, true,  true,  true,  true,  true,  true,  true,  true,  true,
                                     true,  true,  true,  true,  true,  true,  true,  false, false, false,
                                     false, false, true,  true,  true,  true,  false, false, false, false,
                                     false, false, true,  false, false, false, true,  false, false, false,
                                     false, false, false, true,  false, false};

// The cast checks nothing: the message number alone decides which block lParam points to, and a
// null lParam comes through as a null pointer for the case to test.
template <class T>
T* Block(LPARAM lParam) {
  return reinterpret_cast<T*>(lParam);
}

// The layout items offered to an RTXENUMLAYOUT callback.
LRESULT EnumLayout(RTXEDITOR& e, const RTXENUMLAYOUTREC* rec) {
  // A missing callback gives the same answer as a finished enumeration; 0 is kept for a callback
  // that stopped it.
  if (!rec || !rec->callback) return 1;
  RTXSTORY& s = *e.story;
  // The items come from the layout, so a story that has none yet is laid out first.
  if (!s.laidOut) s.Layout(0);
  RTXTEXTATTR offered{};
  // Together with offered this remembers the last font sent; while it is false, the first
  // attribute item produces a font item whatever its values are.
  bool anyFont = false;
  uint8_t copy[RTXENUMLAYOUT_BYTES];
  for (uint16_t k = 0; k < s.layout.count(); ++k) {
    const RTXLAYOUTITEM it = s.layout.at<RTXLAYOUTITEM>(k);
    if (it.kind == 6 || it.kind == 7 || it.kind == 8 || it.kind == 9 || it.kind == 11 || it.kind == 12 || it.kind == 14)
      continue;
    std::memset(copy, 0, sizeof copy);
    RTXLAYOUTITEM out = it;
    const void* pointer = nullptr;
    if (it.kind == RTXL_PARA) {
      // The paragraph's style is found through the text position before its data: data 12 asks Map
      // about 11. With data 0, no mapped item or an item that is not a paragraph mark, style 0 is
      // used.
      int32_t i = it.data > 0 ? s.Map(uint16_t(it.data - 1), nullptr) : -1;
      uint16_t style = i >= 0 && s.items.at<RTXMARKUPITEM>(uint16_t(i)).kind == RTXM_PARA
                           ? s.items.at<RTXMARKUPITEM>(uint16_t(i)).value
                           : 0;
      pointer = s.Style(style);
      out.data = 0;
    } else if (it.kind == RTXL_CELL) {
      // The callback gets the character itself in place of its index in the text; an index at or
      // past the end of the text gives 0.
      out.data = it.data < s.text.length() ? s.text.data()[it.data] : 0;
    } else if (it.kind == RTXL_ATTR) {
      // Points into the story's own attribute table, not at a copy; an index outside the table
      // gives a null pointer.
      pointer = it.data < s.attrs.count() ? &s.attrs.at<RTXTEXTATTR>(uint16_t(it.data)) : nullptr;
      out.data = 0;
    } else {
      out.data = 0;
    }
    RtxEncodeLayoutItem(&out, copy);
    // The pointer goes in at byte 16 in the host's own width, after the encoder has written the
    // item. Items without one carry null there.
    std::memcpy(copy + 16, &pointer, sizeof pointer);
    if (!rec->callback(copy, rec->user)) return 0;
    if (it.kind == RTXL_ATTR && pointer) {
      const RTXTEXTATTR& a = *static_cast<const RTXTEXTATTR*>(pointer);
      // A font item follows only when face, weight, size or the two low style bits changed since
      // the last one sent. Sizes are compared within 1e-10 because they are floating point; a
      // change in other style bits alone sends nothing.
      bool differs = !anyFont || a.face != offered.face || a.weight != offered.weight ||
                     !(a.size - offered.size < 1e-10 && offered.size - a.size < 1e-10) ||
                     (a.style & 3) != (offered.style & 3);
      if (differs) {
        anyFont = true;
        offered = a;
        LOGFONT lf{};
        if (e.view.library) {
          using IndexToLogFontFn = int16_t (*)(WORD, LOGFONT*);
          // The function is looked up by name at run time. If the library or the export is absent,
          // lf stays zeroed apart from the four fields set below.
          if (auto fn = reinterpret_cast<IndexToLogFontFn>(GetProcAddress(e.view.library, "INDEXTOLOGFONT")))
            fn(WORD(a.face), &lf);
        }
        // A negative lfHeight asks GDI for character height, not cell height. The 0.5 is for
        // rounding: size 12 passes -12.5 to Clamp16.
        lf.lfHeight = rtx::Clamp16(-(a.size + 0.5));
        lf.lfWeight = a.weight;
        lf.lfItalic = a.style & RTXS_ITALIC;
        lf.lfUnderline = (a.style & RTXS_UNDERLINE) ? 1 : 0;
        RTXLAYOUTITEM font{13, 0, 0, 0, 0, 0, 0};
        std::memset(copy, 0, sizeof copy);
        RtxEncodeLayoutItem(&font, copy);
        // lf lives on this stack frame, so the callback may use the pointer only until it returns.
        const void* lfp = &lf;
        std::memcpy(copy + 16, &lfp, sizeof lfp);
        if (!rec->callback(copy, rec->user)) return 0;
      }
    }
  }
  return 1;
}

}  // namespace

namespace rtx {

// The tables decide what happens around the switch: a kind other than 0 brings the checkpoint
// before it and the after-edit step behind it. Cases of such messages must leave with break, since
// a return would skip that step.
LRESULT EditorMessage(RTXEDITOR* e, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!e || !e->story) return -5;
  // A message below WM_USER wraps to a large unsigned number, so the single upper bound test
  // refuses it too.
  UINT m = message - WM_USER;
  if (m >= kMessages) return 0;
  RTXSTORY& s = *e->story;
  RTXCURSOR* c = nullptr;
  if (kCursor[m]) {
    c = s.FindCursor(int16_t(wParam));
    if (!c) return -2;
  }
  int16_t kind = kKinds[m];
  // Kinds 4 and 6 belong to messages 27, 29 and 39, which act on the whole story and have no
  // cursor.
  bool pagewide = kind == 4 || kind == 6;
  if (kind) {
    // pagewide has to be tested first, because c is null for those messages. A caret position of
    // 0xFFFF is also passed as 0.
    Checkpoint(*e, kind, pagewide || c->caret.pos == 0xFFFF ? 0 : c->caret.pos);
    HighlightOff(*e);
  }
  LRESULT answer = 0;
  RTXSTORY& cur = *e->story;  // the checkpoint may not change it, but undo below does
  switch (m) {
    case 0: {
      RTXCURSOR* n = cur.CreateCursor(int16_t(cur.nextId));
      if (!n) return -1;
      // The id is used up only after the cursor exists, so a failed creation leaves the next id as
      // it was.
      cur.nextId = uint16_t(cur.nextId + 1);
      if (auto* b = Block<CursorCreateBlock>(lParam)) b->id = WORD(n->id);
      return 0;
    }
    case 1:
      // Cursor 0 cannot be destroyed; the request is answered with -4.
      if (wParam == 0) return -4;
      delete c;
      return 0;
    case 2: {
      const MoveBlock* b = Block<MoveBlock>(lParam);
      if (!b) return 0;
      bool tracked = cur.tracker.cursor == c;
      // The range on screen belongs to the old position, so it comes off before the move. It is
      // drawn again only if the story is laid out.
      if (tracked) HighlightOff(*e);
      // The amount is unsigned with RTXMV_UNIT and signed without it: 0xFFFF means 65535 in the
      // first case and -1 in the second.
      cur.Move(c, b->flags & RTXMV_UNIT ? b->amount : int16_t(b->amount), b->flags);
      if (tracked && cur.laidOut) HighlightOn(*e);
      return 0;
    }
    case 3:
    case 5:
      return 0;
    case 4: {
      if (auto* b = Block<PosBlock>(lParam)) {
        b->start = c->Low();
        b->end = c->High();
        b->length = WORD(b->end - b->start + 1);
      }
      return 0;
    }
    case 6: {
      uint8_t ch = uint8_t(lParam & 0xFF);
      answer = RtxInsertText(c, &ch, 1);
      // A positive result is reported as plain success here, while messages 7 and 8 pass it on;
      // negative errors go through unchanged.
      if (answer > 0) answer = 0;
      break;
    }
    case 7: {
      const char* text = reinterpret_cast<const char*>(lParam);
      size_t n = text ? std::strlen(text) : 0;
      // Text too long for a 16-bit count is refused whole. Cast without this test, a length of
      // 65536 would become 0 and look like a successful empty insert.
      answer = n > 0xFFFF ? -1 : RtxInsertText(c, reinterpret_cast<const uint8_t*>(text), uint16_t(n));
      break;
    }
    case 8: {
      const BufferBlock* b = Block<BufferBlock>(lParam);
      // The length comes from the block, so the buffer needs no terminator. A missing block or
      // buffer inserts nothing and answers 0.
      answer = b && b->buffer ? RtxInsertText(c, reinterpret_cast<const uint8_t*>(b->buffer), b->count) : 0;
      break;
    }
    case 9: answer = RtxInsertBreak(c, RTXM_LINE); break;
    case 10: answer = RtxInsertBreak(c, RTXM_PARA); break;
    case 11: answer = RtxInsertBreak(c, RTXM_PAGE); break;
    case 12: answer = RtxInsertBreak(c, RTXM_NBSP); break;
    case 13: answer = RtxDelete(c, int16_t(lParam)); break;
    case 14: answer = RtxCut(c); break;
    // Copying leaves the story as it is, so this returns past the after-edit step, unlike cut and
    // paste.
    case 15: return RtxCopy(c);
    case 16: answer = RtxPaste(c); break;
    case 17:
    case 40: {
      StateBlock* b = Block<StateBlock>(lParam);
      if (!b) return 0;
      return UndoState(*e, m == 40, b->buffer, &b->size);
    }
    case 18: return UndoBegin(*e, reinterpret_cast<const char*>(lParam));
    case 19: return UndoEnd(*e);
    case 20:
      UndoPurge(*e);
      return 0;
    case 21:
    // Undo can replace e->story, which would leave cur referring to the old one, so nothing after
    // this call may use cur.
    case 41: return Undo(*e, m == 41);
    case 22: return RtxGetTextAttr(c, reinterpret_cast<uint8_t*>(lParam));
    case 23: answer = RtxSetTextAttr(c, reinterpret_cast<const uint8_t*>(lParam)); break;
    case 24: {
      int16_t index = RtxGetParaStyle(c);
      // The answer is 0 whatever the index is; a negative one reaches the caller as a WORD, -1 as
      // 0xFFFF.
      if (auto* out = reinterpret_cast<WORD*>(lParam)) *out = WORD(index);
      return 0;
    }
    case 25: answer = RtxSetParaStyle(c, uint16_t(lParam)); break;
    case 26: return RtxGetStyleDef(&cur, uint16_t(wParam), reinterpret_cast<uint8_t*>(lParam));
    case 27: answer = RtxSetStyleDef(&cur, uint16_t(wParam), reinterpret_cast<const uint8_t*>(lParam)); break;
    case 28: return RtxGetStoryInfo(&cur, reinterpret_cast<uint8_t*>(lParam));
    case 29: answer = RtxSetStoryAttr(&cur, reinterpret_cast<const uint8_t*>(lParam)); break;
    case 30: return EnumLayout(*e, Block<RTXENUMLAYOUTREC>(lParam));
    case 31:
      // Bit 1 chooses between the caret itself and one show or hide step: 3 creates and places it,
      // 2 destroys it, 1 shows a step and 0 hides a step.
      if (wParam & 2) {
        if (wParam & 1) {
          CreateCaretFor(*e);
          PlaceCaret(*e);
        } else {
          DestroyCaretFor(*e);
        }
      } else {
        ShowCaretStep(*e, (wParam & 1) != 0);
      }
      return 0;
    case 32: {
      TextBlock* b = Block<TextBlock>(lParam);
      if (!b) return 0;
      int16_t n = RtxGetText(c, reinterpret_cast<uint8_t*>(b->buffer), b->count);
      // count goes in as the limit given to RtxGetText and comes back as its result. A negative
      // result is turned into a count of 0, and the answer is still 0.
      b->count = WORD(n < 0 ? 0 : n);
      return 0;
    }
    case 33:
      // Laid out now, with the ranges, the caret and the whole window refreshed; the document
      // window also takes the size a story read meanwhile asks for.
      HighlightOff(*e);
      cur.SetDocumentSize();
      ApplyDocumentSize(*e);
      return 0;
    case 34: {
      // Caret and ranges come off before the tracker moves, since both were drawn for the old
      // position. Placing, highlighting and scrolling need a layout and are left out when there is
      // none.
      if (e->hideCount == 0) ShowCaretStep(*e, false);
      HighlightOff(*e);
      cur.TrackerMove(uint16_t(wParam), uint16_t(lParam));
      if (cur.laidOut) {
        PlaceCaret(*e);
        HighlightOn(*e);
        ScrollCaretIntoView(*e);
      }
      if (e->hideCount > 0) ShowCaretStep(*e, true);
      Notify(*e);
      return 0;
    }
    case 35: return RtxEnumStory(&cur, reinterpret_cast<const RTXENUMSTORYREC*>(lParam));
    case 36: {
      const EmbBlock* b = Block<EmbBlock>(lParam);
      if (!b || !TypeExists(b->type)) return -1;  // a type index that names no type is refused
      int32_t index = NewInstance(b->type, b->data, b->flag);
      if (index < 0) return -1;
      HighlightOff(*e);
      if (!cur.InsertItem(c, RTXM_OBJECT, uint16_t(index))) {
        // The fields are cleared by hand because ObjectRelease would call the type's free on data
        // that still belongs to the caller. The table slot itself stays.
        Instance(uint16_t(index))->refs = 0;  // the caller keeps its data
        Instance(uint16_t(index))->data = nullptr;
        return -1;
      }
      return 0;
    }
    case 37:
      HighlightOff(*e);
      ApplyScale(*e, int16_t(wParam));
      return 0;
    case 38: return RtxGetTabStops(&cur, uint16_t(wParam), reinterpret_cast<uint8_t*>(lParam));
    case 39: answer = RtxSetTabStops(&cur, uint16_t(wParam), reinterpret_cast<const uint8_t*>(lParam)); break;
    case 42: return SetUndoLimit(*e, int16_t(wParam));
    // The low word is the alignment and the high word the flag, as RTXMAKEOUT packs them.
    case 43: answer = MakeOverUnder(c, LOWORD(DWORD(lParam)), HIWORD(DWORD(lParam))); break;
    case 44: {
      GetStoryBlock* b = Block<GetStoryBlock>(lParam);
      if (!b) return -7;
      uint8_t* heap = nullptr;
      uint32_t size = 0;
      // The block reports its size in a WORD, so a story over 65535 bytes is refused with -7 and
      // not handed over cut short.
      if (RtxGetStory(&cur, &heap, &size) != 0 || !heap || size > 0xFFFF) {
        MemFreePtr(heap);
        return -7;
      }
      // Handed over as a global block the caller frees with GlobalFree(GlobalHandle(block)).
      HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size);
      // The lock is kept on success: the caller receives the locked address, which has to stay
      // valid after this returns.
      uint8_t* p = g ? static_cast<uint8_t*>(GlobalLock(g)) : nullptr;
      if (!p) {
        if (g) GlobalFree(g);
        MemFreePtr(heap);
        return -1;
      }
      std::memcpy(p, heap, size);
      MemFreePtr(heap);
      b->block = p;
      b->size = WORD(size);
      return 0;
    }
    case 45: {
      const SetStoryBlock* b = Block<SetStoryBlock>(lParam);
      if (!b || !b->block) return -7;
      HighlightOff(*e);
      return RtxSetStory(&cur, b->block, b->size);
    }
    default:
      return 0;
  }
  // The after-edit step of the editing messages.
  if (kind && e->story) {
    // The cursor is looked up again by id, so that c is not used after an edit that may have
    // removed it. For messages 27 and 39 wParam is an index, not a cursor id, which is why
    // pagewide is tested first below.
    RTXCURSOR* after = e->story->FindCursor(int16_t(wParam));
    // This runs even when the edit failed, as the checkpoint and HighlightOff have already been
    // carried out by then.
    AfterEdit(*e, pagewide || !after ? 0 : after->caret.pos);
    if (kind == 4) {  // the page may have changed: the scale is applied again
      e->story->SetDocumentSize();
      ApplyDocumentSize(*e);
    }
    // These two repaint the whole document window, background included, and only after success.
    if (answer == 0 && (m == 25 || m == 43)) InvalidateRect(e->doc, nullptr, TRUE);
  }
  return answer;
}

}  // namespace rtx

// ---- the exported functions ----

namespace {

// SendMessage returns only after the message is handled, so the callers can pass parameter blocks
// that live on their own stack.
LONG Send(HWND w, UINT m, WPARAM wParam, LPARAM lParam) {
  return LONG(SendMessage(w, WM_USER + m, wParam, lParam));
}

}  // namespace

// The unnamed WORD is ignored; the editor picks the id from its own counter.
LONG RTXCURSORCREATE(HWND w, WORD, WORD* id) {
  CursorCreateBlock b{0, 0};
  LONG r = Send(w, 0, 0, LPARAM(&b));
  if (r == 0 && id) *id = b.id;
  return r;
}
LONG RTXCURSORDESTROY(HWND w, WORD id) { return Send(w, 1, id, 0); }
LONG RTXCURSORMOVE(HWND w, WORD id, WORD flags, WORD amount) {
  MoveBlock b{flags, amount};
  return Send(w, 2, id, LPARAM(&b));
}
LONG RTXCURSORSHOW(HWND w, WORD id, int16_t value, int16_t* out) {
  ShowBlock b{0, value};
  LONG r = Send(w, 3, id, LPARAM(&b));
  if (out) *out = int16_t(b.first);
  return r;
}
LONG RTXCURSORPOS(HWND w, WORD id, WORD* start, WORD* end, WORD* length) {
  PosBlock b{0, 0, 0, 0};
  LONG r = Send(w, 4, id, LPARAM(&b));
  // On an error the caller's variables keep their old values.
  if (r == 0) {
    if (start) *start = b.start;
    if (end) *end = b.end;
    if (length) *length = b.length;
  }
  return r;
}
LONG RTXCURSORSELECT(HWND w, WORD id, WORD value, DWORD value2) {
  SelectBlock b{value, HIWORD(value2), LOWORD(value2)};
  return Send(w, 5, id, LPARAM(&b));
}
LONG RTXINSERTCHAR(HWND w, WORD id, WORD character) { return Send(w, 6, id, LPARAM(character & 0xFF)); }
LONG RTXINSERTSTRING(HWND w, WORD id, const char* text) { return Send(w, 7, id, LPARAM(text)); }
LONG RTXINSERTBUF(HWND w, WORD id, const char* buffer, WORD count) {
  BufferBlock b{buffer, count};
  return Send(w, 8, id, LPARAM(&b));
}
LONG RTXINSERTLINEBREAK(HWND w, WORD id) { return Send(w, 9, id, 0); }
LONG RTXINSERTPARABREAK(HWND w, WORD id) { return Send(w, 10, id, 0); }
LONG RTXINSERTPAGEBREAK(HWND w, WORD id) { return Send(w, 11, id, 0); }
LONG RTXINSERTNONBREAKSPACE(HWND w, WORD id) { return Send(w, 12, id, 0); }
LONG RTXDELETE(HWND w, WORD id, int16_t count) { return Send(w, 13, id, LPARAM(count)); }
LONG RTXCUT(HWND w, WORD id) { return Send(w, 14, id, 0); }
LONG RTXCOPY(HWND w, WORD id) { return Send(w, 15, id, 0); }
LONG RTXPASTE(HWND w, WORD id) { return Send(w, 16, id, 0); }
// Shared by undo (17) and redo (40). A null size sends 0, and the new size is copied back only
// when the answer is 0.
static LONG State(HWND w, UINT m, char* buffer, WORD* size) {
  StateBlock b{buffer, WORD(size ? *size : 0)};
  LONG r = Send(w, m, 0, LPARAM(&b));
  if (r == 0 && size) *size = b.size;
  return r;
}
LONG RTXUNDOSTATE(HWND w, char* buffer, WORD* size) { return State(w, 17, buffer, size); }
LONG RTXUNDOBEGIN(HWND w, const char* name) { return Send(w, 18, 0, LPARAM(name)); }
LONG RTXUNDOEND(HWND w) { return Send(w, 19, 0, 0); }
LONG RTXUNDOPURGE(HWND w) { return Send(w, 20, 0, 0); }
LONG RTXUNDO(HWND w) { return Send(w, 21, 0, 0); }
LONG RTXGETTEXTATTR(HWND w, WORD id, uint8_t* attr36) { return Send(w, 22, id, LPARAM(attr36)); }
LONG RTXSETTEXTATTR(HWND w, WORD id, const uint8_t* attr36) { return Send(w, 23, id, LPARAM(attr36)); }
LONG RTXGETPARASTYLE(HWND w, WORD id, WORD* index) { return Send(w, 24, id, LPARAM(index)); }
LONG RTXSETPARASTYLE(HWND w, WORD id, WORD index) { return Send(w, 25, id, LPARAM(index)); }
LONG RTXGETPARASTYLEDEF(HWND w, WORD index, uint8_t* style162) { return Send(w, 26, index, LPARAM(style162)); }
LONG RTXSETPARASTYLEDEF(HWND w, WORD index, const uint8_t* style162) { return Send(w, 27, index, LPARAM(style162)); }
LONG RTXGETSTORYATTR(HWND w, uint8_t* info60) { return Send(w, 28, 0, LPARAM(info60)); }
LONG RTXSETSTORYATTR(HWND w, const uint8_t* attr52) { return Send(w, 29, 0, LPARAM(attr52)); }
LONG RTXENUMLAYOUT(HWND w, int16_t (*callback)(const uint8_t*, DWORD), DWORD user) {
  RTXENUMLAYOUTREC rec{callback, user};
  return Send(w, 30, 0, LPARAM(&rec));
}
LONG RTXSHOWCARET(HWND w, WORD flags) { return Send(w, 31, flags, 0); }
LONG RTXGETTEXT(HWND w, WORD id, char* buffer, WORD* count) {
  TextBlock b{buffer, WORD(count ? *count : 0)};
  LONG r = Send(w, 32, id, LPARAM(&b));
  // Copied back whatever the answer: if the message fails before it reaches the block, the caller
  // gets its own count again.
  if (count) *count = b.count;
  return r;
}
LONG RTXFORMAT(HWND w) { return Send(w, 33, 0, 0); }
LONG RTXDEFCURSORMOVE(HWND w, WORD flags, WORD unit) { return Send(w, 34, flags, LPARAM(unit)); }
LONG RTXENUMSTORY(HWND w, const RTXENUMSTORYREC* rec) { return Send(w, 35, 0, LPARAM(rec)); }
LONG RTXINSERTEMB(HWND w, WORD id, WORD type, void* data, WORD flag) {
  EmbBlock b{type, flag, data};
  return Send(w, 36, id, LPARAM(&b));
}
LONG RTXSETSCALE(HWND w, WORD percent) { return Send(w, 37, percent, 0); }
LONG RTXGETTABSTOPS(HWND w, WORD index, uint8_t* buffer) { return Send(w, 38, index, LPARAM(buffer)); }
LONG RTXSETTABSTOPS(HWND w, WORD index, const uint8_t* block) { return Send(w, 39, index, LPARAM(block)); }
LONG RTXREDOSTATE(HWND w, char* buffer, WORD* size) { return State(w, 40, buffer, size); }
LONG RTXREDO(HWND w) { return Send(w, 41, 0, 0); }
LONG RTXSETUNDOLIMIT(HWND w, WORD limit) { return Send(w, 42, limit, 0); }
LONG RTXMAKEOUT(HWND w, WORD id, WORD alignment, WORD flag) {
  // Alignment 2 with flag 1 travels as 0x00010002.
  return Send(w, 43, id, LPARAM(MAKELONG(alignment, flag)));
}
LONG RTXGETSTORY(HWND w, uint8_t** block, WORD* size) {
  GetStoryBlock b{nullptr, 0};
  LONG r = Send(w, 44, 0, LPARAM(&b));
  // Unlike the other getters, a failure clears the caller's variables to null and 0, so no stale
  // pointer can be freed by mistake.
  if (block) *block = r == 0 ? b.block : nullptr;
  if (size) *size = r == 0 ? b.size : 0;
  return r;
}
LONG RTXSETSTORY(HWND w, const uint8_t* block, WORD size) {
  SetStoryBlock b{block, size};
  return Send(w, 45, 0, LPARAM(&b));
}
