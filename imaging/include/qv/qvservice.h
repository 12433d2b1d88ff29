// Format modules and their registry. A format module is a shared library that the library loads by
// file name, asks to identify itself (MODULEIDENTIFY) and then keeps, per task, in the task's
// QVSERVICEREGISTRY in load order. The module-side interfaces QVFILEANALYZER (one per module and
// task) and QVFORMATOBJECT (one per file) are declared here header-only, with the defaults every
// module inherits, so that modules link nothing of the library.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "qv/compressioncodec.h"
#include "qv/qvdefs.h"
#include "qv/qvfileaccess.h"
#include "qv/qvtypes.h"

// Texts of the module protocol, compared byte for byte.
#define QVSERVICE_CATEGORY "QV Image File Service"
#define QVSERVICE_READER "QV Image File Reader"
#define QVSERVICE_WRITER "QV Image File Writer"
#define QVSERVICE_READERWRITER "QV Image File Reader/Writer"

// What LASTERROR of a format object answers.
struct QVFORMATERROR {
  int32_t code;
  const char* text;
};

// The per-file reader or writer object of a format module. It borrows the channel it was made over:
// it opens the channel in OPEN and closes it in CLOSE, and never changes its count.
class QVFORMATOBJECT : public QVHEAPOBJECT {
 public:
  virtual ~QVFORMATOBJECT() {}
  virtual int16_t OPEN(int16_t mode) = 0;  // 0 read, 1 write
  virtual void CLOSE() = 0;
  virtual int16_t REOPEN() { return 1; }
  virtual void SUSPEND() {}
  // A new codec for the module's own compression name, the caller's from then on.
  virtual CompressionCodec* GETENCODER() { return nullptr; }
  virtual CompressionCodec* GETDECODER() { return nullptr; }
  virtual int32_t STEPFRAME(int32_t count) { return 0; }
  virtual int16_t READROW(int32_t row, void* buffer) { return 0; }
  virtual int16_t READSTRIP(int32_t strip, void* buffer) { return 0; }
  // Writes the field's value cell (qv/qvfields.h) and answers 1, or answers 0 for an unknown field.
  virtual int16_t GETFIELD(int32_t field, void* value) { return 0; }
  virtual int16_t WRITEROW(int32_t row, const void* data) { return 0; }
  virtual int16_t WRITESTRIP(int32_t strip, int32_t size, const void* data) { return 0; }
  virtual int16_t SETFIELD(int32_t field, const void* value) { return 0; }
  virtual int16_t ALLOWEDVALUES(int32_t field, void* value) { return 0; }
  // 0 nothing to ask, 1 the user accepted, 2 the user cancelled.
  virtual int16_t CONFIGURE() { return 0; }
  virtual int16_t ABOUTBOX() { return 0; }
  virtual QVFORMATERROR LASTERROR() { return {0, nullptr}; }
};

// A format module's factory of format objects, made once per task by NEWQVFILEANALYZER.
class QVFILEANALYZER : public QVHEAPOBJECT {
 public:
  virtual ~QVFILEANALYZER() {}
  // Non-zero when the module takes the file (readers look at the channel from its current position)
  // or the key (a format's short name, compared exactly; null for any).
  virtual int16_t ACCEPTS(QVFILEACCESS* access, const char* key) = 0;
  virtual QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) { return nullptr; }
  virtual QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) { return nullptr; }
  virtual const char* SHORTNAME() = 0;
  virtual const char* EXTRATEXT() { return nullptr; }
  virtual const char* LONGNAME() { return nullptr; }
  virtual const char* const* EXTENSIONS() { return nullptr; }
  virtual const char* CREDITS() { return nullptr; }
};

// The two entries every module exports (looked up without regard to letter case).
using QVMODULEIDENTIFYPROC = const char* (*)(int16_t n);  // 0 the category, 1 the kind, else null
using QVNEWANALYZERPROC = QVFILEANALYZER* (*)();

// One registered module.
struct QVMODULENODE : QVHEAPOBJECT {
  QVLISTNODE node;                 // first, as in every listed record
  const char* category = nullptr;  // the library's own QVSERVICE_CATEGORY
  const char* kind = nullptr;      // what MODULEIDENTIFY(1) answered (the module's text)
  QVNEWANALYZERPROC factory = nullptr;
  QVFILEANALYZER* analyzer = nullptr;
  HINSTANCE module = 0;
};

// The per-task list of registered format modules, in load order.
class QV_API QVSERVICEREGISTRY : public QVHEAPOBJECT {
 public:
  QVSERVICEREGISTRY();
  // Unlinks every node, deletes its analyzer, unloads its module (FreeLibrary) and frees it.
  virtual ~QVSERVICEREGISTRY();
  QVSERVICEREGISTRY(const QVSERVICEREGISTRY&) = delete;
  QVSERVICEREGISTRY& operator=(const QVSERVICEREGISTRY&) = delete;
  // The first node of that category, or null; remembers it and the key for FINDNEXT.
  virtual QVMODULENODE* FINDFIRST(const char* category);
  // The next node after the remembered one whose category equals the remembered key, or null.
  virtual QVMODULENODE* FINDNEXT();

  // The node of a module handle, or null.
  QVMODULENODE* NODEOF(HINSTANCE module);

  QVLIST modules;
  const char* searchKey = nullptr;
  QVMODULENODE* current = nullptr;
};

// Each plain function acts on the calling task's state (it must have entered the library);
// without one it does nothing and answers 0 or null.
extern "C" {
// Loads the built-in reader modules in order, then the writer modules, each at the end of the
// registry. Answers the handle of the last one loaded.
QV_API HINSTANCE QVLOADFILEMODULES();
// LoadLibrary(file), then registers the module (at the end when atEnd is non-zero, else in front)
// when it identifies itself as a format module, and drops the task's name lists. A module registered
// in this task already is not registered again (and this load's count is given back). Answers what
// LoadLibrary gave, registered or not (below 32: it failed).
QV_API HINSTANCE QVLOADFILEMODULE(const char* file, int16_t atEnd);
// Registers a loaded module in the registry as QVLOADFILEMODULE does; nothing for handle 0, a
// module without "moduleIdentify" or one that does not identify itself.
QV_API void QVIDENTIFYFILEMODULE(HINSTANCE module, int16_t atEnd, QVSERVICEREGISTRY* registry);
// Unregisters the module of that handle: drops the task's name lists and the codec prototypes the
// module supplied, deletes its analyzer, FreeLibrary, frees its node. An unknown handle does
// nothing (and no FreeLibrary happens).
QV_API void QVUNLOADFILEMODULE(HINSTANCE module);
// The task's cached null-ended list of the short names of its reader modules (writers 0) or writer
// modules (writers non-zero); reader/writer modules are in both. Built on first use after a module
// came or went and kept in the task state (readerNames / writerNames: qvmalloc'd arrays, freed with
// qvfree); at most 64 names. Null when the task has no state or the list cannot be allocated.
QV_API const char** QVGETFILEMODULENAMES(int16_t writers);
}

constexpr int QVMODULENAMES_MAX = 64;  // names a cached list holds
