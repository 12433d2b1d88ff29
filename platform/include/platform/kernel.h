// KERNEL: tasks, modules, global memory, file I/O, temporary files and debug output, under their
// Windows 3.1 names and with the behaviour the system relies on. Counts and offsets of the file
// functions are 32-bit; -1 (HFILE_ERROR) means failure; a valid file handle is >= 0.
#pragma once

#include "platform/handles.h"
#include "platform/types.h"

// ---- tasks ----
// The task that is running now. Every program (and the test process) starts in one task; tests
// switch tasks with platform::testing::TaskScope.
PLATFORM_API HTASK GetCurrentTask();
PLATFORM_API BOOL IsTask(HTASK task);
// Lets other tasks run; with one task a thread this does nothing.
PLATFORM_API void Yield();

// Ends a task. When the task is the current one this does not return.
constexpr WORD NO_UAE_BOX = 0x0001;
PLATFORM_API void TerminateApp(HTASK task, WORD flags);

// ---- modules ----
// LoadLibrary("qvtiff16.dll") loads qvtiff16.so (the file-name stem, lower case), looked for in
// the module path setting, then beside the library that asks, then beside the program, never in
// the current directory. A path with a '/' is taken as it stands. Loading a module again adds one
// to its count. Answers the instance handle, or a value below 32 on failure (2 file not found,
// 11 not a loadable module).
PLATFORM_API HINSTANCE LoadLibrary(const char* name);
PLATFORM_API void FreeLibrary(HINSTANCE module);
// Looks an export up by name without regard to letter case; null when there is none.
PLATFORM_API FARPROC GetProcAddress(HINSTANCE module, const char* name);
// The handle of a loaded module, by its name ("ATM", "qvtiff16.dll") without regard to case and
// extension; 0 when none is loaded.
PLATFORM_API HMODULE GetModuleHandle(const char* name);
// Copies the module's full path (0: the program's); answers the length copied.
PLATFORM_API int16_t GetModuleFileName(HINSTANCE module, char* buffer, int16_t size);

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

PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, DWORD bytes);
PLATFORM_API HGLOBAL GlobalReAlloc(HGLOBAL block, DWORD bytes, UINT flags);
PLATFORM_API void* GlobalLock(HGLOBAL block);
PLATFORM_API BOOL GlobalUnlock(HGLOBAL block);
PLATFORM_API DWORD GlobalSize(HGLOBAL block);
// Answers 0 on success, the handle when it could not be freed.
PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);
// The block that holds this address (from GlobalLock), or 0.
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

PLATFORM_API HFILE _lopen(const char* path, int16_t mode);
// Creates the file, or truncates it when it exists, open for reading and writing.
PLATFORM_API HFILE _lcreat(const char* path, int16_t attribute);
PLATFORM_API UINT _lread(HFILE file, void* buffer, UINT count);   // (UINT)-1 on failure
PLATFORM_API UINT _lwrite(HFILE file, const void* buffer, UINT count);
PLATFORM_API LONG _hread(HFILE file, void* buffer, LONG count);   // -1 on failure
PLATFORM_API LONG _hwrite(HFILE file, const void* buffer, LONG count);
PLATFORM_API LONG _llseek(HFILE file, LONG offset, int16_t origin);  // origin 0, 1, 2; -1 on failure
PLATFORM_API HFILE _lclose(HFILE file);                           // 0, or -1 on failure

// Creates a new, empty, unique file in the temporary directory ($TMPDIR, else /tmp) with mode
// 0600, never following a link, and writes its path into name (at least 144 bytes). The name is
// the temporary directory, "/~", the prefix (up to 3 characters, kept as given) and a number in
// hex, with ".tmp". Answers the number, or 0 when no file could be made.
PLATFORM_API UINT GetTempFileName(BYTE drive, const char* prefix, UINT unique, char* name);

// ---- debug output ----
PLATFORM_API void OutputDebugString(const char* text);
