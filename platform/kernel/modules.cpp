// Modules over the dynamic loader: a DOS module name becomes the lower-case stem of a shared
// object searched in the module path setting, beside the asking library and beside the program
// (never the current directory); loads are counted per module, and exports are found by name
// without regard to letter case by walking the module's own dynamic symbol table.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace {

using platform::HandleKind;

struct Module {
  void* dl = nullptr;
  std::string path;  // full path of the shared object
  std::string stem;  // lower-case file name without extension ("qvtiff16", "libplatform")
  int32_t count = 0;
  bool resident = false;  // loaded by the process, not by LoadLibrary: never unloaded here
  bool started = false;   // its LibMain ran
  bool ending = false;    // its WEP is running
  HMODULE handle = 0;
};

struct Modules {
  std::vector<Module*> list;  // load order
  std::string path_setting;
  bool path_set = false;
};

Modules& modules() {
  static auto* m = new Modules;  // never destroyed: modules may be freed during exit
  return *m;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

bool equal_ignoring_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

// The stem a caller means: the file name after any directory or DOS drive part, without its
// extension, in lower case ("C:\\ATM\\ATM.DLL" -> "atm").
std::string requested_stem(const char* name) {
  std::string s(name);
  size_t cut = s.find_last_of("/\\:");
  if (cut != std::string::npos) s.erase(0, cut + 1);
  size_t dot = s.rfind('.');
  if (dot != std::string::npos) s.erase(dot);
  return lowered(s);
}

// The stem of a shared object's file: the name up to ".so" (which may carry a version after it),
// or up to its last '.'.
std::string file_stem(const std::string& path) {
  std::string s = path.substr(path.find_last_of('/') + 1);
  size_t so = s.find(".so");
  while (so != std::string::npos && so + 3 < s.size() && s[so + 3] != '.') so = s.find(".so", so + 1);
  if (so != std::string::npos) {
    s.erase(so);
  } else if (size_t dot = s.rfind('.'); dot != std::string::npos) {
    s.erase(dot);
  }
  return lowered(s);
}

bool stem_matches(const Module& m, const std::string& stem) {
  return !stem.empty() && (m.stem == stem || m.stem == "lib" + stem);
}

std::string real_path(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string s(r);
  std::free(r);
  return s;
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string program_path() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, size_t(n));
}

// The folder of the shared object that holds this code address, when it is known by an absolute
// path (the program may be known only by a relative argv[0], which must not lead to the current
// directory).
std::string folder_of_code(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info) || !info.dli_fname || info.dli_fname[0] != '/') return {};
  return folder_of(real_path(info.dli_fname));
}

std::vector<std::string> search_folders(const void* caller) {
  Modules& m = modules();
  std::vector<std::string> folders;
  const char* env = std::getenv("LIMNER_MODULE_PATH");
  std::string setting = m.path_set ? m.path_setting : std::string(env ? env : "");
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(':', start);
    if (end == std::string::npos) end = setting.size();
    std::string entry = setting.substr(start, end - start);
    if (!entry.empty() && entry[0] == '/') folders.push_back(entry);
    start = end + 1;
  }
  if (std::string beside = folder_of_code(caller); !beside.empty()) folders.push_back(beside);
  if (std::string program = folder_of(program_path()); !program.empty()) folders.push_back(program);
  return folders;
}

bool regular_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string find_module_file(const std::string& stem, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string base = folder == "/" ? std::string() : folder;
    for (const std::string& file : {stem + ".so", "lib" + stem + ".so"}) {
      std::string path = base + "/" + file;
      if (regular_file(path)) return path;
    }
  }
  return {};
}

Module* module_of(HINSTANCE handle) { return platform::HandleAs<Module>(HandleKind::Module, handle); }

Module* module_with_dl(void* dl) {
  for (Module* m : modules().list)
    if (m->dl == dl) return m;
  return nullptr;
}

// Files a new module record for a loader handle; null (and the handle closed) when that fails.
Module* file_module(void* dl, const std::string& path, bool resident) {
  auto* m = new (std::nothrow) Module;
  if (!m) {
    dlclose(dl);
    return nullptr;
  }
  m->dl = dl;
  m->path = real_path(path);
  m->stem = file_stem(m->path);
  m->count = resident ? 0 : 1;
  m->resident = resident;
  m->handle = platform::HandleCreate(HandleKind::Module, m);
  if (m->handle == 0) {
    delete m;
    dlclose(dl);
    return nullptr;
  }
  modules().list.push_back(m);
  return m;
}

FARPROC find_export(const Module& m, const char* name);
void unload(Module* m);

// A library's start: its LibMain, when it exports one, runs once when it is first loaded; an
// answer of 0 refuses the load and the module is unloaded again (without its WEP).
HINSTANCE run_lib_main(Module* m) {
  using LibMainFn = int16_t (*)(HINSTANCE, WORD, WORD, const char*);
  HINSTANCE handle = m->handle;
  if (auto lib_main = reinterpret_cast<LibMainFn>(find_export(*m, "LibMain"))) {
    m->started = true;
    if (lib_main(handle, 0, 0, "") == 0) {
      if (module_of(handle) == m) {
        m->count = 0;
        unload(m);
      }
      return ERROR_DLL_INIT_FAILED;
    }
  }
  return handle;
}

HINSTANCE load_module(const char* name, const void* caller) {
  if (!name || !name[0]) return ERROR_FILE_NOT_FOUND;
  std::string path;
  if (std::strchr(name, '/')) {
    struct stat st;
    if (stat(name, &st) != 0) return ERROR_FILE_NOT_FOUND;
    if (!S_ISREG(st.st_mode)) return ERROR_BAD_FORMAT;
    path = name;
  } else {
    std::string stem = requested_stem(name);
    if (stem.empty()) return ERROR_FILE_NOT_FOUND;
    path = find_module_file(stem, search_folders(caller));
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
  }
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) return ERROR_BAD_FORMAT;
  // The same object reached again (perhaps under another name, or by its own start-up code).
  if (Module* m = module_with_dl(dl)) {
    dlclose(dl);
    ++m->count;
    return m->handle;
  }
  Module* m = file_module(dl, path, false);
  if (!m) return ERROR_NOT_ENOUGH_MEMORY;
  return run_lib_main(m);
}

// ---- the module's own dynamic symbol table ----

struct SymbolTable {
  const ElfW(Sym) * symbols = nullptr;
  const char* strings = nullptr;
  size_t string_bytes = 0;
  size_t count = 0;
};

constexpr size_t kMostSymbols = size_t(1) << 22;  // a bound for a damaged hash table

// Number of symbols from a GNU hash table: one past the highest index its chains reach.
size_t gnu_hash_symbol_count(const uint32_t* table) {
  uint32_t buckets_n = table[0], offset = table[1], bloom_words = table[2];
  auto* bloom = reinterpret_cast<const ElfW(Addr)*>(table + 4);
  auto* buckets = reinterpret_cast<const uint32_t*>(bloom + bloom_words);
  const uint32_t* chain = buckets + buckets_n;
  uint32_t last = 0;
  for (uint32_t i = 0; i < buckets_n; ++i)
    if (buckets[i] > last) last = buckets[i];
  if (last < offset) return offset;
  while (!(chain[last - offset] & 1u)) {
    if (++last >= kMostSymbols) return kMostSymbols;
  }
  return size_t(last) + 1;
}

bool read_symbol_table(const link_map* map, SymbolTable& table) {
  if (!map || !map->l_ld) return false;
  const ElfW(Addr) base = map->l_addr;
  // The loader has usually relocated these addresses already; where it has not, they are still
  // offsets from the load address.
  auto address = [base](ElfW(Addr) a) { return a < base ? a + base : a; };
  const uint32_t* sysv_hash = nullptr;
  const uint32_t* gnu_hash = nullptr;
  size_t entry_size = sizeof(ElfW(Sym));
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        table.symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        table.strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr));
        break;
      case DT_STRSZ:
        table.string_bytes = d->d_un.d_val;
        break;
      case DT_SYMENT:
        entry_size = d->d_un.d_val;
        break;
      case DT_HASH:
        sysv_hash = reinterpret_cast<const uint32_t*>(address(d->d_un.d_ptr));
        break;
      case DT_GNU_HASH:
        gnu_hash = reinterpret_cast<const uint32_t*>(address(d->d_un.d_ptr));
        break;
      default:
        break;
    }
  }
  if (!table.symbols || !table.strings || entry_size != sizeof(ElfW(Sym))) return false;
  if (gnu_hash) {
    table.count = gnu_hash_symbol_count(gnu_hash);
  } else if (sysv_hash) {
    table.count = sysv_hash[1];
  } else {
    return false;
  }
  if (table.count > kMostSymbols) table.count = kMostSymbols;
  return true;
}

// The exported name in the module that equals this one without regard to case, or "".
std::string exported_name_ignoring_case(const link_map* map, const char* name) {
  SymbolTable t;
  if (!read_symbol_table(map, t)) return {};
  for (size_t i = 0; i < t.count; ++i) {
    const ElfW(Sym)& s = t.symbols[i];
    if (s.st_shndx == SHN_UNDEF || s.st_name == 0 || s.st_name >= t.string_bytes) continue;
    unsigned bind = ELF64_ST_BIND(s.st_info), type = ELF64_ST_TYPE(s.st_info);
    unsigned visibility = ELF64_ST_VISIBILITY(s.st_other);
    if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
    if (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC) continue;
    if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
    const char* candidate = t.strings + s.st_name;
    if (strnlen(candidate, t.string_bytes - s.st_name) == t.string_bytes - s.st_name) continue;
    if (equal_ignoring_case(candidate, name)) return candidate;
  }
  return {};
}

// dlsym also searches the libraries a module depends on; an export must be the module's own.
bool defined_in(const void* address, const link_map* map) {
  if (!map) return true;
  Dl_info info;
  link_map* owner = nullptr;
  return dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) && owner == map;
}

FARPROC find_export(const Module& m, const char* name) {
  link_map* map = nullptr;
  if (dlinfo(m.dl, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
  void* p = dlsym(m.dl, name);
  if (!p || !defined_in(p, map)) {
    p = nullptr;
    std::string exported = exported_name_ignoring_case(map, name);
    if (!exported.empty()) p = dlsym(m.dl, exported.c_str());
    if (p && !defined_in(p, map)) p = nullptr;
  }
  return reinterpret_cast<FARPROC>(p);
}

// A shared library the process loaded without LoadLibrary, by stem; 0 when none.
HMODULE find_resident(const std::string& stem) {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        try {
          if (info->dlpi_name && info->dlpi_name[0] == '/')
            static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
          return 0;
        } catch (...) {
          return 1;  // out of memory: stop the walk here rather than throw through the loader
        }
      },
      &names);
  for (const std::string& name : names) {
    Module probe;
    probe.stem = file_stem(name);
    if (!stem_matches(probe, stem)) continue;
    void* dl = dlopen(name.c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (!dl) continue;
    if (Module* m = module_with_dl(dl)) {
      dlclose(dl);
      return m->handle;
    }
    Module* m = file_module(dl, name, true);
    return m ? m->handle : 0;
  }
  return 0;
}

}  // namespace

__attribute__((noinline)) HINSTANCE LoadLibrary(const char* name) {
  try {
    return load_module(name, __builtin_return_address(0));
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

namespace {

// Takes the module off the list and closes it (its count is 0).
void unload(Module* m) {
  auto& list = modules().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == m) {
      list.erase(it);
      break;
    }
  }
  platform::HandleDestroy(HandleKind::Module, m->handle);
  void* dl = m->dl;
  delete m;
  dlclose(dl);  // last: the module's own exit code may load or free modules
}

}  // namespace

void FreeLibrary(HINSTANCE handle) {
  Module* m = module_of(handle);
  if (!m) return;
  if (m->count > 0) --m->count;
  if (m->ending) return;  // its WEP, further up, decides by the count it leaves
  if (m->count > 0 || m->resident) return;
  // The library's end: its WEP runs before it is unloaded. It may load and free the library
  // itself (or let other tasks run, which do); the count it leaves decides whether it goes.
  using WepFn = int16_t (*)(int16_t);
  if (auto wep = reinterpret_cast<WepFn>(find_export(*m, "WEP"))) {
    m->ending = true;
    wep(WEP_FREE_DLL);
    if (module_of(handle) != m) return;
    m->ending = false;
    if (m->count > 0) return;
  }
  unload(m);
}

FARPROC GetProcAddress(HINSTANCE handle, const char* name) {
  Module* m = module_of(handle);
  // A value below 64K is an ordinal in the original interface; modules export by name here.
  if (!m || reinterpret_cast<uintptr_t>(name) < 0x10000) return nullptr;
  try {
    return find_export(*m, name);
  } catch (...) {
    return nullptr;
  }
}

HMODULE GetModuleHandle(const char* name) {
  if (!name || !name[0]) return 0;
  try {
    std::string stem = requested_stem(name);
    if (stem.empty()) return 0;
    for (Module* m : modules().list)
      if (stem_matches(*m, stem)) return m->handle;
    return find_resident(stem);
  } catch (...) {
    return 0;
  }
}

int16_t GetModuleFileName(HINSTANCE handle, char* buffer, int16_t size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  try {
    std::string path;
    if (handle == 0) {
      path = program_path();
    } else if (Module* m = module_of(handle)) {
      path = m->path;
    }
    size_t n = path.size() < size_t(size - 1) ? path.size() : size_t(size - 1);
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    return int16_t(n);
  } catch (...) {
    return 0;
  }
}

namespace platform::detail {

// A program module for WinExec: <stem>.so looked for first in folder (when it is an absolute
// path), then where LoadLibrary looks on behalf of caller.
HINSTANCE LoadProgramModule(const std::string& stem, const std::string& folder, const void* caller) {
  try {
    if (stem.empty()) return ERROR_FILE_NOT_FOUND;
    std::vector<std::string> folders;
    if (!folder.empty() && folder[0] == '/') folders.push_back(folder);
    for (std::string& f : search_folders(caller)) folders.push_back(std::move(f));
    std::string path = find_module_file(stem, folders);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    return load_module(path.c_str(), caller);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace platform::detail

namespace platform {

void SetModulePath(const char* folders) {
  Modules& m = modules();
  try {
    m.path_setting = folders ? folders : "";
    m.path_set = folders != nullptr;
  } catch (...) {
    m.path_setting.clear();  // out of memory: search no folders of the setting
    m.path_set = true;
  }
}

}  // namespace platform
