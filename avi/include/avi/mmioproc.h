// The plug-in's multimedia I/O procedure AVIMMIOPROC, installed for every task under "XQZ ". It is
// plain DOS file I/O that also tells the opener the multimedia handle of its file, and can rename
// or delete a file while it is held open (messages MMIOM_RENAMEOPEN and MMIOM_DELETEOPEN).
// Names have the form "<id>.XQZ+<path>": the id comes from the plug-in's registry of handle
// words, never an address, so a name made up elsewhere can only open its file.
#pragma once

#include <string>

#include "platform/mmsystem.h"

#define BLPAVI_API __attribute__((visibility("default")))

constexpr FOURCC FOURCC_XQZ = mmioFOURCC('X', 'Q', 'Z', ' ');
constexpr UINT MMIOM_RENAMEOPEN = 0x8314;  // p1 old name, p2 new name: 0, 257 or 258
constexpr UINT MMIOM_DELETEOPEN = 0x8315;  // p1 name: 0, 257 or 258

extern "C" BLPAVI_API LRESULT AVIMMIOPROC(MMIOINFO* info, UINT message, LPARAM param1, LPARAM param2);

namespace blpavi {

// Installs and removes the procedure for every task (one entry per install).
BLPAVI_API void InstallMmioProc();
BLPAVI_API void RemoveMmioProc();

// Lists a handle word and answers its id (the same id while it stays listed), 0 when no id is
// left. A file opened through a name with that id writes its handle into the word; the word must
// stay valid until it is forgotten.
BLPAVI_API int32_t ListHandleWord(HMMIO* word);
BLPAVI_API void ForgetHandleWord(HMMIO* word);
// "<id>.XQZ+<path>" for the word (listed here when it is not yet); empty when no id is left.
BLPAVI_API std::string MmioName(HMMIO* word, const std::string& path);

}  // namespace blpavi
