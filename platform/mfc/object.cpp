// Run-time classes and their registry, command targets with their message maps, strings, the
// extension libraries an application knows (their classes and resources), and the application
// object.
#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mfc.h"

// Keeps the run-time classes, finds them and resources by name, and routes commands through
// message maps. AFX_CLASSINIT objects register classes in one shared registry;
// AfxInitExtensionModule moves a module's own classes into its state, from which a CDynLinkLibrary
// is built. Lookups therefore try the application first, then the libraries in the order they were
// added. Class and message-map searches both follow base pointers until null.
CObject* CRuntimeClass::CreateObject() const {
  if (!m_pfnCreateObject) return nullptr;
  // An exception from the factory becomes null, so callers have a single failure to test for.
  try {
    return m_pfnCreateObject();
  } catch (...) {
    return nullptr;
  }
}

// A class counts as derived from itself. Records are compared by address, not by name.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

// The null base ends the walk in IsDerivedFrom, and the null factory makes CreateObject return
// null.
const CRuntimeClass CObject::classCObject = {"CObject", int16_t(sizeof(CObject)), 0xFFFF, nullptr, nullptr};
CObject::~CObject() {}
const CRuntimeClass* CObject::GetRuntimeClass() const { return &CObject::classCObject; }
bool CObject::IsKindOf(const CRuntimeClass* runtimeClass) const {
  return runtimeClass && GetRuntimeClass()->IsDerivedFrom(runtimeClass);
}

// ---- the registry of classes and extension libraries ----

namespace {

struct Registry {
  std::vector<const CRuntimeClass*> classes;  // registered, not claimed by an extension library
  // Runs parallel to classes: the same index must mean the same class in both, so entries are
  // added and erased in pairs.
  std::vector<const void*> registrars;        // the AFX_CLASSINIT that registered each
  std::vector<CDynLinkLibrary*> libraries;
  HINSTANCE resources = 0;
};
Registry& TheRegistry() {
  // Made on first use, because registrars may run during static initialization before this file's
  // own statics; never deleted, so destructors running at exit can still reach it.
  static auto* registry = new Registry;
  return *registry;
}

// Whether the address lies in the shared object of that file (the names compared as real paths:
// the loader and the module table may spell one file differently).
bool InFile(const void* address, const char* path) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return false;
  char* a = realpath(info.dli_fname, nullptr);
  char* b = realpath(path, nullptr);
  // A path that cannot be resolved gives null and counts as different; free accepts null.
  const bool same = a && b && std::strcmp(a, b) == 0;
  std::free(a);
  std::free(b);
  return same;
}

// A null name matches nothing, not even another null.
bool SameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

AFX_CLASSINIT::AFX_CLASSINIT(const CRuntimeClass* runtimeClass) {
  if (!runtimeClass) return;
  TheRegistry().classes.push_back(runtimeClass);
  // The address of the registrar itself is kept, since InFile later uses it to tell which module
  // the class came from.
  TheRegistry().registrars.push_back(this);
}

std::vector<const CRuntimeClass*> AfxApplicationClasses() { return TheRegistry().classes; }

// The first match wins, so an application class hides a library class of the same name.
const CRuntimeClass* AfxFindRuntimeClass(const char* name) {
  for (const CRuntimeClass* c : TheRegistry().classes)
    if (SameName(c->m_lpszClassName, name)) return c;
  for (CDynLinkLibrary* library : TheRegistry().libraries)
    for (const CRuntimeClass* c : library->m_classList)
      if (SameName(c->m_lpszClassName, name)) return c;
  return nullptr;
}

// Must run before a CDynLinkLibrary is built from the state, which would otherwise lack the
// classes. On failure the state is left as it was.
bool AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HINSTANCE module) {
  char path[1024];
  if (module == 0 || GetModuleFileName(module, path, int16_t(sizeof path)) == 0) return false;
  // A class belongs to the module that registered it: its registrar lies in the module (the
  // record itself may have been copied into the program by the loader).
  Registry& registry = TheRegistry();
  // The index moves on only when nothing is erased: after removing entry 1 of three, the former
  // entry 2 sits at 1 and is looked at next.
  for (size_t i = 0; i < registry.classes.size();) {
    if (InFile(registry.registrars[i], path)) {
      state.classes.push_back(registry.classes[i]);
      registry.classes.erase(registry.classes.begin() + ptrdiff_t(i));
      registry.registrars.erase(registry.registrars.begin() + ptrdiff_t(i));
    } else {
      ++i;
    }
  }
  state.hModule = module;
  state.bInitialized = true;
  return true;
}

IMPLEMENT_DYNAMIC(CDynLinkLibrary, CCmdTarget)

CDynLinkLibrary::CDynLinkLibrary(AFX_EXTENSION_MODULE& state) : m_hModule(state.hModule), m_classList(state.classes) {
  // The position in this list is also the search order for classes and resources.
  TheRegistry().libraries.push_back(this);
}

CDynLinkLibrary::~CDynLinkLibrary() {
  auto& list = TheRegistry().libraries;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<CDynLinkLibrary*> AfxDynLinkLibraries() { return TheRegistry().libraries; }

HINSTANCE AfxGetResourceHandle() { return TheRegistry().resources; }
void AfxSetResourceHandle(HINSTANCE module) { TheRegistry().resources = module; }

HINSTANCE AfxFindResourceHandle(const char* name, const char* type) {
  const HINSTANCE first = TheRegistry().resources;
  if (FindResource(first, name, type)) return first;
  for (CDynLinkLibrary* library : TheRegistry().libraries)
    if (library->m_hModule && FindResource(library->m_hModule, name, type)) return library->m_hModule;
  // When no module has the resource the application's handle is still returned, so a null check on
  // the result does not tell whether it was found.
  return first;
}

// ---- strings ----

int16_t CString::Find(char c, int16_t start) const {
  if (start < 0) start = 0;
  const size_t at = m_text.find(c, size_t(start));
  // Positions above 0x7FFF do not fit the int16_t result and are reported as not found.
  return at == std::string::npos || at > 0x7FFF ? int16_t(-1) : int16_t(at);
}

void CString::Format(const char* format, ...) {
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    m_text.clear();
    return;
  }
  std::string text(size_t(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(size_t(length));
  // Replaced only after formatting, so an argument may point into this string's own text.
  m_text = std::move(text);
}

// ---- command targets ----

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
const AFX_MSGMAP_ENTRY* NoEntries() {
  // Holds only the end mark, which the search loops test before they look at anything else in an
  // entry.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, {.vv = nullptr}}};
  return entries;
}
}  // namespace

const AFX_MSGMAP CCmdTarget::messageMap = {nullptr, &NoEntries};
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return &CCmdTarget::messageMap; }

// Searches the most derived map first, so a derived class's entry wins over its base's. An entry
// covers the ids nID to nLastID: with 100 to 109, id 105 matches and a vw handler receives 105.
bool CCmdTarget::OnCmdMsg(UINT id, UINT code) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pBaseMap) {
    for (const AFX_MSGMAP_ENTRY* entry = map->pfnEntries(); entry->nSig != AfxSig_end; ++entry) {
      if (entry->nMessage != WM_COMMAND || entry->nCode != code || id < entry->nID || id > entry->nLastID)
        continue;
      if (entry->nSig == AfxSig_vw) {
        (this->*entry->pfn.vw)(id);
      } else if (entry->nSig == AfxSig_vv) {
        (this->*entry->pfn.vv)();
      }
      return true;
    }
  }
  return false;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(UINT message) const {
  // Commands are matched by id and code in OnCmdMsg; the message number alone would pick the first
  // command entry.
  if (message == WM_COMMAND) return nullptr;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pBaseMap)
    for (const AFX_MSGMAP_ENTRY* entry = map->pfnEntries(); entry->nSig != AfxSig_end; ++entry)
      if (entry->nMessage == message) return entry;
  return nullptr;
}

// ---- the application object ----

namespace {
std::vector<CWinApp*>& Applications() {
  static auto* list = new std::vector<CWinApp*>;
  return *list;
}
}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) { Applications().push_back(this); }
CWinApp::~CWinApp() {
  auto& list = Applications();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Gives the earliest constructed application that still exists, or null when there is none.
CWinApp* AfxGetApp() { return Applications().empty() ? nullptr : Applications().front(); }
