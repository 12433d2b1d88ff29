// The story's content operations: mapping a position to its markup item, inserting characters,
// one-position items and paragraph marks, deleting a position, applying an attribute to a range,
// setting a paragraph's style and copying a range as text. Each keeps the text (one byte per
// position) and the items in step, shifts the cursors and clears the laid-out flag.
#include <cstring>

#include "platform/smartheap.h"
#include "rtx.h"
#include "rtx_private.h"


// Walks the items and uses up pos: a run takes its value, a change nothing, any other item one.
// With a mark, a run of 5, a tab and the end item, position 3 gives item 1 at offset 2, and
// position 6 gives item 2. The end item answers for whatever lies beyond it.
int32_t RTXSTORY::Map(uint16_t pos, uint16_t* offset) const {
  if (offset) *offset = 0;
  uint32_t n = pos;
  uint16_t count = items.count();
  if (!count) return -1;
  for (uint16_t i = 0; i < count; ++i) {
    const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_RUN) {
      if (it.value > n) {
        if (offset) *offset = uint16_t(n);
        return i;
      }
      n -= it.value;
    } else if (it.kind == RTXM_END) {
      return i;
    } else if (it.kind != RTXM_ATTR) {
      if (n == 0) return i;
      n -= 1;
    }
  }
  return count - 1;
}

// Reuses the first entry without references, so the indexes held by items never shift. The entry
// starts with one reference, which belongs to the caller; -1 means no room.
int32_t RTXSTORY::AddAttr(const RTXTEXTATTR& a) {
  RTXTEXTATTR rec = a;
  rec.refs = 1;
  for (uint16_t i = 0; i < attrs.count(); ++i)
    if (attrs.at<RTXTEXTATTR>(i).refs == 0) return attrs.Set(i, &rec) ? i : -1;
  return attrs.Append(&rec);
}

void RTXSTORY::ReleaseAttr(uint16_t index) {
  if (index >= attrs.count()) return;
  uint16_t& refs = attrs.at<RTXTEXTATTR>(index).refs;
  // A count of 0xFFFF is neither raised nor lowered, so such an entry stays in the table for good.
  if (refs != 0 && refs != 0xFFFF) --refs;
}

void RTXSTORY::AddRefAttr(uint16_t index) {
  if (index >= attrs.count()) return;
  uint16_t& refs = attrs.at<RTXTEXTATTR>(index).refs;
  if (refs != 0xFFFF) ++refs;
}

// The style's base comes first and the attribute is merged over it; index 0xFFFF stands for no
// attribute.
RTXTEXTATTR RTXSTORY::Effective(uint16_t styleIndex, uint16_t attrIndex) const {
  RTXTEXTATTR out{};
  if (const RTXPARASTYLE* s = Style(styleIndex)) out = s->base;
  if (attrIndex != 0xFFFF && attrIndex < attrs.count()) RtxMergeAttr(&out, &attrs.at<RTXTEXTATTR>(attrIndex));
  out.refs = 0;
  return out;
}

namespace rtx {

// Looks only at items before upTo, so a mark at upTo itself does not count. A mark sets the style
// and also ends the attribute in force.
void InForce(const RTXSTORY& s, uint16_t upTo, uint16_t* style, uint16_t* attr) {
  *style = 0;
  *attr = 0xFFFF;
  for (uint16_t i = 0; i < upTo && i < s.items.count(); ++i) {
    const RTXMARKUPITEM& it = s.items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_PARA) {
      *style = it.value;
      *attr = 0xFFFF;
    } else if (it.kind == RTXM_ATTR) {
      *attr = it.value;
    }
  }
}

void JoinRuns(RTXSTORY& s) {
  for (uint16_t i = 1; i < s.items.count();) {
    RTXMARKUPITEM& a = s.items.at<RTXMARKUPITEM>(i - 1);
    RTXMARKUPITEM& b = s.items.at<RTXMARKUPITEM>(i);
    if (a.kind == RTXM_RUN && b.kind == RTXM_RUN && uint32_t(a.value) + b.value <= 0xFFFF) {
      a.value = uint16_t(a.value + b.value);
      s.items.Delete(i);
    } else if (a.kind == RTXM_ATTR && (b.kind == RTXM_ATTR || b.kind == RTXM_PARA)) {
      // An attribute change that nothing reads before the next change or mark.
      s.ReleaseAttr(a.value);
      s.items.Delete(uint16_t(i - 1));
      // The removal brings a new pair together one place earlier, so i steps back to test it as
      // well.
      if (i > 1) --i;
    } else {
      ++i;
    }
  }
}

}  // namespace rtx

// Inside or at the start of a run the characters lengthen that run. Before another item they join
// the run ahead of it, and only without such a run do they get one of their own.
int RTXSTORY::InsertChars(RTXCURSOR* at, const uint8_t* bytes, uint16_t n) {
  uint16_t p = at->caret.pos;
  if (!n) return 1;
  if (p == 0 || p > EndPos() || uint32_t(text.length()) + n > 0xFFFF) return 0;
  uint16_t offset;
  int32_t i = Map(p, &offset);
  if (i <= 0) return 0;
  RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(uint16_t(i));
  if (it.kind == RTXM_RUN) {
    if (uint32_t(it.value) + n > 0xFFFF) return 0;
    it.value = uint16_t(it.value + n);
  } else {
    int32_t j = i - 1;
    while (j > 0 && items.at<RTXMARKUPITEM>(uint16_t(j)).kind == RTXM_ATTR) --j;
    RTXMARKUPITEM& prev = items.at<RTXMARKUPITEM>(uint16_t(j));
    if (prev.kind == RTXM_RUN && j == i - 1) {
      prev.value = uint16_t(prev.value + n);
    } else if (prev.kind == RTXM_RUN && j < i - 1) {
      // The characters join the previous run under the attribute in force before the changes.
      prev.value = uint16_t(prev.value + n);
    } else {
      RTXMARKUPITEM run{RTXM_RUN, n};
      // Index i lies after any changes that precede the item, so the new run falls under the last
      // of them.
      if (!items.Insert(uint16_t(i), &run)) return 0;
    }
  }
  if (!text.Replace(p, 0, bytes, n)) return 0;
  // Text and items must be complete by now, because Shift maps the moved cursor ends through the
  // items again.
  Shift(p, n);
  laidOut = 0;
  if (at->typing) {
    // The new characters lie from p up to p + n. The typing attribute is kept on the cursor
    // afterwards, so the next characters get it too.
    RTXTEXTATTR typing = at->attr;
    ApplyAttr(p, uint16_t(p + n), &typing);
    at->typing = 1;
    at->attr = typing;
  }
  return 1;
}

int RTXSTORY::InsertItem(RTXCURSOR* at, uint16_t kind, uint16_t value) {
  uint16_t p = at->caret.pos;
  if (p == 0 || p > EndPos() || text.length() >= 0xFFFF) return 0;
  uint16_t offset;
  int32_t i = Map(p, &offset);
  if (i <= 0) return 0;
  RTXMARKUPITEM item{kind, value};
  RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(uint16_t(i));
  if (it.kind == RTXM_RUN && offset > 0) {
    // A run of 5 split at offset 2 becomes a run of 2, the item and a run of 3. The rest goes in
    // first, and the item then pushes it one place on.
    RTXMARKUPITEM rest{RTXM_RUN, uint16_t(it.value - offset)};
    it.value = offset;
    if (!items.Insert(uint16_t(i + 1), &rest)) {
      // The run is fetched by index again, since Insert can move the records that the reference
      // pointed to.
      items.at<RTXMARKUPITEM>(uint16_t(i)).value = uint16_t(offset + rest.value);
      return 0;
    }
    if (!items.Insert(uint16_t(i + 1), &item)) return 0;
  } else if (!items.Insert(uint16_t(i), &item)) {
    return 0;
  }
  if (!text.Replace(p, 0, " ", 1)) return 0;
  Shift(p, 1);
  laidOut = 0;
  return 1;
}

// The new mark repeats the style of the paragraph it splits. As a mark also ends the attribute in
// force, the character attribute has to be carried across it, by repeating the change after the
// mark or by moving the mark ahead of the change.
int RTXSTORY::InsertParagraph(RTXCURSOR* at) {
  uint16_t p = at->caret.pos;
  uint16_t offset;
  int32_t i = Map(p, &offset);
  if (i <= 0 || p == 0) return 0;
  uint16_t style, attr;
  rtx::InForce(*this, uint16_t(i), &style, &attr);
  const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(uint16_t(i));
  // A mark at the start of a run that follows a change with a value goes before that change.
  bool beforeChange = it.kind == RTXM_RUN && offset == 0 && i > 1 &&
                      items.at<RTXMARKUPITEM>(uint16_t(i - 1)).kind == RTXM_ATTR &&
                      items.at<RTXMARKUPITEM>(uint16_t(i - 1)).value != 0xFFFF;
  uint16_t before = 0xFFFF;
  if (beforeChange) rtx::InForce(*this, uint16_t(i - 1), &style, &before);
  if (!InsertItem(at, RTXM_PARA, style)) return 0;
  if (!beforeChange && attr != 0xFFFF) {
    int32_t m = Map(p, nullptr);  // the new mark
    RTXMARKUPITEM change{RTXM_ATTR, attr};
    // The repeated change is one more item that names the entry, so it takes a reference of its
    // own.
    if (items.Insert(uint16_t(m + 1), &change)) AddRefAttr(attr);
  } else if (beforeChange) {
    // Move the mark in front of the change so the new paragraph opens with it.
    int32_t m = Map(p, nullptr);
    if (m > 0 && items.at<RTXMARKUPITEM>(uint16_t(m - 1)).kind == RTXM_ATTR) {
      // Turns change, mark, run into mark, change, run. No item is added, so the reference counts
      // stay as they are.
      RTXMARKUPITEM change = items.at<RTXMARKUPITEM>(uint16_t(m - 1));
      items.at<RTXMARKUPITEM>(uint16_t(m - 1)) = items.at<RTXMARKUPITEM>(uint16_t(m));
      items.at<RTXMARKUPITEM>(uint16_t(m)) = change;
    }
  }
  rtx::JoinRuns(*this);
  return 1;
}

int RTXSTORY::DeleteAt(uint16_t pos) {
  // Position 0 and the end item cannot be deleted.
  if (pos == 0 || pos >= EndPos()) return 0;
  uint16_t offset;
  int32_t i = Map(pos, &offset);
  if (i < 0) return 0;
  RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(uint16_t(i));
  if (it.kind == RTXM_END) return 0;
  if (it.kind == RTXM_RUN) {
    if (--it.value == 0) items.Delete(uint16_t(i));
  } else {
    if (it.kind == RTXM_OBJECT && rtx::Objects()) rtx::Objects()->Release(it.value);
    items.Delete(uint16_t(i));
  }
  text.Replace(pos, 1, nullptr, 0);
  // Joining comes before Shift, so that the cursors are mapped through the final items.
  rtx::JoinRuns(*this);
  Shift(pos, -1);
  laidOut = 0;
  return 1;
}

namespace {

// The attribute index that carries (old merged with a) in a paragraph of style, holding one new
// reference; a cache keeps one table entry per old index within one operation.
struct Maker {
  RTXSTORY& s;
  const RTXTEXTATTR& a;
  uint16_t cacheStyle = 0xFFFF, cacheOld = 0xFFFE, cacheNew = 0xFFFF;
  bool failed = false;

  // Returns old when the merge changes nothing visible in this style, 0xFFFF when the style's base
  // alone already covers the result, and otherwise a table entry. When the table is full it falls
  // back to old and sets failed.
  uint16_t Make(uint16_t style, uint16_t old) {
    RTXTEXTATTR rec{};
    if (old != 0xFFFF && old < s.attrs.count()) rec = s.attrs.at<RTXTEXTATTR>(old);
    rec.refs = 0;
    RtxMergeAttr(&rec, &a);
    RTXTEXTATTR before = s.Effective(style, old), after = s.Effective(style, 0xFFFF);
    RtxMergeAttr(&after, &rec);
    if (RtxAttrSame(&before, &after)) {
      s.AddRefAttr(old);
      return old;
    }
    const RTXPARASTYLE* ps = s.Style(style);
    if (ps && RtxAttrCovers(&ps->base, &rec)) return 0xFFFF;
    // Neighbouring pieces with the same style and old index share one entry, so a long range does
    // not fill the table with equal records.
    if (style == cacheStyle && old == cacheOld) {
      s.AddRefAttr(cacheNew);
      return cacheNew;
    }
    int32_t k = s.AddAttr(rec);
    if (k < 0) {
      failed = true;
      s.AddRefAttr(old);
      return old;
    }
    cacheStyle = style;
    cacheOld = old;
    cacheNew = uint16_t(k);
    return uint16_t(k);
  }
};

}  // namespace

// Builds a second item list with the attribute worked in, then swaps it for the old one. oldCur
// follows the attribute of the old list and newCur the one last written to the new list; a change
// is written wherever the two lists would otherwise disagree with what a position needs.
int RTXSTORY::ApplyAttr(uint16_t s, uint16_t e, const RTXTEXTATTR* a) {
  if (!a || s >= e) return 0;
  // Step over non-run items at the start; a range with no run before the end fails.
  for (;;) {
    int32_t i = Map(s, nullptr);
    if (i < 0) return 0;
    uint16_t kind = items.at<RTXMARKUPITEM>(uint16_t(i)).kind;
    if (kind == RTXM_RUN) break;
    if (kind == RTXM_END || ++s >= e) return 0;
  }
  if (e > EndPos()) e = EndPos();
  RTXARRAY out;
  if (!out.Create(sizeof(RTXMARKUPITEM), uint16_t(items.count() + 8))) return 0;
  Maker maker{*this, *a};
  uint32_t pos = 0;
  uint16_t style = 0, oldCur = 0xFFFF, newCur = 0xFFFF;
  bool ok = true;
  auto emit = [&](RTXMARKUPITEM it) { ok = ok && out.Append(&it) >= 0; };
  // Makes the written attribute in force the wanted one before a positional item at pos.
  auto want = [&](bool inside) {
    // Both branches leave one reference on desired. A written change keeps it; when the attribute
    // is already in force no item is written, and the reference is given back.
    uint16_t desired = inside ? maker.Make(style, oldCur) : oldCur;
    if (!inside) AddRefAttr(desired);
    if (desired != newCur) {
      emit({RTXM_ATTR, desired});
      newCur = desired;
    } else {
      ReleaseAttr(desired);
    }
  };
  for (uint16_t i = 0; i < items.count(); ++i) {
    RTXMARKUPITEM it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_ATTR) {
      oldCur = it.value;
      // Changes outside the range pass over with the reference they hold; those inside are dropped
      // here and released after the pass.
      if (!(pos >= s && pos < e)) {
        emit(it);
        newCur = it.value;
      }
    } else if (it.kind == RTXM_PARA) {
      style = it.value;
      oldCur = newCur = 0xFFFF;
      emit(it);
      ++pos;
    } else if (it.kind == RTXM_RUN) {
      uint32_t a0 = pos, a1 = pos + it.value;
      // Cuts the run where the range starts or ends inside it. A run over positions 1 to 11 with a
      // range from 4 to 8 gives the cuts 1, 4, 8, 11 and so runs of 3, 4 and 3.
      uint32_t cuts[4] = {a0, 0, 0, a1};
      int n = 1;
      if (s > a0 && s < a1) cuts[n++] = s;
      if (e > a0 && e < a1) cuts[n++] = e;
      cuts[n++] = a1;
      for (int k = 0; k + 1 < n; ++k) {
        bool inside = cuts[k] >= s && cuts[k] < e;
        // Behind the range the old attribute is written again if the last change left another one
        // in force.
        if (inside || newCur != oldCur) want(inside);
        emit({RTXM_RUN, uint16_t(cuts[k + 1] - cuts[k])});
      }
      pos = a1;
    } else if (it.kind == RTXM_END) {
      emit(it);
      ++pos;
    } else {
      bool inside = pos >= s && pos < e;
      if (inside || newCur != oldCur) want(inside);
      emit(it);
      ++pos;
    }
  }
  if (!ok) {
    // The old items keep their references; undo what the new list took.
    for (uint16_t i = 0; i < out.count(); ++i) {
      const RTXMARKUPITEM& it = out.at<RTXMARKUPITEM>(i);
      if (it.kind == RTXM_ATTR) ReleaseAttr(it.value);
    }
    return 0;
  }
  // The changes inside the range were replaced by what its positions need.
  pos = 0;
  for (uint16_t i = 0; i < items.count(); ++i) {
    const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_ATTR) {
      // This test must match the one that dropped the changes above, or references would be lost
      // or released twice.
      if (pos >= s && pos < e) ReleaseAttr(it.value);
    } else {
      pos += it.kind == RTXM_RUN ? it.value : 1;
    }
  }
  items.TakeOver(out);
  rtx::JoinRuns(*this);
  laidOut = 0;
  // With a full table the new items are in place all the same, but some pieces kept their old
  // attribute, so the call reports failure.
  return maker.failed ? 0 : 1;
}

int RTXSTORY::SetParaStyle(uint16_t pos, uint16_t index) {
  if (index >= styles.count()) return -3;
  int32_t i = Map(pos, nullptr);
  if (i < 0) return -1;
  // The style is stored in the mark that opens the paragraph, so the nearest mark at or before the
  // position is the one to change.
  for (int32_t j = i; j >= 0; --j) {
    RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(uint16_t(j));
    if (it.kind == RTXM_PARA) {
      it.value = index;
      laidOut = 0;
      return 0;
    }
  }
  return -1;
}

// Marks, line and page breaks give CR LF. A mark, two characters and a tab give 5 bytes from 4
// positions. The size leaves out the closing zero, and the caller owns the buffer.
int RTXSTORY::CopyText(uint16_t s, uint16_t e, uint8_t** out, uint32_t* size) const {
  if (e > text.length()) e = uint16_t(text.length());
  if (s > e) s = e;
  // Twice the range bounds the output (every position gives at most two bytes).
  auto* buf = static_cast<uint8_t*>(MemAllocPtr(size_t(e - s) * 2 + 1, 0));
  if (!buf) return 0;
  uint32_t n = 0, pos = 0;
  for (uint16_t i = 0; i < items.count() && pos < e; ++i) {
    const RTXMARKUPITEM& it = items.at<RTXMARKUPITEM>(i);
    if (it.kind == RTXM_ATTR) continue;
    uint32_t take = it.kind == RTXM_RUN ? it.value : 1;
    for (uint32_t k = 0; k < take; ++k, ++pos) {
      if (pos < s || pos >= e) continue;
      switch (it.kind) {
        case RTXM_RUN: buf[n++] = text.data()[pos]; break;
        case RTXM_PARA:
        case RTXM_LINE:
        case RTXM_PAGE:
          buf[n++] = '\r';
          buf[n++] = '\n';
          break;
        case RTXM_TAB: buf[n++] = '\t'; break;
        default: buf[n++] = ' '; break;
      }
    }
  }
  buf[n] = 0;
  *out = buf;
  *size = n;
  return 1;
}
