// The base of the tests' own streams that can only be read: creating, setting formats, writing,
// deleting, data records and the reserved slots answer AVIERR_UNSUPPORTED, so a test stream
// gives only its counting, INFO, FINDSAMPLE, READFORMAT and READ.
#pragma once

#include "platform/vfw.h"

namespace limner::testing {

struct ReadOnlyTestStream : IAVIStream {
  HRESULT CREATE(LPARAM, LPARAM) override { return AVIERR_UNSUPPORTED; }
  HRESULT SETFORMAT(LONG, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITE(LONG, LONG, void*, LONG, DWORD, LONG*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT DELETE(LONG, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

 protected:
  ~ReadOnlyTestStream() = default;
};

}  // namespace limner::testing
