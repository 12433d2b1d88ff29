// Library entry: QVENTER and QVEXIT with the task list, the library object QVREP and the
// per-task records they create and destroy, and the operations of QVREP, each forwarded on the
// calling task's record. Also the assert callback, which the library keeps and never calls.
#include <cstring>

#include "core_private.h"
#include "qv/huspace.h"
#include "qv/qvimg.h"
#include "qv/qvlibrary.h"
#include "qv/qvservice.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtilememory.h"

namespace {

void IgnoreAssert(const char*, const char*, int32_t) {}

// Answered by REFCOUNT to a task without a record, so that a caller can still count on it.
int32_t g_scratchCount = 0;

// SETDEFAULTCHANNEL answers the previous kind in this buffer.
char g_previousChannel[20];

// Copies kind into a field of size bytes, cut so that the terminating zero always fits.
void CopyKind(char* field, size_t size, const char* kind) {
  size_t n = std::strlen(kind);
  if (n > size - 1) n = size - 1;
  std::memcpy(field, kind, n);
  std::memset(field + n, 0, size - n);
}

const char* g_noNames[1] = {nullptr};

}  // namespace

extern "C" {
QV_API QVLIBRARY* QVREP = nullptr;
QV_API QVASSERTFUNCTION QVASSERTCALLBACK = IgnoreAssert;
}

QVLIBRARY::~QVLIBRARY() {}

int32_t* QVLIBRARY::REFCOUNT() {
  if (QVTASKSTATE* state = qv::CurrentTaskState()) return &state->repCount;
  g_scratchCount = 0;
  return &g_scratchCount;
}

int16_t QVLIBRARY::SETCHECKPOINT(uint32_t blockSize, int16_t mode) {
  return QVOPENCHECKPOINT(blockSize, mode);
}

int32_t QVLIBRARY::CHECKPOINTALL() { return QVCHECKPOINTALL(); }

void QVLIBRARY::SETTILEMEMORY(uint32_t bytes) { QVSETTILEMEMORY(bytes); }

uint32_t QVLIBRARY::FLUSHTILES(uint32_t bytes, int16_t force) { return QVFLUSHTILES(bytes, force); }

uint32_t QVLIBRARY::TILEMEMORYUSED(int16_t kind) { return QVTILEMEMORYUSED(kind); }

QVPROGRESSCALLBACK QVLIBRARY::SETPROGRESSCALLBACK(QVPROGRESSCALLBACK callback) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return nullptr;
  QVPROGRESSCALLBACK previous = state->progressCallback;
  state->progressCallback = callback;
  return previous;
}

const char* QVLIBRARY::SETDEFAULTCHANNEL(const char* kind) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) {
    g_previousChannel[0] = '\0';
    return g_previousChannel;
  }
  CopyKind(g_previousChannel, sizeof g_previousChannel, state->defaultChannel);
  if (kind) CopyKind(state->defaultChannel, sizeof state->defaultChannel, kind);
  return g_previousChannel;
}

void QVLIBRARY::SETDEFAULTTILESIZE(const QVPIXTYP& type, const QVSIZE& size) {
  QVIMGSETDEFAULTTILESIZE(type, size);
}

const QVSIZE& QVLIBRARY::DEFAULTTILESIZE(const QVPIXTYP& type) { return QVIMGDEFAULTTILESIZE(type); }

const char** QVLIBRARY::FILEMODULENAMES(int16_t writers) {
  if (!qv::CurrentTaskState()) return g_noNames;
  const char** names = QVGETFILEMODULENAMES(writers);
  return names ? names : g_noNames;
}

HINSTANCE QVLIBRARY::LOADFILEMODULE(const char* file, int16_t atEnd) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return 0;
  qv::DropModuleNameLists(*state);
  return QVLOADFILEMODULE(file, atEnd);
}

void QVLIBRARY::UNLOADFILEMODULE(HINSTANCE module) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  if (!state) return;
  qv::DropModuleNameLists(*state);
  QVUNLOADFILEMODULE(module);
}

void QVENTER(int32_t memoryLimit, int32_t blockSize, int16_t loadModules) {
  // The library-wide objects; what could not be made stays null and is tried again by the next
  // QVENTER.
  if (!qv::detail::CreateTaskList()) return;
  if (!QVREP) {
    QVREP = new QVLIBRARY;
    if (!QVREP) return;
    QVOFFSETORIGIN = QVSIZE(0, 0);
    QVSIZEANY = QVSIZE(-1, -1);
    QVSIZEFULL = QVSIZE(0, 0);
    QVPIXELZERO = QVPIXEL{4, {0, 0, 0, 0}};
    QVPIXELNULL = QVPIXEL{0, {0, 0, 0, 0}};
    qv::detail::AllocateBandBuffer();
    qv::detail::CreateNullImage();
  }

  if (!QVFINDTASKSTATE()) {
    // The record links itself into the list and becomes the cached record.
    if (!new QVTASKSTATE) return;
    QVREP->SETTILEMEMORY(uint32_t(memoryLimit));
    if (blockSize != 0) QVREP->SETCHECKPOINT(uint32_t(blockSize), 0);
    if (loadModules != 0) QVLOADFILEMODULES();
  }

  // Installed only when the reporter has no out-of-memory callback yet.
  if (HUREP) {
    HUOUTOFMEMORYCALLBACK previous = HUREP->SETOUTOFMEMORYCALLBACK(QVOUTOFMEMORYCALLBACK);
    if (previous) HUREP->SETOUTOFMEMORYCALLBACK(previous);
  }

  ++*QVREP->REFCOUNT();
}

void QVEXIT() {
  if (QVTASKSTATE* state = QVFINDTASKSTATE()) {
    // Tiles that outlive the record leave the ring first, while the checkpoint file and the codec
    // registry can still give them their pixels back.
    qv::ReleaseTileRing(*state);
    QVCLOSECHECKPOINT();
    // Frees the reserve block, destroys the registries, unlinks the tile ring and leaves the list.
    delete state;
  }
  QVLIST* list = qv::TaskList();
  if (list && list->count == 0) {
    delete QVREP;
    QVREP = nullptr;
    qv::detail::DestroyTaskList();
  }
}

void QVSETASSERTCALLBACK(QVASSERTFUNCTION callback) { QVASSERTCALLBACK = callback; }
