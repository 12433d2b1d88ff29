// The faces of objects that can only be read. ReadOnlyStreamFace: an IAVIStream whose reads go to
// its owner (INFO, FINDSAMPLE, READFORMAT, READ and the owner's reference counting) and whose
// writes, creation and data records answer AVIERR_UNSUPPORTED; the owner keeps it as a member.
// ReadOnlyFile: the base of an IAVIFile that only describes and hands out its streams (INFO,
// GETSTREAM and the counting are its own); opening, creating, saving and data records answer
// AVIERR_UNSUPPORTED.
#pragma once

#include "platform/vfw.h"

namespace avi {

template <class Owner>
class ReadOnlyStreamFace final : public IAVIStream {
 public:
  explicit ReadOnlyStreamFace(Owner* owner) : owner_(owner) {}
  virtual ~ReadOnlyStreamFace() = default;
  HRESULT QUERYINTERFACE(REFIID id, void** out) override { return owner_->QUERYINTERFACE(id, out); }
  uint32_t ADDREF() override { return owner_->ADDREF(); }
  uint32_t RELEASE() override { return owner_->RELEASE(); }
  HRESULT CREATE(LPARAM, LPARAM) override { return AVIERR_UNSUPPORTED; }
  HRESULT INFO(AVISTREAMINFO* info, LONG size) override { return owner_->INFO(info, size); }
  LONG FINDSAMPLE(LONG position, LONG flags) override { return owner_->FINDSAMPLE(position, flags); }
  HRESULT READFORMAT(LONG position, void* format, LONG* size) override {
    return owner_->READFORMAT(position, format, size);
  }
  HRESULT SETFORMAT(LONG, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) override {
    return owner_->READ(start, samples, buffer, size, bytes, samplesRead);
  }
  HRESULT WRITE(LONG, LONG, void*, LONG, DWORD, LONG*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT DELETE(LONG, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

 private:
  Owner* owner_;
};

class ReadOnlyFile : public IAVIFile {
 public:
  HRESULT OPEN(const char*, UINT) override { return AVIERR_UNSUPPORTED; }
  HRESULT CREATESTREAM(IAVIStream**, AVISTREAMINFO*) override { return AVIERR_UNSUPPORTED; }
  HRESULT SAVE(const char*, void*, AVISAVECALLBACK) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT ENDRECORD() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

 protected:
  ~ReadOnlyFile() = default;
};

}  // namespace avi
