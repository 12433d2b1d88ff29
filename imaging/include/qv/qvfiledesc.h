// File descriptors: QVFILEDESC names one image file with its format: a channel to the file, the
// format module's analyzer and per-file format object, and the properties the file has or is to
// get (size, pixel type, colour space, compression name). Every image holds one; an image that
// was not read from a file holds the null descriptor of QVFILEDESCCONSTRUCTOR1, a write
// descriptor over a "null" channel without a format module.
#pragma once

#include <cstdint>

#include "qv/huspace.h"
#include "qv/qvdefs.h"
#include "qv/qvfileaccess.h"
#include "qv/qvservice.h"
#include "qv/qvtypes.h"

class QVIMG;
class QVIMGSTORE;
class QVFILEREADERBASE;
class QVFILEWRITER;

// The compression name of a descriptor that knows none.
#define QVCOMPRESSION_UNKNOWN "UNKNOWN"

class QV_API QVFILEDESCBASE : public QVHEAPOBJECT {
 public:
  virtual ~QVFILEDESCBASE();
  virtual uint32_t* REFCOUNT() = 0;
  // False when the descriptor could not be set up (file not opened, no module took it).
  virtual int16_t ISVALID() = 0;
  virtual const QVSIZE& SIZE() = 0;  // (width, height)
  virtual const QVPIXTYP& PIXTYP() = 0;
  virtual const HUSPACE& COLORSPACE() = 0;
  // Takes the image's size, pixel type and colour space as the file's; 0 when the descriptor
  // cannot write such an image (always for a read descriptor). The handle is not kept.
  virtual int16_t SETFROMIMAGE(const QVIMG& image) = 0;
  virtual int16_t SETPIXTYP(const QVPIXTYP& type) = 0;
  virtual int16_t SETCOLORSPACE(const HUSPACE& space) = 0;
  virtual const char* FILENAME() = 0;    // the channel's NAME, or null
  virtual const char* FORMATNAME() = 0;  // the module's short name, or null
  virtual int16_t ISWRITER() = 0;
  virtual const char* COMPRESSION() = 0;
  virtual int16_t SETCOMPRESSION(const char* name) = 0;
  virtual int32_t STEPFRAME(int32_t count) = 0;
  virtual const char* DESCRIPTION() = 0;
  virtual const char* const* EXTENSIONS() = 0;
  virtual const char* EXTRATEXT() = 0;
  virtual const char* CREDITS() = 0;
  // The numbered fields (qv/qvfields.h), passed to the format object; 0 without one.
  virtual int16_t GETFIELD(int32_t field, void* value) = 0;
  virtual int16_t SETFIELD(int32_t field, const void* value) = 0;
  virtual int16_t ALLOWEDVALUES(int32_t field, void* value) = 0;
  // 0 without a format object or nothing to ask, 1 accepted, 2 cancelled, 4 the image does not fit.
  virtual int16_t CONFIGURE(const QVIMG& image) = 0;
  // 1 when an About box was shown, else 0.
  virtual int16_t ABOUT() = 0;
  // A read descriptor's file reader (borrowed), else null.
  virtual QVFILEREADERBASE* READER() = 0;
  // A new writer over the store (the caller's), or null.
  virtual QVFILEWRITER* NEWFILEWRITER(QVIMGSTORE* source) = 0;
};

// What every descriptor shares. Made with count 1 (the creator's reference).
class QV_API QVFILEDESC : public QVFILEDESCBASE {
 public:
  // Takes a reference of its own on the channel (null: none); a new channel has count 0.
  explicit QVFILEDESC(QVFILEACCESS* channel);
  // Frees the compression name and releases the channel and the colour space.
  ~QVFILEDESC() override;
  QVFILEDESC(const QVFILEDESC&) = delete;
  QVFILEDESC& operator=(const QVFILEDESC&) = delete;

  uint32_t* REFCOUNT() override;
  int16_t ISVALID() override;
  const QVSIZE& SIZE() override;
  const QVPIXTYP& PIXTYP() override;
  const HUSPACE& COLORSPACE() override;
  const char* FILENAME() override;
  const char* FORMATNAME() override;
  const char* COMPRESSION() override;
  int32_t STEPFRAME(int32_t count) override;
  const char* DESCRIPTION() override;
  const char* const* EXTENSIONS() override;
  const char* EXTRATEXT() override;
  const char* CREDITS() override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;
  int16_t ABOUT() override;
  QVFILEREADERBASE* READER() override;
  QVFILEWRITER* NEWFILEWRITER(QVIMGSTORE* source) override;

  // Replaces the compression name with a copy; false (name unchanged) when memory runs out.
  bool StoreCompression(const char* name);

  uint32_t refCount = 1;
  QVSIZE size;  // (width, height)
  QVPIXTYP pixtyp;
  HUSPACE colorSpace;
  char* compression = nullptr;  // owned copy; null only when memory ran out
  QVFILEACCESS* channel;
  QVFILEANALYZER* analyzer = nullptr;  // the module registry's
  QVFORMATOBJECT* formatObject = nullptr;
};

// A descriptor that is to receive an image.
class QV_API QVFILEWRITEDESC : public QVFILEDESC {
 public:
  explicit QVFILEWRITEDESC(QVFILEACCESS* channel);
  // Closes and deletes the format object.
  ~QVFILEWRITEDESC() override;

  int16_t SETFROMIMAGE(const QVIMG& image) override;
  int16_t SETPIXTYP(const QVPIXTYP& type) override;
  int16_t SETCOLORSPACE(const HUSPACE& space) override;
  int16_t ISWRITER() override;
  int16_t SETCOMPRESSION(const char* name) override;
  // Field 259 takes value as the compression name (SETCOMPRESSION); other fields as the base.
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t CONFIGURE(const QVIMG& image) override;
};

extern "C" {
// A new write descriptor over a new "null" channel, without a format module (not valid), with one
// reference (the caller's); null when memory runs out.
QV_API QVFILEDESC* QVFILEDESCCONSTRUCTOR1();
}

namespace qv {
// A holder's reference on a descriptor, and its release (the last one deletes it).
inline void AddDescRef(QVFILEDESCBASE* desc) {
  if (desc) ++*desc->REFCOUNT();
}
inline QVFILEDESCBASE* ReleaseDesc(QVFILEDESCBASE* desc) {
  if (desc && --*desc->REFCOUNT() == 0) delete desc;
  return nullptr;
}
}  // namespace qv
