// The module registry and loader: every task keeps the format modules it loaded in a
// QVSERVICEREGISTRY, in load order. A module registers once per task when it identifies itself as a
// file service module; the registry's end unloads every module, each once nothing it made is left
// (descriptors and readers hold their module). Here too: the lookup of the module that takes a file
// or a format name, and the cached lists of reader and writer short names.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "platform/kernel.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvservice.h"
#include "qv/qvtaskstate.h"

namespace {

const char kCategory[] = QVSERVICE_CATEGORY;
const char kReader[] = QVSERVICE_READER;
const char kWriter[] = QVSERVICE_WRITER;
const char kReaderWriter[] = QVSERVICE_READERWRITER;

constexpr const char* kReaderModules[] = {"qvtiff16.dll", "qvbmp16.dll",  "qvpcx16.dll",  "qvgif16.dll",
                                          "qvjfif16.dll", "qvcals16.dll", "qvflic16.dll", "qvtga16.dll"};
constexpr const char* kWriterModules[] = {"qvtifw16.dll", "qvbmpw16.dll", "qvtgaw16.dll", "qvflcw16.dll",
                                          "qvpcxw16.dll", "qvgifw16.dll", "qvjpgw16.dll"};

bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

QVSERVICEREGISTRY* TaskRegistry() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  return state ? state->serviceRegistry : nullptr;
}

// A node's list links come first, so a link is its node.
static_assert(offsetof(QVMODULENODE, node) == 0);
QVMODULENODE* NodeOf(QVLISTNODE* link) { return reinterpret_cast<QVMODULENODE*>(link); }

// The nodes from `from` on (exclusive), up to the tail.
QVMODULENODE* NextNode(QVSERVICEREGISTRY& registry, QVLISTNODE* from) {
  QVLISTNODE* next = from ? from->next : nullptr;
  return next && next != &registry.modules.tail ? NodeOf(next) : nullptr;
}

void LinkFirst(QVLIST& list, QVLISTNODE& node) {
  node.owner = &list;
  node.prev = &list.head;
  node.next = list.head.next;
  list.head.next->prev = &node;
  list.head.next = &node;
  ++list.count;
}

// Lets a node's analyzer go (through its own destructor, while the module's code is still there),
// unloads the module and frees the node.
void FreeNode(QVMODULENODE* node) {
  delete node->analyzer;
  node->analyzer = nullptr;
  FreeLibrary(node->module);
  delete node;
}

// Unlinks a node from its registry. A node that descriptors or readers still hold stays whole
// (analyzer and module) until the last of them lets it go: their format objects run its code.
void DropNode(QVSERVICEREGISTRY& registry, QVMODULENODE* node) {
  if (registry.current == node) registry.current = nullptr;
  node->node.UNLINK();
  if (node->holds == 0) FreeNode(node);
}

// Answers whether a new node was made.
bool Register(QVSERVICEREGISTRY& registry, HINSTANCE module, int16_t atEnd, const char* kind) {
  if (registry.NODEOF(module)) return false;  // once per task
  auto factory = reinterpret_cast<QVNEWANALYZERPROC>(GetProcAddress(module, "newQvFileAnalyzer"));
  if (!factory) return false;
  auto* node = new QVMODULENODE;
  if (!node) return false;
  node->analyzer = factory();
  if (!node->analyzer) {  // the module ran out of memory: a node without analyzer would serve nothing
    delete node;
    return false;
  }
  node->category = kCategory;
  node->kind = kind;
  node->factory = factory;
  node->module = module;
  if (atEnd) {
    node->node.LINKLAST(&registry.modules);
  } else {
    LinkFirst(registry.modules, node->node);
  }
  return true;
}

// The cached name lists may point into a module that is going, and miss one that came.
void DropNameLists(QVTASKSTATE* state) {
  if (!state) return;
  qvfree(const_cast<char**>(state->readerNames));
  qvfree(const_cast<char**>(state->writerNames));
  state->readerNames = nullptr;
  state->writerNames = nullptr;
}

// The cached list of one kind's short names, built when missing.
const char** NameList(QVTASKSTATE& state, bool writers) {
  const char**& cached = writers ? state.writerNames : state.readerNames;
  if (cached || !state.serviceRegistry) return cached;
  auto* names = static_cast<const char**>(qvcalloc(sizeof(const char*) * (QVMODULENAMES_MAX + 1)));
  if (!names) return nullptr;
  const char* wanted = writers ? kWriter : kReader;
  int count = 0;
  QVSERVICEREGISTRY& registry = *state.serviceRegistry;
  for (QVMODULENODE* node = NextNode(registry, &registry.modules.head); node && count < QVMODULENAMES_MAX;
       node = NextNode(registry, &node->node)) {
    if (!Same(node->kind, wanted) && !Same(node->kind, kReaderWriter)) continue;
    const char* name = node->analyzer ? node->analyzer->SHORTNAME() : nullptr;
    if (name) names[count++] = name;
  }
  cached = names;
  return cached;
}

}  // namespace

QVSERVICEREGISTRY::QVSERVICEREGISTRY() {}

QVSERVICEREGISTRY::~QVSERVICEREGISTRY() {
  while (QVMODULENODE* node = NextNode(*this, &modules.head)) DropNode(*this, node);
  modules.CLEAR();
}

QVMODULENODE* QVSERVICEREGISTRY::FINDFIRST(const char* category) {
  searchKey = category;
  current = nullptr;
  for (QVMODULENODE* node = NextNode(*this, &modules.head); node; node = NextNode(*this, &node->node)) {
    if (Same(node->category, category)) return current = node;
  }
  return nullptr;
}

QVMODULENODE* QVSERVICEREGISTRY::FINDNEXT() {
  if (!current) return nullptr;
  for (QVMODULENODE* node = NextNode(*this, &current->node); node; node = NextNode(*this, &node->node)) {
    if (Same(node->category, searchKey)) return current = node;
  }
  return current = nullptr;
}

QVMODULENODE* QVSERVICEREGISTRY::NODEOF(HINSTANCE module) {
  for (QVMODULENODE* node = NextNode(*this, &modules.head); node; node = NextNode(*this, &node->node)) {
    if (node->module == module) return node;
  }
  return nullptr;
}

HINSTANCE QVLOADFILEMODULES() {
  HINSTANCE last = 0;
  for (const char* file : kReaderModules) last = QVLOADFILEMODULE(file, 1);
  for (const char* file : kWriterModules) last = QVLOADFILEMODULE(file, 1);
  return last;
}

HINSTANCE QVLOADFILEMODULE(const char* file, int16_t atEnd) {
  QVSERVICEREGISTRY* registry = TaskRegistry();
  if (!registry || !file) return 0;
  HINSTANCE module = LoadLibrary(file);
  if (module >= 32 && registry->NODEOF(module)) {
    // Registered in this task already. The registry holds one load of the module, which its unload
    // gives back; this load is given back now, and the module stays loaded.
    FreeLibrary(module);
    return module;
  }
  QVIDENTIFYFILEMODULE(module, atEnd, registry);
  return module;
}

void QVIDENTIFYFILEMODULE(HINSTANCE module, int16_t atEnd, QVSERVICEREGISTRY* registry) {
  // Values below 32 are LoadLibrary's failures, never modules.
  if (!registry || module < 32) return;
  auto identify = reinterpret_cast<QVMODULEIDENTIFYPROC>(GetProcAddress(module, "moduleIdentify"));
  if (!identify || !Same(identify(0), kCategory)) return;
  const char* kind = identify(1);
  for (const char* known : {kReader, kWriter, kReaderWriter}) {
    if (Same(kind, known)) {
      if (Register(*registry, module, atEnd, kind) && qv::CurrentTaskState() &&
          qv::CurrentTaskState()->serviceRegistry == registry) {
        DropNameLists(qv::CurrentTaskState());
      }
      return;
    }
  }
}

void QVUNLOADFILEMODULE(HINSTANCE module) {
  QVSERVICEREGISTRY* registry = TaskRegistry();
  if (!registry) return;
  if (QVMODULENODE* node = registry->NODEOF(module)) {
    DropNameLists(qv::CurrentTaskState());
    // Codec prototypes the module supplied run its code: they go before it does.
    qv::DropSuppliedCodecs(module);
    DropNode(*registry, node);
  }
}

const char** QVGETFILEMODULENAMES(int16_t writers) {
  QVTASKSTATE* state = qv::CurrentTaskState();
  return state ? NameList(*state, writers != 0) : nullptr;
}

QVMODULENODE* qv::FindFileModule(const char* kind, QVFILEACCESS* channel, const char* key) {
  QVSERVICEREGISTRY* registry = TaskRegistry();
  if (!registry || !kind) return nullptr;
  for (QVMODULENODE* node = NextNode(*registry, &registry->modules.head); node;
       node = NextNode(*registry, &node->node)) {
    if (!Same(node->category, kCategory)) continue;
    if (!Same(node->kind, kind) && !Same(node->kind, kReaderWriter)) continue;
    if (!node->analyzer) continue;
    // Every reader looks at the file from its start.
    if (channel) channel->SEEK(0, QVSEEK_BASE);
    if (node->analyzer->ACCEPTS(channel, key)) return node;
  }
  return nullptr;
}

QVFILEANALYZER* QVFINDFILEMODULE(const char* kind, QVFILEACCESS* channel, const char* key) {
  QVMODULENODE* node = qv::FindFileModule(kind, channel, key);
  return node ? node->analyzer : nullptr;
}

QVMODULENODE* qv::HoldModule(QVMODULENODE* node) {
  if (node) ++node->holds;
  return node;
}

QVMODULENODE* qv::ReleaseModule(QVMODULENODE* node) {
  if (node && node->holds > 0 && --node->holds == 0 && !node->node.owner) FreeNode(node);
  return nullptr;
}
