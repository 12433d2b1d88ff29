// The serialised story block: seven chunks (text, items, attributes, styles, tab blocks, objects,
// story attributes), written for a range or the whole story and read either replacing the story or
// inserting at a cursor. A block from outside is checked whole before it changes anything.
#include <cstring>

#include "platform/smartheap.h"
#include "rtx.h"
#include "rtx_private.h"

namespace {

// Turns a range of a story into one self-contained block of bytes and reads such blocks back.
// WriteBlock clips the markup to the range and renumbers attributes, styles and objects from 0, so
// the block does not depend on the story's tables. Both readers run Parse first and then walk
// items and text in step: ReadBlockReplacing builds new markup and text aside and swaps them in,
// while ReadBlockAt replays the items as edits at a cursor. Objects pass through the shared
// g_objects, which may be null; then writing an object fails and reading leaves it out.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

RTXOBJECTS* g_objects = nullptr;

// A local-index map: table index -> local index (0xFFFF none), built on the heap.
struct LocalMap {
  uint16_t* map = nullptr;
  uint16_t next = 0;
  explicit LocalMap(uint16_t n) {
    // At least one slot is allocated even for an empty table, so a null map means only that memory
    // ran out.
    map = static_cast<uint16_t*>(MemAllocPtr(size_t(n ? n : 1) * 2, 0));
    if (map) std::memset(map, 0xFF, size_t(n ? n : 1) * 2);
  }
  ~LocalMap() { MemFreePtr(map); }
};

// The block's chunks, unflattened and checked.
struct Parsed {
  RTXCHUNKLIST top, attrs, styles, tabs, objects;
  const uint8_t* text = nullptr;
  uint16_t textSize = 0;
  const uint8_t* items = nullptr;
  uint16_t itemCount = 0;
  // An item is four bytes, kind then value, low byte first, and is read bytewise so that alignment
  // does not matter.
  RTXMARKUPITEM Item(uint16_t i) const { return {Get16(items + 4 * i), Get16(items + 4 * i + 2)}; }
};

// Rebuilds the chunk lists, then walks the items to check the chunks they refer to and to count
// the text positions they cover. The readers decode without repeating these checks.
bool Parse(const uint8_t* block, uint32_t size, bool replacing, Parsed& p) {
  if (!p.top.Rebuild(block, size) || p.top.entries() > 7) return false;
  uint16_t itemBytes = 0;
  p.text = p.top.Chunk(0, &p.textSize);
  p.items = p.top.Chunk(1, &itemBytes);
  if (!p.text || !p.items || itemBytes % 4) return false;
  p.itemCount = itemBytes / 4;
  if (!p.top.GetList(2, p.attrs) || !p.top.GetList(3, p.styles) || !p.top.GetList(4, p.tabs) ||
      !p.top.GetList(5, p.objects))
    return false;
  uint16_t storyAttr = 0;
  p.top.Chunk(6, &storyAttr);
  // A size of 0 is accepted, so a block may come without story attributes.
  if (storyAttr != 0 && storyAttr != RTXSTORYATTR_BYTES) return false;
  // A run covers its length, an attribute change nothing, other items one position: PARA, RUN 5,
  // END needs 7 bytes of text.
  uint32_t positions = 0;
  for (uint16_t i = 0; i < p.itemCount; ++i) {
    RTXMARKUPITEM it = p.Item(i);
    if (it.kind < RTXM_RUN || it.kind > RTXM_OBJECT) return false;
    // Both sides must agree, which rejects an end item in the middle as well as a last item of
    // another kind.
    if ((it.kind == RTXM_END) != (i + 1 == p.itemCount)) return false;  // one end item, last
    uint16_t size = 0;
    switch (it.kind) {
      case RTXM_RUN:
        if (it.value < 1) return false;
        positions += it.value;
        continue;
      case RTXM_ATTR:
        // The value 0xFFFF refers to no chunk: it stands for the paragraph style's own attributes.
        if (it.value != 0xFFFF && (!p.attrs.Chunk(it.value, &size) || size != RTXTEXTATTR_BYTES)) return false;
        continue;
      case RTXM_PARA: {
        if (!p.styles.Chunk(it.value, &size) || size != RTXPARASTYLE_BYTES) return false;
        // Tab stops share the index of their style and may be absent. Two stops need 2 * 10 + 4 =
        // 24 bytes.
        const uint8_t* tab = p.tabs.Chunk(it.value, &size);
        if (tab && (size < 4 || uint32_t(Get16(tab)) * 10 + 4 != size)) return false;
        break;
      }
      case RTXM_OBJECT:
      {
        // An object block: its type name (40 bytes), the data's size n, a flag, then n bytes.
        const uint8_t* ob = p.objects.Chunk(it.value, &size);
        // The name takes bytes 0 to 39, the size 40 and 41, the flag 42; 100 bytes of data thus
        // make a chunk of 143.
        if (!ob || size < 43 || uint32_t(Get16(ob + 40)) + 43 != size) return false;
      }
        break;
      default:
        break;
    }
    positions += 1;
  }
  // This equality lets the readers advance through the text by item lengths without a bounds check
  // of their own.
  if (positions != p.textSize || positions > 0xFFFF) return false;
  // A block that becomes the whole story must open with a paragraph mark; one to be inserted may
  // start in mid-paragraph.
  if (replacing && (p.itemCount < 2 || p.Item(0).kind != RTXM_PARA)) return false;
  return true;
}

}  // namespace

namespace rtx {
RTXOBJECTS* Objects() { return g_objects; }
}  // namespace rtx

// Hands back the former table and does not free it, so a caller can put it back later.
RTXOBJECTS* RtxSetObjects(RTXOBJECTS* objects) {
  RTXOBJECTS* previous = g_objects;
  g_objects = objects;
  return previous;
}

int RtxValidateBlock(const uint8_t* block, uint32_t size, int replacing) {
  Parsed p;
  return Parse(block, size, replacing != 0, p) ? 1 : 0;
}

// Writes the positions from s up to e, plus the paragraph or end item standing at e. Returns 0 on
// failure; on success the caller frees the block with MemFreePtr, as RtxCopy does.
int RTXSTORY::WriteBlock(uint16_t s, uint16_t e, uint8_t** block, uint32_t* size) const {
  if (e > text.length()) e = uint16_t(text.length());
  if (s >= e && !(s == 0 && e == 0)) return 0;
  RTXCHUNKLIST top, lattrs, lstyles, ltabs, lobjects;
  LocalMap amap(attrs.count()), smap(styles.count());
  if (!amap.map || !smap.map) return 0;
  RTXARRAY out;
  if (!out.Create(sizeof(RTXMARKUPITEM), 32)) return 0;
  uint16_t first = uint16_t(Map(s, nullptr));
  uint16_t last = uint16_t(Map(e, nullptr));
  // Walk back over the changes standing right before the first item: they are in force at s.
  uint16_t style, inForce;
  rtx::InForce(*this, first, &style, &inForce);
  const RTXMARKUPITEM& firstItem = items.at<RTXMARKUPITEM>(first);
  uint8_t rec[RTXPARASTYLE_BYTES];
  bool ok = true;
  // Once an append fails, ok stays false and later calls add nothing.
  auto emit = [&](RTXMARKUPITEM it) { ok = ok && out.Append(&it) >= 0; };
  // A range starting inside a paragraph carries no mark to give its style, so the attributes in
  // force at s are written out in full as local attribute 0.
  if (firstItem.kind != RTXM_PARA) {
    RTXTEXTATTR eff = Effective(style, inForce);
    RtxEncodeTextAttr(&eff, rec);
    ok = ok && lattrs.SetChunk(amap.next++, rec, RTXTEXTATTR_BYTES);
    emit({RTXM_ATTR, 0});
  }
  uint32_t pos = 0, positions = 0;
  uint16_t objectIndex = 0;
  // The walk starts at item 0 because positions are found by adding up lengths; items before first
  // only move pos.
  for (uint16_t i = 0; i < items.count() && ok; ++i) {
    RTXMARKUPITEM it = items.at<RTXMARKUPITEM>(i);
    uint32_t take = it.kind == RTXM_RUN ? it.value : it.kind == RTXM_ATTR ? 0 : 1;
    uint32_t start = pos;
    pos += take;
    if (i < first || i > last) continue;
    if (it.kind == RTXM_RUN) {
      // Clips the run to the range: a run over 10 to 20 with s = 12 and e = 15 gives a = 12, b =
      // 15 and a run of 3.
      uint32_t a = start > s ? start : s, b = pos < e ? pos : e;
      if (b <= a) continue;
      emit({RTXM_RUN, uint16_t(b - a)});
      positions += b - a;
      continue;
    }
    if (i == last && it.kind != RTXM_PARA && it.kind != RTXM_END && start >= e) continue;
    if (it.kind == RTXM_ATTR) {
      // An attribute change at the end of the range has no copied text to act on.
      if (i == last || start >= e) continue;
      if (it.value == 0xFFFF || it.value >= attrs.count()) {
        emit({RTXM_ATTR, 0xFFFF});
        continue;
      }
      // The first use of an attribute encodes it and later uses share its local index: after an
      // opening attribute 0, table entries 7, 2, 7 become 1, 2, 1.
      if (amap.map[it.value] == 0xFFFF) {
        RtxEncodeTextAttr(&attrs.at<RTXTEXTATTR>(it.value), rec);
        amap.map[it.value] = amap.next;
        ok = ok && lattrs.SetChunk(amap.next++, rec, RTXTEXTATTR_BYTES);
      }
      emit({RTXM_ATTR, amap.map[it.value]});
      continue;
    }
    if (it.kind == RTXM_PARA && it.value < styles.count()) {
      if (smap.map[it.value] == 0xFFFF) {
        const RTXPARASTYLE& ps = styles.at<RTXPARASTYLE>(it.value);
        RtxEncodeParaStyle(&ps, rec);
        smap.map[it.value] = smap.next;
        ok = ok && lstyles.SetChunk(smap.next, rec, RTXPARASTYLE_BYTES);
        // Tab stops go under the same local index as the style, which is how the readers pair
        // them. A style without any leaves that index unused.
        if (ps.tabs) {
          size_t bytes = RtxTabStopsBytes(ps.tabs);
          auto* tb = static_cast<uint8_t*>(MemAllocPtr(bytes, 0));
          ok = ok && tb;
          if (tb) {
            RtxEncodeTabStops(ps.tabs, tb);
            ok = ok && ltabs.SetChunk(smap.next, tb, uint32_t(bytes));
            MemFreePtr(tb);
          }
        }
        ++smap.next;
      }
      it.value = smap.map[it.value];
    } else if (it.kind == RTXM_OBJECT) {
      uint8_t* ob = nullptr;
      uint32_t obSize = 0;
      // One object that cannot be serialised fails the whole write. Returning here is possible
      // because block and size are not filled before the final Flatten.
      if (!g_objects || !g_objects->Serialise(it.value, &ob, &obSize)) return 0;
      ok = ok && lobjects.SetChunk(objectIndex, ob, obSize);
      MemFreePtr(ob);
      it.value = objectIndex++;
    }
    emit(it);
    positions += 1;
  }
  if (!ok) return 0;
  // Parse demands an end item, so a range stopping short of the story's own gets one. Its space
  // keeps the counts equal: a run of 2 then has 3 bytes of text.
  bool appended = out.count() == 0 || out.at<RTXMARKUPITEM>(uint16_t(out.count() - 1)).kind != RTXM_END;
  if (appended) emit({RTXM_END, 0});
  // Chunk 0: the text of the copied positions, and the end item's placeholder when appended.
  uint32_t textBytes = positions + (appended ? 1 : 0);
  auto* tx = static_cast<uint8_t*>(MemAllocPtr(textBytes, 0));
  if (!tx || !ok) {
    MemFreePtr(tx);
    return 0;
  }
  // The copied items cover consecutive positions from s, so a single copy takes all their text.
  std::memcpy(tx, text.data() + s, positions);
  if (appended) tx[positions] = ' ';
  ok = top.SetChunk(0, tx, textBytes);
  MemFreePtr(tx);
  auto* ib = static_cast<uint8_t*>(MemAllocPtr(size_t(out.count()) * 4, 0));
  ok = ok && ib;
  if (ib) {
    for (uint16_t i = 0; i < out.count(); ++i) RtxEncodeMarkupItem(&out.at<RTXMARKUPITEM>(i), ib + 4 * i);
    ok = ok && top.SetChunk(1, ib, uint32_t(out.count()) * 4);
    MemFreePtr(ib);
  }
  uint8_t sa[RTXSTORYATTR_BYTES];
  RtxEncodeStoryAttr(&attr, sa);
  ok = ok && top.SetChunk(2, lattrs) && top.SetChunk(3, lstyles) && top.SetChunk(4, ltabs) &&
       top.SetChunk(5, lobjects) && top.SetChunk(6, sa, RTXSTORYATTR_BYTES);
  return ok && top.Flatten(block, size);
}

namespace {

// Decodes style v of the block into the story and returns its index, or -1. With append it reuses
// an equal style or adds one at the end; without, it overwrites entry at, keeping the block's
// numbering.
int32_t StyleFrom(RTXSTORY& story, const Parsed& p, uint16_t v, bool append, uint16_t at) {
  RTXPARASTYLE ps;
  uint16_t size = 0;
  RtxDecodeParaStyle(p.styles.Chunk(v, &size), &ps);
  const uint8_t* tab = p.tabs.Chunk(v, &size);
  RTXTABSTOPS* tabs = tab ? RtxDecodeTabStops(tab, size) : nullptr;
  if (tab && !tabs) return -1;
  ps.tabs = tabs;
  if (append) {
    for (uint16_t k = 0; k < story.styles.count(); ++k)
      if (RtxStyleEqual(&story.styles.at<RTXPARASTYLE>(k), &ps)) {
        // The equal entry has tab stops of its own, so the decoded ones are freed here.
        RtxFreeTabStops(tabs);
        return k;
      }
    at = story.styles.count();
  }
  RTXPARASTYLE old{};
  bool had = at < story.styles.count();
  if (had) old = story.styles.at<RTXPARASTYLE>(at);
  if (!story.styles.Set(at, &ps)) {
    RtxFreeTabStops(tabs);
    return -1;
  }
  // The old tab stops are freed only once Set has succeeded. This also covers two paragraphs
  // naming one style, where the second decoding replaces the first.
  if (had) RtxFreeTabStops(old.tabs);
  if (!tabs) story.GenerateTabs(at);
  return at;
}

}  // namespace

int RTXSTORY::ReadBlockReplacing(const uint8_t* block, uint32_t size) {
  Parsed p;
  if (!Parse(block, size, true, p)) return 0;
  // The old layout and markup let go of their references first.
  for (uint16_t i = 0; i < layout.count(); ++i) {
    const RTXLAYOUTITEM& li = layout.at<RTXLAYOUTITEM>(i);
    if (li.kind == RTXL_ATTR) ReleaseAttr(uint16_t(li.data));
  }
  // The layout is cut down to a lone end item, so no layout item refers to the old text.
  RTXLAYOUTITEM endItem{RTXL_END, 0, 0, 0, 0, 0, 0};
  layout.Free();
  layout.Create(sizeof(RTXLAYOUTITEM), 16);
  layout.Append(&endItem);
  for (uint16_t i = 0; i < items.count(); ++i) {
    const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_ATTR) ReleaseAttr(it.value);
    if (it.kind == RTXM_OBJECT && g_objects) g_objects->Release(it.value);
  }
  RTXARRAY fresh;
  RTXBUFFER newText;
  if (!fresh.Create(sizeof(RTXMARKUPITEM), uint16_t(p.itemCount + 1)) || !newText.Create(p.textSize)) return 0;
  uint32_t read = 0;
  for (uint16_t i = 0; i < p.itemCount; ++i) {
    RTXMARKUPITEM it = p.Item(i);
    uint16_t take = it.kind == RTXM_RUN ? it.value : it.kind == RTXM_ATTR ? 0 : 1;
    if (it.kind == RTXM_ATTR && it.value != 0xFFFF) {
      RTXTEXTATTR a;
      uint16_t sz;
      RtxDecodeTextAttr(p.attrs.Chunk(it.value, &sz), &a);
      // An entry with no references counts as free and starts at 1. A second item naming the same
      // attribute raises it to 2, and the count stops at 0xFFFF.
      bool fresh_entry = it.value >= attrs.count() || attrs.at<RTXTEXTATTR>(it.value).refs == 0;
      uint16_t refs = fresh_entry ? 0 : attrs.at<RTXTEXTATTR>(it.value).refs;
      a.refs = uint16_t(refs == 0xFFFF ? 0xFFFF : refs + 1);
      if (!attrs.Set(it.value, &a)) return 0;
    } else if (it.kind == RTXM_PARA) {
      if (StyleFrom(*this, p, it.value, false, it.value) < 0) return 0;
    } else if (it.kind == RTXM_OBJECT) {
      uint16_t sz;
      const uint8_t* ob = p.objects.Chunk(it.value, &sz);
      int32_t instance = g_objects ? g_objects->Restore(ob, sz) : -1;
      if (instance < 0) {  // an object that cannot be restored leaves with its placeholder
        // Stepping over the placeholder keeps read in line with the items that follow, though the
        // byte is not copied.
        read += take;
        continue;
      }
      it.value = uint16_t(instance);
    }
    if (fresh.Append(&it) < 0 || !newText.Replace(newText.length(), 0, p.text + read, take)) return 0;
    read += take;
  }
  items.TakeOver(fresh);
  // A left-out object can bring two runs together, as in RUN 3, object, RUN 4, so joining comes
  // after the items are taken over.
  rtx::JoinRuns(*this);
  text.SetContents(newText.data(), newText.length());
  uint16_t sz = 0;
  if (const uint8_t* sa = p.top.Chunk(6, &sz)) RtxDecodeStoryAttr(sa, &attr);
  // Cursors keep within the new text.
  for (RTXCURSOR* c = head; c; c = c->next) {
    // Position 0 is the opening paragraph mark, so places are held between 1 and EndPos(): with an
    // end at 8, 50 becomes 8 and 0 becomes 1.
    SetEnd(c->caret, c->caret.pos > EndPos() ? EndPos() : c->caret.pos < 1 ? 1 : c->caret.pos);
    SetEnd(c->anchor, c->anchor.pos > EndPos() ? EndPos() : c->anchor.pos < 1 ? 1 : c->anchor.pos);
    c->selection = c->caret.pos != c->anchor.pos;
  }
  laidOut = 0;
  return 1;
}

int RTXSTORY::ReadBlockAt(RTXCURSOR* cursor, const uint8_t* block, uint32_t size) {
  Parsed p;
  if (!Parse(block, size, false, p)) return 0;
  uint32_t selected = cursor->selection ? cursor->High() - cursor->Low() : 0;
  // Tested before the selection is deleted, so a block that is too long leaves the story as it
  // was. With 65000 characters, 500 selected and a block of 1000, the sum 65500 still fits.
  if (uint64_t(text.length()) - selected + p.textSize > 0xFFFF) return 0;
  if (cursor->selection) RtxDeleteSelection(cursor);
  uint32_t read = 0;
  for (uint16_t i = 0; i < p.itemCount; ++i) {
    RTXMARKUPITEM it = p.Item(i);
    // The story has its own end item, so the block's end and its placeholder are left out.
    if (it.kind == RTXM_END) break;
    if (it.kind == RTXM_RUN) {
      if (!InsertChars(cursor, p.text + read, it.value)) return 0;
      read += it.value;
      continue;
    }
    if (it.kind == RTXM_ATTR) {
      RTXTEXTATTR a{};
      if (it.value == 0xFFFF) {
        uint16_t st, at;
        rtx::InForce(*this, uint16_t(Map(cursor->caret.pos, nullptr)), &st, &at);
        // SetTyping needs actual attributes, so 0xFFFF is resolved to the base of the style in
        // force at the caret.
        if (const RTXPARASTYLE* ps = Style(st)) a = ps->base;
      } else {
        uint16_t sz;
        RtxDecodeTextAttr(p.attrs.Chunk(it.value, &sz), &a);
      }
      SetTyping(cursor, a);
      continue;
    }
    // The remaining kinds take one byte of text each, skipped even when an object cannot be
    // restored.
    read += 1;
    if (it.kind == RTXM_PARA) {
      if (!InsertParagraph(cursor)) return 0;
      // Appending leaves the story's existing styles alone, since the block's index may already
      // belong to another style there.
      int32_t k = StyleFrom(*this, p, it.value, true, 0);
      if (k < 0) return 0;
      SetParaStyle(cursor->caret.pos, uint16_t(k));
      cursor->typing = 0;
      // Text after the mark starts from the new style's base, not from the attributes typed with
      // before it.
      SetTyping(cursor, styles.at<RTXPARASTYLE>(uint16_t(k)).base);
    } else if (it.kind == RTXM_OBJECT) {
      uint16_t sz;
      const uint8_t* ob = p.objects.Chunk(it.value, &sz);
      int32_t instance = g_objects ? g_objects->Restore(ob, sz) : -1;
      if (instance >= 0 && !InsertItem(cursor, RTXM_OBJECT, uint16_t(instance))) return 0;
    } else if (!InsertItem(cursor, it.kind, 0)) {
      return 0;
    }
  }
  cursor->typing = 0;
  Recompute(cursor);
  laidOut = 0;
  return 1;
}
