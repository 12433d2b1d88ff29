// MMSYSTEM's multimedia file I/O: buffered reads and writes over an I/O procedure, the DOS
// procedure built in, procedures installed by four-character code (for the calling task, or for
// every task), compound names "file.EXT+element" that choose a procedure by EXT, and RIFF chunk
// navigation. Procedures' parameters and their MMIOINFO words are pointer wide here, since they
// carry names, buffers and the procedures' own far pointers.
#pragma once

#include "platform/types.h"

using FOURCC = DWORD;
using HMMIO = HANDLE;
using MMRESULT = UINT;

constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) {
  return DWORD(BYTE(a)) | (DWORD(BYTE(b)) << 8) | (DWORD(BYTE(c)) << 16) | (DWORD(BYTE(d)) << 24);
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_DOS = mmioFOURCC('D', 'O', 'S', ' ');

// ---- errors ----
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = 257;
constexpr MMRESULT MMIOERR_OUTOFMEMORY = 258;
constexpr MMRESULT MMIOERR_CANNOTOPEN = 259;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = 260;
constexpr MMRESULT MMIOERR_CANNOTREAD = 261;
constexpr MMRESULT MMIOERR_CANNOTWRITE = 262;
constexpr MMRESULT MMIOERR_CANNOTSEEK = 263;
constexpr MMRESULT MMIOERR_CANNOTEXPAND = 264;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = 265;
constexpr MMRESULT MMIOERR_UNBUFFERED = 266;

// ---- flags ----
constexpr DWORD MMIO_READ = 0x00000000;
constexpr DWORD MMIO_WRITE = 0x00000001;
constexpr DWORD MMIO_READWRITE = 0x00000002;
constexpr DWORD MMIO_COMPAT = 0x00000000;
constexpr DWORD MMIO_EXCLUSIVE = 0x00000010;
constexpr DWORD MMIO_DENYWRITE = 0x00000020;
constexpr DWORD MMIO_DENYREAD = 0x00000030;
constexpr DWORD MMIO_DENYNONE = 0x00000040;
constexpr DWORD MMIO_CREATE = 0x00001000;
constexpr DWORD MMIO_ALLOCBUF = 0x00010000;
constexpr DWORD MMIO_DIRTY = 0x10000000;  // set by the system: the buffer holds unwritten bytes
constexpr UINT MMIO_FHOPEN = 0x0010;      // mmioClose: leave the DOS file handle open
constexpr UINT MMIO_TOUPPER = 0x0010;     // mmioStringToFOURCC
constexpr UINT MMIO_EMPTYBUF = 0x0010;    // mmioFlush: also empty the buffer
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;
constexpr UINT MMIO_CREATERIFF = 0x0020;
constexpr UINT MMIO_CREATELIST = 0x0040;
constexpr DWORD MMIO_INSTALLPROC = 0x00010000;
constexpr DWORD MMIO_GLOBALPROC = 0x10000000;
constexpr DWORD MMIO_REMOVEPROC = 0x00020000;
constexpr DWORD MMIO_FINDPROC = 0x00040000;
constexpr LONG MMIO_DEFAULTBUFFER = 8192;

// ---- messages to an I/O procedure ----
constexpr UINT MMIOM_READ = 0;        // p1 buffer, p2 count: bytes read, -1 on error
constexpr UINT MMIOM_WRITE = 1;       // p1 buffer, p2 count: bytes written, -1 on error
constexpr UINT MMIOM_SEEK = 2;        // p1 offset, p2 origin (0, 1, 2): new position, -1
constexpr UINT MMIOM_OPEN = 3;        // p1 name (null: adwInfo[0] is a DOS file handle): 0 or an error
constexpr UINT MMIOM_CLOSE = 4;       // p1 the flags of mmioClose: 0 or an error
constexpr UINT MMIOM_WRITEFLUSH = 5;  // as MMIOM_WRITE
constexpr UINT MMIOM_RENAME = 6;      // p1 old name, p2 new name
constexpr UINT MMIOM_USER = 0x8000;

struct MMIOINFO;
using LPMMIOPROC = LRESULT (*)(MMIOINFO* info, UINT message, LPARAM param1, LPARAM param2);

// The state of one open file, shared with its procedure. A caller of mmioOpen may pass one with
// fccIOProc or pIOProc (the procedure), adwInfo (the procedure's words: the DOS procedure takes a
// file handle in adwInfo[0] when the name is null) and cchBuffer/pchBuffer (a buffer of its own).
struct MMIOINFO {
  DWORD dwFlags;  // the open flags; the low word is the open mode
  FOURCC fccIOProc;
  LPMMIOPROC pIOProc;
  UINT wErrorRet;  // why mmioOpen failed
  HTASK htask;
  LONG cchBuffer;
  char* pchBuffer;
  char* pchNext;      // the next byte to read or write
  char* pchEndRead;   // one past the last valid byte
  char* pchEndWrite;  // one past the end of the buffer
  LONG lBufOffset;    // the file position of pchBuffer[0]
  LONG lDiskOffset;   // the procedure's file position
  LPARAM adwInfo[3];  // the procedure's own words
  DWORD dwReserved1;
  DWORD dwReserved2;
  HMMIO hmmio;
};

// A chunk: its id and size, the form type of a RIFF or LIST chunk, and the file position of its
// data (after the size word; a form type counts as data).
struct MMCKINFO {
  FOURCC ckid;
  DWORD cksize;
  FOURCC fccType;
  DWORD dwDataOffset;
  DWORD dwFlags;  // MMIO_DIRTY: made by mmioCreateChunk, its size is written by mmioAscend
};

// The code of up to four characters, padded with spaces (MMIO_TOUPPER: letters upper-cased).
PLATFORM_API FOURCC mmioStringToFOURCC(const char* text, UINT flags);
// INSTALLPROC adds an entry (one per call) for the calling task, or for every task with
// GLOBALPROC, and answers the procedure (null for a null procedure or code 0). REMOVEPROC takes
// away the latest such entry of that procedure and answers it, null when there is none.
// FINDPROC answers the procedure the calling task sees under the code: its own latest entry,
// else the latest global one.
PLATFORM_API LPMMIOPROC mmioInstallIOProc(FOURCC code, LPMMIOPROC procedure, DWORD flags);
// Opens a file. The procedure is info's pIOProc or fccIOProc when given, else chosen by the name:
// "a.EXT+b" asks the procedure installed under EXT (upper-cased, from the last '.' before the first
// '+'), and the DOS procedure serves every other name (and an EXT nobody installed: the whole name
// is then a DOS path). MMIO_ALLOCBUF gives the file a buffer (info's cchBuffer bytes, else 8 KB).
// The handle exists while the procedure opens, so MMIOM_OPEN may read info->hmmio. Answers 0 on
// failure, with the error in info->wErrorRet when info is given.
PLATFORM_API HMMIO mmioOpen(const char* name, MMIOINFO* info, DWORD flags);
// Writes what the buffer holds, then asks the procedure to close. 0 or an error.
PLATFORM_API MMRESULT mmioClose(HMMIO file, UINT flags);
// Read and write through the buffer: the bytes moved (fewer at the end of the file), -1 on error.
PLATFORM_API LONG mmioRead(HMMIO file, void* buffer, LONG count);
PLATFORM_API LONG mmioWrite(HMMIO file, const void* buffer, LONG count);
// Origin SEEK_SET, SEEK_CUR or SEEK_END (0, 1, 2): the new position, -1 on error.
PLATFORM_API LONG mmioSeek(HMMIO file, LONG offset, int16_t origin);
PLATFORM_API MMRESULT mmioFlush(HMMIO file, UINT flags);
// Passes a message to the file's procedure and answers what it answers (messages of
// MMIOM_USER and up are the procedures' own).
PLATFORM_API LRESULT mmioSendMessage(HMMIO file, UINT message, LPARAM param1, LPARAM param2);
// Reads the chunk header at the position into chunk and leaves the position at its data (after
// the form type of a RIFF or LIST chunk). MMIO_FINDCHUNK/FINDRIFF/FINDLIST skip chunks until the
// id (and form type) given in chunk match, inside parent when given. MMIOERR_CHUNKNOTFOUND at
// the end of the parent or the file.
PLATFORM_API MMRESULT mmioDescend(HMMIO file, MMCKINFO* chunk, const MMCKINFO* parent, UINT flags);
// Moves past the chunk's end (and its pad byte); a chunk made by mmioCreateChunk gets its size
// written first, and a pad byte when its size is odd.
PLATFORM_API MMRESULT mmioAscend(HMMIO file, MMCKINFO* chunk, UINT flags);
// Writes a chunk header at the position (MMIO_CREATERIFF/CREATELIST: "RIFF"/"LIST" and the form
// type), the size to be set by mmioAscend.
PLATFORM_API MMRESULT mmioCreateChunk(HMMIO file, MMCKINFO* chunk, UINT flags);

// ---- wave formats ----
constexpr WORD WAVE_FORMAT_PCM = 1;
// The head of an audio stream's format; PCM formats end here.
struct PCMWAVEFORMAT {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
};
static_assert(sizeof(PCMWAVEFORMAT) == 16);
