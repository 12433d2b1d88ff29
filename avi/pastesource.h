// Where pasted material comes from: the host's paste request, the paste record built from it (the
// source file, its streams and the ranges), DATAFILE (a one-frame file over a pasted DIB or text,
// with its frame interface) and STREAMFILE (a one-stream file over a pasted stream).
#pragma once

#include <cstdint>

#include "plugin_private.h"

// The private save interface of a data file: SAVE writes the data into the task's work file.
inline constexpr IID IID_IDATAFILESAVE = {0x4BDC6640, 0x7C9E, 0x101B, {0x8E, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}};

struct IDATAFILESAVE : IUnknown {
  virtual HRESULT SAVE(int16_t value) = 0;

 protected:
  ~IDATAFILESAVE() = default;
};

namespace blpavi {

struct PASTEITEM {
  IAVIStream* stream;  // one reference
  DWORD type;
  DWORD rate;
  DWORD scale;
  int16_t target;      // the target stream last used for this type, -1 at first
};

struct PASTERECORD {
  int32_t targetStart, targetEnd;  // medium-relative ms
  WORD format;
  int32_t sourceStart, sourceEnd, sourceBase;
  IAVIFile* source;                // one reference
  int32_t sourceDuration;          // ms
  int32_t targetFrameMicros, sourceFrameMicros;
  int32_t streamCount;
  PASTEITEM* items;                // streamCount items
};

// a * b / c rounded to the nearest, halves away from 0, in 64 bits; -1 for c of 0, clamped to 32 bits.
BLPAVI_API int32_t MULDIV32(int32_t a, int32_t b, int32_t c);

// The paste record for the medium's paste (event 1136): 0 with *out the new record, 0 with *out
// null when there is nothing to paste, or a host code (770 format, source or range; 776 data
// without size, unknown format, object without a stream; 1800 bad data; 256 memory).
BLPAVI_API int16_t MakePasteRecord(void* host, tagAVIMEDIUM* medium, const tagPASTEREQUEST* request,
                                   PASTERECORD** out);
// Releases the source file and the items' streams, and the record; null does nothing.
BLPAVI_API void FreePasteRecord(PASTERECORD* record);

// A one-frame file over data of format CF_DIB or CF_TEXT, fitted to the video stream (when given)
// at time. The data is copied: the object never refers to the caller's block. 0 and the file's
// IAVIFile face with one reference, or a host code (1800 bad data, 256 memory, a fitting error).
BLPAVI_API int16_t MakeDataFile(tagAVIMEDIUM* medium, CAVISTREAM* video, int32_t time, WORD format,
                                const void* data, uint32_t size, IAVIFile** out);
// A one-stream file over stream (one reference added): 0 and the face with one reference, or 256.
BLPAVI_API int16_t MakeStreamFile(IAVIStream* stream, IAVIFile** out);

// The clipboard format of pasted objects, "DataObject".
BLPAVI_API UINT DataObjectFormat();

}  // namespace blpavi
