// Colour spaces and error reporting: the 32-bit colour HURGB8, the counted colour-space handle
// HUSPACE over its named and mapped (256-entry colour table) representations, the four standard
// spaces, and the reporter HUREP through which every error of the library goes, with the default
// error, fatal and out-of-memory roads and the memory manager's error hook.
#pragma once

#include <cstdint>

#include "qv/qvdefs.h"

// A 32-bit colour: band i at bit shift 8 × i (HUSHIFTTABLE), alpha in the top byte.
struct HURGB8 {
  uint32_t value;

  HURGB8() = default;  // leaves the value unset
  constexpr HURGB8(const HURGB8&) = default;
  constexpr HURGB8(uint32_t v) : value(v) {}
  HURGB8& operator=(const HURGB8&) = default;
  ~HURGB8() = default;
  constexpr operator uint32_t() const { return value; }
};

class HUSPACEREP;

// The colour-space handle: copying adds a reference, destroying or overwriting releases one and
// destroys the representation at zero. Compare handles with HUSPACEREP::EQUAL, never by address.
class QV_API HUSPACE {
 public:
  constexpr HUSPACE() : rep(nullptr) {}
  // Takes over the reference a new representation already carries.
  explicit HUSPACE(HUSPACEREP* adopted) : rep(adopted) {}
  HUSPACE(const HUSPACE& other);
  HUSPACE& operator=(const HUSPACE& other);
  ~HUSPACE();

  HUSPACEREP* operator->() const { return rep; }
  HUSPACEREP* REP() const { return rep; }

  // Copy on write: a shared representation is first replaced by a private clone. When the clone
  // cannot be made the handle keeps the shared representation and the entry is not set.
  void SETENTRY(int32_t index, HURGB8 colour);

 private:
  HUSPACEREP* rep;
};

// Colour-space kinds.
constexpr int16_t HUKIND_NONVISUAL = 0;
constexpr int16_t HUKIND_BITONAL = 1;
constexpr int16_t HUKIND_PALETTE = 2;
constexpr int16_t HUKIND_GRAY = 3;
constexpr int16_t HUKIND_RGB = 4;

// The abstract, reference-counted representation of a colour space.
class QV_API HUSPACEREP : public QVHEAPOBJECT {
 public:
  virtual ~HUSPACEREP();
  virtual uint32_t* REFCOUNT() = 0;
  virtual int16_t EQUAL(const HUSPACEREP* other) const = 0;
  virtual const char* NAME() const = 0;
  virtual int32_t BANDS() const = 0;
  virtual int32_t ATTRIBUTE() const = 0;
  virtual int16_t KIND() const = 0;
  virtual int16_t ISVISUAL() const = 0;
  virtual int16_t ISGRAYMAP() const = 0;
  virtual int16_t ISMAPPED() const = 0;
  virtual int16_t ISTWOENTRY() const = 0;
  virtual const HUSPACE& BASESPACE() const = 0;
  virtual int32_t ENTRYCOUNT() const = 0;
  virtual int32_t FIRSTINDEX() const = 0;
  virtual int32_t RAMPDIMENSIONS() const = 0;
  virtual const uint32_t* LEVELS() const = 0;
  virtual int32_t BANDVALUE(int32_t band, int32_t level) const = 0;
  virtual HURGB8 ENTRYAT(int32_t index) const = 0;
  virtual const HURGB8* TABLE() const = 0;
  virtual void GETENTRIES(int32_t count, int32_t start, HURGB8* destination) const = 0;
  virtual HURGB8 ENTRY(int32_t index) const = 0;
  virtual void SETENTRIES(int32_t count, int32_t start, const HURGB8* source) = 0;
  virtual void SETENTRY(int32_t index, HURGB8 colour) = 0;
  virtual void COPYFROM(const HUSPACE& other) = 0;
  virtual HUSPACEREP* CLONE() const = 0;
};

// A named space: a kind, a band count by kind, an attribute and an optional name. Every
// construction takes a new serial number, and two representations are EQUAL when their serial
// numbers are.
class QV_API HUNAMEDSPACEREP : public HUSPACEREP {
 public:
  HUNAMEDSPACEREP(int16_t kind, int32_t attribute, const char* name);
  ~HUNAMEDSPACEREP() override;
  HUNAMEDSPACEREP(const HUNAMEDSPACEREP&) = delete;
  HUNAMEDSPACEREP& operator=(const HUNAMEDSPACEREP&) = delete;

  uint32_t* REFCOUNT() override;
  int16_t EQUAL(const HUSPACEREP* other) const override;
  const char* NAME() const override;
  int32_t BANDS() const override;
  int32_t ATTRIBUTE() const override;
  int16_t KIND() const override;
  int16_t ISVISUAL() const override;
  int16_t ISGRAYMAP() const override;
  int16_t ISMAPPED() const override;
  int16_t ISTWOENTRY() const override;
  const HUSPACE& BASESPACE() const override;
  int32_t ENTRYCOUNT() const override;
  int32_t FIRSTINDEX() const override;
  int32_t RAMPDIMENSIONS() const override;
  const uint32_t* LEVELS() const override;
  int32_t BANDVALUE(int32_t band, int32_t level) const override;
  HURGB8 ENTRYAT(int32_t index) const override;
  const HURGB8* TABLE() const override;
  void GETENTRIES(int32_t count, int32_t start, HURGB8* destination) const override;
  HURGB8 ENTRY(int32_t index) const override;
  void SETENTRIES(int32_t count, int32_t start, const HURGB8* source) override;
  void SETENTRY(int32_t index, HURGB8 colour) override;
  void COPYFROM(const HUSPACE& other) override;
  HUSPACEREP* CLONE() const override;

  uint32_t SERIAL() const { return serial; }

 protected:
  uint32_t refCount;
  uint32_t serial;
  int16_t kind;
  char* name;  // private copy, or null
  int32_t bands;
  int32_t attribute;
};

// A mapped space: an indexed table of exactly 256 colours over a base space. The used entries are
// first..last inclusive (last = first - 1 for an empty table). Every index and count into the table
// is clipped to its 256 entries.
class QV_API HUMAPPEDSPACEREP : public HUNAMEDSPACEREP {
 public:
  // From a table: entries first .. first + count - 1, filled from colours when given.
  HUMAPPEDSPACEREP(const HUSPACE& base, int32_t count, int32_t first, const HURGB8* colours,
                   const char* name);
  // As a ramp (one-band base, levels[0] steps) or a colour cube (three-band base) from one colour
  // to another.
  HUMAPPEDSPACEREP(const HUSPACE& base, const int32_t* levels, int32_t first, HURGB8 from, HURGB8 to,
                   const char* name);
  ~HUMAPPEDSPACEREP() override;

  int32_t BANDS() const override;
  int32_t ATTRIBUTE() const override;
  int16_t ISVISUAL() const override;
  int16_t ISGRAYMAP() const override;
  int16_t ISMAPPED() const override;
  int16_t ISTWOENTRY() const override;
  const HUSPACE& BASESPACE() const override;
  int32_t ENTRYCOUNT() const override;
  int32_t FIRSTINDEX() const override;
  int32_t RAMPDIMENSIONS() const override;
  const uint32_t* LEVELS() const override;
  int32_t BANDVALUE(int32_t band, int32_t level) const override;
  HURGB8 ENTRYAT(int32_t index) const override;
  const HURGB8* TABLE() const override;
  void GETENTRIES(int32_t count, int32_t start, HURGB8* destination) const override;
  HURGB8 ENTRY(int32_t index) const override;
  void SETENTRIES(int32_t count, int32_t start, const HURGB8* source) override;
  void SETENTRY(int32_t index, HURGB8 colour) override;
  void COPYFROM(const HUSPACE& other) override;
  HUSPACEREP* CLONE() const override;

 protected:
  struct CloneOf {};
  HUMAPPEDSPACEREP(CloneOf, const HUMAPPEDSPACEREP& source);
  // The last used index as a signed position: first - 1 when the table is empty.
  int64_t LastPosition() const;
  HURGB8 EntryAt(int64_t index) const;
  void MarkChanged(int64_t low, int64_t high);

  mutable int32_t grayCache;  // 0 not yet known, 1 every used entry gray, 2 not gray
  uint32_t firstIndex;
  uint32_t lastIndex;
  int32_t rampDimensions;  // 0 free table, 1 ramp, 3 cube
  uint32_t levels[4];
  HUSPACE base;
  HURGB8* table;  // 256 entries
};

using HUERRORCALLBACK = int16_t (*)(const char* text);     // non-zero: go on
using HUOUTOFMEMORYCALLBACK = int16_t (*)(int32_t bytes);  // non-zero: memory was freed, try again
using HUFATALCALLBACK = void (*)();

// The one reporter object behind HUREP. Its constructor installs the library's handlers in the
// memory manager: HUOUTOFMEMORYHANDLER for the new road and QV_SH_HANDLER for the error road.
class QV_API HUREPORTER : public QVHEAPOBJECT {
 public:
  HUREPORTER();
  virtual ~HUREPORTER();
  HUREPORTER(const HUREPORTER&) = delete;
  HUREPORTER& operator=(const HUREPORTER&) = delete;

  virtual uint32_t* REFCOUNT();
  // Builds the text (at most 255 characters) and hands it to the error callback; when that answers
  // 0 the fatal callback runs.
  virtual void REPORT(const char* prefix, const char* file, int32_t line, const char* detail,
                      const char* message);
  // Each setter answers the previous callback. Null puts the default back, except for the
  // out-of-memory callback, which null removes.
  virtual HUERRORCALLBACK SETERRORCALLBACK(HUERRORCALLBACK callback);
  virtual HUOUTOFMEMORYCALLBACK SETOUTOFMEMORYCALLBACK(HUOUTOFMEMORYCALLBACK callback);
  virtual HUFATALCALLBACK SETFATALCALLBACK(HUFATALCALLBACK callback);

  uint32_t refCount;
  HUERRORCALLBACK errorCallback;
  HUOUTOFMEMORYCALLBACK outOfMemoryCallback;
  HUFATALCALLBACK fatalCallback;
};

extern "C" {
QV_API extern HUREPORTER* HUREP;
QV_API extern HURGB8 HUBLACK;  // 0xFF000000
QV_API extern HURGB8 HUWHITE;  // 0xFFFFFFFF
QV_API extern const uint32_t HUSHIFTTABLE[4];
QV_API extern HUSPACE HUNONE;     // "non-visual"
QV_API extern HUSPACE HURGB;      // "uncalibrated RGB"
QV_API extern HUSPACE HUGRAY;     // "uncalibrated gray scale"
QV_API extern HUSPACE HUBITONAL;  // "default bi-tonal": black and white over HUGRAY

// Called by the host once before the first QVENTER: the reporter and the standard spaces. What
// already exists is kept, so a second call changes nothing.
QV_API void HUINIT();
// Destroys the reporter whatever its count; the standard spaces stay until the library is unloaded.
QV_API void HUEXIT();

// New mapped spaces carrying one reference, or null when memory runs out.
QV_API HUSPACEREP* HUSPACEREPCONSTRUCTOR1(const HUSPACE& base, int32_t count, int32_t first,
                                          const HURGB8* colours, const char* name);
QV_API HUSPACEREP* HUSPACEREPCONSTRUCTOR2(const HUSPACE& base, const int32_t* levels, int32_t first,
                                          HURGB8 from, HURGB8 to, const char* name);

// The memory manager's error handler: out of memory goes to HUOUTOFMEMORYHANDLER, everything else
// to the manager's default handler.
QV_API int16_t QV_SH_HANDLER(_MEM_ERROR_INFO* info);
// The out-of-memory road: non-zero means try the allocation again.
QV_API int16_t HUOUTOFMEMORYHANDLER(uint32_t bytes);
// Shows the text in a task-modal Abort/Retry/Ignore box "HU/QV"; Abort answers 0.
QV_API int16_t HUDEFAULTERRORCALLBACK(const char* text);
// QVEXIT, HUEXIT, then ends the current task.
QV_API void HUDEFAULTFATALCALLBACK();
}
