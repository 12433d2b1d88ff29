// What the TIFF reader and writer share: libtiff opened over a borrowed channel (client procedures
// that read, write and seek through QVFILEACCESS, no memory mapping, and per-handle error and
// warning handlers so that libtiff neither prints nor exits), the compression names of the
// imaging library's codecs, and typed access to single-valued tags through libtiff's field info.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>

#include "formatmodule.h"

namespace qv::tiff {

inline constexpr char kShortName[] = "TIFF";
inline constexpr const char* kExtensions[] = {"tif", nullptr};

// The largest single allocation libtiff may make for one file's tables and buffers.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(256) << 20;

// Compression names of the imaging library's codec registry, in the writer's index order.
inline constexpr const char* kWriterNames[] = {
    QVCOMPRESSION_NONE,         "CCITT G3 1D BYTE-ALIGN", "CCITT G3 1D EOL LEAD-EOL", "CCITT G4 2D",
    "TIFF LZW PREDICTOR",       "TIFF LZW",               "MACPAINT PACKBITS",        "CCITT G3 1D WORD-ALIGN",
    nullptr};
constexpr int32_t kWriterNameCount = 8;
// The TIFF Compression value each index writes; index 4 also writes Predictor 2.
inline constexpr uint16_t kWriterCompression[] = {COMPRESSION_NONE,     COMPRESSION_CCITTRLE,
                                                  COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4,
                                                  COMPRESSION_LZW,       COMPRESSION_LZW,
                                                  COMPRESSION_PACKBITS,  COMPRESSION_CCITTRLEW};
constexpr int32_t kPredictorIndex = 4;
inline constexpr char kLsbSuffix[] = " LSB-TO-MSB";
inline constexpr char kPredictorSuffix[] = " PREDICTOR";

// The writer's index of a Compression value (and Predictor), 0 for values it does not write.
inline int32_t WriterIndex(uint16_t compression, uint16_t predictor) {
  switch (compression) {
    case COMPRESSION_CCITTRLE: return 1;
    case COMPRESSION_CCITTFAX3: return 2;
    case COMPRESSION_CCITTFAX4: return 3;
    case COMPRESSION_LZW: return predictor == PREDICTOR_HORIZONTAL ? 4 : 5;
    case COMPRESSION_PACKBITS: return 6;
    case COMPRESSION_CCITTRLEW: return 7;
    default: return 0;
  }
}

// Whether an index's scheme codes only 1-bit images.
constexpr bool BitonalOnly(int32_t index) { return index == 1 || index == 2 || index == 3 || index == 7; }

// Counts errors libtiff reports for a handle; warnings are dropped. Neither reaches the terminal.
struct TiffDiagnostics {
  int32_t errors = 0;
};

namespace detail {

inline QVFILEACCESS* Access(thandle_t handle) { return static_cast<QVFILEACCESS*>(static_cast<void*>(handle)); }

inline tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size) {
  QVFILEACCESS* access = Access(handle);
  tmsize_t done = 0;
  while (done < size) {
    const tmsize_t left = size - done;
    const int32_t chunk = left > (tmsize_t(1) << 30) ? int32_t(1) << 30 : int32_t(left);
    const int32_t got = access->READ(static_cast<uint8_t*>(buffer) + done, chunk);
    if (got < 0) return done > 0 ? done : -1;
    done += got;
    if (got < chunk) break;
  }
  return done;
}

inline tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size) {
  QVFILEACCESS* access = Access(handle);
  tmsize_t done = 0;
  while (done < size) {
    const tmsize_t left = size - done;
    const int32_t chunk = left > (tmsize_t(1) << 30) ? int32_t(1) << 30 : int32_t(left);
    const int32_t put = access->WRITE(static_cast<const uint8_t*>(buffer) + done, chunk);
    if (put < 0) return done > 0 ? done : -1;
    done += put;
    if (put < chunk) break;
  }
  return done;
}

// Positions beyond the channel's signed 32-bit offsets are refused.
inline toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  QVFILEACCESS* access = Access(handle);
  const auto signedOffset = static_cast<int64_t>(offset);
  if (signedOffset > INT32_MAX || signedOffset < INT32_MIN) return static_cast<toff_t>(-1);
  int16_t origin = whence == SEEK_CUR ? QVSEEK_CURRENT : (whence == SEEK_END ? QVSEEK_END : QVSEEK_BASE);
  if (origin == QVSEEK_BASE && signedOffset < 0) return static_cast<toff_t>(-1);
  const int32_t at = access->SEEK(int32_t(signedOffset), origin);
  return at < 0 ? static_cast<toff_t>(-1) : toff_t(at);
}

inline int Close(thandle_t) { return 0; }  // the format object closes its channel itself
inline toff_t Size(thandle_t handle) { return toff_t(uint32_t(Access(handle)->SIZE())); }
inline int Map(thandle_t, void**, toff_t*) { return 0; }
inline void Unmap(thandle_t, void*, toff_t) {}

inline int OnError(TIFF*, void* user, const char*, const char*, va_list) {
  if (user) ++static_cast<TiffDiagnostics*>(user)->errors;
  return 1;  // handled: the process-wide handler is not called
}
inline int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace detail

// Silences libtiff's process-wide handlers as well: messages from calls without a handle would
// otherwise go to standard error.
inline void SilenceLibtiff() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

// Opens a TIFF file over the (already opened) channel: mode "r" reads, "w" creates. Null when
// libtiff refuses.
inline TIFF* OpenOverChannel(QVFILEACCESS* access, const char* mode, TiffDiagnostics* diagnostics) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, detail::OnError, diagnostics);
  TIFFOpenOptionsSetWarningHandlerExtR(options, detail::OnWarning, diagnostics);
  const char* name = access->NAME() ? access->NAME() : "";
  TIFF* tif = TIFFClientOpenExt(name, mode, static_cast<thandle_t>(static_cast<void*>(access)), detail::Read,
                                detail::Write, detail::Seek, detail::Close, detail::Size, detail::Map,
                                detail::Unmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

// A field's data type as a number (the enumeration does not hold every number a file may give).
inline int TypeOf(const TIFFField* field) {
  const auto type = TIFFFieldDataType(field);
  int number;
  static_assert(sizeof type == sizeof number);
  std::memcpy(&number, &type, sizeof number);
  return number;
}

// A tag's single value as a field cell, with the C type libtiff's field info gives for it: small
// integers zero-extended, floating values as float, texts as pointers. False when the tag is not
// set, has several values, or is unknown to libtiff.
inline bool GetTagValue(TIFF* tif, uint32_t tag, QVFIELDVALUE& cell) {
  cell = QVFIELDVALUE{};
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  // Tags libtiff made up for a file's unknown entries carry the file's type number as it stands.
  if (!field || TIFFFieldIsAnonymous(field)) return false;
  const int type = TypeOf(field);
  if (type == TIFF_ASCII) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) != 1 || !text) return false;
    cell = FieldPointer(text);
    return true;
  }
  // BitsPerSample and SampleFormat are kept as one value though the tag may repeat it per sample.
  const bool perSample = tag == TIFFTAG_BITSPERSAMPLE || tag == TIFFTAG_SAMPLEFORMAT;
  if (TIFFFieldPassCount(field) || (TIFFFieldReadCount(field) != 1 && !perSample)) return false;
  const bool real = type == TIFF_FLOAT || type == TIFF_DOUBLE || type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
  switch (TIFFFieldSetGetSize(field)) {
    case 1: {
      uint8_t v = 0;
      if (TIFFGetField(tif, tag, &v) != 1) return false;
      cell = FieldInteger(v);
      return true;
    }
    case 2: {
      uint16_t v = 0;
      if (TIFFGetField(tif, tag, &v) != 1) return false;
      cell = FieldInteger(v);
      return true;
    }
    case 4: {
      if (real) {
        float v = 0;
        if (TIFFGetField(tif, tag, &v) != 1) return false;
        cell = FieldReal(v);
      } else {
        uint32_t v = 0;
        if (TIFFGetField(tif, tag, &v) != 1) return false;
        cell = FieldInteger(int32_t(v));
      }
      return true;
    }
    case 8: {
      if (real) {
        double v = 0;
        if (TIFFGetField(tif, tag, &v) != 1) return false;
        cell = FieldReal(float(v));
      } else {
        uint64_t v = 0;
        if (TIFFGetField(tif, tag, &v) != 1 || v > UINT32_MAX) return false;
        cell = FieldInteger(int32_t(uint32_t(v)));
      }
      return true;
    }
    default:
      return false;
  }
}

// Sets a tag from a 4-byte cell, passing the value as the type libtiff's field info reads it
// (variadic integers below int are passed as int, floating values as double). False for tags
// libtiff does not know, tags of several values, and refused values.
inline bool SetTagValue(TIFF* tif, uint32_t tag, const QVFIELDVALUE& cell) {
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (!field || TIFFFieldIsAnonymous(field)) return false;
  const int type = TypeOf(field);
  if (type == TIFF_ASCII) {
    return cell.pointer && TIFFSetField(tif, tag, static_cast<const char*>(cell.pointer)) == 1;
  }
  const bool perSample = tag == TIFFTAG_BITSPERSAMPLE || tag == TIFFTAG_SAMPLEFORMAT;
  if (TIFFFieldPassCount(field) || (TIFFFieldWriteCount(field) != 1 && !perSample)) return false;
  const bool real = type == TIFF_FLOAT || type == TIFF_DOUBLE || type == TIFF_RATIONAL || type == TIFF_SRATIONAL;
  switch (TIFFFieldSetGetSize(field)) {
    case 1:
    case 2:
      if (cell.integer < 0 || cell.integer > (TIFFFieldSetGetSize(field) == 1 ? 0xFF : 0xFFFF)) return false;
      return TIFFSetField(tif, tag, int(cell.integer)) == 1;
    case 4:
      if (real) return TIFFSetField(tif, tag, double(cell.real)) == 1;
      return TIFFSetField(tif, tag, uint32_t(cell.integer)) == 1;
    case 8:
      if (real) return TIFFSetField(tif, tag, double(cell.real)) == 1;
      return TIFFSetField(tif, tag, uint64_t(uint32_t(cell.integer))) == 1;
    default:
      return false;
  }
}

}  // namespace qv::tiff
