// The module registry and loader with fake format modules: identity texts, registering at the end
// or in front, once per task, unloading (the analyzer goes with its module), the cached name
// lists, the built-in load list, the registry's end, tasks with registries of their own, finding
// the module for a file or a key, and holds that keep a module loaded while its objects live.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "qv/huspace.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvlibrary.h"
#include "qv/qvservice.h"
#include "qv/qvtaskstate.h"
#include "scriptedformat.h"
#include "testcodecs.h"

namespace {

// Copies the list, because the library drops its own copy when a module comes or goes. A non-zero
// argument asks for writers, 0 for readers. A null list also gives an empty vector, so a test that
// must tell null from empty calls QVGETFILEMODULENAMES itself.
std::vector<std::string> Names(int16_t writers) {
  std::vector<std::string> names;
  const char** list = QVGETFILEMODULENAMES(writers);
  for (int i = 0; list && list[i]; ++i) names.push_back(list[i]);
  return names;
}

// Answers short names in registry order. FINDNEXT takes no argument, so the registry itself
// remembers the place in the walk, and starting another search inside the loop would lose it.
std::vector<std::string> Registered(QVSERVICEREGISTRY* registry) {
  std::vector<std::string> names;
  for (QVMODULENODE* node = registry->FINDFIRST(QVSERVICE_CATEGORY); node; node = registry->FINDNEXT()) {
    names.push_back(node->analyzer->SHORTNAME());
  }
  return names;
}

// GetModuleHandle adds no reference, so asking never keeps a module loaded.
bool Loaded(const char* module) { return GetModuleHandle(module) != 0; }

// Runs each test inside an entered task. The registry pointer belongs to that task's state, so it
// must not be used once the test has called QVEXIT.
class ModuleRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    HUINIT();
    QVENTER(0, 0, 0);
    ASSERT_NE(QVFINDTASKSTATE(), nullptr);
    registry = QVFINDTASKSTATE()->serviceRegistry;
    ASSERT_NE(registry, nullptr);
  }
  void TearDown() override { QVEXIT(); }

  QVSERVICEREGISTRY* registry = nullptr;
};

// The second argument places the module: non-zero at the end, 0 in front. Load results below 32
// are error codes, hence the comparison with 32. Three modules are appended and FAKERD2 then goes
// before them, which gives the order expected below.
TEST_F(ModuleRegistry, ModulesRegisterAtTheEndOrInFront) {
  EXPECT_GE(QVLOADFILEMODULE("tqvrd.dll", 1), 32);
  EXPECT_GE(QVLOADFILEMODULE("tqvwr.dll", 1), 32);
  EXPECT_GE(QVLOADFILEMODULE("tqvrw.dll", 1), 32);
  EXPECT_GE(QVLOADFILEMODULE("TQVRD2.DLL", 0), 32);  // in front; the file name's case does not matter
  EXPECT_EQ(registry->modules.count, 4);
  EXPECT_EQ(Registered(registry), (std::vector<std::string>{"FAKERD2", "FAKERD", "FAKEWR", "FAKERW"}));
  // A reader/writer module serves both lists.
  EXPECT_EQ(Names(0), (std::vector<std::string>{"FAKERD2", "FAKERD", "FAKERW"}));
  EXPECT_EQ(Names(1), (std::vector<std::string>{"FAKEWR", "FAKERW"}));

  QVMODULENODE* first = registry->FINDFIRST(QVSERVICE_CATEGORY);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->category, "QV Image File Service");
  EXPECT_STREQ(first->kind, "QV Image File Reader");
  EXPECT_NE(first->factory, nullptr);
  // NODEOF leads from a module handle back to its node, which is how the tests tell a registered
  // module from one that is merely loaded.
  EXPECT_EQ(registry->NODEOF(first->module), first);
  EXPECT_EQ(registry->FINDFIRST("QV Image File Reader"), nullptr) << "nodes are found by category";
  // The failed FINDFIRST leaves nothing to continue from, although four nodes match the category
  // searched before it.
  EXPECT_EQ(registry->FINDNEXT(), nullptr);
}

TEST_F(ModuleRegistry, OnlyModulesThatIdentifyThemselvesRegister) {
  struct Case {
    const char* why;
    const char* file;
    bool loads;
  };
  // The first four modules load but fail one step of registration each; the last fails to load at
  // all. Nothing registers in any case, so the count can be checked against 0 after every one.
  const Case cases[] = {
      {"category in the wrong letter case", "tqvlower.dll", true},
      {"a kind that is not reader or writer", "tqvother.dll", true},
      {"no newQvFileAnalyzer entry", "tqvnofac.dll", true},
      {"the factory makes no analyzer", "tqvnomem.dll", true},
      {"no such module", "tqvmissing.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    HINSTANCE module = QVLOADFILEMODULE(c.file, 1);
    // A handle of 32 or more only says that the library loaded. A caller who needs to know whether
    // it registered has to look for its node.
    EXPECT_EQ(module >= 32, c.loads) << "the handle is answered, registered or not";
    EXPECT_EQ(registry->modules.count, 0);
    if (c.loads) {
      EXPECT_TRUE(Loaded(c.file)) << "a module that was not registered stays loaded";
      EXPECT_EQ(registry->NODEOF(module), nullptr);
    }
  }
  EXPECT_TRUE(Names(0).empty());
  EXPECT_TRUE(Names(1).empty());
}

TEST_F(ModuleRegistry, SameModuleTwiceRegistersOnce) {
  HINSTANCE module = QVLOADFILEMODULE("tqvrd.dll", 1);
  ASSERT_GE(module, 32);
  // Asking for the front this time neither adds a node nor takes another load; the known handle is
  // simply answered.
  EXPECT_EQ(QVLOADFILEMODULE("tqvrd.dll", 0), module);
  EXPECT_EQ(registry->modules.count, 1);
  EXPECT_EQ(Names(0), std::vector<std::string>{"FAKERD"});
  // The registry holds the module once, so one unload lets it go entirely.
  QVUNLOADFILEMODULE(module);
  EXPECT_EQ(registry->modules.count, 0);
  // Had the repeated load left an extra library reference, one unload would not have been enough
  // and the module would still be found here.
  EXPECT_FALSE(Loaded("tqvrd.dll"));
}

TEST_F(ModuleRegistry, UnloadingDeletesTheAnalyzerAndFreesTheModule) {
  // The test's own load keeps the module's code (and its analyzer count) around.
  HINSTANCE mine = LoadLibrary("tqvrd.dll");
  ASSERT_GE(mine, 32);
  // This function lives inside the module, so it may be called only while some load, here the
  // test's own, keeps the code in memory.
  auto liveAnalyzers = reinterpret_cast<int (*)()>(GetProcAddress(mine, "fakeLiveAnalyzers"));
  ASSERT_NE(liveAnalyzers, nullptr);

  HINSTANCE module = QVLOADFILEMODULE("tqvrd.dll", 1);
  EXPECT_EQ(module, mine);
  EXPECT_EQ(liveAnalyzers(), 1);
  QVUNLOADFILEMODULE(HINSTANCE(module + 1));  // an unknown handle: nothing happens
  QVUNLOADFILEMODULE(0);
  EXPECT_EQ(registry->modules.count, 1);
  QVUNLOADFILEMODULE(module);
  EXPECT_EQ(registry->modules.count, 0);
  EXPECT_EQ(liveAnalyzers(), 0);
  QVUNLOADFILEMODULE(module);  // no longer registered: no second FreeLibrary
  // A second FreeLibrary would have used up the reference taken by the test's own load, and the
  // module would be gone already.
  EXPECT_TRUE(Loaded("tqvrd.dll"));
  FreeLibrary(mine);
  EXPECT_FALSE(Loaded("tqvrd.dll"));
}

TEST_F(ModuleRegistry, UnloadingDropsTheCodecsTheModuleSupplied) {
  HINSTANCE module = QVLOADFILEMODULE("tqvrd.dll", 1);
  HINSTANCE other = QVLOADFILEMODULE("tqvwr.dll", 1);
  ASSERT_GE(module, 32);
  // Each call puts one CopyCodec inside a channel wrapper. The live count follows the inner
  // codecs, so it falls only when deleting a wrapper deletes the codec it holds.
  auto chan = [](bool decoder) {
    return CompressionChanCodec::WRAP(new testcodecs::CopyCodec("MODULE RLE", decoder));
  };
  QVCODECID id = QVREGISTERCODEC("MODULE RLE", nullptr, chan(true), nullptr, nullptr);
  QVCODECID kept = QVREGISTERCODEC("OTHER RLE", nullptr, chan(true), nullptr, nullptr);
  ASSERT_NE(id, 0);
  // The test made these codecs itself, so it names their suppliers by hand. Unloading goes by this
  // field: of the two live codecs only the one marked with the unloaded module is deleted.
  qv::CodecEntry(id)->supplier = module;
  qv::CodecEntry(kept)->supplier = other;
  EXPECT_EQ(testcodecs::g_live, 2);
  QVUNLOADFILEMODULE(module);
  EXPECT_EQ(testcodecs::g_live, 1) << "deleted while the module's code was still there";
  // The entry stays in the table with its prototypes cleared, so ids already handed out still lead
  // to an entry.
  EXPECT_EQ(qv::CodecEntry(id)->decoder, nullptr);
  EXPECT_EQ(QVFINDCODEC("MODULE RLE"), id) << "the name keeps its id";
  EXPECT_NE(qv::CodecEntry(kept)->decoder, nullptr);
  // Registering the name again, even with the old id as known id, takes a new id.
  QVCODECID again = QVREGISTERCODEC("MODULE RLE", nullptr, chan(true), nullptr, &id);
  // Ids are handed out in sequence and the other codec took the latest one, so a fresh id is the
  // next number.
  EXPECT_EQ(again, kept + 1) << "an entry without prototypes is no known id";
}

TEST_F(ModuleRegistry, NameListsAreCachedUntilAModuleComesOrGoes) {
  QVTASKSTATE* state = QVFINDTASKSTATE();
  ASSERT_GE(QVLOADFILEMODULE("tqvrd.dll", 1), 32);
  // This pointer is good only until a module is registered or unloaded; after that the list has to
  // be fetched again.
  const char** readers = QVGETFILEMODULENAMES(0);
  ASSERT_NE(readers, nullptr);
  EXPECT_EQ(QVGETFILEMODULENAMES(0), readers);
  EXPECT_EQ(state->readerNames, readers);
  EXPECT_EQ(QVGETFILEMODULENAMES(1), state->writerNames);

  HINSTANCE front = QVLOADFILEMODULE("tqvrd2.dll", 0);
  EXPECT_EQ(state->readerNames, nullptr) << "a new module drops the lists";
  EXPECT_EQ(state->writerNames, nullptr);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"FAKERD2", "FAKERD"}));
  QVUNLOADFILEMODULE(front);
  EXPECT_EQ(state->readerNames, nullptr) << "and so does one that goes";
  EXPECT_EQ(Names(0), std::vector<std::string>{"FAKERD"});
  // Through the library object as the host calls it.
  ASSERT_NE(QVREP, nullptr);
  EXPECT_GE(QVREP->LOADFILEMODULE("tqvrw.dll", 1), 32);
  EXPECT_EQ(Names(1), std::vector<std::string>{"FAKERW"});
}

TEST_F(ModuleRegistry, BuiltInListLoadsReadersThenWriters) {
  // Stand-ins for the first reader and the last writer of the built-in list, found first on the
  // module path.
  char program[512];
  // The fake modules are built beside the test program, so its own path leads to them.
  ASSERT_GT(GetModuleFileName(0, program, sizeof program), 0);
  std::filesystem::path bin = std::filesystem::path(program).parent_path();
  char folder[] = "/tmp/modules-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::filesystem::copy_file(bin / "tqvrd.so", std::filesystem::path(folder) / "qvtiff16.so");
  std::filesystem::copy_file(bin / "tqvwr.so", std::filesystem::path(folder) / "qvjpgw16.so");
  platform::SetModulePath(folder);

  HINSTANCE last = QVLOADFILEMODULES();
  std::vector<std::string> order = Registered(registry);
  // Other built-in modules may be found as well, so only the two ends of the order are fixed, not
  // the count.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order.front(), "FAKERD");
  EXPECT_EQ(order.back(), "FAKEWR");
  EXPECT_EQ(last, GetModuleHandle("qvjpgw16.dll")) << "the handle of the last module loaded";
  // The path is reset so that later tests don't search the folder. The copied files can be removed
  // while their modules are still loaded, since a mapped file outlives its directory entry.
  platform::SetModulePath(nullptr);
  std::filesystem::remove_all(folder);
}

TEST_F(ModuleRegistry, TheRegistryEndUnloadsEveryModule) {
  ASSERT_GE(QVLOADFILEMODULE("tqvrd.dll", 1), 32);
  ASSERT_GE(QVLOADFILEMODULE("tqvwr.dll", 1), 32);
  QVEXIT();
  EXPECT_FALSE(Loaded("tqvrd.dll"));
  EXPECT_FALSE(Loaded("tqvwr.dll"));
  EXPECT_EQ(QVGETFILEMODULENAMES(0), nullptr) << "no task state, no lists";
}

TEST_F(ModuleRegistry, EachTaskRegistersForItself) {
  HINSTANCE module = QVLOADFILEMODULE("tqvrd.dll", 1);
  ASSERT_GE(module, 32);
  {
    // Makes another task current for this block, so the QVENTER below sets up a separate state
    // with an empty registry.
    platform::testing::TaskScope other;
    QVENTER(0, 0, 0);
    EXPECT_TRUE(Names(0).empty());
    // Both tasks get the same handle because the library is loaded once, but each registry holds a
    // reference of its own.
    EXPECT_EQ(QVLOADFILEMODULE("tqvrd.dll", 1), module);
    EXPECT_EQ(Names(0), std::vector<std::string>{"FAKERD"});
    // Must run while the other task is still current, so that its registry, and not the first
    // task's, gives up its reference.
    QVEXIT();
  }
  EXPECT_TRUE(Loaded("tqvrd.dll")) << "the first task still holds it";
  EXPECT_EQ(registry->modules.count, 1);
  QVUNLOADFILEMODULE(module);
  EXPECT_FALSE(Loaded("tqvrd.dll"));
}

// Uses no fixture: HUINIT runs but QVENTER does not, so there is no task state and no registry.
// Loading must then answer 0 and leave no library behind, and unloading must simply return.
TEST(ModuleRegistryWithoutTask, NothingIsLoaded) {
  HUINIT();
  EXPECT_EQ(QVLOADFILEMODULE("tqvrd.dll", 1), 0);
  EXPECT_FALSE(Loaded("tqvrd.dll"));
  EXPECT_EQ(QVLOADFILEMODULES(), 0);
  EXPECT_EQ(QVGETFILEMODULENAMES(0), nullptr);
  QVUNLOADFILEMODULE(40);
}

}  // namespace

// ---- finding the module for a file or a format name ----

class ModuleLookup : public ModuleRegistry {
 protected:
  // The file starts with "BB", so an analyzer with that magic accepts it and one with "AA" or "RW"
  // does not.
  void SetUp() override {
    ModuleRegistry::SetUp();
    char name[] = "/tmp/lookup-test-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "BBxx", 4), 4);
    close(fd);
    path = name;
    channel = NEWQVFILEACCESS("win16io");
    ASSERT_NE(channel, nullptr);
    channel->SETNAME(name);
    ASSERT_TRUE(channel->OPEN(0));
  }
  // Also runs after a failed SetUp, when the channel may still be null and deleting it does
  // nothing. The channel goes before its file and before the task ends.
  void TearDown() override {
    delete channel;
    unlink(path.c_str());
    ModuleRegistry::TearDown();
  }
  // The registry owns the analyzer; the returned pointer is for inspection only and ends with the
  // node. An empty magic accepts any file without reading it.
  scripted::Analyzer* Add(const char* name, const char* kind, bool writer, const char* magic = "") {
    auto* analyzer = new scripted::Analyzer(name, writer);
    analyzer->acceptMagic = magic;
    scripted::Register(registry, analyzer, kind);
    return analyzer;
  }

  std::string path;
  QVFILEACCESS* channel = nullptr;
};

TEST_F(ModuleLookup, ReadersAreAskedInOrderWithTheChannelRewound) {
  scripted::Analyzer* a = Add("AA", QVSERVICE_READER, false, "AA");
  scripted::Analyzer* b = Add("BB", QVSERVICE_READER, false, "BB");
  scripted::Analyzer* writer = Add("WW", QVSERVICE_WRITER, true);
  // The kind makes the registry offer this module for both searches, while the analyzer itself
  // answers as a reader that tests for "RW".
  scripted::Analyzer* both = Add("RW", QVSERVICE_READERWRITER, false, "RW");
  // Starts away from the beginning so that a missing rewind shows: the first reader would record
  // 3, and the second would start 2 bytes further on than the first.
  channel->SEEK(3, QVSEEK_BASE);

  EXPECT_EQ(QVFINDFILEMODULE(QVSERVICE_READER, channel, nullptr), b);
  EXPECT_EQ(a->asked, std::vector<int32_t>{0});
  EXPECT_EQ(b->asked, std::vector<int32_t>{0}) << "rewound after the first reader read its bytes";
  EXPECT_TRUE(writer->asked.empty());
  EXPECT_TRUE(both->asked.empty()) << "the first that accepts is the answer";

  // With a key every qualifying module is still asked in order, and the key decides.
  a->asked.clear();
  b->asked.clear();
  EXPECT_EQ(QVFINDFILEMODULE(QVSERVICE_READER, channel, "RW"), nullptr) << "RW's test fails on this file";
  EXPECT_EQ(a->asked.size(), 1u);
  EXPECT_EQ(b->asked.size(), 1u);
  EXPECT_EQ(both->asked.size(), 1u) << "a reader/writer module is asked for readers";
  EXPECT_EQ(QVFINDFILEMODULE(QVSERVICE_READER, channel, "bb"), nullptr) << "keys count letter case";

  // Writers: found by short name only, without looking at a channel.
  EXPECT_EQ(QVFINDFILEMODULE(QVSERVICE_WRITER, nullptr, "WW"), writer);
  EXPECT_EQ(QVFINDFILEMODULE(QVSERVICE_WRITER, nullptr, nullptr), nullptr);
  // The three calls come from the "RW" search, the "bb" search and the writer search without a
  // key. The search for "WW" stopped at the writer registered before it.
  EXPECT_EQ(both->asked.size(), 3u) << "and for writers";
  // The internal lookup answers the node, which a caller needs for holding the module; the public
  // one answers only its analyzer.
  EXPECT_EQ(qv::FindFileModule(QVSERVICE_WRITER, nullptr, "WW")->analyzer, writer);
}

TEST_F(ModuleRegistry, AHeldModuleStaysUntilItsLastHoldGoes) {
  HINSTANCE mine = LoadLibrary("tqvrd.dll");
  auto liveAnalyzers = reinterpret_cast<int (*)()>(GetProcAddress(mine, "fakeLiveAnalyzers"));
  ASSERT_NE(liveAnalyzers, nullptr);
  HINSTANCE module = QVLOADFILEMODULE("tqvrd.dll", 1);
  // The hold is on the node, not on the library handle, so it survives the node's removal from the
  // registry.
  QVMODULENODE* node = qv::HoldModule(registry->NODEOF(module));
  ASSERT_NE(node, nullptr);
  FreeLibrary(mine);  // from here on only the registry's load keeps the module

  QVUNLOADFILEMODULE(module);
  EXPECT_EQ(registry->modules.count, 0) << "unregistered at once";
  // With a task state but no modules the list is not null; it holds just its terminator.
  EXPECT_EQ(QVGETFILEMODULENAMES(0)[0], nullptr);
  EXPECT_TRUE(Loaded("tqvrd.dll")) << "but its code stays while a holder may call it";
  EXPECT_EQ(liveAnalyzers(), 1);
  EXPECT_STREQ(node->analyzer->SHORTNAME(), "FAKERD");
  // Loading it again registers a new node of its own.
  EXPECT_EQ(QVLOADFILEMODULE("tqvrd.dll", 1), module);
  EXPECT_EQ(registry->modules.count, 1);
  EXPECT_NE(registry->NODEOF(module), node);
  QVUNLOADFILEMODULE(module);
  // The second node had an analyzer of its own, deleted by this unload. The one left belongs to
  // the held node.
  EXPECT_EQ(liveAnalyzers(), 1);

  // The last release deletes the analyzer and frees the library, so the node must not be touched
  // afterwards.
  EXPECT_EQ(qv::ReleaseModule(node), nullptr);
  EXPECT_FALSE(Loaded("tqvrd.dll"));
}

TEST_F(ModuleRegistry, ModulesHeldAtExitGoWithTheirLastHold) {
  HINSTANCE module = QVLOADFILEMODULE("tqvrd.dll", 1);
  QVMODULENODE* node = qv::HoldModule(registry->NODEOF(module));
  // A second hold on the same node, so two releases are needed.
  qv::HoldModule(node);
  QVEXIT();
  EXPECT_TRUE(Loaded("tqvrd.dll"));
  // Releasing works with no task entered, because the hold does not depend on the registry that
  // has gone.
  qv::ReleaseModule(node);
  EXPECT_TRUE(Loaded("tqvrd.dll"));
  qv::ReleaseModule(node);
  EXPECT_FALSE(Loaded("tqvrd.dll"));
  QVENTER(0, 0, 0);  // for the fixture's QVEXIT
}
