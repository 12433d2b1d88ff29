// The object base of the picture library and the AVI plug-in: AUNKNOWN (a reference count and a
// release callback), the aggregatable AAGGREGATE with its non-delegating inner unknown, and the
// interface holder that keeps at most one reference. Both libraries compile this source set in;
// it allocates nothing, so each library keeps its own allocator.
#pragma once

#include <cstdint>

#include "platform/ole.h"

using RELEASECALLBACK = void (*)();

class AUNKNOWN : public IUnknown {
 public:
  // A null callback becomes one that does nothing.
  explicit AUNKNOWN(RELEASECALLBACK callback = nullptr);
  // The copy starts with count 0 and the same callback; assignment copies neither.
  AUNKNOWN(const AUNKNOWN& other);
  AUNKNOWN& operator=(const AUNKNOWN&) { return *this; }
  virtual ~AUNKNOWN();
  // Every interface of the object other than IUnknown: on a match the interface is stored with
  // one reference added and 0 answered; otherwise null and 0x80000004.
  virtual HRESULT LOOKUP(REFIID id, void** out) = 0;

  uint32_t refCount;
  RELEASECALLBACK releaseCallback;
};

class AAGGREGATE : public AUNKNOWN {
 public:
  // The non-delegating IUnknown: IUnknown's id answers itself, every other id the owner's LOOKUP;
  // its last RELEASE destroys the owner and then calls the owner's release callback.
  class AGGREGATE : public IUnknown {
   public:
    explicit AGGREGATE(AAGGREGATE* owner) : owner(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override;
    uint32_t ADDREF() override;
    uint32_t RELEASE() override;
    virtual ~AGGREGATE() = default;
    AAGGREGATE* owner;
  };

  // outer null: the object controls itself through its inner unknown.
  AAGGREGATE(IUnknown* outer, RELEASECALLBACK callback);
  // A copy always controls itself, never the source's outer object.
  AAGGREGATE(const AAGGREGATE& other);
  AAGGREGATE& operator=(const AAGGREGATE&) { return *this; }
  ~AAGGREGATE() override;

  // Forward to the controlling unknown.
  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;

  IUnknown* INNER() { return &inner; }

  IUnknown* controlling;
  AGGREGATE inner;
};

// Owns at most one reference to an interface: reset and destruction release it.
template <class T>
class HOLDER {
 public:
  HOLDER() = default;
  explicit HOLDER(T* adopted) : held(adopted) {}
  ~HOLDER() { RESET(); }
  HOLDER(const HOLDER&) = delete;
  HOLDER& operator=(const HOLDER&) = delete;

  void RESET(T* adopted = nullptr) {
    T* old = held;
    held = adopted;
    if (old) old->RELEASE();
  }
  void ADDREF() {
    if (held) held->ADDREF();
  }
  // Hands the reference over to the caller.
  T* DETACH() {
    T* p = held;
    held = nullptr;
    return p;
  }
  T* GET() const { return held; }
  T* operator->() const { return held; }
  explicit operator bool() const { return held != nullptr; }
  // For out parameters: releases what is held first.
  T** OUT() {
    RESET();
    return &held;
  }
  void** VOIDOUT() { return reinterpret_cast<void**>(OUT()); }

 private:
  T* held = nullptr;
};
