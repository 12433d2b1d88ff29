// Format modules and their registry. A format module is a shared library that the library loads by
// file name, asks to identify itself (MODULEIDENTIFY) and then keeps, per task, in the task's
// QVSERVICEREGISTRY in load order. The module-side interfaces QVFILEANALYZER (one per module and
// task) and QVFORMATOBJECT (one per file) are in qv/qvmodule.h.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "qv/compressioncodec.h"
#include "qv/qvdefs.h"
#include "qv/qvfileaccess.h"
#include "qv/qvmodule.h"
#include "qv/qvtypes.h"

// One registered module.
struct QVMODULENODE : QVHEAPOBJECT {
  QVLISTNODE node;                 // first, as in every listed record
  const char* category = nullptr;  // the library's own QVSERVICE_CATEGORY
  const char* kind = nullptr;      // what MODULEIDENTIFY(1) answered (the module's text)
  QVNEWANALYZERPROC factory = nullptr;
  QVFILEANALYZER* analyzer = nullptr;
  HINSTANCE module = 0;
  // Holders outside the registry: descriptors and file readers whose format objects (or whose
  // calls into the analyzer) need the module's code. A node unregistered while held leaves the
  // registry at once but keeps its analyzer and its module loaded until the last hold goes.
  int32_t holds = 0;
};

// The per-task list of registered format modules, in load order.
class QV_API QVSERVICEREGISTRY : public QVHEAPOBJECT {
 public:
  QVSERVICEREGISTRY();
  // Unlinks every node, deletes its analyzer, unloads its module (FreeLibrary) and frees it; a node
  // still held does so when its last hold goes.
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
// module supplied, deletes its analyzer, FreeLibrary, frees its node (the last three once no
// descriptor or reader holds the node any more). An unknown handle does nothing (and no
// FreeLibrary happens).
QV_API void QVUNLOADFILEMODULE(HINSTANCE module);
// The task's cached null-ended list of the short names of its reader modules (writers 0) or writer
// modules (writers non-zero); reader/writer modules are in both. Built on first use after a module
// came or went and kept in the task state (readerNames / writerNames: qvmalloc'd arrays, freed with
// qvfree); at most 64 names. Null when the task has no state or the list cannot be allocated.
QV_API const char** QVGETFILEMODULENAMES(int16_t writers);
// The analyzer of the first registered module of that kind (QVSERVICE_READER or QVSERVICE_WRITER;
// "QV Image File Reader/Writer" modules serve both) that accepts the channel and key, asked in
// registry order with the channel, when given, rewound before each. Null when none does.
QV_API QVFILEANALYZER* QVFINDFILEMODULE(const char* kind, QVFILEACCESS* channel, const char* key);
}

namespace qv {
// As QVFINDFILEMODULE, answering the node of the accepting module (borrowed), or null.
QV_API QVMODULENODE* FindFileModule(const char* kind, QVFILEACCESS* channel, const char* key);
// Takes a hold on a node (null does nothing) and answers it.
QV_API QVMODULENODE* HoldModule(QVMODULENODE* node);
// Lets a hold go; the last hold on a node that has left its registry deletes its analyzer, unloads
// its module and frees it. Answers null for the holder's pointer.
QV_API QVMODULENODE* ReleaseModule(QVMODULENODE* node);
}  // namespace qv

constexpr int QVMODULENAMES_MAX = 64;  // names a cached list holds
