// Per-task state: the task list of every task's record, the task cache that remembers the last
// lookup, and the record's construction and destruction. A record becomes the cached record as
// it is made, so what its construction calls already finds it.
#include <new>

#include "core_private.h"
#include "platform/kernel.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvservice.h"
#include "qv/qvtaskstate.h"
#include "qv/qvtilememory.h"

namespace {

QVLIST* g_taskList = nullptr;

// The task cache: the task handle and the record the last lookup found for it (null when the task
// has no record). The handle 0 is never a task, so the first lookup always walks the list.
int32_t g_cachedTask = 0;
QVTASKSTATE* g_cachedState = nullptr;

int32_t CurrentTask() { return int32_t(uint32_t(GetCurrentTask())); }

}  // namespace

QVTASKSTATE* QVFINDTASKSTATE() {
  int32_t task = CurrentTask();
  QVTASKSTATE* found = nullptr;
  if (g_taskList) {
    for (QVLISTNODE* n = g_taskList->head.next; n && n != &g_taskList->tail; n = n->next) {
      auto* state = reinterpret_cast<QVTASKSTATE*>(n);
      if (state->task == task) {
        found = state;
        break;
      }
    }
  }
  g_cachedTask = task;
  g_cachedState = found;
  return found;
}

namespace qv {

QVTASKSTATE* CurrentTaskState() {
  if (CurrentTask() != g_cachedTask) return QVFINDTASKSTATE();
  return g_cachedState;
}

QVLIST* TaskList() { return g_taskList; }

void DropModuleNameLists(QVTASKSTATE& state) {
  qvfree(const_cast<char**>(state.readerNames));
  qvfree(const_cast<char**>(state.writerNames));
  state.readerNames = nullptr;
  state.writerNames = nullptr;
}

namespace detail {

bool CreateTaskList() {
  if (g_taskList) return true;
  void* block = qvmalloc(sizeof(QVLIST));
  if (!block) return false;
  g_taskList = new (block) QVLIST;
  return true;
}

void DestroyTaskList() {
  if (!g_taskList) return;
  g_taskList->~QVLIST();  // clears the list
  qvfree(g_taskList);
  g_taskList = nullptr;
}

}  // namespace detail
}  // namespace qv

QVTASKSTATE::QVTASKSTATE() : task(CurrentTask()) {
  node.LINKLAST(g_taskList);
  g_cachedTask = task;
  g_cachedState = this;
  reserveBlock = qvmalloc(QVRESERVEBLOCKSIZE);
  // Zeroed, so the header size is 0 (filled at the first painting) and no palette is given.
  paintHeader = static_cast<QVPAINTHEADER*>(qvcalloc(sizeof(QVPAINTHEADER)));
  // The built-in codecs register themselves in the cached record's registry.
  codecRegistry = new QVCODECREGISTRY;
  if (codecRegistry) QVREGISTERCODECS();
  serviceRegistry = new QVSERVICEREGISTRY;
}

QVTASKSTATE::~QVTASKSTATE() {
  qvfree(reserveBlock);
  reserveBlock = nullptr;
  delete codecRegistry;
  codecRegistry = nullptr;
  delete serviceRegistry;  // unloads the task's modules
  serviceRegistry = nullptr;
  qv::ReleaseTileRing(*this);
  qv::DropModuleNameLists(*this);
  qvfree(paintHeader);
  paintHeader = nullptr;
  node.UNLINK();
  if (g_cachedState == this) g_cachedState = nullptr;
}
