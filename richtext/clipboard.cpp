// The clipboard commands of a story: copy puts the selection on the process's clipboard as text
// (CF_TEXT) and as a story block ("RTX_STORY"), cut copies and deletes, paste reads a story block
// at the cursor or else converts text (line ends to one CR, control bytes left out, bytes
// 0x80-0xFF kept), cutting long text with a warning from the library's string table.
#include <cstring>

#include "platform/kernel.h"
#include "platform/smartheap.h"
#include "platform/user.h"
#include "rtx.h"
#include "rtx_private.h"

PLATFORM_STRING_TABLE({1, "Too much clipboard text to edit;\nPasting first 1000 characters."}, {2, "Warning"});

namespace {

constexpr uint32_t kPasteLimit = 1002;

UINT StoryFormat() { return RegisterClipboardFormat("RTX_STORY"); }

// A shared movable global block holding the bytes; 0 when it cannot be had.
HGLOBAL Share(const uint8_t* bytes, uint32_t size) {
  HGLOBAL g = GlobalAlloc(GMEM_DDESHARE | GMEM_MOVEABLE, size ? size : 1);
  if (!g) return 0;
  void* p = GlobalLock(g);
  if (!p) {
    GlobalFree(g);
    return 0;
  }
  if (size) std::memcpy(p, bytes, size);
  GlobalUnlock(g);
  return g;
}

int16_t Offer(UINT format, const uint8_t* bytes, uint32_t size) {
  HGLOBAL g = Share(bytes, size);
  if (!g) return -1;
  if (!SetClipboardData(format, g)) {
    GlobalFree(g);
    return -10;
  }
  return 0;
}

}  // namespace

int16_t RtxCopy(RTXCURSOR* c) {
  if (!c->selection) return 2;
  RTXSTORY* s = c->story;
  if (!OpenClipboard(0)) return -10;
  if (!EmptyClipboard()) {
    CloseClipboard();
    return -10;
  }
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  int16_t result = 0;
  if (!s->CopyText(c->Low(), c->High(), &bytes, &size)) {
    result = -1;
  } else {
    result = Offer(CF_TEXT, bytes, size + 1);
    MemFreePtr(bytes);
    bytes = nullptr;
  }
  if (result == 0) {
    if (!s->WriteBlock(c->Low(), c->High(), &bytes, &size)) {
      result = -1;
    } else {
      result = Offer(StoryFormat(), bytes, size);
      MemFreePtr(bytes);
    }
  }
  CloseClipboard();
  return result;
}

int16_t RtxCut(RTXCURSOR* c) {
  if (!c->selection) return 2;
  int16_t result = RtxCopy(c);
  if (result != 0) return result;
  return RtxDeleteSelection(c);
}


int16_t RtxPaste(RTXCURSOR* c) {
  RTXSTORY* s = c->story;
  if (!OpenClipboard(0)) return -10;
  int16_t result = 0;
  UINT story = StoryFormat();
  if (IsClipboardFormatAvailable(story)) {
    HGLOBAL g = GetClipboardData(story);
    const uint8_t* p = g ? static_cast<const uint8_t*>(GlobalLock(g)) : nullptr;
    result = p && s->ReadBlockAt(c, p, GlobalSize(g)) ? 0 : -10;
    if (p) GlobalUnlock(g);
  } else if (IsClipboardFormatAvailable(CF_TEXT)) {
    HGLOBAL g = GetClipboardData(CF_TEXT);
    const uint8_t* p = g ? static_cast<const uint8_t*>(GlobalLock(g)) : nullptr;
    if (!p) {
      result = -10;
    } else {
      uint32_t size = GlobalSize(g);
      if (size > kPasteLimit) {
        size = kPasteLimit;
        char caption[21], text[101];
        HINSTANCE self = GetModuleHandle("rtx");
        LoadString(self, 2, caption, int16_t(sizeof caption));
        LoadString(self, 1, text, int16_t(sizeof text));
        MessageBox(0, text, caption, MB_ICONWARNING);
      }
      auto* out = static_cast<uint8_t*>(MemAllocPtr(size + 1, 0));
      if (!out) {
        result = -1;
      } else {
        uint32_t n = 0;
        for (uint32_t i = 0; i < size && n < size && p[i]; ++i) {
          uint8_t b = p[i];
          if (b == '\r' || b == '\n') {
            // CR LF, LF CR, a lone CR and a lone LF are each one line break.
            if (i + 1 < size && (p[i + 1] == '\r' || p[i + 1] == '\n') && p[i + 1] != b) ++i;
            out[n++] = '\r';
          } else if (b == '\t' || b >= 0x20) {
            out[n++] = b;  // 0x80-0xFF are characters too
          }
        }
        result = RtxInsertText(c, out, uint16_t(n)) == 0 ? 0 : -10;
        MemFreePtr(out);
      }
      GlobalUnlock(g);
    }
  }
  CloseClipboard();
  return result;
}

int16_t RTXCANPASTE() {
  if (IsClipboardFormatAvailable(StoryFormat())) return 1;
  if (!IsClipboardFormatAvailable(CF_TEXT)) return 0;
  if (!OpenClipboard(0)) return 0;
  HANDLE h = GetClipboardData(CF_TEXT);
  CloseClipboard();
  return h ? 1 : 0;
}
