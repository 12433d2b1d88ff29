// The plug-in's counted objects live in player blocks. Their QUERYINTERFACE answers IUnknown with
// the object and every other id through its LOOKUP; their last RELEASE destroys the object, gives
// its block back and only then calls its release callback, which may let the library go.
#pragma once

#include <cstdint>

#include "player/blpplay.h"
#include "unknown.h"

namespace blpavi {

inline HRESULT QueryBlockObject(AUNKNOWN* self, REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    *out = static_cast<IUnknown*>(self);
    self->ADDREF();
    return S_OK;
  }
  return self->LOOKUP(id, out);
}

template <class T>
uint32_t ReleaseBlockObject(T* self) {
  if (self->refCount == 0 || --self->refCount > 0) return self->refCount;
  RELEASECALLBACK callback = self->releaseCallback;
  self->~T();
  FREEBLOCK(self);
  callback();
  return 0;
}

}  // namespace blpavi
