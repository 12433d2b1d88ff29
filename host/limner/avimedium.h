// What the AVI commands share: the plug-in's I/O procedure with a clip opened through it, a clip
// opened as a medium of the player through the plug-in (own or pass-through mode, editable when
// asked), its parameters and events, and the messages of the host codes for the failure lines.
#pragma once

#include <cstdint>
#include <string>

#include "player/blpplay.h"
#include "platform/vfw.h"

namespace limner::media {

// The message of a host code, for the failure line ("no open edit").
std::string HostMessage(int16_t code);

// The plug-in's I/O procedure and a handle word for one run, and the clip opened through them.
class Clip {
 public:
  explicit Clip(const char* path);
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  HRESULT Open();
  PAVIFILE file() const { return file_; }

 private:
  const char* path_;
  PAVIFILE file_ = nullptr;
  HMMIO word_ = 0;
};

// A clip opened as a medium of the player, with the plug-in loaded for the run.
class Medium {
 public:
  Medium(const char* path, bool passThrough, bool edit = false) : path_(path), passThrough_(passThrough), edit_(edit) {}
  ~Medium();
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  // Own mode fills the base part itself (0x1000) unless the medium is shown in the window, where
  // the base filter plays the plug-in's file view.
  int16_t Open(int16_t maxWidth = 0, int16_t maxHeight = 0, HWND window = 0);
  // Frees the medium (the plug-in stays loaded until the end); nothing when it is not open.
  void Close();
  // GETPARM of id: its code, the value in *value.
  int16_t Get(WORD id, int32_t* value, WORD index = 0, void* buffer = nullptr, DWORD bytes = 0, int32_t in = 0);
  // SETPARM of id: 0, or the code it failed with.
  int16_t Set(WORD id, DWORD value, void* buffer = nullptr, DWORD bytes = 0);
  // The medium's EVENT: 1 when it was handled.
  int32_t Event(WORD event, intptr_t argument = 0, int32_t value = 0);
  // The medium's SAVE with the flags: 0 or the host code it failed with.
  int16_t Save(WORD flags);
  tagMEDIUM* medium() const { return medium_; }
  tagHOSTRECORD& host() { return host_; }
  bool passThrough() const { return passThrough_; }
  // The failure line "limner: FILE: message (code)"; answers 1.
  int Fail(int16_t code) const { return Fail(HostMessage(code), code); }
  int Fail(const std::string& message, int16_t code) const;

 private:
  const char* path_;
  bool passThrough_;
  bool edit_;
  player::Opener opener_;
  tagHOSTRECORD host_{};
  tagMEDIUM* medium_ = nullptr;
};

}  // namespace limner::media
