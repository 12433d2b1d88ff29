// The rich-text library: a story is one byte string of text with a parallel list of markup items
// (runs, paragraph marks, breaks, tabs, objects), a table of text attributes, a table of paragraph
// styles and the page attributes. This header holds the records, the containers, the cursors,
// the view's font selection, layout and the edit commands. Records that cross to callers or files
// as bytes go through the little-endian codec below; in memory they are native structs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi.h"
#include "platform/kernel.h"
#include "lsfont.h"

#define RTX_API __attribute__((visibility("default")))

// ---- records ----
struct RTXTEXTATTR {
  int16_t face = 0;    // typeface index of the font library's table
  int16_t weight = 0;  // 400 normal
  double size = 0;
  double scale = 0;  // multiplies every advance
  double extra = 0;  // stored, merged and compared; not used by layout
  uint32_t colour = 0;
  uint8_t style = 0;    // low nibble style bits (italic, underline, over rule, centred); high nibble present bits
  uint8_t present = 0;  // present bits: 0x01 extra, 0x02 colour, 0x04..0x20 style bits 0..3
  uint16_t refs = 0;    // reference count inside a story's table (0 free, 0xFFFF never released)
};
constexpr uint8_t RTXP_FACE = 0x10, RTXP_WEIGHT = 0x20, RTXP_SIZE = 0x40, RTXP_SCALE = 0x80;  // in style
constexpr uint8_t RTXP_EXTRA = 0x01, RTXP_COLOUR = 0x02;                                     // in present
constexpr uint8_t RTXS_ITALIC = 1, RTXS_UNDERLINE = 2, RTXS_OVERRULE = 4, RTXS_CENTRED = 8;

struct RTXTABSTOP {
  uint16_t kind;
  double position;
};
// A tab-stop block in memory: the header and the stops, count x 10 + 4 bytes when encoded.
struct RTXTABSTOPS {
  uint16_t count = 0;
  uint8_t decimal = '.';
  uint8_t zero = 0;
  uint16_t room = 0;  // stops allocated (not encoded)
  RTXTABSTOP* stops = nullptr;
};

struct RTXPARASTYLE {
  RTXTEXTATTR base;
  uint16_t align = 0;  // 0 left, 1 centred, other right
  double justify = 0, spacing = 1.0, firstIndent = 0, leftIndent = 0, rightIndent = 0;
  double spaceBefore = 0, spaceAfter = 0;
  uint16_t unused94 = 0;
  double compared96 = 16.0;
  RTXTEXTATTR second;
  char text[16] = {};
  RTXTABSTOPS* tabs = nullptr;  // owned by the style; written 0 and ignored when read
  uint8_t flags = 0;            // bit 0 compares 96/104/140, bit 1 fraction bar
  uint8_t unused161 = 0;
};

struct RTXSTORYATTR {
  double pageWidth = 320.0, pageHeight = 200.0;
  double top = 10.0, bottom = 10.0, left = 10.0, right = 10.0;
  uint16_t pageMode = 0;  // 0 bounded, 1 height unbounded, 2 width unbounded
  uint16_t flags = 0;
};

struct RTXSTORYINFO {
  RTXSTORYATTR attr;
  uint16_t frames = 0, lines = 0, cells = 0, length = 0;
};

struct RTXMARKUPITEM {
  uint16_t kind;
  uint16_t value;
};
enum : uint16_t { RTXM_RUN = 1, RTXM_END, RTXM_ATTR, RTXM_PARA, RTXM_LINE, RTXM_PAGE, RTXM_NBSP, RTXM_TAB, RTXM_OBJECT };

struct RTXLAYOUTITEM {
  uint16_t kind;
  int16_t height;
  int16_t left, top, right, bottom;
  uint32_t data;  // position; line hash for a line; table index for an attribute item
};
enum : uint16_t {
  RTXL_START = 0, RTXL_FRAME = 1, RTXL_PARA = 2, RTXL_LINE = 3, RTXL_WORD = 4, RTXL_CELL = 5,
  RTXL_SPACE = 6, RTXL_HARDEND = 8, RTXL_SOFTEND = 9, RTXL_ATTR = 10, RTXL_OBJECT = 11, RTXL_CENTRED = 12,
  RTXL_END = 14
};

// Encoded sizes.
constexpr size_t RTXTEXTATTR_BYTES = 36, RTXPARASTYLE_BYTES = 162, RTXSTORYATTR_BYTES = 52;
constexpr size_t RTXSTORYINFO_BYTES = 60, RTXMARKUPITEM_BYTES = 4, RTXLAYOUTITEM_BYTES = 16;

extern "C" {
// ---- codec (little-endian; each answers the bytes written or 1 for a good read) ----
RTX_API void RtxEncodeTextAttr(const RTXTEXTATTR* in, uint8_t* out);
RTX_API void RtxDecodeTextAttr(const uint8_t* in, RTXTEXTATTR* out);
RTX_API void RtxEncodeParaStyle(const RTXPARASTYLE* in, uint8_t* out);  // tab pointer written 0
RTX_API void RtxDecodeParaStyle(const uint8_t* in, RTXPARASTYLE* out);  // tab pointer left null
RTX_API void RtxEncodeStoryAttr(const RTXSTORYATTR* in, uint8_t* out);
RTX_API void RtxDecodeStoryAttr(const uint8_t* in, RTXSTORYATTR* out);
RTX_API void RtxEncodeStoryInfo(const RTXSTORYINFO* in, uint8_t* out);
RTX_API void RtxEncodeMarkupItem(const RTXMARKUPITEM* in, uint8_t* out);
RTX_API void RtxEncodeLayoutItem(const RTXLAYOUTITEM* in, uint8_t* out);
// Tab blocks: the encoded size is count x 10 + 4; decode answers 0 when size disagrees.
RTX_API size_t RtxTabStopsBytes(const RTXTABSTOPS* tabs);
RTX_API void RtxEncodeTabStops(const RTXTABSTOPS* in, uint8_t* out);
RTX_API RTXTABSTOPS* RtxDecodeTabStops(const uint8_t* in, size_t size);  // null when malformed
RTX_API RTXTABSTOPS* RtxCopyTabStops(const RTXTABSTOPS* in);
RTX_API void RtxFreeTabStops(RTXTABSTOPS* tabs);

// ---- attribute operations ----
RTX_API void RtxMergeAttr(RTXTEXTATTR* a, const RTXTEXTATTR* b);
RTX_API int RtxAttrCovers(const RTXTEXTATTR* a, const RTXTEXTATTR* b);
RTX_API int RtxAttrSame(const RTXTEXTATTR* a, const RTXTEXTATTR* b);
RTX_API uint32_t RtxAttrHash(const RTXTEXTATTR* a);
RTX_API int RtxStyleEqual(const RTXPARASTYLE* a, const RTXPARASTYLE* b);
}

// ---- containers (memory from the library heap) ----
class RTX_API RTXARRAY {
 public:
  RTXARRAY() = default;
  ~RTXARRAY() { Free(); }
  RTXARRAY(const RTXARRAY&) = delete;
  RTXARRAY& operator=(const RTXARRAY&) = delete;

  int Create(uint16_t recordSize, uint16_t capacity);
  int Set(uint16_t i, const void* source, void* oldOut = nullptr);  // null source zero-fills
  int Insert(uint16_t i, const void* source);
  void* Get(uint16_t i);  // grows when i is at or beyond the capacity; null on failure
  int32_t Append(const void* source);  // the new index or -1
  int Delete(uint16_t i);
  int Register(void** variable, uint16_t i);
  void Unregister(void** variable);
  int CopyFrom(const RTXARRAY& other);
  void TakeOver(RTXARRAY& other);
  void Free();

  uint16_t count() const { return count_; }
  uint16_t capacity() const { return capacity_; }
  uint16_t recordSize() const { return size_; }
  uint8_t* data() const { return base_; }
  template <typename T>
  T& at(uint16_t i) const { return reinterpret_cast<T*>(base_)[i]; }

 private:
  int Grow(uint32_t index);
  uint16_t size_ = 0, capacity_ = 0, count_ = 0;
  uint8_t* base_ = nullptr;
  void** slots_[32] = {};
};

class RTX_API RTXBUFFER {
 public:
  RTXBUFFER() = default;
  ~RTXBUFFER() { Free(); }
  RTXBUFFER(const RTXBUFFER&) = delete;
  RTXBUFFER& operator=(const RTXBUFFER&) = delete;
  int Create(uint32_t capacity);
  int SetContents(const void* source, uint32_t length);
  int Replace(uint32_t position, uint32_t deleted, const void* source, uint32_t inserted);
  void Free();
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }
  uint8_t* data() const { return data_; }

 private:
  uint32_t capacity_ = 0, length_ = 0;
  uint8_t* data_ = nullptr;
};

// An indexed list of owned chunks; its flattened form is the block that crosses the clipboard.
class RTX_API RTXCHUNKLIST {
 public:
  RTXCHUNKLIST() = default;
  virtual ~RTXCHUNKLIST();
  RTXCHUNKLIST(const RTXCHUNKLIST&) = delete;
  RTXCHUNKLIST& operator=(const RTXCHUNKLIST&) = delete;
  int SetChunk(uint16_t i, const void* bytes, uint32_t size);
  int SetChunk(uint16_t i, const RTXCHUNKLIST& list);  // flattened
  const uint8_t* Chunk(uint16_t i, uint16_t* size) const;  // null when empty or absent
  int GetList(uint16_t i, RTXCHUNKLIST& out) const;         // unflattened; 0 when malformed
  void FreeChunk(uint16_t i);
  void Clear();
  // A new heap block (MemFreePtr frees it); 0 when it does not fit 16-bit offsets or memory runs out.
  int Flatten(uint8_t** block, uint32_t* size) const;
  // Rebuilds the list from a flattened block; 0 when the counts and offsets do not fit the block.
  int Rebuild(const uint8_t* block, uint32_t size);
  uint16_t entries() const { return count_; }

 private:
  struct Entry {
    uint8_t* bytes;
    uint16_t size;
  };
  int Reserve(uint16_t n);
  Entry* table_ = nullptr;
  uint16_t count_ = 0;
};

// ---- embedded objects (filled in by the object layer; tests use doubles) ----
struct RTXEMBDEF;  // an embedded object's type record (the object layer's)

// Callbacks of a story enumeration; a null callback is skipped, and one that answers 0 ends the
// walk. user is handed to every callback.
struct RTXENUMSTORYREC {
  int16_t (*text)(const char* chars, uint16_t count, const RTXTEXTATTR* attr, void* user) = nullptr;
  int16_t (*paragraph)(uint16_t style, const RTXPARASTYLE* def, void* user) = nullptr;
  int16_t (*lineBreak)(void* user) = nullptr;
  int16_t (*pageBreak)(void* user) = nullptr;
  int16_t (*nbsp)(void* user) = nullptr;
  int16_t (*object)(const RTXEMBDEF* type, const void* data, uint16_t flag, void* user) = nullptr;
  int16_t (*begin)(uint16_t flag, void* user) = nullptr;         // of an over/under object
  int16_t (*separator)(uint16_t rule, void* user) = nullptr;     // between its over and under text
  int16_t (*end)(void* user) = nullptr;                          // of an over/under object
  void* user = nullptr;
};

struct RTX_API RTXOBJECTS {
  virtual ~RTXOBJECTS() = default;
  virtual void AddRef(uint16_t instance) = 0;
  virtual void Release(uint16_t instance) = 0;
  // The object's box at the origin, its advance and flag bit 0 (sits on the baseline).
  virtual void Extent(uint16_t instance, RECT* box, int16_t* advance, uint16_t* flags) = 0;
  // The object's serialised block (heap, the caller frees it with MemFreePtr), or 0.
  virtual int Serialise(uint16_t instance, uint8_t** block, uint32_t* size) = 0;
  // A new instance from a serialised block; -1 when its type is not registered or it fails.
  virtual int32_t Restore(const uint8_t* block, uint32_t size) = 0;
  // Walks the object for a story enumeration (its type's walk or the record's object callback);
  // answers 0 to end the walk. An object layer without walks answers 1 and calls nothing.
  virtual int Enumerate(uint16_t instance, const RTXENUMSTORYREC* rec) {
    (void)instance, (void)rec;
    return 1;
  }
};
extern "C" RTX_API RTXOBJECTS* RtxSetObjects(RTXOBJECTS* objects);  // answers the previous one

// ---- the view: the DC a story measures on and its font selection ----
struct RTX_API RTXVIEW {
  HDC dc = 0;
  HWND window = 0;  // when set, repaint bands are invalidated in it
  LSFONTCONTEXT font{};
  RTXTEXTATTR current{};
  int16_t docWidth = 0, docHeight = 0;
  int dcLocks = 0;
  // The font library, found by name in "lsfont.dll".
  HINSTANCE library = 0;
  MAKEFONTCONTEXTFN make = nullptr;
  DESTROYFONTCONTEXTFN destroy = nullptr;
  FACETOINDEXFN faceToIndex = nullptr;
  void* cellMetrics = nullptr;  // CALCCELLMETRICS when the library has it
};
extern "C" {
// Loads the font library for the view; dc is the window's or a memory DC. Answers 1 or 0.
RTX_API int RtxViewOpen(RTXVIEW* view, HDC dc);
RTX_API void RtxViewClose(RTXVIEW* view);
RTX_API HDC RtxViewLockDC(RTXVIEW* view);
RTX_API void RtxViewUnlockDC(RTXVIEW* view);
// Selects the attribute's font into the view (remade only when the font differs).
RTX_API int RtxSelectFont(RTXVIEW* view, const RTXTEXTATTR* attr);
}

class RTXSTORY;
struct RTXPOS {
  uint16_t pos = 0xFFFF, item = 0, offset = 0, kind = 0, value = 0;
};

class RTX_API RTXCURSOR {
 public:
  virtual ~RTXCURSOR();
  RTXCURSOR* next = nullptr;
  RTXCURSOR* prev = nullptr;
  int16_t id = -1;
  RTXSTORY* story = nullptr;
  RTXPOS caret, anchor;
  uint16_t style = 0;
  RTXTEXTATTR attr{};
  uint8_t selection = 0;
  uint8_t typing = 0;

  uint16_t Low() const { return caret.pos < anchor.pos ? caret.pos : anchor.pos; }
  uint16_t High() const { return caret.pos < anchor.pos ? anchor.pos : caret.pos; }
};
constexpr uint16_t RTXMV_KEEPANCHOR = 1, RTXMV_NOANCHORSET = 2, RTXMV_UNIT = 8, RTXMV_RELATIVE = 16;

// Where the caret of one cursor end stands: the layout item's left (or right) edge, top and
// height word, and the item's layout index (0xFFFF when not known).
struct RTXCARETPLACE {
  int16_t x = 0, y = 0, height = 0;
  uint16_t index = 0xFFFF;
};
struct RTXCARET {
  RTXCURSOR* cursor = nullptr;
  RTXCARETPLACE caret, anchor;
  int16_t column = 0;
  uint16_t lastUnit = 0;
};

class RTX_API RTXSTORY {
 public:
  RTXSTORY(RTXVIEW* view, int16_t nested) : view(view), nested(nested) {}
  virtual ~RTXSTORY();
  RTXSTORY(const RTXSTORY&) = delete;
  RTXSTORY& operator=(const RTXSTORY&) = delete;

  RTXCURSOR* head = nullptr;
  uint16_t nextId = 0;
  RTXCARET tracker;
  RTXBUFFER text;
  RTXARRAY items, layout, styles, attrs;
  RTXSTORYATTR attr;
  uint8_t laidOut = 0;
  RTXBUFFER laidText;  // the text as the layout saw it, for telling changed lines when repainting
  RTXVIEW* view;
  int16_t nested;

  // Story life.
  int Initialise(const RTXSTORYATTR* attr, const RTXPARASTYLE* style, const RTXTABSTOPS* tabs);
  RTXSTORY* DeepCopy() const;

  // Content operations.
  int32_t Map(uint16_t pos, uint16_t* offset) const;  // item index, -1 for no items
  uint16_t EndPos() const { return uint16_t(text.length() - 1); }
  int InsertChars(RTXCURSOR* at, const uint8_t* bytes, uint16_t n);  // 0 refused (too long)
  int InsertItem(RTXCURSOR* at, uint16_t kind, uint16_t value);
  int InsertParagraph(RTXCURSOR* at);
  int DeleteAt(uint16_t pos);
  int ApplyAttr(uint16_t s, uint16_t e, const RTXTEXTATTR* a);
  int SetParaStyle(uint16_t pos, uint16_t index);  // -3 for no such style
  // The text of [s, e) with breaks as CR LF, NUL-ended, a heap block; size without the NUL.
  int CopyText(uint16_t s, uint16_t e, uint8_t** out, uint32_t* size) const;
  int WriteBlock(uint16_t s, uint16_t e, uint8_t** block, uint32_t* size) const;
  int ReadBlockReplacing(const uint8_t* block, uint32_t size);
  int ReadBlockAt(RTXCURSOR* cursor, const uint8_t* block, uint32_t size);

  // Attribute table.
  int32_t AddAttr(const RTXTEXTATTR& a);
  void ReleaseAttr(uint16_t index);
  void AddRefAttr(uint16_t index);
  RTXTEXTATTR Effective(uint16_t styleIndex, uint16_t attrIndex) const;
  const RTXPARASTYLE* Style(uint16_t i) const {
    return i < styles.count() ? &styles.at<RTXPARASTYLE>(i) : nullptr;
  }
  int GenerateTabs(uint16_t styleIndex);
  int32_t AppendStyle(const RTXPARASTYLE& s, const RTXTABSTOPS* tabs);

  // Cursors.
  RTXCURSOR* CreateCursor(int16_t id);
  RTXCURSOR* FindCursor(int16_t id) const;
  void Shift(uint16_t p, int32_t n);
  void SetEnd(RTXPOS& end, uint16_t pos) const;
  int Move(RTXCURSOR* c, int32_t amount, uint16_t flags, const RTXCURSOR* limit = nullptr);
  void Recompute(RTXCURSOR* c) const;
  void SetTyping(RTXCURSOR* c, const RTXTEXTATTR& a) const;

  // Layout and the caret tracker.
  void Layout(int repaint);
  RTXCARETPLACE Place(uint16_t pos) const;
  void Resync();
  // Moves the default cursor: with RTXMV_UNIT by a layout unit (1/25 next caret stop, 2/24
  // previous, 3 next word, 5 word start, 8 line end, 9 line start, 26/27 line above/below at the
  // remembered column) from the caret stop index (when known and standing for the caret's
  // position), else to the position unit (0 meaning 1), whose caret stop is index when known.
  // Answers 1 when the cursor's position changed.
  int TrackerMove(uint16_t flags, uint16_t unit, uint16_t index = 0xFFFF);
  // Walks the markup with the record's callbacks; see RTXENUMSTORYREC.
  void Enumerate(const RTXENUMSTORYREC* rec) const;
  void SetDocumentSize();
};

// Edit commands: 0, 2, or the negative codes (-1 memory, -3 no such style, -7 attribute or block,
// -10 clipboard).
extern "C" {
RTX_API RTXSTORY* RtxStoryCreate(RTXVIEW* view, int16_t nested);
RTX_API void RtxStoryDestroy(RTXSTORY* story);
RTX_API int16_t RtxInsertChars(RTXCURSOR* c, const uint8_t* bytes, uint16_t n);
// Inserts text, replacing a selection word by word (each new word takes the attribute of the old
// word it replaces).
RTX_API int16_t RtxInsertText(RTXCURSOR* c, const uint8_t* bytes, uint16_t n);
RTX_API int16_t RtxInsertBreak(RTXCURSOR* c, uint16_t kind);  // RTXM_LINE/PAGE/NBSP/TAB or RTXM_PARA
RTX_API int16_t RtxDelete(RTXCURSOR* c, int16_t count);
RTX_API int16_t RtxDeleteSelection(RTXCURSOR* c);
RTX_API int16_t RtxDeleteWordBack(RTXCURSOR* c);
RTX_API int16_t RtxDeleteWordForward(RTXCURSOR* c);
RTX_API int16_t RtxGetText(RTXCURSOR* c, uint8_t* buffer, uint16_t n);
RTX_API int16_t RtxGetTextAttr(RTXCURSOR* c, uint8_t* out36);
RTX_API int16_t RtxSetTextAttr(RTXCURSOR* c, const uint8_t* in36);  // null: the paragraph's base
RTX_API int16_t RtxGetParaStyle(RTXCURSOR* c);
RTX_API int16_t RtxSetParaStyle(RTXCURSOR* c, uint16_t index);
RTX_API int16_t RtxGetStyleDef(RTXSTORY* s, uint16_t index, uint8_t* out162);
RTX_API int16_t RtxSetStyleDef(RTXSTORY* s, uint16_t index, const uint8_t* in162);
RTX_API int16_t RtxGetTabStops(RTXSTORY* s, uint16_t index, uint8_t* buffer);
RTX_API int16_t RtxSetTabStops(RTXSTORY* s, uint16_t index, const uint8_t* block);
RTX_API int16_t RtxGetStoryInfo(RTXSTORY* s, uint8_t* out60);
RTX_API int16_t RtxSetStoryAttr(RTXSTORY* s, const uint8_t* in52);
RTX_API int16_t RtxGetStory(RTXSTORY* s, uint8_t** block, uint32_t* size);
RTX_API int16_t RtxSetStory(RTXSTORY* s, const uint8_t* block, uint32_t size);
RTX_API int16_t RtxEnumStory(RTXSTORY* s, const RTXENUMSTORYREC* rec);  // answers 0
RTX_API int16_t RtxCopy(RTXCURSOR* c);
RTX_API int16_t RtxCut(RTXCURSOR* c);
RTX_API int16_t RtxPaste(RTXCURSOR* c);
RTX_API int16_t RTXCANPASTE();
// Checks a story block; mode 0 replacing (must start with a paragraph mark), 1 inserting.
RTX_API int RtxValidateBlock(const uint8_t* block, uint32_t size, int replacing);
}
