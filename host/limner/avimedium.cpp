// The clip and the medium the AVI commands open through the plug-in, and the messages of the host
// codes: opening a medium as the player does (the plug-in's filter record copied for it), its
// parameters through GETMEDIUMPARM and SETMEDIUMPARM, and its events and save operation called
// through its own filter record.
#include "avimedium.h"

#include "avi/mmioproc.h"
#include "avi/plugin.h"
#include "cli.h"
#include "platform/kernel.h"

namespace limner::media {

// Codes without a case, 0 included, get the default text, so callers print the number beside it.
std::string HostMessage(int16_t code) {
  switch (code) {
    case 262: return "cannot open the file";
    case HOSTERR_CANCELLED: return "cancelled";
    case 770: return "not a well-formed AVI file";
    case 777: return "nothing to undo";
    case 778: return "nothing to redo";
    case 779: return "the compressor cannot store or read the clip's frames";
    case 1792: return "cannot write the file";
    case 1793: return "an edit is open";
    case 1794: return "cannot read the file";
    case HOSTERR_MEMORY: return "out of memory";
    case HOSTERR_UNSUPPORTED: return "not supported, or nothing there";
    case HOSTERR_NOITEM: return "no such item";
    case HOSTERR_RANGE: return "position out of range";
    case HOSTERR_NOEDIT: return "no open edit";
    case HOSTERR_BADINDEX: return "bad index or range";
    case HOSTERR_NOTEDITABLE: return "the clip cannot be edited";
    default: return "cannot play the clip";
  }
}

// The destructor undoes these two steps in reverse order.
Clip::Clip(const char* path) : path_(path) {
  AVIFileInit();
  blpavi::InstallMmioProc();
}

Clip::~Clip() {
  // The file goes first, while the I/O procedure and the handle word its name was built from still
  // exist.
  if (file_) AVIFileRelease(file_);
  blpavi::ForgetHandleWord(&word_);
  blpavi::RemoveMmioProc();
  AVIFileExit();
}

// An empty name is reported as AVIERR_MEMORY. On success the file stays open until the destructor
// releases it.
HRESULT Clip::Open() {
  std::string name = blpavi::MmioName(&word_, path_);
  if (name.empty()) return AVIERR_MEMORY;
  return AVIFileOpen(&file_, name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
}

// The medium is closed before the unload because closing it still calls into the plug-in.
Medium::~Medium() {
  Close();
  opener_.Unload();
}

int16_t Medium::Open(int16_t maxWidth, int16_t maxHeight, HWND window) {
  host_.time = NO_TIME;
  host_.maxThumbWidth = maxWidth;
  host_.maxThumbHeight = maxHeight;
  host_.window24 = host_.window26 = window;
  if (int16_t code = opener_.Load("blpavi")) return code;
  tagOPENREQUEST request{};
  request.size = OPENREQUEST_LONG;
  request.version = PARMBLOCK_VERSION;
  request.file = path_;
  request.filter = "AVIVideo";
  // Pass-through wins over everything and clears the flags. A window gives MEDIUM_EDITABLE alone,
  // whatever edit_ says; without one the medium gets MEDIUM_OWNBASE, plus MEDIUM_EDITABLE when
  // edit_ is set.
  request.flags = passThrough_ ? 0 : window ? MEDIUM_EDITABLE : WORD(MEDIUM_OWNBASE | (edit_ ? MEDIUM_EDITABLE : 0));
  request.placement[0] = {RECT_UNSET, RECT_UNSET, RECT_UNSET, RECT_UNSET};
  request.placement[1] = request.placement[0];
  return opener_.Open(&host_, &request, &medium_);
}

// Clearing the pointer makes a second call harmless: the edit session closes its medium early,
// then the destructor comes here again.
void Medium::Close() {
  if (medium_) opener_.Close(medium_);
  medium_ = nullptr;
}

// The block's value starts as the input and is copied out whatever the code, so callers test for
// PARM_VALUE before they use it.
int16_t Medium::Get(WORD id, int32_t* value, WORD index, void* buffer, DWORD bytes, int32_t in) {
  tagPARMBLOCK block{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, index, DWORD(in), bytes, buffer};
  int16_t code = GETMEDIUMPARM(&host_, medium_, &block);
  if (value) *value = int32_t(block.value);
  return code;
}

// Turns the host's nonzero-for-success result into 0 for success, otherwise the last error.
int16_t Medium::Set(WORD id, DWORD value, void* buffer, DWORD bytes) {
  tagPARMBLOCK block{PARMBLOCK_SIZE, PARMBLOCK_VERSION, id, 0, value, bytes, buffer};
  return SETMEDIUMPARM(&host_, medium_, &block) ? 0 : LASTERROR(&host_);
}

// With no medium or no event procedure the result is 0, the same as for an event not handled.
int32_t Medium::Event(WORD event, intptr_t argument, int32_t value) {
  auto proc = medium_ ? reinterpret_cast<EVENTPROC>(medium_->filter->event) : nullptr;
  return proc ? proc(&host_, medium_, value, event, 0, argument) : 0;
}

// Here 0 means saved, so a missing save operation has to return an error code.
int16_t Medium::Save(WORD flags) {
  auto proc = medium_ ? reinterpret_cast<SAVEPROC>(medium_->filter->save) : nullptr;
  return proc ? proc(flags, medium_, &host_) : HOSTERR_UNSUPPORTED;
}

int Medium::Fail(const std::string& message, int16_t code) const {
  return limner::cli::Fail("%s: %s (%d)", path_, message.c_str(), int(code));
}

}  // namespace limner::media
