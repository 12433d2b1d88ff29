// Modules: the search order (module path, beside the asking library, beside the program, never the
// current directory), load counts, case-blind export lookup, module handles by name, file names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/handles.h"
#include "platform/kernel.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kBin = TEST_MODULE_BIN;

using WhereFn = const char* (*)();
using IdentifyFn = const char* (*)(int16_t);
using IntFn = int32_t (*)();
using AskerLoadFn = HINSTANCE (*)(const char*);

// Names the folder the loaded copy came from, as reported by the module itself. The text is copied
// into a std::string because the exported pointer leads into the module, which callers free soon
// after. A missing export gives a readable mismatch instead of a call through null.
std::string where(HINSTANCE module) {
  auto fn = reinterpret_cast<WhereFn>(GetProcAddress(module, "testModuleWhere"));
  return fn ? fn() : "(no export)";
}

TEST(Modules, SearchOrder) {
  struct Case {
    const char* why;
    std::string module_path;  // the setting, or "env:" + the environment variable's value
    bool asked_by_library;
    const char* found;
  };
  const Case cases[] = {
      {"beside the program", "", false, "program"},
      {"the module path comes first", kBin + "/modpath", false, "modpath"},
      {"beside the asking library before beside the program", "", true, "asker"},
      {"the module path before the asking library", kBin + "/modpath", true, "modpath"},
      {"relative and empty entries are skipped", "asker::.:modpath", false, "program"},
      {"the environment variable until the setting is made", "env:" + kBin + "/modpath", false, "modpath"},
  };
  ASSERT_EQ(chdir(kBin.c_str()), 0);  // so relative entries would find copies if they were used
  // Loaded by its path, since it lies in a folder of its own. It stays loaded until every row has
  // run, because asker_load points into it.
  HINSTANCE asker = LoadLibrary((kBin + "/asker/tmodasker.so").c_str());
  ASSERT_GE(asker, 32);
  // Calling through this export makes the LoadLibrary call come from inside tmodasker.so, so the
  // folder beside the asking library is asker and not the program's.
  auto asker_load = reinterpret_cast<AskerLoadFn>(GetProcAddress(asker, "AskerLoadLibrary"));
  ASSERT_NE(asker_load, nullptr);
  for (const Case& c : cases) {
    // rfind with position 0 is a starts-with test, and the + 4 skips the "env:" prefix. Passing
    // nullptr withdraws the setting, which is what lets the environment variable count.
    if (c.module_path.rfind("env:", 0) == 0) {
      setenv("LIMNER_MODULE_PATH", c.module_path.c_str() + 4, 1);
      platform::SetModulePath(nullptr);
    } else {
      // The variable is cleared in the other rows so that nothing left in the environment can
      // decide the result.
      unsetenv("LIMNER_MODULE_PATH");
      platform::SetModulePath(c.module_path.c_str());
    }
    HINSTANCE module = c.asked_by_library ? asker_load("TMODORDER.DLL") : LoadLibrary("TMODORDER.DLL");
    ASSERT_GE(module, 32) << c.why;
    EXPECT_EQ(where(module), c.found) << c.why;
    // Each row must release its copy. While a module is loaded, asking for its name again answers
    // the same handle, so the next row would see the old copy instead of running a new search.
    FreeLibrary(module);
  }
  FreeLibrary(asker);
}

TEST(Modules, SettingOverridesTheEnvironment) {
  setenv("LIMNER_MODULE_PATH", (kBin + "/modpath").c_str(), 1);
  // An empty string is still a setting, unlike nullptr. If the variable counted, the copy in
  // modpath would be found here.
  platform::SetModulePath("");
  HINSTANCE module = LoadLibrary("tmodorder.dll");
  ASSERT_GE(module, 32);
  EXPECT_EQ(where(module), "program");
  FreeLibrary(module);
}

TEST(Modules, NeverTheCurrentDirectory) {
  ScratchFolder scratch;
  // The copy gets a name of its own in the scratch folder, which is then made the current one, so
  // a successful load by bare name could only come from searching there.
  fs::copy_file(kBin + "/tmodprog.so", scratch.path() + "/tmodcwd.so");
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  EXPECT_EQ(LoadLibrary("tmodcwd.dll"), ERROR_FILE_NOT_FOUND);
  platform::SetModulePath(".");
  EXPECT_EQ(LoadLibrary("tmodcwd.dll"), ERROR_FILE_NOT_FOUND);
  // A name with a '/' is a path the caller chose.
  HINSTANCE module = LoadLibrary("./tmodcwd.so");
  EXPECT_GE(module, 32);
  FreeLibrary(module);
}

TEST(Modules, LoadFailuresAnswerBelow32) {
  ScratchFolder scratch;
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the load. The name is tmodbroken.so because TMODBROKEN.DLL is searched for in that form; being
  // found is what turns the answer into ERROR_BAD_FORMAT.
  std::ofstream(scratch.path() + "/tmodbroken.so") << "not a shared object\n";
  platform::SetModulePath(scratch.path().c_str());
  struct Case {
    const char* why;
    std::string name;
    HINSTANCE answer;
  };
  const Case cases[] = {
      {"no such module", "nosuchmodule.dll", ERROR_FILE_NOT_FOUND},
      {"empty name", "", ERROR_FILE_NOT_FOUND},
      {"name without a stem", ".dll", ERROR_FILE_NOT_FOUND},
      {"no such path", "/nonexistent/tmodprog.so", ERROR_FILE_NOT_FOUND},
      {"found but not a shared object", "TMODBROKEN.DLL", ERROR_BAD_FORMAT},
      {"a folder given as a path", scratch.path(), ERROR_BAD_FORMAT},
  };
  // A failed load must not leave a module handle behind, so the count is compared around all the
  // attempts.
  int before = platform::HandleLiveCount(platform::HandleKind::Module);
  for (const Case& c : cases) EXPECT_EQ(LoadLibrary(c.name.c_str()), c.answer) << c.why;
  EXPECT_EQ(LoadLibrary(nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Module), before);
}

TEST(Modules, LoadingAgainCountsAndTheLastFreeUnloads) {
  const std::string path = kBin + "/tmodprog.so";
  int before = platform::HandleLiveCount(platform::HandleKind::Module);
  HINSTANCE first = LoadLibrary("tmodprog.dll");
  ASSERT_GE(first, 32);
  // The name in another case and the full path both lead to the module already loaded. Three loads
  // share one handle, so the first two frees leave it usable and the third unloads it.
  EXPECT_EQ(LoadLibrary("TMODPROG.DLL"), first);
  EXPECT_EQ(LoadLibrary(path.c_str()), first);  // the same file by its path
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Module), before + 1);

  FreeLibrary(first);
  FreeLibrary(first);
  EXPECT_EQ(GetModuleHandle("tmodprog"), first);
  EXPECT_NE(GetProcAddress(first, "moduleIdentify"), nullptr);

  FreeLibrary(first);
  EXPECT_EQ(GetModuleHandle("tmodprog"), 0);
  EXPECT_EQ(GetProcAddress(first, "moduleIdentify"), nullptr);
  EXPECT_EQ(platform::HandleLiveCount(platform::HandleKind::Module), before);
  // RTLD_NOLOAD makes dlopen answer only for a library that is already mapped. Null therefore
  // shows that the file really left the process, not just the handle table.
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY), nullptr)
      << "still mapped after the last FreeLibrary";
  FreeLibrary(first);  // stale and unknown handles do nothing
  FreeLibrary(0);
}

TEST(Modules, ExportsAreFoundWithoutRegardToCase) {
  for (const char* file : {"tmodprog.dll", "tmodsysv.dll"}) {  // GNU and System V hash tables
    SCOPED_TRACE(file);
    HINSTANCE module = LoadLibrary(file);
    ASSERT_GE(module, 32);
    for (const char* name : {"MODULEIDENTIFY", "moduleIdentify", "ModuleIdentify", "moduleidentify"}) {
      auto identify = reinterpret_cast<IdentifyFn>(GetProcAddress(module, name));
      ASSERT_NE(identify, nullptr) << name;
      EXPECT_STREQ(identify(0), "QV Image File Service") << name;
    }
    auto factory = reinterpret_cast<IntFn>(GetProcAddress(module, "newQvFileAnalyzer"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory(), 7);
    // Data is exported the same way as functions: the answer is the address of the variable, which
    // is read through here.
    auto* data = reinterpret_cast<int32_t*>(GetProcAddress(module, "moduleData"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, 1234);

    // An exact match wins over one that differs only in case.
    EXPECT_EQ(reinterpret_cast<IntFn>(GetProcAddress(module, "CaseTwin"))(), 1);
    EXPECT_EQ(reinterpret_cast<IntFn>(GetProcAddress(module, "CASETWIN"))(), 2);
    // This spelling matches neither twin exactly, so either one will do and only a non-null answer
    // is asked for.
    EXPECT_NE(GetProcAddress(module, "casetwin"), nullptr);

    // The first two are one letter short and one letter long, so a prefix match would be caught.
    // malloc is there because a plain dlsym on a handle also searches the libraries the module
    // depends on.
    for (const char* name : {"moduleIdentif", "moduleIdentifyX", "", "malloc", "GlobalAlloc"})
      EXPECT_EQ(GetProcAddress(module, name), nullptr) << "'" << name << "' is not the module's own export";
    // Windows callers pass an ordinal as a small number in place of the name pointer. It must be
    // refused before anything reads address 1 as text.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<const char*>(uintptr_t(1))), nullptr);  // an ordinal
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    FreeLibrary(module);
  }
  EXPECT_EQ(GetProcAddress(0, "moduleIdentify"), nullptr);
}

TEST(Modules, ExportsOfWhatAModuleLinksAreNotItsOwn) {
  HINSTANCE asker = LoadLibrary((kBin + "/asker/tmodasker.so").c_str());
  ASSERT_GE(asker, 32);
  EXPECT_NE(GetProcAddress(asker, "askerloadlibrary"), nullptr);
  EXPECT_EQ(GetProcAddress(asker, "LoadLibrary"), nullptr);  // the platform's, which it imports
  EXPECT_EQ(GetProcAddress(asker, "loadlibrary"), nullptr);
  FreeLibrary(asker);
}

TEST(Modules, ModuleHandlesByName) {
  HINSTANCE module = LoadLibrary("tmodprog.dll");
  ASSERT_GE(module, 32);
  // The forms reduce to one module: bare stem, other case, .dll ending, a DOS path with
  // backslashes, and the real path of the .so.
  for (std::string name :
       {std::string("tmodprog"), std::string("TMODPROG"), std::string("tmodprog.dll"),
        std::string("TmodProg.DLL"), std::string("C:\\MODULES\\TMODPROG.DLL"), kBin + "/tmodprog.so"})
    EXPECT_EQ(GetModuleHandle(name.c_str()), module) << name;
  // Names one letter short or one letter long must not match, and neither may names with no stem
  // to compare.
  for (const char* name : {"tmodpro", "tmodprog2", "ATM", "", "."})
    EXPECT_EQ(GetModuleHandle(name), 0) << name;
  EXPECT_EQ(GetModuleHandle(nullptr), 0);
  FreeLibrary(module);
}

TEST(Modules, LibrariesTheProcessLoadedAreKnownToo) {
  HMODULE platform = GetModuleHandle("PLATFORM.DLL");  // libplatform.so, linked by the program
  ASSERT_NE(platform, 0);
  char path[256];
  ASSERT_GT(GetModuleFileName(platform, path, sizeof path), 0);
  EXPECT_EQ(fs::path(path).filename(), "libplatform.so");
  // Loading it by name finds the same module; freeing it again leaves it loaded and known.
  EXPECT_EQ(LoadLibrary("platform.dll"), platform);
  // One load is followed by two frees, one more than was earned. The program itself still links
  // the library, so the extra free must neither unload it nor drop its handle.
  FreeLibrary(platform);
  FreeLibrary(platform);
  EXPECT_EQ(GetModuleHandle("platform"), platform);
}

TEST(Modules, ModuleFileNames) {
  char buffer[PATH_MAX];
  // On Linux this link leads to the running executable, which is what handle 0 stands for in
  // GetModuleFileName.
  std::string program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(GetModuleFileName(0, buffer, sizeof buffer), int16_t(program.size()));
  EXPECT_EQ(buffer, program);

  HINSTANCE module = LoadLibrary("tmodprog.dll");
  ASSERT_GE(module, 32);
  std::string expected = fs::canonical(kBin + "/tmodprog.so");
  // The answer is the length without the terminating zero, and the path is the canonical one, with
  // links resolved.
  EXPECT_EQ(GetModuleFileName(module, buffer, sizeof buffer), int16_t(expected.size()));
  EXPECT_EQ(buffer, expected);

  // Filled with 'x' and no terminator, so the string comparison works only if the call writes a
  // zero itself. Five bytes hold four characters and that zero, hence the answer 4.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetModuleFileName(module, small, sizeof small), 4);
  EXPECT_EQ(std::string(small), expected.substr(0, 4));
  EXPECT_EQ(GetModuleFileName(module, small, 0), 0);
  FreeLibrary(module);
  // The buffer still holds the full path from the earlier call, so the empty string expected next
  // shows that a stale handle clears it as well as answering 0.
  EXPECT_EQ(GetModuleFileName(module, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
