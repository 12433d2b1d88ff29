// File descriptors: what every descriptor shares (count, cached properties, channel, the module's
// analyzer and format object, and the texts and fields passed through to them), the write
// descriptor's property setters, which hand each property to the format object as a numbered
// field, and QVFILEDESCCONSTRUCTOR1, the null descriptor of images that were not read from a file.
#include <cstdio>
#include <cstring>

#include "platform/user.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"

namespace {

const char kUnknown[] = QVCOMPRESSION_UNKNOWN;

}  // namespace

QVFILEDESCBASE::~QVFILEDESCBASE() {}

// ---- QVFILEDESC ----

QVFILEDESC::QVFILEDESC(QVFILEACCESS* held) : colorSpace(HUNONE), channel(held) {
  qv::AddChannelRef(channel);
  StoreCompression(kUnknown);
}

QVFILEDESC::~QVFILEDESC() {
  qvfree(compression);
  channel = qv::ReleaseChannel(channel);
}

bool QVFILEDESC::StoreCompression(const char* text) {
  if (!text) return false;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(qvmalloc(length + 1));
  if (!copy) return false;
  std::memcpy(copy, text, length + 1);
  qvfree(compression);
  compression = copy;
  return true;
}

uint32_t* QVFILEDESC::REFCOUNT() { return &refCount; }
int16_t QVFILEDESC::ISVALID() { return formatObject ? 1 : 0; }
const QVSIZE& QVFILEDESC::SIZE() { return size; }
const QVPIXTYP& QVFILEDESC::PIXTYP() { return pixtyp; }
const HUSPACE& QVFILEDESC::COLORSPACE() { return colorSpace; }
const char* QVFILEDESC::FILENAME() { return channel ? channel->NAME() : nullptr; }
const char* QVFILEDESC::FORMATNAME() { return analyzer ? analyzer->SHORTNAME() : nullptr; }
const char* QVFILEDESC::COMPRESSION() { return compression ? compression : kUnknown; }
int32_t QVFILEDESC::STEPFRAME(int32_t count) { return formatObject ? formatObject->STEPFRAME(count) : 0; }
const char* QVFILEDESC::DESCRIPTION() { return analyzer ? analyzer->LONGNAME() : nullptr; }
const char* const* QVFILEDESC::EXTENSIONS() { return analyzer ? analyzer->EXTENSIONS() : nullptr; }
const char* QVFILEDESC::EXTRATEXT() { return analyzer ? analyzer->EXTRATEXT() : nullptr; }
const char* QVFILEDESC::CREDITS() { return analyzer ? analyzer->CREDITS() : nullptr; }

int16_t QVFILEDESC::GETFIELD(int32_t field, void* value) {
  return formatObject ? formatObject->GETFIELD(field, value) : 0;
}

int16_t QVFILEDESC::SETFIELD(int32_t field, const void* value) {
  return formatObject ? formatObject->SETFIELD(field, value) : 0;
}

int16_t QVFILEDESC::ALLOWEDVALUES(int32_t field, void* value) {
  return formatObject ? formatObject->ALLOWEDVALUES(field, value) : 0;
}

int16_t QVFILEDESC::ABOUT() {
  if (!formatObject) return 0;
  if (int16_t shown = formatObject->ABOUTBOX()) return shown;  // the module showed its own box
  const char* credits = CREDITS();
  if (!credits) return 0;
  const char* format = FORMATNAME();
  const char* description = DESCRIPTION();
  // Texts of any length: measured first, then built.
  int title = std::snprintf(nullptr, 0, "About the %s File %s", format ? format : "",
                            ISWRITER() ? "Writer" : "Reader");
  int text =
      description ? std::snprintf(nullptr, 0, "%s\n\n%s", description, credits) : int(std::strlen(credits));
  if (title < 0 || text < 0) return 0;
  auto* titleText = static_cast<char*>(qvmalloc(size_t(title) + 1));
  auto* bodyText = static_cast<char*>(qvmalloc(size_t(text) + 1));
  int16_t answer = 0;
  if (titleText && bodyText) {
    std::snprintf(titleText, size_t(title) + 1, "About the %s File %s", format ? format : "",
                  ISWRITER() ? "Writer" : "Reader");
    if (description) {
      std::snprintf(bodyText, size_t(text) + 1, "%s\n\n%s", description, credits);
    } else {
      std::memcpy(bodyText, credits, size_t(text) + 1);
    }
    MessageBox(0, bodyText, titleText, MB_TASKMODAL);
    answer = 1;
  }
  qvfree(titleText);
  qvfree(bodyText);
  return answer;
}

QVFILEREADERBASE* QVFILEDESC::READER() { return nullptr; }

QVFILEWRITER* QVFILEDESC::NEWFILEWRITER(QVIMGSTORE*) { return nullptr; }

// ---- QVFILEWRITEDESC ----

QVFILEWRITEDESC::QVFILEWRITEDESC(QVFILEACCESS* held) : QVFILEDESC(held) {}

QVFILEWRITEDESC::~QVFILEWRITEDESC() {
  if (formatObject) {
    formatObject->CLOSE();
    delete formatObject;
    formatObject = nullptr;
  }
}

int16_t QVFILEWRITEDESC::SETFROMIMAGE(const QVIMG&) {
  // An image's size, colour space and pixel type go to a format object field by field; without
  // one there is nothing that could take them.
  return 0;
}

int16_t QVFILEWRITEDESC::SETPIXTYP(const QVPIXTYP& type) {
  pixtyp = type;
  if (type.code == 0) return 0;
  const QVPIXTYPINFO& info = qv::PixTypInfo(type);
  QVFIELDVALUE bits = qv::FieldInteger(info.bitsPerBand);
  if (!SETFIELD(QVFIELD_BITSPERSAMPLE, &bits)) return 0;
  QVFIELDVALUE samples = qv::FieldInteger(info.bands);
  return SETFIELD(QVFIELD_SAMPLESPERPIXEL, &samples);
}

int16_t QVFILEWRITEDESC::SETCOLORSPACE(const HUSPACE& space) {
  bool same = colorSpace.REP() && space.REP() && colorSpace->EQUAL(space.REP());
  if (!same) colorSpace = space;
  int16_t kind = colorSpace.REP() ? colorSpace->KIND() : HUKIND_NONVISUAL;
  int32_t photometric;
  switch (kind) {
    case HUKIND_BITONAL:
      photometric = QVPHOTOMETRIC_WHITEISZERO;
      break;
    case HUKIND_PALETTE:
      photometric = QVPHOTOMETRIC_PALETTE;
      break;
    case HUKIND_GRAY:
      photometric = QVPHOTOMETRIC_BLACKISZERO;
      break;
    case HUKIND_RGB:
      photometric = QVPHOTOMETRIC_RGB;
      break;
    default:
      return 1;  // a non-visual space sets no field
  }
  QVFIELDVALUE value = qv::FieldInteger(photometric);
  return SETFIELD(QVFIELD_PHOTOMETRIC, &value);
}

int16_t QVFILEWRITEDESC::ISWRITER() { return 1; }

int16_t QVFILEWRITEDESC::SETCOMPRESSION(const char* name) {
  if (!name) return 0;
  QVFIELDVALUE allowed{};
  if (ALLOWEDVALUES(QVFIELD_COMPRESSION, &allowed)) {
    const auto* names = static_cast<const char* const*>(allowed.pointer);
    for (int32_t index = 0; names && names[index]; ++index) {
      if (std::strcmp(names[index], name) != 0) continue;
      QVFIELDVALUE value = qv::FieldInteger(index);
      if (!QVFILEDESC::SETFIELD(QVFIELD_COMPRESSION, &value)) return 0;
      return StoreCompression(name) ? 1 : 0;
    }
    return 0;  // not a name the module can write: nothing changes
  }
  QVFIELDVALUE first = qv::FieldInteger(0);
  if (!QVFILEDESC::SETFIELD(QVFIELD_COMPRESSION, &first)) {
    StoreCompression(kUnknown);
    return 0;
  }
  return StoreCompression(name) ? 1 : 0;
}

int16_t QVFILEWRITEDESC::SETFIELD(int32_t field, const void* value) {
  if (field == QVFIELD_COMPRESSION) return SETCOMPRESSION(static_cast<const char*>(value));
  return QVFILEDESC::SETFIELD(field, value);
}

int16_t QVFILEWRITEDESC::CONFIGURE(const QVIMG& image) {
  if (!formatObject) return 0;
  if (!SETFROMIMAGE(image)) return 4;
  int16_t answer = formatObject->CONFIGURE();
  if (answer == 1) {
    QVFIELDVALUE name{};
    if (GETFIELD(QVFIELD_COMPRESSION, &name) && name.pointer) {
      StoreCompression(static_cast<const char*>(name.pointer));
    }
  }
  return answer;
}

// ---- constructors ----

QVFILEDESC* QVFILEDESCCONSTRUCTOR1() {
  QVFILEACCESS* channel = NEWQVFILEACCESS("null");
  if (!channel) return nullptr;
  auto* desc = new QVFILEWRITEDESC(channel);
  if (!desc) delete channel;  // still unreferenced
  return desc;
}

// ---- write descriptor: finding the module and putting the file in place (in progress) ----

bool QVFILEWRITEDESC::ATTACH(const char*, bool) { return false; }
bool QVFILEWRITEDESC::WRITEBESIDE(const char*) { return false; }
int16_t QVFILEWRITEDESC::COMMITFILE() { return 1; }
QVFILEWRITER* QVFILEWRITEDESC::NEWFILEWRITER(QVIMGSTORE*) { return nullptr; }
