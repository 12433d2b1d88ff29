// AUNKNOWN and AAGGREGATE: reference counts, the inner unknown of an aggregatable object, and the
// forwarding of an aggregated object's IUnknown operations to its controlling unknown.
#include "unknown.h"

namespace {
// Stands in for a null callback, so the last RELEASE can call releaseCallback without a test.
void NoRelease() {}
}  // namespace

AUNKNOWN::AUNKNOWN(RELEASECALLBACK callback) : refCount(0), releaseCallback(callback ? callback : NoRelease) {}

AUNKNOWN::AUNKNOWN(const AUNKNOWN& other) : IUnknown(), refCount(0), releaseCallback(other.releaseCallback) {}

AUNKNOWN::~AUNKNOWN() = default;

AAGGREGATE::AAGGREGATE(IUnknown* outer, RELEASECALLBACK callback)
    : AUNKNOWN(callback), controlling(outer), inner(this) {
  // The outer pointer is stored without an ADDREF, since a counted reference back to the outer
  // object would form a cycle. Pointing at inner otherwise lets the forwarders below skip a null
  // check.
  if (!controlling) controlling = &inner;
}

AAGGREGATE::AAGGREGATE(const AAGGREGATE& other) : AUNKNOWN(other), controlling(&inner), inner(this) {}

AAGGREGATE::~AAGGREGATE() = default;

HRESULT AAGGREGATE::QUERYINTERFACE(REFIID id, void** out) { return controlling->QUERYINTERFACE(id, out); }
uint32_t AAGGREGATE::ADDREF() { return controlling->ADDREF(); }
uint32_t AAGGREGATE::RELEASE() { return controlling->RELEASE(); }

HRESULT AAGGREGATE::AGGREGATE::QUERYINTERFACE(REFIID id, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(id, IID_IUnknown)) {
    // Counts on the owner itself, not on the controlling unknown.
    ADDREF();
    *out = static_cast<IUnknown*>(this);
    return S_OK;
  }
  return owner->LOOKUP(id, out);
}

uint32_t AAGGREGATE::AGGREGATE::ADDREF() { return ++owner->refCount; }

uint32_t AAGGREGATE::AGGREGATE::RELEASE() {
  if (--owner->refCount > 0) return owner->refCount;
  // Copied first because inner is a member of the owner: the delete destroys this object too, so
  // neither owner nor any field may be read afterwards.
  RELEASECALLBACK callback = owner->releaseCallback;
  delete owner;
  callback();
  return 0;
}
