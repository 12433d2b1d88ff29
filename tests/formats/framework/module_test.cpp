// The module framework as the file service meets it: every module loads by its DOS name from
// beside the program, answers its identity through MODULEIDENTIFY and its analyzer, takes keys and
// files in ACCEPTS by the common rules, keeps the base defaults it does not override, answers null
// when memory runs out, and imports nothing that the imaging library defines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../moduletesting.h"
#include "platform/testing.h"

namespace {

using qvtest::Bytes;
using qvtest::FormatModule;

// One row of expectations per module. The file name is what the tests load by; the path is where
// the shell tools (nm, ldd, readelf) find the same module on disk. A null codingLibrary means the
// module may need nothing beyond the common allowed libraries.
struct ModuleCase {
  const char* file;
  const char* path;
  const char* kind;
  const char* shortName;
  const char* longName;
  const char* description;
  std::vector<std::string> extensions;
  const char* codingLibrary;  // the Debian library the module codes with, beside the platform
};
// Rows are filled by position, so their order must follow the fields of ModuleCase. Four of the
// tests loop over this table, so a new row is put through loading, base defaults, memory failure
// and imports at once. The texts are compared to the letter, down to the small "bit" in the FLC
// writer's description.
const ModuleCase kModules[] = {
    {"qvbmp16.dll", BMP_READER_MODULE, QVSERVICE_READER, "BMP", "Microsoft Windows DIB Reader",
     "QV 16 Bit BMP File Reader", {"bmp", "rle"}, nullptr},
    {"qvbmpw16.dll", BMP_WRITER_MODULE, QVSERVICE_WRITER, "BMP", "Microsoft Windows DIB Writer",
     "QV 16 Bit BMP File Writer", {"bmp", "rle"}, nullptr},
    {"qvgif16.dll", GIF_READER_MODULE, QVSERVICE_READER, "GIF", "Compuserve GIF89a Reader",
     "QV 16 Bit GIF File Reader", {"gif"}, nullptr},
    {"qvgifw16.dll", GIF_WRITER_MODULE, QVSERVICE_WRITER, "GIF", "Compuserve GIF87a Writer",
     "QV 16 Bit GIF File Writer", {"gif"}, nullptr},
    {"qvpcx16.dll", PCX_READER_MODULE, QVSERVICE_READER, "PCX", "ZSoft PC Paintbrush Reader",
     "QV 16 Bit PCX File Reader", {"pcx"}, nullptr},
    {"qvpcxw16.dll", PCX_WRITER_MODULE, QVSERVICE_WRITER, "PCX", "ZSoft PC Paintbrush Writer",
     "QV 16 Bit PCX File Writer", {"pcx"}, nullptr},
    {"qvtga16.dll", TGA_READER_MODULE, QVSERVICE_READER, "TGA", "TrueVision Targa 2.0 Reader",
     "QV 16 Bit TGA File Reader", {"tga"}, nullptr},
    {"qvtgaw16.dll", TGA_WRITER_MODULE, QVSERVICE_WRITER, "TGA", "TrueVision Targa Writer",
     "QV 16 Bit TGA File Writer", {"tga"}, nullptr},
    {"qvflic16.dll", FLIC_READER_MODULE, QVSERVICE_READER, "FLIC", "Brevant Limner FLI/FLC Reader",
     "QV 16 Bit FLIC File Reader", {"flc", "fli"}, nullptr},
    {"qvflcw16.dll", FLIC_WRITER_MODULE, QVSERVICE_WRITER, "FLIC", "Brevant Limner FLC Writer",
     "QV 16 bit FLIC File Writer", {"flc"}, nullptr},
    {"qvtiff16.dll", TIFF_READER_MODULE, QVSERVICE_READER, "TIFF", "TIFF 5.0 Class B, G, P, R Reader",
     "QV 16 Bit TIFF File Reader", {"tif"}, "libtiff.so.6"},
    {"qvtifw16.dll", TIFF_WRITER_MODULE, QVSERVICE_WRITER, "TIFF", "TIFF 5.0 Class B, G, P, R Writer",
     "QV 16 Bit TIFF File Writer", {"tif"}, "libtiff.so.6"},
    {"qvjfif16.dll", JFIF_READER_MODULE, QVSERVICE_READER, "JFIF", "IJG JFIF 5.0 Reader",
     "QV 16 Bit JPEG File Reader", {"jpg"}, "libjpeg.so.62"},
    {"qvjpgw16.dll", JFIF_WRITER_MODULE, QVSERVICE_WRITER, "JFIF", "IJG JFIF 5.0 Writer",
     "QV 16 Bit JPEG File Writer", {"jpg"}, "libjpeg.so.62"},
    {"qvcals16.dll", CALS_READER_MODULE, QVSERVICE_READER, "CALS1", "CALS MIL-R-28002A Type I Reader",
     "QV 16 Bit CALS1 File Reader", {"rst"}, "libtiff.so.6"},
};

// Compares the text, not the pointers, because equal string constants need not share an address.
bool IsReader(const ModuleCase& m) { return std::strcmp(m.kind, QVSERVICE_READER) == 0; }

// Cuts at the last slash: "/a/b/x.dll" gives "/a/b". A path with no slash comes back whole, since
// rfind then answers npos.
std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }

TEST(ModuleFramework, ModulesIdentifyThemselvesAndAnswerTheirTexts) {
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.file);
    // Looked for beside the program, not in the current directory.
    ScratchFolder elsewhere;
    // The working directory belongs to the whole process, so it is saved here and restored right
    // after the load. Restoring it before the check on loaded() keeps a failed load from leaving
    // later tests inside the scratch folder.
    char here[512] = {};
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    FormatModule module(m.file);
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(module.loaded());
    char found[512] = {};
    GetModuleFileName(module.handle(), found, sizeof found);
    char program[512] = {};
    // Handle 0 asks for the running program's own path, which gives the folder the module must
    // have come from.
    GetModuleFileName(0, program, sizeof program);
    EXPECT_EQ(Folder(found), Folder(program));

    // The entries are found whatever the letter case of the name asked for.
    const FARPROC identify = GetProcAddress(module.handle(), "moduleIdentify");
    // These two addresses are the reference for the loops below, which look up other spellings and
    // expect the very same entry.
    const FARPROC factory = GetProcAddress(module.handle(), "newQvFileAnalyzer");
    ASSERT_NE(identify, nullptr);
    ASSERT_NE(factory, nullptr);
    for (const char* name : {"MODULEIDENTIFY", "ModuleIdentify", "moduleidentify"})
      EXPECT_EQ(GetProcAddress(module.handle(), name), identify) << name;
    for (const char* name : {"NEWQVFILEANALYZER", "NewQvFileAnalyzer"})
      EXPECT_EQ(GetProcAddress(module.handle(), name), factory) << name;

    QVMODULEIDENTIFYPROC id = module.identify();
    EXPECT_STREQ(id(0), "QV Image File Service");
    EXPECT_STREQ(id(1), m.kind);
    // Only indices 0 and 1 have a text. 2 probes just past the end and -1 just below the start, so
    // the bounds check must hold on both sides of a signed index.
    EXPECT_EQ(id(2), nullptr);
    EXPECT_EQ(id(-1), nullptr);
    EXPECT_EQ(id(0), id(0)) << "constant data, answered by address";

    QVFILEANALYZER* analyzer = module.analyzer();
    EXPECT_STREQ(analyzer->SHORTNAME(), m.shortName);
    EXPECT_STREQ(analyzer->LONGNAME(), m.longName);
    EXPECT_EQ(analyzer->EXTRATEXT(), nullptr);
    const char* const* extensions = analyzer->EXTENSIONS();
    ASSERT_NE(extensions, nullptr);
    // The order of the extensions counts, and the list must end in a null pointer. For the FLIC
    // reader, entries 0 and 1 must be "flc" and "fli", and entry 2 must be null.
    for (size_t k = 0; k < m.extensions.size(); ++k) EXPECT_STREQ(extensions[k], m.extensions[k].c_str());
    EXPECT_EQ(extensions[m.extensions.size()], nullptr);
    ASSERT_NE(analyzer->CREDITS(), nullptr);
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // added newline makes the description the complete first line of the credits, not just the
    // beginning of a longer one.
    EXPECT_EQ(std::string(analyzer->CREDITS()).rfind(std::string(m.description) + "\n", 0), 0u);
  }
}

TEST(ModuleFramework, ReaderAcceptsByKeyThenMagic) {
  struct Case {
    const char* why;
    Bytes start;
    const char* key;
    int16_t answer;
  };
  const Bytes bm = {'B', 'M', 0, 0, 0, 0};
  // A row passes with 2 only if the key is null or exactly "BMP" and the file also starts with the
  // bytes BM. The other rows break one of these conditions at a time and expect 0.
  const Case cases[] = {
      {"any reader for a null key", bm, nullptr, 2},
      {"its own short name", bm, "BMP", 2},
      {"letter case counts in the key", bm, "bmp", 0},
      {"the key is compared over its whole length", bm, "BMP ", 0},
      {"a prefix of the short name is another key", bm, "BM", 0},
      {"the right key but not the magic", {'M', 'B', 0, 0}, "BMP", 0},
      {"the magic in the wrong case", {'b', 'm', 0, 0}, nullptr, 0},
      {"a file shorter than the test reads", {'B'}, nullptr, 0},
      {"an empty file", {}, nullptr, 0},
  };
  FormatModule module("qvbmp16.dll");
  ASSERT_TRUE(module.loaded());
  ScratchFolder scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The same file is rewritten for each case, so the bytes must be in place before the channel
    // is opened on it. ACCEPTS is then asked on a channel that is already open.
    qvtest::WriteFile(scratch / "start.bmp", c.start);
    qvtest::Channel channel(scratch / "start.bmp", QVFILEACCESS_READ);
    ASSERT_TRUE(channel.get()->OPEN(QVFILEACCESS_READ));
    EXPECT_EQ(module.analyzer()->ACCEPTS(channel.get(), c.key), c.answer);
  }
}

TEST(ModuleFramework, WriterAcceptsOnlyItsShortNameWithoutLookingAtTheFile) {
  FormatModule module("qvbmpw16.dll");
  ASSERT_TRUE(module.loaded());
  QVFILEANALYZER* analyzer = module.analyzer();
  // No channel at all: a writer's ACCEPTS never reads one.
  EXPECT_EQ(analyzer->ACCEPTS(nullptr, "BMP"), 2);
  // A null key is where the two kinds part: the BMP reader takes it as any reader and answers 2,
  // while the writer refuses it.
  EXPECT_EQ(analyzer->ACCEPTS(nullptr, nullptr), 0);
  EXPECT_EQ(analyzer->ACCEPTS(nullptr, "bmp"), 0);
  EXPECT_EQ(analyzer->ACCEPTS(nullptr, "TIFF"), 0);
}

TEST(ModuleFramework, FormatObjectsKeepTheBaseDefaults) {
  ScratchFolder scratch;
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.file);
    FormatModule module(m.file);
    ASSERT_TRUE(module.loaded());
    // This channel is handed to the factories but not opened by the test, so the object made below
    // answers its questions before any file is open.
    qvtest::Channel channel(scratch / "any.bmp", QVFILEACCESS_WRITE);
    QVFILEANALYZER* analyzer = module.analyzer();
    // The TARGA reader makes its object for the header its ACCEPTS last examined.
    if (std::strcmp(m.file, "qvtga16.dll") == 0) {
      qvtest::WriteFile(scratch / "one.tga", Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3});
      qvtest::Channel tga(scratch / "one.tga", QVFILEACCESS_READ);
      ASSERT_TRUE(tga.get()->OPEN(QVFILEACCESS_READ));
      ASSERT_EQ(analyzer->ACCEPTS(tga.get(), nullptr), 1);
      // The object below is made on the other channel, not on this one, so what the analyzer
      // learned from the header has to outlast this close.
      tga.get()->CLOSE();
    }
    // A module makes only the objects of its own kind.
    EXPECT_EQ(IsReader(m) ? analyzer->NEWWRITER(channel.get()) : analyzer->NEWREADER(channel.get()), nullptr);
    // Makes the object of the module's own kind. Nothing opens it before the checks below, so they
    // see the answers of a fresh object.
    qvtest::FormatObject object(IsReader(m) ? analyzer->NEWREADER(channel.get())
                                            : analyzer->NEWWRITER(channel.get()));
    ASSERT_NE(object, nullptr);
    // A fresh object must report no error, which is code 0 together with a null text.
    const QVFORMATERROR error = object->LASTERROR();
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.text, nullptr);
    EXPECT_EQ(object->GETENCODER(), nullptr);
    // The PCX reader hands out a decoder of its own; the FLIC modules step through frames.
    if (std::strcmp(m.file, "qvpcx16.dll") != 0) {
      EXPECT_EQ(object->GETDECODER(), nullptr);
    }
    if (std::strcmp(m.shortName, "FLIC") != 0) {
      EXPECT_EQ(object->STEPFRAME(1), 0);
    }
    EXPECT_EQ(object->CONFIGURE(), 0);
    EXPECT_EQ(object->ABOUTBOX(), 0);
    uint8_t bytes[16] = {};
    // Asked of readers and writers alike: a reader has no strips to write, and a writer that has
    // not been opened must refuse too.
    EXPECT_EQ(object->WRITESTRIP(0, sizeof bytes, bytes), 0);
    if (IsReader(m)) {
      EXPECT_EQ(object->WRITEROW(0, bytes), 0);
      QVFIELDVALUE cell = qv::FieldInteger(1);
      EXPECT_EQ(object->SETFIELD(QVFIELD_IMAGEWIDTH, &cell), 0);
      EXPECT_EQ(object->ALLOWEDVALUES(QVFIELD_COMPRESSION, &cell), 0);
    } else {
      // The reading calls must be refused by a writer with 0, but REOPEN answers 1. SUSPEND has no
      // answer to compare, so the check is just that it can be called on an unopened object.
      EXPECT_EQ(object->READROW(0, bytes), 0);
      EXPECT_EQ(object->READSTRIP(0, bytes), 0);
      EXPECT_EQ(object->REOPEN(), 1);
      object->SUSPEND();
    }
    // The mode of the other kind is refused, and the channel stays unopened.
    EXPECT_EQ(object->OPEN(IsReader(m) ? QVFORMAT_WRITE : QVFORMAT_READ), 0);
  }
}

TEST(ModuleFramework, FactoriesAnswerNullWhenMemoryRunsOut) {
  ScratchFolder scratch;
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.file);
    FormatModule module(m.file);
    ASSERT_TRUE(module.loaded());
    // The factory is fetched directly so that the making of a new analyzer can itself be made to
    // fail. module.analyzer() serves for the second failure, which needs a working analyzer.
    auto factory = reinterpret_cast<QVNEWANALYZERPROC>(GetProcAddress(module.handle(), "NEWQVFILEANALYZER"));
    qvtest::Channel channel(scratch / "any.bmp", QVFILEACCESS_WRITE);
    // Counted after the module, the factory and the channel are in place, so their own memory is
    // part of the baseline. Taking the count earlier would make them look like leaks.
    const size_t blocks = platform::testing::HeapBlocksInUse();
    // The fault is armed directly before the call it is meant for; an allocation placed between
    // the two would use it up. It is armed anew for the second call.
    platform::testing::HeapFailNext(1);
    EXPECT_EQ(factory(), nullptr);
    platform::testing::HeapFailNext(1);
    EXPECT_EQ(IsReader(m) ? module.analyzer()->NEWREADER(channel.get())
                          : module.analyzer()->NEWWRITER(channel.get()),
              nullptr);
    // Clears any fault still pending, so that it cannot strike the next module's load. The block
    // count must then equal the baseline, meaning that the failed calls kept nothing.
    platform::testing::HeapResetFaults();
    EXPECT_EQ(platform::testing::HeapBlocksInUse(), blocks);
  }
}

std::vector<std::string> Lines(const Bytes& out) {
  std::vector<std::string> lines;
  // Treats the bytes as text and splits at newlines, which are dropped. A last line without a
  // newline still counts, and empty output gives an empty list.
  std::istringstream in(std::string(out.begin(), out.end()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The dynamic symbols a shared object defines (nm's "--defined-only") or needs strongly
// ("--undefined-only", weak references left out), without their version.
std::set<std::string> DynamicSymbols(const std::string& path, const char* which) {
  std::set<std::string> names;
  for (const std::string& line :
       Lines(qvtest::RunCommand("nm -D " + std::string(which) + " --format=posix '" + path + "'"))) {
    // The posix format puts the name first and the type letter second; the value and size that may
    // follow are not read.
    std::istringstream fields(line);
    std::string name, type;
    fields >> name >> type;
    // Small w and v mark weak symbols without a definition. Weak symbols that are defined carry
    // capital letters and stay in the set.
    if (type == "w" || type == "v") continue;
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

// The libraries a module names as needed, each with the path the loader finds for it.
std::vector<std::pair<std::string, std::string>> NeededLibraries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> needed;
  for (const std::string& line : Lines(qvtest::RunCommand("ldd '" + path + "'"))) {
    // A line such as "libm.so.6 => /lib/libm.so.6 (0x...)" gives the name before the arrow and the
    // path after it, up to the next space. Lines without an arrow, such as the loader's own, are
    // skipped.
    const size_t arrow = line.find(" => ");
    if (arrow == std::string::npos) continue;
    std::string name = line.substr(0, arrow);
    name.erase(0, name.find_first_not_of(" \t"));
    std::string where = line.substr(arrow + 4);
    needed.emplace_back(name, where.substr(0, where.find(' ')));
  }
  return needed;
}

TEST(ModuleFramework, ModulesImportNothingTheImagingLibraryDefines) {
  const std::set<std::string> library = DynamicSymbols(QV16_LIBRARY, "--defined-only");
  // An empty set would let every import check below pass without testing anything, so the test
  // stops here if nm gave no symbols.
  ASSERT_FALSE(library.empty());
  const std::set<std::string> allowedLibraries = {"libplatform.so", "libstdc++.so.6", "libm.so.6",
                                                  "libgcc_s.so.1", "libc.so.6"};
  for (const ModuleCase& m : kModules) {
    SCOPED_TRACE(m.file);
    // What the module itself names as needed (readelf), and what those libraries define.
    std::set<std::string> direct;
    // readelf prints the name in square brackets, as in "Shared library: [libc.so.6]". With [ at
    // 10 and ] at 20, the 9 characters from 11 on are taken.
    for (const std::string& line : Lines(qvtest::RunCommand("readelf -d '" + std::string(m.path) + "'")))
      if (line.find("(NEEDED)") != std::string::npos)
        direct.insert(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
    std::set<std::string> available;
    for (const auto& [name, where] : NeededLibraries(m.path)) {
      // ldd also lists what the needed libraries need in turn. Those are left out, so a symbol
      // that just an indirect library defines is reported as missing.
      if (!direct.count(name)) continue;
      const std::set<std::string> defined = DynamicSymbols(where, "--defined-only");
      available.insert(defined.begin(), defined.end());
    }
    for (const std::string& name : direct)
      EXPECT_TRUE(allowedLibraries.count(name) || (m.codingLibrary && name == m.codingLibrary)) << "needs " << name;

    const std::set<std::string> needed = DynamicSymbols(m.path, "--undefined-only");
    EXPECT_FALSE(needed.empty());
    for (const std::string& name : needed) {
      EXPECT_EQ(library.count(name), 0u) << name << " comes from the imaging library";
      // Builds with sanitizers add references to the sanitizer runtime, which is not among the
      // allowed libraries. Names with these prefixes are therefore excused from needing a
      // definition, but not from the check against the imaging library above.
      const bool sanitizer = name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
                             name.rfind("__sanitizer", 0) == 0 || name.rfind("__sancov", 0) == 0;
      EXPECT_TRUE(sanitizer || available.count(name))
          << name << " is defined by none of the libraries needed";
    }
    // Both entries must be exported in exactly this upper-case spelling. In a set the count is 0
    // or 1, so 1 simply means present.
    const std::set<std::string> defined = DynamicSymbols(m.path, "--defined-only");
    EXPECT_EQ(defined.count("MODULEIDENTIFY"), 1u);
    EXPECT_EQ(defined.count("NEWQVFILEANALYZER"), 1u);
  }
}

}  // namespace
