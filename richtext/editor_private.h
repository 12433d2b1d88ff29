// What the editor's files share: the editor object with its view state, the undo record, the
// embedded-object tables, and the operations of the view (painting, hit testing, the highlight,
// the caret, scale and scrolling) that the window procedures and the message layer call.
#pragma once

#include <vector>

#include "rtx_private.h"
#include "rtxedit.h"

struct RTXUNDOREC;

class RTXEDITOR {
 public:
  RTXEDITOR() = default;
  virtual ~RTXEDITOR();
  RTXEDITOR(const RTXEDITOR&) = delete;
  RTXEDITOR& operator=(const RTXEDITOR&) = delete;

  RTXEDITOR* next = nullptr;
  RTXEDITOR* prev = nullptr;
  HWND frame = 0;
  RTXSTORY* story = nullptr;  // owned
  HWND doc = 0;
  uint8_t input = 1;
  int16_t undoLimit = 1;
  int16_t toggle = 0;
  RTXUNDOREC* undo = nullptr;  // newest first
  RTXUNDOREC* redo = nullptr;
  int16_t ctrl = 0, shift = 0, alt = 0;
  uint8_t flags = 0;  // bit 0 a mouse selection is in progress; bit 1 the document window moved
  RTXVIEW view;
  // The view's caret and mapping.
  int16_t caretX = 0, caretY = 0, caretHeight = 0;
  int16_t caretOn = 0;    // the caret exists (the editor has the focus)
  int16_t hideCount = 1;  // 1 hidden
  int16_t viewportExt = 100, windowExt = 100, viewScale = 100;
  int16_t scale = 100;
  int16_t hPos = 0, vPos = 0;  // percent
  int16_t hLine = 0, hPage = 0, vLine = 0, vPage = 0;
  int16_t ox = 0, oy = 0;  // origins: the document window stands at (-ox, -oy)
  int16_t hRange = 0, vRange = 0;
  uint16_t lastPos = 0;
  int16_t lastKind = 1;
  int16_t relayoutPending = 0;
  int16_t dragTimer = 0, dragDir = 0;
  bool stale = false;            // edited since the window last showed a fresh layout
  bool lit = false;              // the highlight is shown
  std::vector<RECT> litRects;    // what it inverted (logical units)
};

struct RTXUNDOREC {
  RTXUNDOREC() = default;
  virtual ~RTXUNDOREC();
  RTXUNDOREC(const RTXUNDOREC&) = delete;
  RTXUNDOREC& operator=(const RTXUNDOREC&) = delete;
  RTXUNDOREC* next = nullptr;
  RTXUNDOREC** list = nullptr;  // the list head it is linked in
  int16_t kind = 0;
  char name[40] = {};
  RTXSTORY* snapshot = nullptr;  // owned
};

namespace rtx {

constexpr UINT kRelayoutTimer = 1, kDragTimer = 2;
constexpr UINT kRelayoutMs = 100, kDragMs = 125;

// ---- the library (editor.cpp) ----
bool LibraryStarted();
HINSTANCE LibraryInstance();
RTXEDITOR* EditorOf(HWND frame);
// The view a story being read now belongs to (for nested stories of objects in the block).
RTXVIEW* ReadingView();
void SetReadingView(RTXVIEW* view);
// Posts the change notification to the frame's parent.
void Notify(RTXEDITOR& e);
// After an edit: last position, the re-layout timer, the notification.
void AfterEdit(RTXEDITOR& e, uint16_t position);

// ---- embedded objects (objects.cpp) ----
bool ObjectsCreate();
void ObjectsRelease();  // every live instance released, tables freed
int32_t NewInstance(uint16_t type, void* data, uint16_t flag);  // -1 when it cannot be made
bool TypeExists(uint16_t type);
int32_t FindType(const char* name);
RTXEMBINST* Instance(uint16_t index);
const RTXEMBDEF* TypeOf(uint16_t instance);
void ObjectExtent(uint16_t instance, RECT* box, int16_t* advance);
void ObjectDraw(HDC dc, uint16_t instance, int16_t x, int16_t y);
void ObjectAddRef(uint16_t instance);
void ObjectRelease(uint16_t instance);
bool RegisterOverUnder();
void ReleaseOverUnderBlock();
// Builds an over/under object from the cursor's selection: 0, 2 without a selection, -9 for a
// selection not of the form, -1 out of memory.
int16_t MakeOverUnder(RTXCURSOR* c, uint16_t alignment, uint16_t flag);

// ---- undo (undo.cpp) ----
int Checkpoint(RTXEDITOR& e, int16_t kind, uint16_t position);
int UndoBegin(RTXEDITOR& e, const char* name);
int UndoEnd(RTXEDITOR& e);
int Undo(RTXEDITOR& e, bool redo);
void UndoPurge(RTXEDITOR& e);
int SetUndoLimit(RTXEDITOR& e, int16_t limit);
int UndoState(const RTXEDITOR& e, bool redo, char* buffer, uint16_t* size);
void KeyboardUndo(RTXEDITOR& e);
// Swaps in a story as the editor's current one and refreshes the window.
void TakeStory(RTXEDITOR& e, RTXSTORY* story);

// ---- the view (view.cpp) ----
void PaintLayout(RTXSTORY& s, HDC dc, int16_t a, int16_t b);
// Point in logical units -> position and layout index; false leaves them as they were.
bool HitTest(const RTXSTORY& s, int16_t x, int16_t y, uint16_t* pos, uint16_t* index);
void ToggleHighlight(RTXEDITOR& e);
void HighlightOn(RTXEDITOR& e);   // nothing when it is shown
void HighlightOff(RTXEDITOR& e);  // nothing when it is not
// In a paint: the highlight again inside the erased area (the paint DC's clip keeps it there).
void RepaintHighlight(RTXEDITOR& e);
void PlaceCaret(RTXEDITOR& e);
void CreateCaretFor(RTXEDITOR& e);
void DestroyCaretFor(RTXEDITOR& e);
void ShowCaretStep(RTXEDITOR& e, bool show);
void ApplyScale(RTXEDITOR& e, int16_t scale);
void ApplyDocumentSize(RTXEDITOR& e);
void ScrollRanges(RTXEDITOR& e);
void ScrollCaretIntoView(RTXEDITOR& e);
void MoveDocument(RTXEDITOR& e);
LRESULT ScrollMessage(RTXEDITOR& e, bool vertical, WPARAM code, int16_t thumb);
void DragScrollCheck(RTXEDITOR& e, POINT docPoint);
void DragScrollTick(RTXEDITOR& e);
POINT DeviceToLogical(const RTXEDITOR& e, int16_t x, int16_t y);
int16_t PercentOf(int32_t origin, int32_t range);

// ---- messages (messages.cpp) ----
LRESULT EditorMessage(RTXEDITOR* e, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace rtx
