// Video for Windows: AVI files and streams through the IAVIFile, IAVIStream and IGetFrame
// interfaces and the AVIFile/AVIStream functions over them, and the compression manager (ICM)
// with its driver procedures. Files are opened through multimedia I/O, so installed I/O
// procedures serve them. Records with a stated size (AVIFILEINFO 108 bytes, AVISTREAMINFO 132)
// keep it exactly.
#pragma once

#include "platform/gdi.h"
#include "platform/mmsystem.h"
#include "platform/ole.h"
#include "platform/types.h"

// ---- result codes ----
constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = HRESULT(0x80044065u);
constexpr HRESULT AVIERR_BADFORMAT = HRESULT(0x80044066u);
constexpr HRESULT AVIERR_MEMORY = HRESULT(0x80044067u);
constexpr HRESULT AVIERR_INTERNAL = HRESULT(0x80044068u);
constexpr HRESULT AVIERR_BADFLAGS = HRESULT(0x80044069u);
constexpr HRESULT AVIERR_BADPARAM = HRESULT(0x8004406Au);
constexpr HRESULT AVIERR_BADSIZE = HRESULT(0x8004406Bu);
constexpr HRESULT AVIERR_BADHANDLE = HRESULT(0x8004406Cu);
constexpr HRESULT AVIERR_FILEREAD = HRESULT(0x8004406Du);
constexpr HRESULT AVIERR_FILEWRITE = HRESULT(0x8004406Eu);
constexpr HRESULT AVIERR_FILEOPEN = HRESULT(0x8004406Fu);
constexpr HRESULT AVIERR_COMPRESSOR = HRESULT(0x80044070u);
constexpr HRESULT AVIERR_NOCOMPRESSOR = HRESULT(0x80044071u);
constexpr HRESULT AVIERR_READONLY = HRESULT(0x80044072u);
constexpr HRESULT AVIERR_NODATA = HRESULT(0x80044073u);
constexpr HRESULT AVIERR_BUFFERTOOSMALL = HRESULT(0x80044074u);
constexpr HRESULT AVIERR_CANTCOMPRESS = HRESULT(0x80044075u);
constexpr HRESULT AVIERR_USERABORT = HRESULT(0x800440C6u);
constexpr HRESULT AVIERR_ERROR = HRESULT(0x800440C7u);

// ---- codes ----
constexpr FOURCC streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr FOURCC streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
constexpr FOURCC streamtypeMIDI = mmioFOURCC('m', 'i', 'd', 's');
constexpr FOURCC streamtypeTEXT = mmioFOURCC('t', 'x', 't', 's');
constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

// ---- records ----
constexpr DWORD AVIFILEINFO_HASINDEX = 0x00000010;
constexpr DWORD AVIFILEINFO_MUSTUSEINDEX = 0x00000020;
constexpr DWORD AVIFILEINFO_ISINTERLEAVED = 0x00000100;
constexpr DWORD AVIFILECAPS_CANREAD = 0x00000001;
constexpr DWORD AVIFILECAPS_CANWRITE = 0x00000002;
constexpr DWORD AVIFILECAPS_ALLKEYFRAMES = 0x00000010;
constexpr DWORD AVIFILECAPS_NOCOMPRESSION = 0x00000020;

struct AVIFILEINFO {
  DWORD dwMaxBytesPerSec;
  DWORD dwFlags;
  DWORD dwCaps;
  DWORD dwStreams;
  DWORD dwSuggestedBufferSize;
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwScale;  // the file's time base: dwRate / dwScale units a second
  DWORD dwRate;
  DWORD dwLength;  // in those units
  DWORD dwEditCount;
  char szFileType[64];
};
static_assert(sizeof(AVIFILEINFO) == 108);

constexpr DWORD AVISTREAMINFO_DISABLED = 0x00000001;
constexpr DWORD AVISTREAMINFO_FORMATCHANGES = 0x00010000;

struct AVISTREAMINFO {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwFlags;
  DWORD dwCaps;
  WORD wPriority;
  WORD wLanguage;
  DWORD dwScale;  // a sample lasts dwScale / dwRate seconds
  DWORD dwRate;
  DWORD dwStart;   // the first position
  DWORD dwLength;  // positions dwStart to dwStart + dwLength - 1
  DWORD dwInitialFrames;
  DWORD dwSuggestedBufferSize;
  DWORD dwQuality;
  DWORD dwSampleSize;  // 0: samples of varying size (video), one a chunk
  RECT rcFrame;
  DWORD dwEditCount;
  DWORD dwFormatChangeCount;
  char szName[64];
};
static_assert(sizeof(AVISTREAMINFO) == 132);

// Index flags of a sample.
constexpr DWORD AVIIF_LIST = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;
constexpr DWORD AVIIF_NOTIME = 0x00000100;

// FindSample: a direction, a kind, and what to answer (only the position here).
constexpr LONG FIND_DIR = 0x0000000F;
constexpr LONG FIND_NEXT = 0x00000001;
constexpr LONG FIND_PREV = 0x00000004;
constexpr LONG FIND_FROM_START = 0x00000008;
constexpr LONG FIND_TYPE = 0x000000F0;
constexpr LONG FIND_KEY = 0x00000010;
constexpr LONG FIND_ANY = 0x00000020;
constexpr LONG FIND_FORMAT = 0x00000040;
constexpr LONG FIND_POS = 0x00000000;
// AVIStreamFindSample's other names.
constexpr LONG SEARCH_NEAREST = FIND_PREV;
constexpr LONG SEARCH_BACKWARD = FIND_PREV;
constexpr LONG SEARCH_FORWARD = FIND_NEXT;

// ---- interfaces ----
inline constexpr IID IID_IAVIFile = {0x00020020, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAVIStream = {0x00020021, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAVIStreaming = {0x00020022, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IGetFrame = {0x00020023, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAVIEditStream = {0x00020024, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using AVISAVECALLBACK = BOOL (*)(int16_t percent);  // non-zero: stop

struct IAVIStream : IUnknown {
  virtual HRESULT CREATE(LPARAM param1, LPARAM param2) = 0;
  virtual HRESULT INFO(AVISTREAMINFO* info, LONG size) = 0;
  virtual LONG FINDSAMPLE(LONG position, LONG flags) = 0;
  virtual HRESULT READFORMAT(LONG position, void* format, LONG* size) = 0;
  virtual HRESULT SETFORMAT(LONG position, void* format, LONG size) = 0;
  virtual HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) = 0;
  virtual HRESULT WRITE(LONG start, LONG samples, void* buffer, LONG size, DWORD flags, LONG* samplesWritten,
                        LONG* bytesWritten) = 0;
  virtual HRESULT DELETE(LONG start, LONG samples) = 0;
  virtual HRESULT READDATA(DWORD code, void* data, LONG* size) = 0;
  virtual HRESULT WRITEDATA(DWORD code, void* data, LONG size) = 0;
  virtual HRESULT RESERVED1() = 0;
  virtual HRESULT RESERVED2() = 0;
  virtual HRESULT RESERVED3() = 0;
  virtual HRESULT RESERVED4() = 0;
  virtual HRESULT RESERVED5() = 0;

 protected:
  ~IAVIStream() = default;
};
using PAVISTREAM = IAVIStream*;

struct IAVIEditStream : IUnknown {
  virtual HRESULT CUT(LONG* start, LONG* length, IAVIStream** result) = 0;
  virtual HRESULT COPY(LONG* start, LONG* length, IAVIStream** result) = 0;
  virtual HRESULT PASTE(LONG* position, LONG* length, IAVIStream* source, LONG start, LONG end) = 0;
  virtual HRESULT CLONE(IAVIStream** result) = 0;
  virtual HRESULT SETINFO(AVISTREAMINFO* info, LONG size) = 0;

 protected:
  ~IAVIEditStream() = default;
};

struct IAVIFile : IUnknown {
  virtual HRESULT OPEN(const char* name, UINT mode) = 0;
  virtual HRESULT INFO(AVIFILEINFO* info, LONG size) = 0;
  virtual HRESULT GETSTREAM(IAVIStream** out, DWORD type, LONG index) = 0;  // type 0: any
  virtual HRESULT CREATESTREAM(IAVIStream** out, AVISTREAMINFO* info) = 0;
  virtual HRESULT SAVE(const char* name, void* options, AVISAVECALLBACK callback) = 0;
  virtual HRESULT WRITEDATA(DWORD code, void* data, LONG size) = 0;
  virtual HRESULT READDATA(DWORD code, void* data, LONG* size) = 0;
  virtual HRESULT ENDRECORD() = 0;
  virtual HRESULT RESERVED1() = 0;
  virtual HRESULT RESERVED2() = 0;
  virtual HRESULT RESERVED3() = 0;
  virtual HRESULT RESERVED4() = 0;
  virtual HRESULT RESERVED5() = 0;

 protected:
  ~IAVIFile() = default;
};
using PAVIFILE = IAVIFile*;

// Decompressed frames: GETFRAME answers a packed DIB (header, colour table, bits) that stays valid
// until the next call on the object.
struct IGetFrame : IUnknown {
  virtual void* GETFRAME(LONG position) = 0;
  virtual HRESULT BEGIN(LONG start, LONG end, LONG rate) = 0;
  virtual HRESULT END() = 0;
  virtual HRESULT SETFORMAT(BITMAPINFOHEADER* wanted, void* bits, int16_t x, int16_t y, int16_t width,
                            int16_t height) = 0;

 protected:
  ~IGetFrame() = default;
};
using PGETFRAME = IGetFrame*;

// ---- the AVIFile functions ----
// AVIFileInit and AVIFileExit are counted; files may be opened while the count is above 0.
PLATFORM_API void AVIFileInit();
PLATFORM_API void AVIFileExit();
// Opens an AVI file for reading (OF_READ, share flags ignored) through mmioOpen, so a compound
// name reaches its installed I/O procedure. The handler is not used. Answers AVIERR_FILEOPEN when
// the file cannot be opened, AVIERR_BADFORMAT when it is not a well-formed AVI file,
// AVIERR_FILEREAD when reading it fails, AVIERR_MEMORY.
PLATFORM_API HRESULT AVIFileOpen(PAVIFILE* out, const char* name, UINT mode, const CLSID* handler);
PLATFORM_API uint32_t AVIFileAddRef(PAVIFILE file);
PLATFORM_API uint32_t AVIFileRelease(PAVIFILE file);
PLATFORM_API HRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, LONG size);
// The index-th stream (from 0) of that type (0: of any type); AVIERR_NODATA when there is none.
PLATFORM_API HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* out, DWORD type, LONG index);

// ---- the AVIStream functions ----
PLATFORM_API uint32_t AVIStreamAddRef(PAVISTREAM stream);
PLATFORM_API uint32_t AVIStreamRelease(PAVISTREAM stream);
PLATFORM_API HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size);
PLATFORM_API LONG AVIStreamStart(PAVISTREAM stream);   // -1 on failure
PLATFORM_API LONG AVIStreamLength(PAVISTREAM stream);  // -1 on failure
// With a null format, *size receives the format's size; otherwise up to *size bytes are copied
// and *size receives the format's size.
PLATFORM_API HRESULT AVIStreamReadFormat(PAVISTREAM stream, LONG position, void* format, LONG* size);
// Reads samples from start. A stream of varying sample sizes delivers one sample a call. With a
// null buffer only the sizes are reported. AVIERR_BUFFERTOOSMALL when not one sample fits.
PLATFORM_API HRESULT AVIStreamRead(PAVISTREAM stream, LONG start, LONG samples, void* buffer, LONG size,
                                   LONG* bytes, LONG* samplesRead);
// The nearest position, in the direction asked, of a sample of the kind asked: FIND_KEY a key
// frame, FIND_ANY a sample that holds data (not an empty, dropped one), FIND_FORMAT a format
// change (only the start here). FIND_PREV searches back from the position, FIND_NEXT forward,
// FIND_FROM_START forward from the stream's start. -1 when there is none.
PLATFORM_API LONG AVIStreamFindSample(PAVISTREAM stream, LONG position, LONG flags);
// One rounding, pinned: sample s lasts from s * scale * 1000 / rate ms, and time t falls in sample
// t * rate / (scale * 1000), each rounded to the nearest integer with halves up, in wide
// arithmetic (answers past 32 bits are clamped). -1 for a failed stream.
PLATFORM_API LONG AVIStreamSampleToTime(PAVISTREAM stream, LONG sample);
PLATFORM_API LONG AVIStreamTimeToSample(PAVISTREAM stream, LONG ms);
// The same with the rate and scale given.
PLATFORM_API LONG AVISampleToTime(DWORD rate, DWORD scale, LONG sample);
PLATFORM_API LONG AVITimeToSample(DWORD rate, DWORD scale, LONG ms);

// Decompressed frames of a video stream. The stream's own IGetFrame is used when it answers one
// (after SETFORMAT(wanted, null, 0, 0, -1, -1)). Otherwise the generic reader decodes BI_RGB of 1
// to 32 bits, BI_RLE8, BI_RLE4, and any format an installed decompressor takes (ICLocate), into
// bottom-up DIBs of 8 bits (sources of 8 bits or fewer, colour table kept) or 24 bits, or into the
// wanted format (BI_RGB, the stream's size, 8, 24 or 32 bits; 8 only from palette sources) when
// one is given. Null when the stream cannot be decoded so.
PLATFORM_API PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, BITMAPINFOHEADER* wanted);
PLATFORM_API void* AVIStreamGetFrame(PGETFRAME frames, LONG position);
PLATFORM_API HRESULT AVIStreamGetFrameClose(PGETFRAME frames);

// ---- DrawDib ----
// A DrawDib handle from the handle table (one live handle each, counted as HandleKind::Other).
using HDRAWDIB = HANDLE;
// 0 when the handle table is full or memory runs out.
PLATFORM_API HDRAWDIB DrawDibOpen();
PLATFORM_API BOOL DrawDibClose(HDRAWDIB hdd);
// Paints the DIB rectangle (xSrc, ySrc, dxSrc, dySrc), its rows counted from the DIB's top row,
// stretched into (x, y, dx, dy) of the DC, through the StretchDIBits blitter (nearest sampling,
// within the clip box, SRCCOPY). Takes DIBs of 1, 4, 8 and 24 bits, and BI_RLE8/BI_RLE4 ones, which
// are decoded to 8 bits first (the launcher shows ImageMagick's run-length BMPs). dx or dy -1: the
// source extent; dxSrc or dySrc -1: the DIB's width or height. FALSE for a bad handle, DC,
// header or extent.
PLATFORM_API BOOL DrawDibDraw(HDRAWDIB hdd, HDC dc, int16_t x, int16_t y, int16_t dx, int16_t dy,
                              const BITMAPINFOHEADER* header, const void* bits, int16_t xSrc, int16_t ySrc,
                              int16_t dxSrc, int16_t dySrc, UINT flags);

// ---- writing, editing and the AVI clipboard ----
// How AVISaveV writes one stream. Handler 0 (or the stream's own) copies the samples as they are;
// nothing is recompressed. With AVICOMPRESSF_INTERLEAVE the streams' data is interleaved with the
// first stream's, every dwInterleaveEvery of its samples.
constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x00000001;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x00000002;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x00000004;
constexpr DWORD AVICOMPRESSF_VALID = 0x00000008;
struct AVICOMPRESSOPTIONS {
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwKeyFrameEvery;
  DWORD dwQuality;
  DWORD dwBytesPerSecond;
  DWORD dwFlags;
  void* lpFormat;  // a global-memory-free block of the options' owner, freed by AVISaveOptionsFree
  DWORD cbFormat;
  void* lpParms;
  DWORD cbParms;
  DWORD dwInterleaveEvery;
};

// Writes the streams to an AVI 1.0 file through multimedia I/O: avih; a strl per stream with
// strh, strf (the stream's format) and strn (its name); a movi list of ##dc (compressed video),
// ##db (uncompressed video) and ##wb (audio) chunks, empty samples as empty chunks; and idx1 with
// each key frame marked. The callback gets the percent done; a non-zero answer stops the save
// with AVIERR_USERABORT. The file is written beside the target under another name and renamed
// last, so a stopped or failed save leaves the target as it was. AVIERR_FILEWRITE when the file
// cannot be made or written (or would pass 2 GB), AVIERR_FILEREAD when a stream cannot be read,
// AVIERR_BADPARAM for missing streams, AVIERR_MEMORY.
PLATFORM_API HRESULT AVISaveV(const char* file, const CLSID* handler, AVISAVECALLBACK callback, int16_t streams,
                              PAVISTREAM* streamList, AVICOMPRESSOPTIONS** options);
// Frees the format and parameter blocks of each options record (std::free'd blocks) and clears
// their pointers and sizes.
PLATFORM_API HRESULT AVISaveOptionsFree(int16_t streams, AVICOMPRESSOPTIONS** options);

// An editable stream over a source stream (or empty, for a null source): a list of pieces of
// source streams. Reads, information, sample search and formats go to the piece's source; cut,
// copy, paste and clone move pieces and never copy data. A paste whose format differs from the
// stream's (size, bits, compression or colours) answers AVIERR_UNSUPPORTED.
PLATFORM_API HRESULT CreateEditableStream(PAVISTREAM* result, PAVISTREAM source);
// The EditStream calls go to the stream's own IAVIEditStream; AVIERR_UNSUPPORTED without one.
// Start and length are clipped to the stream and written back. EditStreamPaste takes the count of
// source samples; IAVIEditStream's PASTE takes the end of the source range (-1: the source's end).
PLATFORM_API HRESULT EditStreamCut(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result);
PLATFORM_API HRESULT EditStreamCopy(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result);
PLATFORM_API HRESULT EditStreamPaste(PAVISTREAM stream, LONG* position, LONG* length, PAVISTREAM source, LONG start,
                                     LONG count);
PLATFORM_API HRESULT EditStreamClone(PAVISTREAM stream, PAVISTREAM* result);
PLATFORM_API HRESULT EditStreamSetInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size);

// A file over streams held by reference: INFO describes them, GETSTREAM hands them out.
PLATFORM_API HRESULT AVIMakeFileFromStreams(PAVIFILE* result, int16_t count, PAVISTREAM* streams);

// The AVI clipboard holds one file, with a reference, and offers the clipboard format
// "DataObject" while it does. A put replaces the file; a get hands it out with a reference added
// (AVIERR_NODATA when there is none, or another owner emptied the clipboard); a clear drops it.
PLATFORM_API HRESULT AVIPutFileOnClipboard(PAVIFILE file);
PLATFORM_API HRESULT AVIGetFromClipboard(PAVIFILE* file);
PLATFORM_API HRESULT AVIClearClipboard();

// ---- the compression manager ----
using HIC = HANDLE;
// A driver procedure: answers DRV_OPEN with a non-zero driver id passed to every later message.
using DRIVERPROC = LRESULT (*)(DWORD driverId, HIC hic, UINT message, LPARAM param1, LPARAM param2);

constexpr UINT DRV_LOAD = 0x0001;
constexpr UINT DRV_ENABLE = 0x0002;
constexpr UINT DRV_OPEN = 0x0003;  // p2: ICOPEN*
constexpr UINT DRV_CLOSE = 0x0004;
constexpr UINT DRV_DISABLE = 0x0005;
constexpr UINT DRV_FREE = 0x0006;

constexpr UINT ICM_USER = 0x4000;
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;  // p1 in, p2 out (null: the size)
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;    // p1 in, p2 out: largest frame
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;       // p1 in, p2 out (may be null)
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;  // p1 ICCOMPRESS*
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;  // 0x400B
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;  // p1 ICDECOMPRESS*
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr UINT ICM_DECOMPRESS_SET_PALETTE = ICM_USER + 29;
constexpr UINT ICM_DECOMPRESS_GET_PALETTE = ICM_USER + 30;  // 0x401E: p1 in, p2 out (null: size)

constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_DONTDRAW = 1;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_CANTUPDATE = -9;
constexpr LRESULT ICERR_ABORT = -10;
constexpr LRESULT ICERR_ERROR = -100;
constexpr LRESULT ICERR_BADBITDEPTH = -200;
constexpr LRESULT ICERR_BADIMAGESIZE = -201;

constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;

constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;
constexpr DWORD ICDECOMPRESS_HURRYUP = 0x80000000;
constexpr DWORD ICDECOMPRESS_UPDATE = 0x40000000;
constexpr DWORD ICDECOMPRESS_PREROLL = 0x20000000;
constexpr DWORD ICDECOMPRESS_NULLFRAME = 0x10000000;
constexpr DWORD ICDECOMPRESS_NOTKEYFRAME = 0x08000000;

constexpr UINT ICINSTALL_FUNCTION = 0x0001;

struct ICOPEN {
  DWORD dwSize;
  DWORD fccType;
  DWORD fccHandler;
  DWORD dwVersion;
  DWORD dwFlags;  // the ICMODE_ asked
  DWORD dwError;
};

struct ICCOMPRESS {
  DWORD dwFlags;  // ICCOMPRESS_KEYFRAME: a key frame is asked
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  BITMAPINFOHEADER* lpbiInput;
  void* lpInput;
  DWORD* lpckid;
  DWORD* lpdwFlags;  // receives AVIIF_KEYFRAME for a key frame
  LONG lFrameNum;
  DWORD dwFrameSize;
  DWORD dwQuality;
  BITMAPINFOHEADER* lpbiPrev;  // the previous frame, for deltas
  void* lpPrev;
};

struct ICDECOMPRESS {
  DWORD dwFlags;  // ICDECOMPRESS_NOTKEYFRAME: a delta over the image already in lpOutput
  BITMAPINFOHEADER* lpbiInput;  // biSizeImage: the bytes of this frame
  void* lpInput;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  DWORD ckid;
};

// Opens the driver installed under the type and handler (handlers compared without regard to
// letter case) in a mode; 0 when there is none or it refuses.
PLATFORM_API HIC ICOpen(DWORD type, DWORD handler, UINT mode);
PLATFORM_API LRESULT ICClose(HIC hic);
PLATFORM_API LRESULT ICSendMessage(HIC hic, UINT message, LPARAM param1, LPARAM param2);
// A driver of the type that takes the input (and the output, when given) for the mode
// (ICMODE_COMPRESS asks ICM_COMPRESS_QUERY, ICMODE_DECOMPRESS ICM_DECOMPRESS_QUERY): the
// handler's own driver first, then every other one in turn. 0 when none does.
PLATFORM_API HIC ICLocate(DWORD type, DWORD handler, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, UINT mode);
// Installs a driver procedure (ICINSTALL_FUNCTION, the procedure passed as param) under the type
// and handler; a later install of the same pair replaces it. ICRemove takes it away.
PLATFORM_API BOOL ICInstall(DWORD type, DWORD handler, LPARAM param, const char* description, UINT flags);
PLATFORM_API BOOL ICRemove(DWORD type, DWORD handler, UINT flags);
PLATFORM_API DWORD ICCompress(HIC hic, DWORD flags, BITMAPINFOHEADER* outFormat, void* outData,
                              BITMAPINFOHEADER* inFormat, void* inBits, DWORD* ckid, DWORD* outFlags,
                              LONG frame, DWORD frameSize, DWORD quality, BITMAPINFOHEADER* prevFormat,
                              void* prevBits);
PLATFORM_API DWORD ICDecompress(HIC hic, DWORD flags, BITMAPINFOHEADER* format, void* data,
                                BITMAPINFOHEADER* outFormat, void* outBits);

inline LRESULT ICCompressQuery(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_COMPRESS_QUERY, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICCompressGetFormat(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_COMPRESS_GET_FORMAT, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICCompressGetFormatSize(HIC h, BITMAPINFOHEADER* in) { return ICCompressGetFormat(h, in, nullptr); }
inline LRESULT ICCompressGetSize(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_COMPRESS_GET_SIZE, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICCompressBegin(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_COMPRESS_BEGIN, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICCompressEnd(HIC h) { return ICSendMessage(h, ICM_COMPRESS_END, 0, 0); }
inline LRESULT ICDecompressQuery(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_DECOMPRESS_QUERY, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICDecompressGetFormat(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_DECOMPRESS_GET_FORMAT, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICDecompressGetFormatSize(HIC h, BITMAPINFOHEADER* in) { return ICDecompressGetFormat(h, in, nullptr); }
inline LRESULT ICDecompressBegin(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_DECOMPRESS_BEGIN, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
inline LRESULT ICDecompressEnd(HIC h) { return ICSendMessage(h, ICM_DECOMPRESS_END, 0, 0); }
inline LRESULT ICDecompressGetPalette(HIC h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  return ICSendMessage(h, ICM_DECOMPRESS_GET_PALETTE, reinterpret_cast<LPARAM>(in), reinterpret_cast<LPARAM>(out));
}
