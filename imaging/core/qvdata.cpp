// Library-wide data of the imaging library, one copy for every task: the reporter, the standard
// colour spaces, the colour and shift constants, the pixel-type table and the value constants.
// Loading the library sets the constants; HUINIT builds the reporter and the standard spaces;
// unloading releases the standard spaces, bi-tonal first because it holds a reference on gray.
#include "qv/huspace.h"
#include "qv/qvtypes.h"

extern "C" {

QV_API HUREPORTER* HUREP = nullptr;
QV_API HURGB8 HUBLACK;
QV_API HURGB8 HUWHITE;
const uint32_t HUSHIFTTABLE[4] = {0, 8, 16, 24};

// Defined in this order so that, should the clean-up below not have run, static destruction
// still releases them bi-tonal first.
QV_API constinit HUSPACE HUNONE;
QV_API constinit HUSPACE HURGB;
QV_API constinit HUSPACE HUGRAY;
QV_API constinit HUSPACE HUBITONAL;

const QVPIXTYPINFO QVPIXTYPES[5] = {
    {0, 0, 0, 0, 0, "not a valid pixel type"}, {1, 1, 1, -8, -8, "boolean 1 bit packed"},
    {1, 8, 8, 1, 1, "unsigned 8 bit 1 band"},  {3, 8, 32, 1, 4, "unsigned 8 bit 3 band"},
    {4, 8, 32, 1, 4, "unsigned 8 bit 4 band"},
};

QV_API constinit QVSIZE QVOFFSETORIGIN(0, 0);
QV_API constinit QVSIZE QVSIZEANY(-1, -1);
QV_API constinit QVSIZE QVSIZEFULL(0, 0);
QV_API constinit QVPIXEL QVPIXELZERO = {4, {0, 0, 0, 0}};
QV_API constinit QVPIXEL QVPIXELNULL = {0, {0, 0, 0, 0}};

}  // extern "C"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

void SetColourConstants() {
  HUBLACK = kBlack;
  HUWHITE = kWhite;
}

HUSPACE NamedSpace(int16_t kind, const char* name) {
  auto* rep = new HUNAMEDSPACEREP(kind, 0, name);
  if (rep && !rep->NAME()) {
    delete rep;
    rep = nullptr;
  }
  return HUSPACE(rep);
}

// Runs when the library is loaded and when it is unloaded. Defined after the spaces, so it is
// destroyed before them.
struct LibraryLifetime {
  LibraryLifetime() { SetColourConstants(); }
  ~LibraryLifetime() {
    HUBITONAL = HUSPACE();
    HUGRAY = HUSPACE();
    HURGB = HUSPACE();
    HUNONE = HUSPACE();
  }
} g_libraryLifetime;

}  // namespace

void HUINIT() {
  if (!HUREP) HUREP = new HUREPORTER;
  SetColourConstants();
  if (!HUNONE.REP()) HUNONE = NamedSpace(HUKIND_NONVISUAL, "non-visual");
  if (!HURGB.REP()) HURGB = NamedSpace(HUKIND_RGB, "uncalibrated RGB");
  if (!HUGRAY.REP()) HUGRAY = NamedSpace(HUKIND_GRAY, "uncalibrated gray scale");
  if (!HUBITONAL.REP() && HUGRAY.REP()) {
    const int32_t levels[4] = {2, 0, 0, 0};
    HUBITONAL = HUSPACE(HUSPACEREPCONSTRUCTOR2(HUGRAY, levels, 0, HUBLACK, HUWHITE, "default bi-tonal"));
  }
}

void HUEXIT() {
  delete HUREP;
  HUREP = nullptr;
}
