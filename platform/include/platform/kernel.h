// KERNEL: tasks, modules, global memory, file I/O, temporary files and debug output, under their
// Windows 3.1 names and with the behaviour the system relies on. Offsets and the counts of _hread
// and _hwrite are 32-bit (_lread and _lwrite keep 16-bit counts); -1 (HFILE_ERROR) means failure;
// a valid file handle is >= 0.
#pragma once

#include <cstdarg>

#include "platform/handles.h"
#include "platform/types.h"

// ---- tasks ----
// The task that is running now. Every program (and the test process) starts in one task; tests
// switch tasks with platform::testing::TaskScope.
PLATFORM_API HTASK GetCurrentTask();
PLATFORM_API BOOL IsTask(HTASK task);
// Lets the other tasks run (see "programs" below); answers at once when no other task can run.
PLATFORM_API void Yield();

// Ends a task. When the task is the current one this does not return.
constexpr WORD NO_UAE_BOX = 0x0001;
PLATFORM_API void TerminateApp(HTASK task, WORD flags);

// ---- modules ----
// LoadLibrary("qvtiff16.dll") loads qvtiff16.so (the file-name stem after any DOS drive or
// directory part, lower case; lib<stem>.so is tried after it in each folder, for the system's
// shared libraries), looked for in the module path setting, then beside the library that asks,
// then beside the program, never in the current directory. A name with a '/' is taken as a path,
// as it stands. Loading a module that is loaded already answers its handle and adds one to its
// count. The asking library is the one the call returns to (where a compiler turned the call into
// a jump, that is the caller's caller). Answers the instance handle, or a value below 32 on failure.
constexpr HINSTANCE HINSTANCE_ERROR = 32;
constexpr HINSTANCE ERROR_NOT_ENOUGH_MEMORY = 8;  // no memory or no handle left
constexpr HINSTANCE ERROR_FILE_NOT_FOUND = 2;     // no such module on the search path
constexpr HINSTANCE ERROR_BAD_FORMAT = 11;        // found, but not a loadable module
PLATFORM_API HINSTANCE LoadLibrary(const char* name);
// A library's start and end, as the loader of Windows 3.1 runs them: when a module is first loaded
// its exported LibMain(instance, data segment 0, heap size 0, "") runs; an answer of 0 refuses the
// load (ERROR_DLL_INIT_FAILED, the module is unloaded again without its WEP). Before the last
// FreeLibrary unloads it, its exported WEP(WEP_FREE_DLL) runs.
constexpr HINSTANCE ERROR_DLL_INIT_FAILED = 20;
constexpr int16_t WEP_FREE_DLL = 0;
constexpr int16_t WEP_SYSTEM_EXIT = 1;
// Subtracts one from the module's count and unloads it at 0 (after its WEP; a load and free while
// its WEP runs only count). An unknown handle does nothing.
PLATFORM_API void FreeLibrary(HINSTANCE module);
// Looks an export of the module itself (not of the libraries it depends on) up by name: the exact
// name first, then without regard to letter case. Null when there is none.
PLATFORM_API FARPROC GetProcAddress(HINSTANCE module, const char* name);
// The handle of a loaded module, by its name ("ATM", "qvtiff16.dll", "C:\\ATM\\ATM.DLL") without
// regard to case and extension: a module loaded with LoadLibrary, or a shared library the process
// loaded otherwise (such a one stays known at count 0 and is never unloaded here). 0 when none.
PLATFORM_API HMODULE GetModuleHandle(const char* name);
// Copies the module's full path (0: the program's), cut to size - 1 bytes and always ended with a
// zero; answers the length copied, 0 for an unknown module or no room.
PLATFORM_API int16_t GetModuleFileName(HINSTANCE module, char* buffer, int16_t size);

// ---- programs ----
// Programs are program modules (shared objects exporting
//   int16_t WinMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int16_t show))
// that run as tasks of this process, each on a thread of its own. One baton lets one task run at a
// time; it passes only where Windows 3.1 switched tasks: GetMessage, PeekMessage without
// PM_NOYIELD, Yield and a task's end, and for a message sent to a window of another task (which
// runs in the receiver's task). So the libraries' shared data needs no lock.
//
// WinExec starts the program named by the first word of line (in double quotes when it holds
// blanks): its file-name stem in lower case ("C:\APP\LSFMON.EXE" -> lsfmon.so), looked for in
// the word's own folder when that is an absolute path, then where LoadLibrary looks for a library
// asked for by WinExec's caller. The rest of the line, without its leading blanks, is the command
// line. The new task runs at once until it first lets others run (or ends); WinExec then answers
// its instance handle (the program module's handle; previous is that handle when another task of
// the same program runs, else 0). Below 32 is failure: ERROR_FILE_NOT_FOUND, ERROR_BAD_FORMAT (no
// WinMain), ERROR_NOT_ENOUGH_MEMORY (no task or thread). When WinMain returns the task ends: its
// windows are destroyed, its queue and timers go, and the program module is freed.
PLATFORM_API UINT WinExec(const char* line, UINT show);

namespace platform {
using WinMainProc = int16_t (*)(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int16_t show);
// Makes a program the process holds itself known under a name (its stem, letter case ignored):
// WinExec of a line whose first word has that stem (in any folder, with any extension) runs it as
// a task before any program module is looked for. Registering a name again replaces its
// procedure. False for a missing name or procedure, or no room.
PLATFORM_API bool RegisterProgram(const char* name, WinMainProc main);
namespace detail {
// WinExec on behalf of caller (the code whose module folder is searched).
PLATFORM_API UINT ExecFrom(const char* line, UINT show, const void* caller);
}  // namespace detail

// The module path setting: folders LoadLibrary looks in first, separated by ':'. Until it is set
// it is the environment variable LIMNER_MODULE_PATH; null puts that back. Relative folders and
// empty entries are skipped, so the current directory is never searched.
PLATFORM_API void SetModulePath(const char* folders);
}  // namespace platform

// ---- string resources ----
// A module's string table is the array it exports under the name STRINGTABLE (the macro below
// writes it), ended by an entry with a null text. LoadString copies string id of the module into
// buffer, cut to size - 1 bytes and always ended with a zero, and answers the length copied: 0
// for an unknown module, a module without a table, an id it lacks, or no room.
namespace platform {
struct StringResource {
  UINT id;
  const char* text;
};
}  // namespace platform
#define PLATFORM_STRING_TABLE(...)                                                             \
  extern "C" __attribute__((visibility("default"))) const platform::StringResource STRINGTABLE[] = { \
      __VA_ARGS__, {0, nullptr}}
PLATFORM_API int16_t LoadString(HINSTANCE module, UINT id, char* buffer, int16_t size);

// ---- resources by name ----
// A module's resources (icons and the like) are the array it exports as RESOURCETABLE (the macro
// below writes it), ended by an entry with a null name. Names and types are matched without
// regard to letter case; RT_ICON_NAME is the type of an icon.
namespace platform {
struct Resource {
  const char* type;
  const char* name;
  const void* bytes;
  DWORD size;
};
}  // namespace platform
constexpr const char* RT_ICON_NAME = "ICON";
#define PLATFORM_RESOURCE_TABLE(...)                                                           \
  extern "C" __attribute__((visibility("default"))) const platform::Resource RESOURCETABLE[] = { \
      __VA_ARGS__, {nullptr, nullptr, nullptr, 0}}
// The resource of that name and type, null when the module has none. Module 0 is the program,
// whose table is the one it sets (a program is not a loaded module here).
PLATFORM_API const platform::Resource* FindResource(HINSTANCE module, const char* name, const char* type);
namespace platform {
// The program's own resource table (ended as above; null: none), and the one before it.
PLATFORM_API const Resource* SetProgramResources(const Resource* table);
}  // namespace platform
PLATFORM_API DWORD SizeofResource(HINSTANCE module, const platform::Resource* resource);
PLATFORM_API const void* LockResource(const platform::Resource* resource);

// ---- global memory ----
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;
constexpr UINT GMEM_DISCARDABLE = 0x0100;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Blocks are plain memory shared by every library and task: any library may free a block another
// allocated. GMEM_SHARE and GMEM_DISCARDABLE are kept as flags and change nothing. A block of 0
// bytes is valid and locks to a unique address. Answers 0 when memory runs out.
PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
// Resizes the block and answers its handle (which never changes), or 0 with the block untouched.
// A fixed or locked block grows only where it lies unless GMEM_MOVEABLE is passed; shrinking is
// done in place. GMEM_ZEROINIT clears the bytes gained. With GMEM_MODIFY the size is ignored and
// the flags are changed instead: GMEM_MOVEABLE makes a fixed block moveable, GMEM_DISCARDABLE is
// set or cleared.
PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL block, DWORD bytes, UINT flags);
// Adds one to the lock count and answers the block's address (null for an invalid handle).
PLATFORM_API void* GlobalLock(HGLOBAL block);
// Subtracts one from the lock count; answers TRUE while the block stays locked, FALSE once it is
// unlocked (or was not locked, or is not a block).
PLATFORM_API BOOL GlobalUnlock(HGLOBAL block);
// The size asked for, 0 for an invalid handle.
PLATFORM_API DWORD GlobalSize(HGLOBAL block);
// Frees the block, locked or not. Answers 0 on success, the handle when it was not a block.
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);
// The block that holds this address (anywhere inside it, as GlobalLock gave it), or 0.
PLATFORM_API HGLOBAL GlobalHandle(const void* pointer);

// ---- files ----
constexpr int16_t OF_READ = 0x0000;
constexpr int16_t OF_WRITE = 0x0001;
constexpr int16_t OF_READWRITE = 0x0002;
constexpr int16_t OF_SHARE_COMPAT = 0x0000;
constexpr int16_t OF_SHARE_EXCLUSIVE = 0x0010;
constexpr int16_t OF_SHARE_DENY_WRITE = 0x0020;
constexpr int16_t OF_SHARE_DENY_READ = 0x0030;
constexpr int16_t OF_SHARE_DENY_NONE = 0x0040;

// A file handle is the file's POSIX descriptor (never 0-2, the standard streams), so run-time
// calls such as ftruncate work on it; only handles given out by _lopen and _lcreat are accepted
// by the calls below, any other answers failure. Files are opened close-on-exec.
// _lopen: OF_READ, OF_WRITE or OF_READWRITE; the share flags are accepted and ignored. Folders,
// FIFOs and sockets are refused (neither call waits for a FIFO's other end). -1 on failure.
PLATFORM_API HFILE _lopen(const char* path, int16_t mode);
// Creates the file (mode 0666 less the umask), or truncates it when it exists, open for reading and
// writing. The attribute is ignored. -1 on failure.
PLATFORM_API HFILE _lcreat(const char* path, int16_t attribute);
// Reads and writes answer the bytes moved (fewer than asked at the end of the file or when the disk
// is full), or -1 ((UINT)-1 = 0xFFFF for the 16-bit calls) when nothing could be moved because of
// an error. A caller of _lread that must tell 65535 bytes from a failure asks for at most 65534.
PLATFORM_API UINT _lread(HFILE file, void* buffer, UINT count);
PLATFORM_API UINT _lwrite(HFILE file, const void* buffer, UINT count);
PLATFORM_API LONG _hread(HFILE file, void* buffer, LONG count);  // count >= 0
PLATFORM_API LONG _hwrite(HFILE file, const void* buffer, LONG count);
// Origin 0 from the start, 1 from the position, 2 from the end; answers the new position, or -1
// (position unchanged) for another origin, a position before the start or one past 2^31 - 1.
PLATFORM_API LONG _llseek(HFILE file, LONG offset, int16_t origin);
PLATFORM_API HFILE _lclose(HFILE file);  // 0, or -1 on failure

// Creates a new, empty, unique file in the temporary directory ($TMPDIR when it is an absolute
// path, else /tmp) with mode 0600, never following a link, and writes its path into name (at least
// 144 bytes). The name is the temporary directory, "/~", the prefix (its first 3 characters, kept
// as given), the number as 4 upper-case hex digits, and ".tmp". With unique 0 a free number is
// chosen and the file created; otherwise the name is made from unique and no file is created (but
// a name taken by a link is refused). The drive (and its TF_FORCEDRIVE bit) is ignored. Answers
// the number, or 0 (name set to "") when no file or name could be made: a prefix with a '/', a
// path of 144 bytes or more, or every number taken.
constexpr BYTE TF_FORCEDRIVE = 0x80;
PLATFORM_API UINT GetTempFileName(BYTE drive, const char* prefix, UINT unique, char* name);

// ---- files by name: OpenFile, rename, remove, chsize ----
constexpr UINT OF_PARSE = 0x0100;
constexpr UINT OF_DELETE = 0x0200;
constexpr UINT OF_VERIFY = 0x0400;
constexpr UINT OF_CANCEL = 0x0800;
constexpr UINT OF_CREATE = 0x1000;
constexpr UINT OF_PROMPT = 0x2000;
constexpr UINT OF_EXIST = 0x4000;
constexpr UINT OF_REOPEN = 0x8000;

// What OpenFile learns of a file. szPathName holds the full path (the name made absolute against
// the current folder, "." and ".." parts resolved), never cut: a path that does not fit makes
// OpenFile fail.
constexpr size_t OFS_MAXPATHNAME = 4096;
struct OFSTRUCT {
  BYTE cBytes;      // the record's size, clipped to 255
  BYTE fFixedDisk;  // 1
  UINT nErrCode;    // the errno of a failure, 0 on success
  BYTE reserved[4];
  char szPathName[OFS_MAXPATHNAME];
};

// Opens, creates, tests or deletes a file by name. The low bits are the access of _lopen
// (OF_READ, OF_WRITE, OF_READWRITE; share flags ignored). OF_CREATE creates or truncates the
// file, open for reading and writing; OF_EXIST opens and closes it again and answers 1; OF_DELETE
// deletes it and answers 1; OF_PARSE only fills the record and answers 0; OF_REOPEN takes the
// name from the record. Otherwise answers a handle the file calls accept. -1 on failure.
PLATFORM_API HFILE OpenFile(const char* name, OFSTRUCT* info, UINT mode);
// Sets the size of an open file (a handle from _lopen, _lcreat or OpenFile): cuts it, or grows it
// with zero bytes. 0, or -1 on failure.
PLATFORM_API int16_t chsize(HFILE file, LONG size);

namespace platform {
// The run-time library's rename and remove, by name: 0, or -1 with errno set. Tests fail them
// with the faults FileOp::Rename and FileOp::Remove (matched against the first name).
PLATFORM_API int16_t rename(const char* from, const char* to);
PLATFORM_API int16_t remove(const char* name);
}  // namespace platform

// ---- the file behind a name ----
namespace platform {
// True when the name (not followed when it is a link) is the very file that the open handle (from
// _lopen, _lcreat or OpenFile) reads: same device and file number. False for a bad handle or a
// name that does not exist.
PLATFORM_API bool IsSameFile(HFILE file, const char* name);
}  // namespace platform

// The critical-error mode of the task: answers the previous mode. Nothing here shows a box, so
// the mode is only kept for those who read it back.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
PLATFORM_API UINT SetErrorMode(UINT mode);

// ---- strings ----
// Case changes of ASCII letters only (paths and codes stay byte for byte otherwise). AnsiLower and
// AnsiUpper change a zero-ended text in place and answer it; AnsiLowerBuff changes length bytes
// (zeros included) and answers length.
PLATFORM_API char* AnsiLower(char* text);
PLATFORM_API char* AnsiUpper(char* text);
PLATFORM_API UINT AnsiLowerBuff(char* text, UINT length);
// Windows' formatter, bounded: writes at most size - 1 characters and a zero (Windows' own limit
// of 1024 bytes holds as well) and answers the characters written. Fields: %[-][#][0][width]
// [.precision][l|h]type with types d i u x X c s and %%; "l" takes a 32-bit value (LONG or
// DWORD), no letter a 16-bit one, widened as C varargs do; a null %s prints "(null)".
PLATFORM_API int16_t wsprintf(char* buffer, size_t size, const char* format, ...);
PLATFORM_API int16_t wvsprintf(char* buffer, size_t size, const char* format, va_list arguments);

// ---- string comparison ----
// Compares two zero-ended texts byte by byte, letter case counting: below 0, 0 or above 0 as the
// first text sorts before, with or after the second. A null text sorts before every other.
PLATFORM_API int16_t lstrcmp(const char* first, const char* second);

namespace platform {
// A private scratch file: made new in the temporary directory under a name as GetTempFileName gives
// (O_EXCL, mode 0600, never through a link), opened once for reading and writing, and removed
// from its folder at once, so nothing else can open it and no crash or signal leaves it behind.
// Answers a handle for the file calls above (close it with _lclose), or -1.
PLATFORM_API HFILE OpenScratchFile(const char* prefix);

// A new, empty, unique file in the given folder, named as GetTempFileName names them ("/~", the
// prefix's first 3 characters, 4 hex digits, ".tmp"), made at once with O_EXCL and mode 0600,
// never through a link, so a file that is to replace another there is renamed within one
// filesystem. Its path goes into name (at least kTempNameInBytes bytes). Answers the number, or
// 0 (name "") for a null or empty folder, one that is not a readable directory, a prefix with a
// '/', a path of kTempNameInBytes bytes or more, or no file made.
constexpr size_t kTempNameInBytes = 4096;
PLATFORM_API UINT GetTempFileNameIn(const char* folder, const char* prefix, char* name);
}  // namespace platform

// ---- numbers ----
// a * b / c with a 32-bit product, rounded to the nearest integer (halves away from zero). Answers
// -32768 when c is 0 or the result does not fit 16 bits.
PLATFORM_API int16_t MulDiv(int16_t a, int16_t b, int16_t c);

// ---- debug output ----
PLATFORM_API void OutputDebugString(const char* text);
