// Multimedia file I/O: the table of installed I/O procedures, the DOS procedure, mmioOpen's choice
// of procedure, and buffered reads, writes and seeks over whatever procedure a file has. The
// buffer holds one window of the file [lBufOffset, lBufOffset + valid bytes); bytes written into it
// are flushed before the window moves.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/kernel.h"
#include "platform/mmsystem.h"

namespace {

// The task counts only for local entries; global ones store 0 and match for every task.
struct ProcEntry {
  FOURCC code;
  LPMMIOPROC procedure;
  bool global;
  HTASK task;
};

std::vector<ProcEntry>& procedures() {
  static auto* table = new std::vector<ProcEntry>;
  return *table;
}

// info.pchBuffer may point into own, so own must not be resized once the file is open.
struct MmioFile {
  MMIOINFO info{};
  std::vector<char> own;  // the buffer, when the system allocated it
};

MmioFile* file_of(HMMIO h) { return platform::HandleAs<MmioFile>(platform::HandleKind::Other, h); }

// The task's own procedures win over global ones, and within each pass the latest installed wins.
// A later installation thus hides an earlier one until it is removed.
LPMMIOPROC find_procedure(FOURCC code) {
  const auto& table = procedures();
  HTASK task = GetCurrentTask();
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (!it->global && it->task == task && it->code == code) return it->procedure;
  for (auto it = table.rbegin(); it != table.rend(); ++it)
    if (it->global && it->code == code) return it->procedure;
  return nullptr;
}

// The DOS handle lives in adwInfo[0]. Each successful read, write or seek updates lDiskOffset,
// because disk_to skips its seek when that value already matches.
LRESULT dos_procedure(MMIOINFO* info, UINT message, LPARAM p1, LPARAM p2) {
  HFILE file = HFILE(info->adwInfo[0]);
  switch (message) {
    case MMIOM_OPEN: {
      // The handle keeps its current position, which mmioOpen then takes as the start of the
      // buffer window.
      if (p1 == 0) {  // a DOS handle handed in
        if (_llseek(file, 0, 1) < 0) return MMIOERR_CANNOTOPEN;
        info->lDiskOffset = _llseek(file, 0, 1);
        return 0;
      }
      OFSTRUCT of;
      HFILE opened = OpenFile(reinterpret_cast<const char*>(p1), &of, UINT(info->dwFlags & 0xFFFF));
      if (opened == HFILE_ERROR) return of.nErrCode == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN;
      info->adwInfo[0] = opened;
      info->lDiskOffset = 0;
      return 0;
    }
    case MMIOM_CLOSE:
      // With MMIO_FHOPEN the DOS handle stays open for the caller, and only the record of it is
      // dropped.
      if (!(UINT(p1) & MMIO_FHOPEN) && _lclose(file) != 0) return MMIOERR_CANNOTCLOSE;
      info->adwInfo[0] = HFILE_ERROR;
      return 0;
    case MMIOM_READ: {
      LONG n = _hread(file, reinterpret_cast<void*>(p1), LONG(p2));
      // A failed transfer answers a negative count, which must not move the recorded offset.
      if (n > 0) info->lDiskOffset += n;
      return n;
    }
    case MMIOM_WRITE:
    case MMIOM_WRITEFLUSH: {
      LONG n = _hwrite(file, reinterpret_cast<const void*>(p1), LONG(p2));
      if (n > 0) info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK: {
      LONG at = _llseek(file, LONG(p1), int16_t(p2));
      if (at >= 0) info->lDiskOffset = at;
      return at;
    }
    case MMIOM_RENAME:
      return platform::rename(reinterpret_cast<const char*>(p1), reinterpret_cast<const char*>(p2)) == 0
                 ? 0
                 : MMIOERR_FILENOTFOUND;
    default:
      return 0;
  }
}

// The procedure's code for a compound name: the extension before the first '+', or 0.
FOURCC compound_code(const char* name) {
  const char* plus = std::strchr(name, '+');
  if (!plus) return 0;
  const char* dot = nullptr;
  // A '/' resets the dot, so only the last path component counts: "dir.x/a.wav+b" gives "wav",
  // which becomes the code "WAV ".
  for (const char* p = name; p < plus; ++p) {
    if (*p == '.') dot = p;
    if (*p == '/') dot = nullptr;
  }
  if (!dot || dot + 1 == plus) return 0;
  std::string ext(dot + 1, size_t(plus - dot - 1));
  // A code holds four characters. A longer extension answers 0 instead of being cut to something
  // that might match another procedure.
  if (ext.size() > 4) return 0;
  return mmioStringToFOURCC(ext.c_str(), MMIO_TOUPPER);
}

LRESULT call(MMIOINFO& info, UINT message, LPARAM p1, LPARAM p2) {
  return info.pIOProc(&info, message, p1, p2);
}

// The position the program sees, which can differ from lDiskOffset: a window starting at 4096 with
// pchNext 10 bytes in gives 4106.
LONG buffer_position(const MMIOINFO& info) { return info.lBufOffset + LONG(info.pchNext - info.pchBuffer); }

// Moves the procedure to the position when it is elsewhere.
bool disk_to(MMIOINFO& info, LONG position) {
  if (info.lDiskOffset == position) return true;
  return call(info, MMIOM_SEEK, position, 0) == position;
}

// Writes the buffer's valid bytes when they are dirty; the window stays where it is.
bool flush(MMIOINFO& info) {
  if (!(info.dwFlags & MMIO_DIRTY)) return true;
  // The whole valid part is written back, not only the changed bytes, so the procedure must first
  // be moved to the start of the window.
  LONG valid = LONG(info.pchEndRead - info.pchBuffer);
  if (!disk_to(info, info.lBufOffset)) return false;
  // A short write counts as failure and leaves MMIO_DIRTY set, so the bytes stay in the buffer and
  // a later flush tries them again.
  if (valid > 0 && call(info, MMIOM_WRITE, reinterpret_cast<LPARAM>(info.pchBuffer), valid) != valid)
    return false;
  info.dwFlags &= ~MMIO_DIRTY;
  return true;
}

// An empty window at the position (after any flush).
void empty_at(MMIOINFO& info, LONG position) {
  // Discards the buffer's content without writing it, so dirty bytes must have been flushed
  // before.
  info.lBufOffset = position;
  info.pchNext = info.pchEndRead = info.pchBuffer;
}

}  // namespace

// Short text is padded with spaces: "wav" with MMIO_TOUPPER gives "WAV ". Null text gives four
// spaces.
FOURCC mmioStringToFOURCC(const char* text, UINT flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; text && i < 4 && text[i]; ++i) {
    c[i] = text[i];
    if ((flags & MMIO_TOUPPER) && c[i] >= 'a' && c[i] <= 'z') c[i] = char(c[i] - 'a' + 'A');
  }
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

// Answers the procedure installed, removed or found, and null when the request fails. Installing
// the same pair twice makes two entries, which need two removals.
LPMMIOPROC mmioInstallIOProc(FOURCC code, LPMMIOPROC procedure, DWORD flags) {
  auto& table = procedures();
  bool global = (flags & MMIO_GLOBALPROC) != 0;
  HTASK task = GetCurrentTask();
  if (flags & MMIO_INSTALLPROC) {
    if (!procedure || code == 0) return nullptr;
    table.push_back({code, procedure, global, global ? HTASK(0) : task});
    return procedure;
  }
  if (flags & MMIO_REMOVEPROC) {
    for (auto it = table.rbegin(); it != table.rend(); ++it) {
      // Code, procedure and scope must all match, and a task can remove only its own local
      // entries.
      if (it->code == code && it->procedure == procedure && it->global == global && (global || it->task == task)) {
        // The base of a reverse iterator refers to the element after it, so it is advanced by one
        // to erase the entry that was found.
        table.erase(std::next(it).base());
        return procedure;
      }
    }
    return nullptr;
  }
  if (flags & MMIO_FINDPROC) return find_procedure(code);
  return nullptr;
}

// A procedure given directly wins, then the code in fccIOProc, then the code in a compound name,
// and last the DOS procedure. The caller's structure is only read, apart from wErrorRet.
HMMIO mmioOpen(const char* name, MMIOINFO* given, DWORD flags) {
  auto fail = [&](UINT error) -> HMMIO {
    if (given) given->wErrorRet = error;
    return 0;
  };
  auto* file = new (std::nothrow) MmioFile;
  if (!file) return fail(MMIOERR_OUTOFMEMORY);
  MMIOINFO& info = file->info;
  if (given) {
    info.fccIOProc = given->fccIOProc;
    info.pIOProc = given->pIOProc;
    info.cchBuffer = given->cchBuffer;
    info.pchBuffer = given->pchBuffer;
    std::memcpy(info.adwInfo, given->adwInfo, sizeof info.adwInfo);
  }
  if (!info.pIOProc) {
    FOURCC code = info.fccIOProc ? info.fccIOProc : (name ? compound_code(name) : 0);
    if (code && code != FOURCC_DOS) info.pIOProc = find_procedure(code);
    // A code asked for explicitly must have a procedure. One taken from the name may lack it, and
    // the name then goes to the DOS procedure unchanged, '+' included.
    if (!info.pIOProc && info.fccIOProc && info.fccIOProc != FOURCC_DOS) {
      delete file;
      return fail(MMIOERR_FILENOTFOUND);
    }
    if (!info.pIOProc) {
      info.pIOProc = dos_procedure;
      info.fccIOProc = FOURCC_DOS;
    } else if (!info.fccIOProc) {
      info.fccIOProc = code;
    }
  }
  // Without a name the DOS procedure needs an open handle in adwInfo[0], which only the caller's
  // structure can supply.
  if (!name && info.pIOProc == dos_procedure && !given) {
    delete file;
    return fail(MMIOERR_CANNOTOPEN);
  }
  // The buffer starts empty, so a dirty flag passed in must not cause a flush.
  info.dwFlags = flags & ~MMIO_DIRTY;
  info.htask = GetCurrentTask();
  if ((flags & MMIO_ALLOCBUF) || (info.pchBuffer && info.cchBuffer > 0)) {
    if (!info.pchBuffer) {
      if (info.cchBuffer <= 0) info.cchBuffer = MMIO_DEFAULTBUFFER;
      try {
        file->own.resize(size_t(info.cchBuffer));
      } catch (...) {
        delete file;
        return fail(MMIOERR_OUTOFMEMORY);
      }
      info.pchBuffer = file->own.data();
    }
    // A buffer supplied by the caller is used in place and must outlive the file; own stays empty
    // then.
    info.pchEndWrite = info.pchBuffer + info.cchBuffer;
  } else {
    info.cchBuffer = 0;
    info.pchBuffer = info.pchEndWrite = nullptr;
  }
  empty_at(info, 0);
  // The handle exists before MMIOM_OPEN is sent, so the procedure already finds hmmio filled in.
  // If opening fails, the handle is taken back.
  HMMIO h = platform::HandleCreate(platform::HandleKind::Other, file);
  if (h == 0) {
    delete file;
    return fail(MMIOERR_OUTOFMEMORY);
  }
  info.hmmio = h;
  LRESULT r = call(info, MMIOM_OPEN, reinterpret_cast<LPARAM>(name), 0);
  if (r != 0) {
    platform::HandleDestroy(platform::HandleKind::Other, h);
    delete file;
    return fail(UINT(r));
  }
  // Opening may leave the file at a position other than 0: a DOS handle already at 100 makes the
  // window start at 100.
  info.lBufOffset = info.lDiskOffset;
  if (given) given->wErrorRet = 0;
  return h;
}

// The procedure is told to close even when the flush fails, and the file is freed in every case.
// The first error is the one reported.
MMRESULT mmioClose(HMMIO h, UINT flags) {
  MmioFile* file = file_of(h);
  if (!file) return MMIOERR_CANNOTCLOSE;
  MMRESULT result = flush(file->info) ? 0 : MMIOERR_CANNOTWRITE;
  LRESULT closed = call(file->info, MMIOM_CLOSE, flags, 0);
  if (result == 0 && closed != 0) result = MMRESULT(closed);
  platform::HandleDestroy(platform::HandleKind::Other, h);
  delete file;
  return result;
}

// Answers the bytes read, which are fewer than count at the end of the file. An error after some
// bytes were delivered answers that partial count; -1 means nothing was read.
LONG mmioRead(HMMIO h, void* out, LONG count) {
  MmioFile* file = file_of(h);
  if (!file || count < 0 || (count > 0 && !out)) return -1;
  MMIOINFO& info = file->info;
  if (!info.pchBuffer) return LONG(call(info, MMIOM_READ, reinterpret_cast<LPARAM>(out), count));
  char* to = static_cast<char*>(out);
  LONG done = 0;
  while (done < count) {
    LONG avail = LONG(info.pchEndRead - info.pchNext);
    if (avail > 0) {
      LONG n = avail < count - done ? avail : count - done;
      std::memcpy(to + done, info.pchNext, size_t(n));
      info.pchNext += n;
      done += n;
      continue;
    }
    // Taken before the window is emptied, since emptying resets the pointers it is computed from.
    LONG position = buffer_position(info);
    if (!flush(info)) return done > 0 ? done : -1;
    empty_at(info, position);
    if (!disk_to(info, position)) return done > 0 ? done : -1;
    LONG want = count - done;
    // With an 8192-byte buffer holding 100 unread bytes, a request for 10000 copies those 100 and
    // then reads the other 9900 in one call.
    if (want >= info.cchBuffer) {  // a large read goes straight to the caller
      LRESULT n = call(info, MMIOM_READ, reinterpret_cast<LPARAM>(to + done), want);
      if (n < 0) return done > 0 ? done : -1;
      done += LONG(n);
      // The window restarts, empty, just after the bytes that bypassed it, so the position stays
      // right for the next call.
      empty_at(info, position + LONG(n));
      break;
    }
    LRESULT n = call(info, MMIOM_READ, reinterpret_cast<LPARAM>(info.pchBuffer), info.cchBuffer);
    if (n < 0) return done > 0 ? done : -1;
    if (n == 0) break;
    info.pchEndRead = info.pchBuffer + n;
  }
  return done;
}

LONG mmioWrite(HMMIO h, const void* in, LONG count) {
  MmioFile* file = file_of(h);
  if (!file || count < 0 || (count > 0 && !in)) return -1;
  MMIOINFO& info = file->info;
  if (!info.pchBuffer) return LONG(call(info, MMIOM_WRITE, reinterpret_cast<LPARAM>(in), count));
  const char* from = static_cast<const char*>(in);
  LONG done = 0;
  while (done < count) {
    // Room runs to the end of the buffer and not to the end of the valid bytes, so a write can
    // extend the window.
    LONG room = LONG(info.pchEndWrite - info.pchNext);
    if (room > 0) {
      LONG n = room < count - done ? room : count - done;
      std::memcpy(info.pchNext, from + done, size_t(n));
      info.pchNext += n;
      // Overwriting inside the window keeps the bytes behind it: with 100 valid, 30 bytes written
      // at 20 leave pchNext at 50 and the end at 100.
      if (info.pchNext > info.pchEndRead) info.pchEndRead = info.pchNext;
      info.dwFlags |= MMIO_DIRTY;
      done += n;
      continue;
    }
    LONG position = buffer_position(info);
    if (!flush(info)) return done > 0 ? done : -1;
    empty_at(info, position);
    LONG want = count - done;
    // Data at least as large as the buffer goes straight to the procedure, after the older bytes
    // have been flushed so that the order in the file holds.
    if (want >= info.cchBuffer) {
      if (!disk_to(info, position)) return done > 0 ? done : -1;
      LRESULT n = call(info, MMIOM_WRITE, reinterpret_cast<LPARAM>(from + done), want);
      if (n < 0) return done > 0 ? done : -1;
      done += LONG(n);
      empty_at(info, position + LONG(n));
      break;
    }
  }
  return done;
}

LONG mmioSeek(HMMIO h, LONG offset, int16_t origin) {
  MmioFile* file = file_of(h);
  if (!file || origin < 0 || origin > 2) return -1;
  MMIOINFO& info = file->info;
  if (!info.pchBuffer) return LONG(call(info, MMIOM_SEEK, offset, origin));
  // 64 bits keep position plus offset from overflowing before the range check.
  int64_t target;
  if (origin == 0) {
    target = offset;
  } else if (origin == 1) {
    target = int64_t(buffer_position(info)) + offset;
  } else {
    // Unwritten bytes may reach past the end the procedure knows of, so they must be written
    // before it is asked.
    if (!flush(info)) return -1;
    LRESULT end = call(info, MMIOM_SEEK, 0, 2);
    if (end < 0) return -1;
    target = int64_t(end) + offset;  // the buffer is written, so the file's end is the end
  }
  if (target < 0 || target > INT32_MAX) return -1;
  int64_t inWindow = target - info.lBufOffset;
  // A target within the window only moves pchNext and keeps dirty bytes unwritten. The end counts
  // as inside: a window at 1000 with 200 valid bytes covers 1000 to 1200.
  if (inWindow >= 0 && inWindow <= info.pchEndRead - info.pchBuffer) {
    info.pchNext = info.pchBuffer + inWindow;
    return LONG(target);
  }
  if (!flush(info)) return -1;
  if (call(info, MMIOM_SEEK, LONG(target), 0) != target) return -1;
  empty_at(info, LONG(target));
  return LONG(target);
}

MMRESULT mmioFlush(HMMIO h, UINT flags) {
  MmioFile* file = file_of(h);
  if (!file) return MMIOERR_CANNOTWRITE;
  MMIOINFO& info = file->info;
  if (!info.pchBuffer) return 0;
  if (!flush(info)) return MMIOERR_CANNOTWRITE;
  // Emptying forces the next read to fetch from the procedure again, while the position stays the
  // same.
  if (flags & MMIO_EMPTYBUF) empty_at(info, buffer_position(info));
  return 0;
}

LRESULT mmioSendMessage(HMMIO h, UINT message, LPARAM p1, LPARAM p2) {
  MmioFile* file = file_of(h);
  if (!file) return MMIOERR_CANNOTOPEN;
  // The procedure may move its file: the buffer is written first and emptied at the position.
  MMIOINFO& info = file->info;
  if (info.pchBuffer) {
    LONG position = buffer_position(info);
    if (!flush(info)) return MMIOERR_CANNOTWRITE;
    empty_at(info, position);
    // Buffering leaves the procedure ahead of or behind the program's position, so it is moved
    // there and acts where the program believes it is.
    if (!disk_to(info, position)) return MMIOERR_CANNOTSEEK;
  }
  return call(info, message, p1, p2);
}
