// The parameters of an own-mode medium: AVIGETPARM answers the ids the plug-in keeps itself
// (times, rectangles, flags, streams, frame copies) and AVISETPARM stores them; every other id
// goes to the base filter's operation.
#include <cstdio>
#include <cstring>

#include "editsnapshot.h"
#include "media.h"
#include "plugin_private.h"

using namespace blpavi;

namespace {

// A signed value travels as its 32-bit pattern in the block's value field, and AVISETPARM casts it
// back to int32_t, so negative times survive the round trip.
int16_t Value(tagPARMBLOCK* b, int32_t v) {
  b->value = DWORD(v);
  return PARM_VALUE;
}

// Without a buffer the call only reports the size needed; with one it copies no more than the
// caller's byte count, so a short buffer gets the leading part of the rectangle.
int16_t Rect(tagPARMBLOCK* b, const RECT16& r) {
  if (!b->buffer) {
    b->bytes = sizeof(RECT16);
    return PARM_SIZE;
  }
  std::memcpy(b->buffer, &r, b->bytes < sizeof r ? b->bytes : sizeof r);
  return PARM_COPIED;
}

// A missing buffer leaves the rectangle as it is, and a short one replaces only the leading bytes,
// the rest keeping their old values.
void TakeRect(RECT16& r, const tagPARMBLOCK* b) {
  if (b->buffer) std::memcpy(&r, b->buffer, b->bytes < sizeof r ? b->bytes : sizeof r);
}

int32_t StartOffset(const tagAVIMEDIUM* m) { return m->base.filter ? m->base.filter->startOffset : 0; }

// A stored medium time as a host time.
int32_t HostTime(const tagAVIMEDIUM* m, int32_t t) {
  // Negative values are passed on untouched. The sum is made in 64 bits so that adding the start
  // cannot overflow, and the offset is added only while the sum is below NO_TIME. With start 1000
  // and offset 200, a stored 500 becomes 1700.
  if (t < 0) return t;
  int64_t sum = int64_t(t) + m->base.start;
  if (sum < NO_TIME) sum += StartOffset(m);
  return int32_t(sum);
}

// A host time as a stored medium time (0 before the start); a negative value stays.
int32_t MediumTime(const tagAVIMEDIUM* m, int32_t v) {
  // The inverse of HostTime: with start 1000 and offset 200, host time 1700 gives 500 again, while
  // 1100 would give -100 and is stored as 0.
  if (v < 0) return v;
  int64_t t = v;
  if (t < NO_TIME) t -= StartOffset(m);
  t -= m->base.start;
  return t < 0 ? 0 : int32_t(t);
}

// The bytes of a packed DIB, in 64 bits.
uint64_t PackedBytes(const BITMAPINFOHEADER& h) {
  // A zero biClrUsed means a full colour table for depths up to 8 bits, and none above.
  uint64_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (uint64_t(1) << h.biBitCount) : 0);
  // A negative height marks a top-down DIB. Widening before the negation keeps the smallest 32-bit
  // value from overflowing.
  uint64_t width = uint64_t(h.biWidth < 0 ? -int64_t(h.biWidth) : h.biWidth);
  uint64_t height = uint64_t(h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight);
  // Header, colour table, then rows padded to 4 bytes. An 8-bit image of 10 by 3 with biClrUsed 0
  // takes 40 + 1024 + 12 * 3 = 1100 bytes.
  return 40 + 4 * colours + (width * h.biBitCount + 31) / 32 * 4 * height;
}

// The module's own texts of parameters 48 and 109: the filter's name, and a file-dialog filter whose
// part before the first ";" is the pattern.
constexpr const char kModuleName[] = "AVIVideo";
constexpr const char kFilterText[] = "*.avi;Audio-Visual Interleave (*.avi)";

// Copies text and its terminator into the buffer; no buffer: the size needed.
int16_t Text(tagPARMBLOCK* b, const char* text, size_t length) {
  if (!b->buffer) {
    b->bytes = DWORD(length + 1);
    return PARM_SIZE;
  }
  // Must come before the next line, where bytes - 1 would wrap round for an empty buffer and let
  // the copy run far past it.
  if (b->bytes == 0) return PARM_COPIED;
  // Keeps one byte for the terminator: a text of 5 characters in a buffer of 4 bytes is cut to 3
  // characters and the zero.
  size_t n = length < b->bytes ? length : b->bytes - 1;
  std::memcpy(b->buffer, text, n);
  static_cast<char*>(b->buffer)[n] = 0;
  return PARM_COPIED;
}

int16_t Pass(GETPARMPROC base, void* host, void* medium, WORD id, tagPARMBLOCK* b) {
  return base ? base(host, medium, id, b) : HOSTERR_NOITEM;
}

// Flag changes of ids 3 and 29: the bits that may change take the new value.
void ChangeFlags(tagAVIMEDIUM* m, WORD wanted, WORD kept) {
  // Bits in fixed keep their present value: those the caller protects, 0x0410 in every case, and
  // 0x1020 as well while the medium has no name.
  WORD fixed = WORD(kept | 0x0410 | ((m->name && m->name[0]) ? 0 : 0x1020));
  WORD change = WORD((wanted ^ m->flags) & ~fixed);
  // MEDIUM_OWNBASE can be cleared this way but not set.
  if ((change & MEDIUM_OWNBASE) && (wanted & MEDIUM_OWNBASE)) change = WORD(change & ~MEDIUM_OWNBASE);
  // Only the bits in change are taken from wanted: flags 0x03, change 0x06 and wanted 0x05 give
  // 0x05.
  m->flags = WORD((m->flags & ~change) | (wanted & change));
}

}  // namespace

// A case that returns answers the id here; a case that breaks hands it to the base filter at the
// end. Where data goes through the buffer, a call without one usually sets bytes and answers
// PARM_SIZE, so that the caller can allocate and ask again. Both stream pointers may be null, and
// each case that uses one checks it first.
extern "C" int16_t AVIGETPARM(void* host, void* medium, WORD id, tagPARMBLOCK* b) {
  auto* m = static_cast<tagAVIMEDIUM*>(medium);
  if (!m || !b) return HOSTERR_NOITEM;
  auto* h = static_cast<tagHOSTRECORD*>(host);
  CAVISTREAM* video = FirstOfType(m, streamtypeVIDEO);
  CAVISTREAM* indexed = StreamAt(m, b->index);
  switch (id) {
    case 2: return Value(b, 9);
    case 3:
    case 29: return Value(b, m->flags);
    case 5: {
      if (!video) break;
      DWORD rate, scale;
      video->RateAndScale(&rate, &scale);
      // Milliseconds per frame from the stream's rate: rate 25 and scale 1 give 40.
      return Value(b, MULDIV32(1000, int32_t(scale), int32_t(rate)));
    }
    case 6: return Value(b, m->msPerFrame);
    case 7:
      if (!video) break;
      return Value(b, video->EndSample());
    case 8: {
      // Tested before the video stream, so a medium with a host word leaves the question to the
      // base filter even when it has no video.
      if (m->base.hostWord != 0) break;
      if (!video) return HOSTERR_NOITEM;
      int32_t now = h ? h->time : 0;
      // Host time includes the filter's start offset and the stream's time does not, so it is
      // taken off before the conversion.
      if (now < NO_TIME) now -= StartOffset(m);
      return Value(b, video->TimeToPosition(now));
    }
    case 9:
      if (!video) return HOSTERR_NOITEM;
      // An open-ended length reads as 0, matching AVISETPARM, where 0 for this id means NO_TIME.
      if (m->base.length >= NO_TIME) return Value(b, 0);
      return Value(b, video->TimeToPosition(m->base.start + m->base.length));
    case 14: return Value(b, m->placement.left);
    case 15: return Value(b, m->placement.top);
    case 16: return Value(b, int32_t(m->info.dwWidth));
    case 17: return Value(b, int32_t(m->info.dwHeight));
    case 19:
    case 52: return Value(b, m->base.hold);
    case 20:
    case 36: return HOSTERR_NOITEM;
    case 31: return Value(b, m->base.start);
    case 33: return Value(b, m->base.length);
    case 32: {
      if (m->base.length >= NO_TIME) return Value(b, NO_TIME);
      // Summed in 64 bits to avoid overflow: start 1000, length 5000, hold 500 and offset 200 end
      // at 6700.
      int64_t end = int64_t(m->base.start) + m->base.length + m->base.hold;
      if (end < NO_TIME) end += StartOffset(m);
      return Value(b, int32_t(end));
    }
    case 27: {
      // The caller's attribute record, with byte 2 the medium flags' low byte.
      if (!b->buffer) {
        b->bytes = 54;
        return PARM_SIZE;
      }
      // Only this byte is written; the rest of the record stays as the caller filled it.
      if (b->bytes > 2) static_cast<BYTE*>(b->buffer)[2] = BYTE(m->flags);
      return PARM_COPIED;
    }
    case 34: return Rect(b, m->placement);
    case 35: return Rect(b, m->source);
    case 40: return Rect(b, m->shown);
    case 72: return Rect(b, m->rect72);
    case 79: return Rect(b, m->rect79);
    case 41: {
      if (!video) break;
      if (!b->buffer) {
        b->bytes = 4;
        return PARM_SIZE;
      }
      if (b->bytes < 4) return HOSTERR_MEMORY;
      // The block's value is the position asked for and its index selects the kind of conversion;
      // only kind 0 yields a time that gets the start offset added.
      int32_t t = video->PositionToTime(int32_t(b->value), int16_t(b->index));
      if (b->index == 0 && t < NO_TIME) t += StartOffset(m);
      std::memcpy(b->buffer, &t, 4);
      return PARM_COPIED;
    }
    case 70: return Value(b, HostTime(m, m->time70));
    case 71: return Value(b, HostTime(m, m->time71));
    case 76: return Value(b, HostTime(m, m->time76));
    case 77: return Value(b, HostTime(m, m->time77));
    case 73: return Value(b, m->word73);
    case 74: return Value(b, m->word74);
    case 78: return Value(b, m->value78);
    case 100: return Value(b, (m->state & STATE_MODIFIED) ? 1 : 0);
    case 101: {
      // A short buffer gets what fits, terminated.
      const char* name = m->saveName ? m->saveName : (m->name ? m->name : "");
      // The name set through id 101 wins over the name of the medium; with neither, the answer is
      // an empty text of size 1.
      return Text(b, name, std::strlen(name));
    }
    case 48: {
      if (b->index != 0) return HOSTERR_NOITEM;
      const char* name = m->name && m->name[0] ? m->name : UntitledText();
      WORD number = m->base.filter ? m->base.filter->number : 0;
      // This first pass writes nothing and only counts. Name "a.avi" and number 3 make "AVIVideo:
      // a.avi(3)", 18 characters, so 19 bytes are asked for.
      int length = std::snprintf(nullptr, 0, "%s: %s(%u)", kModuleName, name, unsigned(number));
      if (length < 0) return HOSTERR_MEMORY;
      // The size counts the formatted text and its terminator.
      if (!b->buffer) {
        b->bytes = DWORD(length + 1);
        return PARM_SIZE;
      }
      // Unlike Text, which cuts, a buffer too short for the whole caption is refused.
      if (b->bytes < DWORD(length + 1)) return HOSTERR_SMALLBUFFER;
      std::snprintf(static_cast<char*>(b->buffer), size_t(length + 1), "%s: %s(%u)", kModuleName, name,
                    unsigned(number));
      return PARM_COPIED;
    }
    case 62: return ThumbnailParameter(m, h, b);
    case 109: {
      // Only the part before the semicolon goes out: "*.avi", 6 bytes with its terminator.
      const char* end = std::strchr(kFilterText, ';');
      return Text(b, kFilterText, end ? size_t(end - kFilterText) : std::strlen(kFilterText));
    }
    case 301: {
      if (!indexed) return HOSTERR_BADINDEX;
      AVICOMPRESSOPTIONS* options = indexed->Options();
      // The size is that of a pointer: the caller gets the address of the options, not a copy of
      // the structure.
      if (!b->buffer || b->bytes < sizeof options) {
        b->bytes = sizeof options;
        return PARM_SIZE;
      }
      std::memcpy(b->buffer, &options, sizeof options);
      return PARM_COPIED;
    }
    case 309: {
      if (!indexed) return HOSTERR_BADINDEX;
      if (!b->buffer || b->bytes == 0) {
        b->bytes = sizeof(void*);
        return PARM_SIZE;
      }
      if (b->bytes < sizeof(void*)) return HOSTERR_MEMORY;
      void* frame = nullptr;
      // The lookup uses the time plus 1, computed in 64 bits and clamped so that INT32_MAX does
      // not overflow.
      int64_t t = int64_t(int32_t(b->value)) + 1;
      if (int16_t code = indexed->GetFrame(indexed->TimeToSample(int32_t(t > INT32_MAX ? INT32_MAX : t)), &frame))
        return code;
      // Hands out the stream's frame pointer itself, where id 2000 makes a copy.
      std::memcpy(b->buffer, &frame, sizeof frame);
      return PARM_COPIED;
    }
    case 103: return Value(b, 1);
    case 300:
      // Pointers are wider than the value field here, so the stream comes through the buffer.
      if (!indexed) return HOSTERR_BADINDEX;
      if (!b->buffer || b->bytes < sizeof(void*)) return HOSTERR_MEMORY;
      { IAVIStream* s = indexed->Stream(); std::memcpy(b->buffer, &s, sizeof s); }
      return PARM_COPIED;
    case 302:
      if (!indexed) return HOSTERR_BADINDEX;
      return Value(b, indexed->IsSelected() ? 1 : 0);
    case 303: return Value(b, DWORD(CountSnapshots(m->undo)));
    case 304: return Value(b, DWORD(CountSnapshots(m->redo)));
    case 305: return Value(b, m->undoLimit);
    case 306: return Value(b, m->redoLimit);
    case 307:
    case 308:
      if (!b->buffer || b->bytes == 0) {
        b->bytes = 4;
        return PARM_SIZE;
      }
      {
        // Usage of the live edit streams (memory, or work-file bytes).
        uint32_t bytes = MediumUsage(m, id == 308, b->index, b->value);
        std::memcpy(b->buffer, &bytes, b->bytes < 4 ? b->bytes : 4);
      }
      return PARM_COPIED;
    case 2000: {
      if (!b->buffer || b->bytes < sizeof(void*)) return HOSTERR_MEMORY;
      CAVISTREAM* selected = SelectedOfType(m, streamtypeVIDEO);
      if (!selected) return HOSTERR_BADINDEX;
      int64_t t = int32_t(b->value);
      if (t < NO_TIME) t -= StartOffset(m);
      void* frame = nullptr;
      if (int16_t code = selected->GetFrame(selected->TimeToSample(int32_t(t + 1)), &frame)) return code;
      uint64_t bytes = PackedBytes(*static_cast<BITMAPINFOHEADER*>(frame));
      // The size must be checked before it is narrowed to DWORD for the copy.
      if (bytes > 0x7FFFFFFF) return HOSTERR_MEMORY;
      void* copy = DUPBLOCK(frame, DWORD(bytes), 0);
      if (!copy) return HOSTERR_MEMORY;
      // The pointer to the new block is kept nowhere here, so freeing it falls to the caller.
      std::memcpy(b->buffer, &copy, sizeof copy);
      return PARM_COPIED;
    }
    default: break;
  }
  return Pass(m->baseGetParm, host, medium, id, b);
}

// The order of the tests matters: the flag ids 3 and 29 and the record of id 27 are handled for
// both kinds of medium, then a pass-through medium sends everything else to the base filter, and
// only an own-mode medium reaches the switch.
extern "C" int16_t AVISETPARM(void* host, void* medium, WORD id, tagPARMBLOCK* b) {
  auto* m = static_cast<tagAVIMEDIUM*>(medium);
  if (!m || !b) return HOSTERR_NOITEM;
  bool pass = (m->state & STATE_PASSTHROUGH) != 0;
  if (id == 3 || id == 29) {
    // For these ids the index carries the wanted flags and the value the mask of bits to keep; id
    // 27 below takes its mask from the index instead.
    WORD kept = WORD(b->value & 0xFFFF);
    // This mask covers all of 0x1022, so under id 3 ChangeFlags cannot alter the bits that cause a
    // reopen below.
    if (id == 3) kept = WORD(kept | 0x10EE);
    WORD before = m->flags;
    ChangeFlags(m, b->index, kept);
    int16_t code = 0;
    if (pass && m->baseSetParm) {
      WORD index = b->index;
      // The base filter must not see bit 0x20; the caller's index is put back after the call.
      b->index = WORD(index & ~0x20);
      code = m->baseSetParm(host, medium, id, b);
      b->index = index;
    }
    // A change of mode, editability or 0x02 opens a shown medium again.
    if (((before ^ m->flags) & 0x1022) && m->base.hostWord != 0)
      if (bool replaced = false; int16_t reopened = ReopenMedium(host, m, true, &replaced)) {
        // ReopenMedium runs with the new flags already in place. Once the medium has been replaced
        // it was opened with them, so they stay even if a later step failed.
        if (!replaced) m->flags = before;  // a reopen that failed left the medium as it was
        return reopened;
      }
    return code;
  }
  if (id == 27) {
    // 18 bytes reach just past r[17], the last byte read below.
    if (b->buffer && b->bytes >= 18) {
      const BYTE* r = static_cast<const BYTE*>(b->buffer);
      // The value says which fields of the record count. Each is a 16-bit little-endian number:
      // bytes 0x2C and 0x01 at 14 and 15 make left 300.
      if (b->value & 0x0001) ChangeFlags(m, WORD(r[2] | r[3] << 8), b->index);
      if (b->value & 0x0200) m->placement.left = int16_t(r[14] | r[15] << 8);
      if (b->value & 0x0400) m->placement.top = int16_t(r[16] | r[17] << 8);
    }
    if (pass && m->baseSetParm) return m->baseSetParm(host, medium, id, b);
    return 0;
  }
  if (pass) return m->baseSetParm ? m->baseSetParm(host, medium, id, b) : HOSTERR_NOITEM;
  switch (id) {
    case 14:
    case 15: {
      int16_t& at = id == 14 ? m->placement.left : m->placement.top;
      int16_t& far = id == 14 ? m->placement.right : m->placement.bottom;
      int16_t v = int16_t(b->value);
      // Moves the opposite edge by the same distance, so the size is kept: left 10, right 110 and
      // a new left of 30 give right 130. It must run before the near edge is overwritten. An unset
      // near edge counts as 0, and an unset far edge stays unset.
      if (far != RECT_UNSET) far = int16_t(far + v - (at == RECT_UNSET ? 0 : at));
      at = v;
      LayoutMedium(m);
      return 0;
    }
    case 34:
    case 35:
      TakeRect(id == 34 ? m->placement : m->source, b);
      LayoutMedium(m);
      // A medium with a host word also has its base filter told of the new rectangle, after the
      // layout here is done.
      if (m->base.hostWord != 0 && m->baseSetParm) return m->baseSetParm(host, medium, id, b);
      return 0;
    // These times are stored relative to the medium's start, so what AVIGETPARM answers moves
    // along when the start changes.
    case 70: m->time70 = MediumTime(m, int32_t(b->value)); return 0;
    case 71: m->time71 = MediumTime(m, int32_t(b->value)); return 0;
    case 76: m->time76 = MediumTime(m, int32_t(b->value)); return 0;
    case 77: m->time77 = MediumTime(m, int32_t(b->value)); return 0;
    case 72: TakeRect(m->rect72, b); return 0;
    case 79: TakeRect(m->rect79, b); return 0;
    case 73: m->word73 = WORD(b->value); return 0;
    case 74: m->word74 = WORD(b->value); return 0;
    case 78: m->value78 = int32_t(b->value); return 0;
    case 100:
      m->state = BYTE(b->value ? m->state | STATE_MODIFIED : m->state & ~STATE_MODIFIED);
      return 0;
    case 101: {
      // The old name goes first; size 0 only clears it.
      FREEBLOCK(m->saveName);
      // Cleared at once, so that the early return and a failed allocation leave no pointer to the
      // freed block.
      m->saveName = nullptr;
      if (!b->buffer || b->bytes == 0) return 0;
      // The text need not be terminated: the scan stops at the buffer's size, at 32767 characters
      // or at a zero, whichever comes first.
      DWORD limit = b->bytes < 32767 ? b->bytes : 32767;
      const char* text = static_cast<const char*>(b->buffer);
      DWORD n = 0;
      while (n < limit && text[n]) ++n;
      // The extra zeroed byte becomes the terminator, as the copy below moves only the characters.
      auto* copy = static_cast<char*>(ALLOCBLOCK(n + 1, BLOCK_ZEROINIT));
      if (!copy) return HOSTERR_MEMORY;
      std::memcpy(copy, text, n);
      m->saveName = copy;
      return 0;
    }
    case 9: {
      CAVISTREAM* video = FirstOfType(m, streamtypeVIDEO);
      if (!video) return HOSTERR_NOITEM;
      int32_t length = NO_TIME;
      if (b->value != 0) {
        int32_t time = video->PositionToTime(int32_t(b->value), 0);
        if (time >= NO_TIME || time < 0) return HOSTERR_RANGE;
        // The end position becomes a length from the medium's start: an end at 5000 with start
        // 1000 gives 4000.
        length = time - m->base.start;
      }
      // A copy of the block carries the length on as id 33, so the caller's own block keeps its id
      // and value.
      tagPARMBLOCK pass = *b;
      pass.id = 33;
      pass.value = DWORD(length);
      return m->baseSetParm ? m->baseSetParm(host, medium, 33, &pass) : HOSTERR_NOITEM;
    }
    case 300: {
      // The new stream is referenced and the old one released.
      CAVISTREAM* s = StreamAt(m, b->index);
      if (!s) return HOSTERR_BADINDEX;
      IAVIStream* stream = nullptr;
      // Without a usable buffer the pointer stays null, and SetStream is called with null.
      if (b->buffer && b->bytes >= sizeof stream) std::memcpy(&stream, b->buffer, sizeof stream);
      if (int16_t code = s->SetStream(stream, true)) return code;
      // Duration and frame size derive from the streams, so they are worked out again, but only
      // after the exchange succeeded.
      m->duration = Duration(m);
      FrameSize(m);
      return 0;
    }
    case 302: {
      CAVISTREAM* s = StreamAt(m, b->index);
      if (!s) return HOSTERR_BADINDEX;
      s->SetSelected(b->value != 0);
      return 0;
    }
    // The mask drops the top bit, so the count passed on cannot be negative.
    case 303: CutSnapshots(m->undo, int32_t(b->value & 0x7FFFFFFF)); return 0;
    case 304: CutSnapshots(m->redo, int32_t(b->value & 0x7FFFFFFF)); return 0;
    case 305:
      // The limit keeps only the low 16 bits of the value and is applied at once to the snapshots
      // already held.
      m->undoLimit = WORD(b->value);
      CutSnapshots(m->undo, m->undoLimit);
      return 0;
    case 306:
      m->redoLimit = WORD(b->value);
      CutSnapshots(m->redo, m->redoLimit);
      return 0;
    default: break;
  }
  return m->baseSetParm ? m->baseSetParm(host, medium, id, b) : HOSTERR_NOITEM;
}
