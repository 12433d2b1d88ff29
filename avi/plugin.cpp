// The plug-in's entry and a medium's life: GETFILTERINFO over the base "AVIVideo" filter, opening
// a medium in own or pass-through mode, handing it to the base filter (with the plug-in's file
// view under "@<id>"), events, freeing by flags, and the two error maps.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "avi/mmioproc.h"
#include "avi/workfile.h"
#include "platform/kernel.h"
#include "platform/user.h"
#include "media.h"
#include "editcommands.h"
#include "plugin_private.h"

namespace blpavi {
namespace {

// Adds editing to a base filter by standing between it and the host. GETFILTERINFO type 1 must
// succeed first: it finds the base and fills the one shared Module; type 6 then swaps the
// plug-in's open routine and dialog hook into the base's record. AVIDATAINIT saves a medium's base
// handlers and picks pass-through, where the base answers events itself, or own mode, where
// OwnOpen builds the streams and their file view. AVIEVENT handles the edits and passes other
// events on, and AVIFREE releases what these steps built.
struct Module {
  HINSTANCE instance = 0;
  int16_t baseIndex = -1;
  FILTERINFOPROC baseInfo = nullptr;
  DATAINITPROC baseDataInit = nullptr;
  HOOKPROC baseHook = nullptr;
  char* untitled = nullptr;
  WORD undoCount = 5;
  bool undoRead = false;
};
Module& module() {
  static Module m;
  return m;
}

const BYTE kConstant[4] = {0x57, 0, 0, 0};
constexpr UINT kCommandMessage = 0x0111;  // WM_COMMAND

bool Given(int16_t v) { return v != RECT_UNSET; }

}  // namespace

HINSTANCE ModuleInstance() {
  Module& m = module();
  if (!m.instance) m.instance = GetModuleHandle("blpavi");
  return m.instance;
}

// Read from the settings once and kept; 0 or a negative count becomes 5. LibMain clears undoRead,
// so each load reads it anew.
WORD UndoCount() {
  Module& m = module();
  if (!m.undoRead) {
    int16_t count = GETSETTING("AVI", "UndoCount", 5);
    m.undoCount = WORD(count <= 0 ? 5 : count);
    m.undoRead = true;
  }
  return m.undoCount;
}

const char* UntitledText() { return module().untitled ? module().untitled : "(Untitled)"; }

void Repaint(void* host) {
  auto* h = static_cast<tagHOSTRECORD*>(host);
  if (h && h->window26) {
    InvalidateRect(h->window26, nullptr, 0);
    UpdateWindow(h->window26);
  }
}

int16_t HandToBase(void* host, tagAVIMEDIUM* m, void* source, tagOPENREQUEST* request, bool withView) {
  // What a duplicate shares with its origin stays the origin's.
  if (m->baseFree) m->baseFree(m, 0xFFFFFFFF, m->base.filter ? m->base.filter->duplicatedFrom : nullptr);
  const char* name = request->file;
  WORD flags = request->flags;
  char viewName[32];
  if (withView && m->view) {
    // The id stays in the medium, so a second hand-over uses the same name until AVIFREE with flag
    // 0x80 gives it up. The error return comes before the request is touched, so nothing needs
    // restoring.
    if (!m->view_id) m->view_id = player::RegisterFileView(MciFileFace(m->view));
    if (!m->view_id) return HOSTERR_MEMORY;
    std::snprintf(viewName, sizeof viewName, "@%ld", long(m->view_id));
    request->file = viewName;
    request->flags = WORD(flags & ~0x0C20);
  }
  auto* h = static_cast<tagHOSTRECORD*>(host);
  int16_t code = 0;
  // The base opens the medium unless it is flagged MEDIUM_OWNBASE, or is editable with no host or
  // a hidden window24.
  if (!(m->flags & MEDIUM_OWNBASE) && (!(m->flags & MEDIUM_EDITABLE) || (h && IsWindowVisible(h->window24)))) {
    code = module().baseDataInit ? module().baseDataInit(host, module().baseIndex, m, source, 0, request)
                                 : HOSTERR_UNSUPPORTED;
  } else {
    tagMEDIUM& b = m->base;
    b.flags = m->flags;
    b.width = WORD(m->info.dwWidth);
    b.height = WORD(m->info.dwHeight);
    b.constant = kConstant;
    const char* current = request->file ? request->file : "";
    b.fileName = static_cast<char*>(DUPBLOCK(current, DWORD(std::strlen(current) + 1), 0));
    if (!b.fileName) code = HOSTERR_MEMORY;
    b.transTime = &AVITRANSTIME;
    b.length = NO_TIME;
    int32_t scaled = m->info.dwScale ? MULDIV32(int32_t(m->info.dwLength), int32_t(m->info.dwRate), int32_t(m->info.dwScale)) : 0;
    b.length44 = b.length48 = b.length76 = scaled;
    b.fileLength = int32_t(m->info.dwLength);
    b.word121 = 1600;
  }
  // The caller's request gets its own values back on success and failure alike: viewName ends with
  // this call, and OwnOpen reads request->flags again afterwards.
  request->file = name;
  request->flags = flags;
  return code;
}

int16_t PassThroughOpen(void* host, tagAVIMEDIUM* m, void* source, tagOPENREQUEST* request) {
  tagFILTERINFO* r = m->base.filter;
  r->event = reinterpret_cast<FARPROC>(m->baseEvent);
  r->getParm = m->baseGetParm;
  r->save = reinterpret_cast<FARPROC>(m->baseSave);
  int16_t code = HandToBase(host, m, source, request, false);
  // Set only on success, because AVIFREE leaves everything but the name to the base once this bit
  // is on.
  if (code == 0) m->state = BYTE((m->state | STATE_PASSTHROUGH) & ~STATE_MODIFIED);
  return code;
}

// Describes a medium without a file. A missing edge falls back to the screen's far edge or to 0:
// left 100 with no right on a screen 1920 wide gives 1820. A negative size becomes 0.
static void ScreenInfo(tagAVIMEDIUM* m, const RECT16& r) {
  std::memset(&m->info, 0, sizeof m->info);
  int32_t right = Given(r.right) ? r.right : GetSystemMetrics(SM_CXSCREEN);
  int32_t bottom = Given(r.bottom) ? r.bottom : GetSystemMetrics(SM_CYSCREEN);
  int32_t w = right - (Given(r.left) ? r.left : 0), h = bottom - (Given(r.top) ? r.top : 0);
  m->info.dwWidth = DWORD(w < 0 ? 0 : w);
  m->info.dwHeight = DWORD(h < 0 ? 0 : h);
  m->info.dwScale = 1;
  m->info.dwRate = 15;
  char text[64] = "Audio-Visual Interleave";
  LoadString(ModuleInstance(), 17, text, sizeof text);
  std::memcpy(m->info.szFileType, text, sizeof text);
}

// The streams must exist before the view and the base are set up. The rectangles then start from
// the frame size, are replaced by the source medium's values and last adjusted by the request's
// placement.
int16_t OwnOpen(void* host, tagAVIMEDIUM* m, void* source, tagOPENREQUEST* request) {
  tagFILTERINFO* r = m->base.filter;
  r->event = reinterpret_cast<FARPROC>(&AVIEVENT);
  r->getParm = &AVIGETPARM;
  r->save = reinterpret_cast<FARPROC>(&AVISAVE);
  m->state = BYTE(m->state & ~(STATE_PASSTHROUGH | STATE_MODIFIED));
  m->base.start = 0;
  m->base.length = NO_TIME;
  m->base.hold = 0;
  // Bits set in the mask are left open by the request; the source medium supplies them further
  // down.
  WORD requestFlags = WORD(request->flags & ~request->mask);
  m->flags = requestFlags;
  RECT16 asked = OpenRequestPlacement(*request);
  // Frees all the medium has gathered so far, including its name; a cancelled open also redraws
  // the window.
  auto fail = [&](int16_t code) {
    AVIFREE(m, 0xFFFFFFFF, nullptr);
    if (code == HOSTERR_CANCELLED) Repaint(host);
    return code;
  };
  if (requestFlags & 0x0C00) return fail(HOSTERR_UNSUPPORTED);
  PAVIFILE file = nullptr;
  if (m->name && m->name[0]) {
    // MmioName ties the open to the medium's handle word. When that open fails the plain name is
    // tried, and only the second error is reported.
    std::string name = MmioName(&m->handle, m->name);
    HRESULT h = name.empty() ? AVIERR_MEMORY : AVIFileOpen(&file, name.c_str(), OF_SHARE_DENY_WRITE, nullptr);
    if (h != AVIERR_OK) h = AVIFileOpen(&file, m->name, OF_SHARE_DENY_WRITE, nullptr);
    if (h != AVIERR_OK) return fail(AVIERRMAP(h, 1));
    if ((h = AVIFileInfo(file, &m->info, sizeof m->info)) != AVIERR_OK) {
      // fail knows only the medium, so this local reference is dropped by hand.
      AVIFileRelease(file);
      return fail(AVIERRMAP(h, 0));
    }
  } else {
    ScreenInfo(m, asked);
  }
  int16_t code = 0;
  if (file) {
    code = MAKEAVISTREAM(m->streams, m, file);
    // The stream objects hold references of their own, so the file is released whether or not they
    // were made.
    AVIFileRelease(file);
  } else {
    m->streams = NewArray(2);
    if (!m->streams) code = HOSTERR_MEMORY;
  }
  if (code) return fail(code);
  // A 0 would spoil the frame time below: MULDIV32 answers -1 for a rate of 0.
  if (m->info.dwRate == 0 || m->info.dwScale == 0) return fail(770);
  m->view = NewMciFile(m);
  if (!m->view) return fail(HOSTERR_MEMORY);
  // The view is counted from 0; this is the medium's one reference, released by AVIFREE under flag
  // 0x80.
  MciFileFace(m->view)->ADDREF();
  if (StreamCount(m) > 0 && (code = HandToBase(host, m, source, request, true)) != 0) return fail(code);
  int16_t w = int16_t(m->info.dwWidth), hgt = int16_t(m->info.dwHeight);
  m->placement = {RECT_UNSET, RECT_UNSET, w, hgt};
  m->source = {0, 0, w, hgt};
  m->rect79 = m->rect72 = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  WORD flags = m->flags;
  if (source) {
    auto* s = static_cast<tagMEDIUM*>(source);
    GETPARMPROC get = s->filter ? s->filter->getParm : nullptr;
    if (get) {
      tagPARMBLOCK b{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 3, 0, 0, 0, nullptr};
      // The flags come back in either field, depending on the kind returned. The answers for 34
      // and 35 are not tested, so a rectangle the source does not write keeps its default.
      int16_t a = get(host, s, 3, &b);
      if (a == PARM_WORD) flags = b.index;
      if (a == PARM_VALUE) flags = WORD(b.value);
      tagPARMBLOCK p{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 34, 0, 0, sizeof(RECT16), &m->placement};
      get(host, s, 34, &p);
      tagPARMBLOCK q{PARMBLOCK_SIZE, PARMBLOCK_VERSION, 35, 0, 0, sizeof(RECT16), &m->source};
      get(host, s, 35, &q);
    }
  }
  // With mask 0x0020, source flags 0x1020 and request flags 0x1000, the 0x0020 comes from the
  // source and the 0x1000 from the request, giving 0x1020 plus MEDIUM_OWNMODE.
  m->flags = WORD((flags & request->mask) | (request->flags & ~request->mask) | MEDIUM_OWNMODE);
  m->msPerFrame = WORD(MULDIV32(1000, int32_t(m->info.dwScale), int32_t(m->info.dwRate)));
  m->duration = Duration(m);
  // The request's placement: a given left or top moves the placement (and a set far edge along).
  if (Given(asked.left)) {
    if (!Given(m->placement.left) && Given(m->placement.right)) m->placement.right = int16_t(m->placement.right + asked.left);
    m->placement.left = asked.left;
  }
  if (Given(asked.top)) {
    if (!Given(m->placement.top) && Given(m->placement.bottom)) m->placement.bottom = int16_t(m->placement.bottom + asked.top);
    m->placement.top = asked.top;
  }
  // An asked right is a distance from the asked left, or from 0, laid off from the final left: 300
  // with no asked left and a placement left of 50 gives 350.
  if (Given(asked.right))
    m->placement.right = int16_t(asked.right - (Given(asked.left) ? asked.left : 0) +
                                 (Given(m->placement.left) ? m->placement.left : 0));
  if (Given(asked.bottom))
    m->placement.bottom = int16_t(asked.bottom - (Given(asked.top) ? asked.top : 0) +
                                  (Given(m->placement.top) ? m->placement.top : 0));
  LayoutMedium(m);
  return 0;
}

void LayoutMedium(tagAVIMEDIUM* m) {
  player::Layout(m->placement, m->source, int16_t(m->info.dwWidth), int16_t(m->info.dwHeight), &m->destination, &m->shown);
}

}  // namespace blpavi

using namespace blpavi;

extern "C" {

int16_t LibMain(HINSTANCE instance, WORD, WORD, const char*) {
  module().instance = instance;
  module().undoRead = false;
  UndoCount();
  return 1;
}

int16_t WEP(int16_t) { return 1; }

// The two maps are not inverse, since several host codes share one error: 777 becomes 0x8004406A,
// which AVIERRMAP turns into 1800.
HRESULT HOSTERRMAP(int16_t code) {
  if (code == 0) return 0;
  // Bit 0x80 is ignored, so 1928 maps as 1800 does.
  int c = code & ~0x80;
  auto in = [c](int lo, int hi) { return c >= lo && c <= hi; };
  WORD low;
  if (c == 256) low = 0x4067;
  else if (c == 261 || c == 1792) low = 0x406E;
  else if (c == 262 || c == 769 || c == 770 || c == 772 || c == 773 || c == 775 || in(1536, 1543)) low = 0x4066;
  else if (c == 263) low = 0x40C6;
  else if (c == 264 || c == 779) low = 0x4071;
  else if (c == 768 || c == 777 || c == 778 || in(1024, 1033) || c == 1280 || c == 1799 || c == 1800) low = 0x406A;
  else if (c == 771) low = 0x0154;
  else if (c == 776) low = 0x4065;
  else if (c == 1034) low = 0x4074;
  else if (c == 1794) low = 0x406D;
  else return AVIERR_INTERNAL;
  return HRESULT(0x80040000u | low);
}

// Only the low word is compared, so the facility plays no part. Column 1, which OwnOpen passes
// when the open fails, turns 0x406D into 262 instead of 1794.
int16_t AVIERRMAP(HRESULT code, int16_t column) {
  if (code >= 0) return 0;
  switch (uint32_t(code) & 0xFFFF) {
    case 0x0001: case 0x4065: return 776;
    case 0x0002: case 0x4067: return 256;
    case 0x0003: case 0x4069: case 0x406A: case 0x406B: case 0x406C: case 0x4074: return 1800;
    case 0x0007: case 0x40C6: return 263;
    case 0x4066: return 770;
    case 0x406D: return column == 1 ? 262 : 1794;
    case 0x406E: return 1792;
    case 0x406F: return 262;
    case 0x4070: case 0x4071: case 0x4075: return 779;
    case 0x4072: return 1794;
    case 0x4073: case 0x0154: return 771;
    default: return HOSTERR_VIDEO;
  }
}

int16_t GETFILTERINFO(int16_t index, int16_t type, void* record) {
  if (index != 0) return 0;
  Module& mod = module();
  switch (type) {
    case 1: {
      int16_t baseIndex = -1;
      FILTERINFOPROC info = FINDFILTER("AVIVideo", &baseIndex);
      if (!info) return 0;
      tagFILTERINFO local{};
      // The extension in tagAVIMEDIUM lies behind the base's part, so a base with another medium
      // size is refused. Module changes only after all checks pass, so a failed start leaves its
      // old values.
      if (info(baseIndex, 6, &local) != 0 || local.mediumSize != BASE_MEDIUM_SIZE) return 0;
      char* untitled = MAKESTRING(ModuleInstance(), 1);
      if (!untitled) return 0;
      FREEBLOCK(mod.untitled);
      mod.untitled = untitled;
      mod.baseInfo = info;
      mod.baseIndex = baseIndex;
      UndoCount();
      return 1;
    }
    case 2:
      FREEBLOCK(mod.untitled);
      mod.untitled = nullptr;
      return 0;
    case 6: {
      if (!mod.baseInfo || !record) return HOSTERR_UNSUPPORTED;
      int16_t answer = mod.baseInfo(mod.baseIndex, 6, record);
      auto* r = static_cast<tagFILTERINFO*>(record);
      r->mediumSize = PLUGIN_MEDIUM_SIZE;
      // The base's routines are saved before they are overwritten; in the other order HandToBase
      // would call AVIDATAINIT again, and AVIOPEN itself.
      mod.baseDataInit = reinterpret_cast<DATAINITPROC>(r->dataInit);
      r->dataInit = reinterpret_cast<FARPROC>(&AVIDATAINIT);
      mod.baseHook = reinterpret_cast<HOOKPROC>(r->dialogHook);
      r->dialogHook = reinterpret_cast<FARPROC>(&AVIOPEN);
      return answer;
    }
    case 7: {
      auto* request = static_cast<tagOPENREQUEST*>(record);
      if (request && (request->flags & ~request->mask & MEDIUM_EDITABLE)) return 0;
      return mod.baseInfo ? mod.baseInfo(mod.baseIndex, 7, record) : 0;
    }
    case 8: {
      int16_t answer = mod.baseInfo ? mod.baseInfo(mod.baseIndex, 8, record) : 0;
      if (record) *static_cast<BYTE*>(record) |= 0x08;
      return answer;
    }
    case 9: {
      // The work file comes first: when it fails, nothing else has started and nothing needs
      // undoing.
      if (MAKEWORKFILE(nullptr) != AVIERR_OK) return 0;
      AVIFileInit();
      InstallMmioProc();
      return 1;
    }
    case 10:
      // The clipboard is cleared while the AVIFile library is still up, and the work file goes
      // last, after everything that might use it.
      AVIClearClipboard();
      RemoveMmioProc();
      AVIFileExit();
      RELEASEWORKFILE();
      return 1;
    default:
      return mod.baseInfo ? mod.baseInfo(mod.baseIndex, type, record) : 0;
  }
}

int16_t AVIDATAINFO(int16_t index, int16_t type, void* record) { return GETFILTERINFO(index, type, record); }

// The mode follows from the bits 0x1020 as far as the request decides them: none set gives
// pass-through, either one gives own mode, which only filter 0 offers.
int16_t AVIDATAINIT(void* host, int16_t filter, void* medium, void* source, int32_t, tagOPENREQUEST* request) {
  auto* m = static_cast<tagAVIMEDIUM*>(medium);
  if (!m || !request || !m->base.filter) return HOSTERR_UNSUPPORTED;
  WORD flags = WORD(request->flags & ~request->mask);
  if (flags & 0x0C00) return HOSTERR_UNSUPPORTED;
  // No paste target is given until the host gives one.
  m->time70 = m->time71 = int32_t(0x80000000u);
  m->undoLimit = UndoCount();
  m->redoLimit = m->undoLimit;
  const char* name = request->file ? request->file : "";
  // The name keeps its case: on this system another case names another file.
  m->name = static_cast<char*>(DUPBLOCK(name, DWORD(std::strlen(name) + 1), 0));
  if (!m->name) return HOSTERR_MEMORY;
  tagFILTERINFO* r = m->base.filter;
  // The base's handlers must be kept before they are replaced: PassThroughOpen puts three of them
  // back, and HandToBase and AVIFREE call baseFree.
  m->baseEvent = reinterpret_cast<EVENTPROC>(r->event);
  m->baseGetParm = r->getParm;
  m->baseSave = reinterpret_cast<SAVEPROC>(r->save);
  m->baseSetParm = r->setParm;
  m->baseFree = reinterpret_cast<FREEPROC>(r->free);
  r->setParm = &AVISETPARM;
  r->free = reinterpret_cast<FARPROC>(&AVIFREE);
  m->flags = WORD(flags & 0x1020);
  if (m->flags == 0) {
    int16_t code = PassThroughOpen(host, m, source, request);
    if (code) AVIFREE(m, 0xFFFFFFFF, nullptr);
    return code;
  }
  if (filter != 0) {
    AVIFREE(m, 0xFFFFFFFF, nullptr);
    return HOSTERR_UNSUPPORTED;
  }
  return OwnOpen(host, m, source, request);
}

// Handles one notification of control 1136 itself, enabling control 1040 and making avi the
// default extension. Everything else goes to the hook saved by type 6, or gets 0 without one.
WORD AVIOPEN(WORD value, void* ofn, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (value == 0 && message == kCommandMessage && (wParam & 0xFFFF) == 1136 && ((lParam >> 16) & 0xFFFF) == 1) {
    EnableWindow(GetDlgItem(dialog, 1040), 1);
    if (ofn) static_cast<OPENFILENAME*>(ofn)->lpstrDefExt = "avi";
    return 0;
  }
  return module().baseHook ? module().baseHook(value, ofn, dialog, message, wParam, lParam) : 0;
}

int32_t AVIEVENT(void* host, void* medium, int32_t value, WORD event, WORD value2, intptr_t argument) {
  auto* m = static_cast<tagAVIMEDIUM*>(medium);
  if (!m) return 0;
  switch (event) {
    case 1129: case 1130: case 1131: case 1132: case 1133: case 1134: case 1135: case 1136: {
      int16_t code = 0;
      switch (event) {
        case 1129: code = BeginEditCommand(host, m); break;
        case 1130: code = RangeCommand(host, m, true, true); break;
        case 1131: code = RangeCommand(host, m, true, false); break;
        case 1132: code = RangeCommand(host, m, false, true); break;
        case 1133: code = argument == 0 ? CommitEdit(host, m) : CancelEdit(host, m); break;
        case 1134: code = UndoCommand(host, m, false, argument != 0); break;
        case 1135: code = UndoCommand(host, m, true, false); break;
        default: code = PasteCommand(host, m, reinterpret_cast<const tagPASTEREQUEST*>(argument)); break;
      }
      // Begin, undo and redo are left out of the cancelling, so their failure does not cancel an
      // edit that was already open.
      if (code) {
        // A failed change leaves no half-made edit behind.
        if (event != 1129 && event != 1134 && event != 1135 && (m->state & STATE_EDITING)) CancelEdit(host, m);
        REPORTERROR(nullptr, 0, code);
        return 0;
      }
      if (event != 1129 && event != 1133) m->duration = Duration(m);
      if (event >= 1134) FrameSize(m);
      return 1;
    }
    case 1171: {
      int16_t code = PrepareAll(m);
      if (code == 0 && m->base.hostWord == 0) code = ReopenMedium(host, m, false);
      if (code) {
        REPORTERROR(nullptr, 0, code);
        return 0;
      }
      break;
    }
    case 1189: {
      // The copy shares the origin's array pointer: it gets an array of its own, same elements.
      if (m->streams) {
        CARRAYOFSTRM* copy = CopyArray(*m->streams);
        if (!copy || copy->count != m->streams->count) {
          FreeArray(copy);
          return HOSTERR_MEMORY;
        }
        m->streams = copy;
      }
      // The edit lists stay with the origin; sharing them would let both media free the same
      // snapshots.
      m->undo = m->redo = m->snapshot = nullptr;
      break;
    }
    default: break;
  }
  return m->baseEvent ? m->baseEvent(host, medium, value, event, value2, argument) : 0;
}

// The flags choose what goes. A block that other or the origin also points to is forgotten, not
// freed. With the top bit clear, other receives the edit lists, and its streams and view are bound
// to this medium; 0xFFFFFFFF has that bit set, so nothing moves.
int16_t AVIFREE(void* medium, uint32_t flags, void* other) {
  auto* m = static_cast<tagAVIMEDIUM*>(medium);
  if (!m) return 0;
  auto* o = static_cast<tagAVIMEDIUM*>(other);
  auto* origin = m->base.filter ? static_cast<tagAVIMEDIUM*>(m->base.filter->duplicatedFrom) : nullptr;
  auto shared = [&](auto member) {
    return (o && o->*member == m->*member) || (origin && origin->*member == m->*member);
  };
  if ((flags & 0x04) && m->name) {
    if (!shared(&tagAVIMEDIUM::name)) FREEBLOCK(m->name);
    m->name = nullptr;
  }
  if (m->state & STATE_PASSTHROUGH) return m->baseFree ? m->baseFree(m, flags, other) : 0;
  if ((flags & 0x08) && m->saveName) {
    if (!shared(&tagAVIMEDIUM::saveName)) FREEBLOCK(m->saveName);
    m->saveName = nullptr;
  }
  if (o && int32_t(flags) >= 0) {
    o->undo = m->undo;
    o->redo = m->redo;
    o->snapshot = m->snapshot;
  } else if (!o) {
    FreeSnapshots(m, flags);
  } else {
    // The other medium holds the snapshots: only this medium's pointers are cleared.
    if (flags & 0x10) {
      m->snapshot = m->undo = nullptr;
      m->state = BYTE(m->state & ~STATE_EDITING);
    }
    if (flags & 0x20) m->redo = nullptr;
  }
  // The base lets go first: it may still read through the view, which stands on the streams
  // deleted below.
  int16_t answer = m->baseFree ? m->baseFree(m, flags, other) : 0;
  if ((flags & 0x02) && m->streams) {
    if (!shared(&tagAVIMEDIUM::streams)) {
      for (WORD i = 0; i < m->streams->count; ++i) {
        CAVISTREAM* s = m->streams->elements[i];
        // Separate arrays can hold the same objects: a duplicate made by event 1189 has its own
        // array, so freeing it drops that array but deletes no stream the origin still lists.
        bool elsewhere = (o && o->streams && o->streams->IndexOf(s) >= 0) ||
                         (origin && origin->streams && origin->streams->IndexOf(s) >= 0);
        if (!elsewhere) delete s;
      }
      FreeArray(m->streams);
    }
    m->streams = nullptr;
    if (o && int32_t(flags) >= 0 && o->streams)
      for (WORD i = 0; i < o->streams->count; ++i) o->streams->elements[i]->SetMedium(m);
  }
  if (flags & 0x80) {
    if (m->view_id && !(o && o->view_id == m->view_id)) player::ForgetFileView(m->view_id);
    m->view_id = 0;
    if (m->view && !shared(&tagAVIMEDIUM::view)) MciFileFace(m->view)->RELEASE();
    m->view = nullptr;
    if (o && o->view && int32_t(flags) >= 0) BindMciFile(o->view, m);
  }
  // Done last, as releasing the streams may close the file through the I/O procedure, which writes
  // this word.
  if (flags & 0x04) ForgetHandleWord(&m->handle);
  return answer;
}

int32_t AVITRANSTIME(void*, int32_t time, WORD) { return time; }

}  // extern "C"
