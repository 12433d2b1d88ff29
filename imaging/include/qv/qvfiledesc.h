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
class QVF;
class QVFILEREADERBASE;
class QVFILEREADER;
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

  // Why the descriptor is not valid, or why its file could not be put in place, for a message:
  // the system's reason (strerror of the error met) or a refusal of the descriptor's own
  // ("not a regular file"); null when there is none to give (no module took the file, say).
  const char* FAILURE() const;
  // What the descriptor met: the error number of the system call that failed, or a refusal text.
  void Failed(int32_t error, const char* refusal = nullptr);
  // True when the file opened but no module of the kind took it.
  int16_t NOMODULE() const { return noModule; }

  uint32_t refCount = 1;
  QVSIZE size;  // (width, height)
  QVPIXTYP pixtyp;
  HUSPACE colorSpace;
  char* compression = nullptr;  // owned copy; null only when memory ran out
  QVFILEACCESS* channel;
  QVFILEANALYZER* analyzer = nullptr;  // the module registry's
  QVFORMATOBJECT* formatObject = nullptr;
  // The descriptor's hold on the module of its analyzer (null: none), let go last of all, so the
  // module stays loaded while the descriptor can still call into it.
  QVMODULENODE* module = nullptr;
  int32_t systemError = 0;
  const char* refusal = nullptr;  // static text
  int16_t noModule = 0;
};

// A descriptor of a file to be read: finds the reader module that accepts the file and sets up a
// file reader over its format object, whose size, pixel type and colour space it takes.
class QV_API QVFILEREADDESC : public QVFILEDESC {
 public:
  // Takes a reference on the channel; the descriptor is valid once ATTACH has found a module.
  explicit QVFILEREADDESC(QVFILEACCESS* channel);
  // Releases the reader (the reader's end destroys the format object, not the descriptor's).
  ~QVFILEREADDESC() override;

  // Opens the channel, asks the reader modules in registry order (a non-null key must be the
  // module's short name), sets up a reader over the accepting module's format object and takes its
  // properties. False, with the descriptor left not valid, when any step fails.
  bool ATTACH(const char* key);

  int16_t SETFROMIMAGE(const QVIMG& image) override;
  int16_t SETPIXTYP(const QVPIXTYP& type) override;
  int16_t SETCOLORSPACE(const HUSPACE& space) override;
  int16_t ISWRITER() override;
  int16_t SETCOMPRESSION(const char* name) override;
  // Opens the channel for the step and closes it after; 0 when it does not open.
  int32_t STEPFRAME(int32_t count) override;
  int16_t CONFIGURE(const QVIMG& image) override;
  QVFILEREADERBASE* READER() override;

  QVFILEREADER* reader = nullptr;  // counted
};

// A descriptor that is to receive an image.
class QV_API QVFILEWRITEDESC : public QVFILEDESC {
 public:
  explicit QVFILEWRITEDESC(QVFILEACCESS* channel);
  // Closes and deletes the format object. A file written beside its target that was never put in
  // place (the write failed, was stopped, or never happened) is removed. An animation (a writer
  // with frames finishes its file when its format object ends) takes its target's place here,
  // once every frame written was written whole.
  ~QVFILEWRITEDESC() override;

  // Finds the writer module whose short name is the key, makes and opens its format object and
  // hands it the cached properties. With openChannel the channel is opened first in its stored
  // mode. False, with the descriptor left not valid, when any step fails.
  bool ATTACH(const char* key, bool openChannel);
  // Names the file the write is for: the channel then writes a new file beside it (made once the
  // writer module is found) and COMMITFILE puts it in place. False when memory runs out.
  bool WRITEBESIDE(const char* path);
  // After a successful write: renames the file written beside the target over the target. 1 when
  // done or when there is nothing to rename, 0 when the rename failed or the target is no longer
  // something a write may replace.
  //
  // What a write may replace: only a regular file, or nothing (a new file is made). A link is
  // followed to the file it leads to, which is replaced while the link stays; a link that leads
  // nowhere, a folder, a device, a FIFO or a socket is refused before anything is written and left
  // untouched. The new file takes the old one's permission bits without set-user-ID, set-group-ID
  // or sticky, and its owner and group where the caller may give them. The new file is a new
  // inode: other hard links to the old file keep the old contents.
  int16_t COMMITFILE();

  int16_t SETFROMIMAGE(const QVIMG& image) override;
  int16_t SETPIXTYP(const QVPIXTYP& type) override;
  int16_t SETCOLORSPACE(const HUSPACE& space) override;
  int16_t ISWRITER() override;
  int16_t SETCOMPRESSION(const char* name) override;
  // Field 259 takes value as the compression name (SETCOMPRESSION); other fields as the base.
  int16_t SETFIELD(int32_t field, const void* value) override;
  // The format object's STEPFRAME. An animation stepped to a new frame is put in place at the end
  // only once that frame was written too.
  int32_t STEPFRAME(int32_t count) override;
  int16_t CONFIGURE(const QVIMG& image) override;
  // A new writer over the store for the format object (borrowed by the writer), set up; null
  // without a format object or when the set-up fails.
  QVFILEWRITER* NEWFILEWRITER(QVIMGSTORE* source) override;
  // A new writer of a row source's rows for the format object (borrowed), its size, colour space
  // and pixel type handed to the module first, set up. The writer takes the rows over (they go
  // with it). Null, the rows left the caller's, without a format object, when the module stores
  // rows bottom to top and cannot place them by number, when it refuses the pixel type as it
  // stands, or when the set-up fails; the descriptor can still write an image then.
  QVFILEWRITER* NEWROWWRITER(QVF* rows);

  char* targetPath = nullptr;  // the file the write is for, when written beside it (owned)
  char* besidePath = nullptr;  // the file the channel writes (owned)
  int16_t committed = 0;       // the file written beside the target was put in place
  int16_t formatClosed = 0;    // a write closed the format object: its release does not again
  int16_t framesWritten = 0;   // frames of an animation written whole, to be put in place at the end
  int16_t framesFailed = 0;    // a frame of the animation failed: the file is not put in place

 private:
  bool MakeBesideFile();
  int16_t TakeImage(const QVIMG& image);
  int16_t TakeGeometry(const QVSIZE& imageSize, const HUSPACE& space, QVPIXTYP type);
};

extern "C" {
// A new write descriptor over a new "null" channel, without a format module (not valid), with one
// reference (the caller's); null when memory runs out.
QV_API QVFILEDESC* QVFILEDESCCONSTRUCTOR1();
// A descriptor of the file at path (null: a "null" channel) over a channel of the task's default
// kind: to be read (forWrite 0), by the first reader module that accepts the file (a non-null key
// must be its short name), or to be written by the writer module whose short name is the key. A
// write never touches an existing file before it has succeeded: the file is written beside it and
// renamed over it at the end. Null when memory runs out or the default channel kind is unknown; a
// descriptor whose file or module could not be found is answered not valid.
QV_API QVFILEDESC* QVFILEDESCCONSTRUCTOR2(const char* path, const char* key, int16_t forWrite);
// As QVFILEDESCCONSTRUCTOR2 over an open file handle of the default channel kind (0: a "null"
// channel); the file is read or written where it stands and never closed by the descriptor.
QV_API QVFILEDESC* QVFILEDESCCONSTRUCTOR3(int32_t handle, const char* key, int16_t forWrite);
// As QVFILEDESCCONSTRUCTOR2 with the model's format name as key; a write descriptor also starts
// with the model's size, pixel type, colour space and compression name.
QV_API QVFILEDESC* QVFILEDESCCONSTRUCTOR4(const char* path, const QVFILEDESC* model, int16_t forWrite);
// As QVFILEDESCCONSTRUCTOR4 over an open file handle.
QV_API QVFILEDESC* QVFILEDESCCONSTRUCTOR5(int32_t handle, const QVFILEDESC* model, int16_t forWrite);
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
