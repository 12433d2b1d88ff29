// File descriptors: what every descriptor shares (count, cached properties, channel, the module's
// analyzer and format object, and the texts and fields passed through to them); the read
// descriptor, which finds the reader module of a file and sets up its file reader; the write
// descriptor, which hands each property to the writer module's format object as a numbered field
// and writes beside its target until the write has succeeded; and the constructors 1 to 5.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/user.h"
#include "qv/qvcodecregistry.h"
#include "qv/qvconvert.h"
#include "qv/qvf.h"
#include "qv/qvfields.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilereader.h"
#include "qv/qvfilewriter.h"
#include "qv/qvimg.h"
#include "qv/qvtaskstate.h"

namespace {

const char kUnknown[] = QVCOMPRESSION_UNKNOWN;
const char kNotRegular[] = "not a regular file";
const char kLinkToNothing[] = "a link that leads nowhere";
const char kReaderKind[] = QVSERVICE_READER;
const char kWriterKind[] = QVSERVICE_WRITER;

char* CopyText(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(qvmalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// A new channel of the calling task's default kind ("win16io" for a task without state), or of
// kind "null".
QVFILEACCESS* NewChannel(bool nullKind) {
  if (nullKind) return NEWQVFILEACCESS("null");
  QVTASKSTATE* state = qv::CurrentTaskState();
  return NEWQVFILEACCESS(state ? state->defaultChannel : "win16io");
}

// The short name of a model descriptor's format, or null.
const char* ModelFormat(const QVFILEDESC* model) {
  return model && model->analyzer ? model->analyzer->SHORTNAME() : nullptr;
}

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
  // Last: what the descriptor made through the module is gone now.
  module = qv::ReleaseModule(module);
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

const char* QVFILEDESC::FAILURE() const {
  if (refusal) return refusal;
  return systemError != 0 ? std::strerror(systemError) : nullptr;
}

void QVFILEDESC::Failed(int32_t error, const char* text) {
  systemError = error;
  refusal = text;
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
    if (!formatClosed) formatObject->CLOSE();
    delete formatObject;
    formatObject = nullptr;
  }
  // An animation is complete once its format object has ended (the ring frame and the final
  // header are written then).
  if (framesWritten && !framesFailed) COMMITFILE();
  // A file written beside its target that never took the target's place.
  if (besidePath && !committed) unlink(besidePath);
  qvfree(besidePath);
  qvfree(targetPath);
}

int16_t QVFILEWRITEDESC::SETFROMIMAGE(const QVIMG& image) {
  const int16_t taken = TakeImage(image);
  // A later frame of an animation that cannot be written spoils the animation.
  if (!taken && framesWritten) framesFailed = 1;
  return taken;
}

int16_t QVFILEWRITEDESC::TakeImage(const QVIMG& image) {
  QVIMGREP* rep = image.REP();
  if (!formatObject || !rep) return 0;
  return TakeGeometry(rep->SIZE(), rep->COLORSPACE(), rep->PIXTYP());
}

int16_t QVFILEWRITEDESC::TakeGeometry(const QVSIZE& imageSize, const HUSPACE& space, QVPIXTYP type) {
  // Size, colour space and pixel type go to the format object field by field, each only when the
  // one before was taken.
  QVFIELDVALUE width = qv::FieldInteger(imageSize.first);
  QVFIELDVALUE height = qv::FieldInteger(imageSize.second);
  if (!SETFIELD(QVFIELD_IMAGEWIDTH, &width) || !SETFIELD(QVFIELD_IMAGEHEIGHT, &height)) return 0;
  size = imageSize;
  if (!SETCOLORSPACE(space)) return 0;
  // A module that takes no four bands gets the three-band type.
  if (type.code == 4 && !SETPIXTYP(type)) type = QVPIXTYP(3);
  return SETPIXTYP(type);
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
      // One-bit rows in memory have bit 1 white: they are written as they are, black is zero.
      photometric = QVPHOTOMETRIC_BLACKISZERO;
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

// ---- QVFILEREADDESC ----

QVFILEREADDESC::QVFILEREADDESC(QVFILEACCESS* held) : QVFILEDESC(held) {}

QVFILEREADDESC::~QVFILEREADDESC() {
  // The format object is the reader's: it goes with the reader's last reference, which may be
  // held by an image's tiles beyond this descriptor.
  formatObject = nullptr;
  if (reader && --reader->refCount == 0) delete reader;
  reader = nullptr;
}

bool QVFILEREADDESC::ATTACH(const char* key) {
  if (!channel) return false;
  errno = 0;
  if (!channel->OPEN(QVFILEACCESS_READ)) {
    Failed(errno != 0 ? errno : EIO);
    return false;
  }
  QVMODULENODE* node = qv::FindFileModule(kReaderKind, channel, key);
  if (!node) {
    noModule = 1;
    return false;
  }
  module = qv::HoldModule(node);
  analyzer = node->analyzer;
  QVFORMATOBJECT* format = analyzer->NEWREADER(channel);
  if (!format) return false;
  auto* made = new QVFILEREADER(channel->NAME(), analyzer->SHORTNAME(), format);
  if (!made) {
    delete format;
    return false;
  }
  made->HOLDMODULE(node);
  made->HOLDCHANNEL(channel);
  if (!QVFILEREADERSETUP(made)) {
    delete made;  // and with it the format object
    return false;
  }
  reader = made;
  ++reader->refCount;
  formatObject = format;
  QVSIZE rowsFirst = reader->SIZE(0);
  size = QVSIZE(rowsFirst.second, rowsFirst.first);
  pixtyp = reader->PIXTYP();
  colorSpace = reader->COLORSPACE();
  if (reader->ISENCODED(0) && reader->DECODER()) StoreCompression(reader->DECODER()->NAME());
  return true;
}

int16_t QVFILEREADDESC::SETFROMIMAGE(const QVIMG&) { return 0; }
int16_t QVFILEREADDESC::SETPIXTYP(const QVPIXTYP&) { return 0; }
int16_t QVFILEREADDESC::SETCOLORSPACE(const HUSPACE&) { return 0; }
int16_t QVFILEREADDESC::ISWRITER() { return 0; }
int16_t QVFILEREADDESC::SETCOMPRESSION(const char*) { return 0; }
int16_t QVFILEREADDESC::CONFIGURE(const QVIMG&) { return 0; }
QVFILEREADERBASE* QVFILEREADDESC::READER() { return reader; }

// The new frame's colour map is taken while the file is open; an image made from the descriptor
// after the step reads the new frame's pixels in it.
int32_t QVFILEREADDESC::STEPFRAME(int32_t count) {
  if (!formatObject || !channel || !channel->OPEN(QVFILEACCESS_READ)) return 0;
  int32_t frame = formatObject->STEPFRAME(count);
  if (frame && reader) {
    if (!reader->NEWFRAME()) frame = 0;
    colorSpace = reader->COLORSPACE();
  }
  channel->CLOSE();
  return frame;
}

// ---- QVFILEWRITEDESC: finding the module and putting the file in place ----

bool QVFILEWRITEDESC::WRITEBESIDE(const char* path) {
  if (!path) return false;
  char* copy = CopyText(path);
  if (!copy) return false;
  qvfree(targetPath);
  targetPath = copy;
  return true;
}

namespace {

// Whether a write may put a new file where path is: nothing there, or a regular file (after links
// are followed). Otherwise the refusal, or the system's error, goes to the descriptor.
bool Replaceable(QVFILEDESC& desc, const char* path, struct stat& existing, bool& exists) {
  exists = false;
  if (lstat(path, &existing) != 0) {
    if (errno == ENOENT) return true;
    desc.Failed(errno);
    return false;
  }
  if (S_ISLNK(existing.st_mode)) {
    if (stat(path, &existing) != 0) {
      desc.Failed(errno, errno == ENOENT ? kLinkToNothing : nullptr);
      return false;
    }
  }
  if (!S_ISREG(existing.st_mode)) {
    desc.Failed(S_ISDIR(existing.st_mode) ? EISDIR : 0, S_ISDIR(existing.st_mode) ? nullptr : kNotRegular);
    return false;
  }
  exists = true;
  return true;
}

}  // namespace

// Makes the new, empty file the channel writes: a unique name beside the target (same folder, so
// the final rename stays on one file system), created exclusively, with the permission bits the
// target has (never set-user-ID, set-group-ID or sticky), or those a new file gets. Only a regular
// file, or no file, may be replaced.
bool QVFILEWRITEDESC::MakeBesideFile() {
  if (!targetPath || besidePath) return besidePath != nullptr;
  struct stat existing;
  bool exists = false;
  if (!Replaceable(*this, targetPath, existing, exists)) return false;
  // A link stays a link: the file it leads to is the one replaced.
  struct stat link;
  if (lstat(targetPath, &link) == 0 && S_ISLNK(link.st_mode)) {
    char* real = realpath(targetPath, nullptr);
    if (!real) {
      Failed(errno);
      return false;
    }
    char* copy = CopyText(real);
    free(real);
    if (!copy) return false;
    qvfree(targetPath);
    targetPath = copy;
  }
  const char* slash = std::strrchr(targetPath, '/');
  size_t folder = slash ? size_t(slash - targetPath) + 1 : 0;
  const char* base = targetPath + folder;
  size_t length = folder + 1 + std::strlen(base) + 8;
  auto* name = static_cast<char*>(qvmalloc(length));
  if (!name) return false;
  std::snprintf(name, length, "%.*s.%sXXXXXX", int(folder), targetPath, base);
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    Failed(errno);
    qvfree(name);
    return false;
  }
  mode_t permissions;
  if (exists) {
    permissions = existing.st_mode & 0777;
    // The old file's owner and group where the caller may give them (as the superuser), so a
    // write by another user does not take the file from its owner.
    if (existing.st_uid != geteuid() || existing.st_gid != getegid())
      (void)!fchown(fd, existing.st_uid, existing.st_gid);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    permissions = 0666 & ~mask;
  }
  fchmod(fd, permissions);
  close(fd);
  besidePath = name;
  channel->SETNAME(besidePath);
  return true;
}

int16_t QVFILEWRITEDESC::COMMITFILE() {
  if (!besidePath || !targetPath || committed) return 1;
  // What is at the target now, not what was there when the write began.
  struct stat existing;
  bool exists = false;
  if (!Replaceable(*this, targetPath, existing, exists)) return 0;
  if (std::rename(besidePath, targetPath) != 0) {
    Failed(errno);
    return 0;
  }
  committed = 1;
  return 1;
}

bool QVFILEWRITEDESC::ATTACH(const char* key, bool openChannel) {
  // The module first: a format no writer knows leaves no file behind.
  QVMODULENODE* node = qv::FindFileModule(kWriterKind, nullptr, key);
  if (!node || !channel) return false;
  if (targetPath && !MakeBesideFile()) return false;
  errno = 0;
  if (openChannel && !channel->OPEN(-1)) {
    Failed(errno != 0 ? errno : EIO);
    return false;
  }
  module = qv::HoldModule(node);
  analyzer = node->analyzer;
  QVFORMATOBJECT* format = analyzer->NEWWRITER(channel);
  if (!format) return false;
  if (!format->OPEN(QVFORMAT_WRITE)) {
    delete format;
    return false;
  }
  formatObject = format;
  // The cached properties, as fields.
  if (size.first != 0) {
    QVFIELDVALUE width = qv::FieldInteger(size.first);
    SETFIELD(QVFIELD_IMAGEWIDTH, &width);
  }
  if (size.second != 0) {
    QVFIELDVALUE height = qv::FieldInteger(size.second);
    SETFIELD(QVFIELD_IMAGEHEIGHT, &height);
  }
  SETPIXTYP(pixtyp);
  HUSPACE space = colorSpace;
  SETCOLORSPACE(space);
  if (compression && std::strcmp(compression, kUnknown) != 0) {
    char* name = CopyText(compression);
    if (name) SETCOMPRESSION(name);
    qvfree(name);
  }
  QVFIELDVALUE rows = qv::FieldInteger(1);
  SETFIELD(QVFIELD_TILELENGTH, &rows);
  return true;
}

int32_t QVFILEWRITEDESC::STEPFRAME(int32_t count) {
  const int32_t frame = QVFILEDESC::STEPFRAME(count);
  if (frame && count > 0) framesWritten = 0;  // until the new frame is written
  return frame;
}

QVFILEWRITER* QVFILEWRITEDESC::NEWROWWRITER(QVF* rows) {
  if (!formatObject || !rows || !rows->CASTTOREADCONTEXT()) return nullptr;
  // Asked before any field is set, so that a module that cannot take the rows from the top is left
  // as it was for a write through an image.
  QVFIELDVALUE order = qv::FieldInteger(QVORIENTATION_TOPDOWN);
  formatObject->ALLOWEDVALUES(QVFIELD_ORIENTATION, &order);
  QVFIELDVALUE placed = qv::FieldInteger(0);
  if (order.integer == QVORIENTATION_BOTTOMUP && !formatObject->ALLOWEDVALUES(QVFIELD_ROWSBYNUMBER, &placed))
    return nullptr;
  // The row source's pixels go as they are: its type must be the one the module takes.
  const QVPIXTYP type = rows->PIXTYP();
  if (!TakeGeometry(rows->SIZE(), rows->COLORSPACE(), type) || !(pixtyp == type)) {
    if (framesWritten) framesFailed = 1;
    return nullptr;
  }
  auto* writer = new QVFILEWRITER(formatObject, rows, this);
  if (!writer) return nullptr;
  // Last, the rows are brought into single interleaved rows of their own type (a banded operator
  // hands its bands apart); until then a failure leaves them the caller's.
  QVF* whole = nullptr;
  if (writer->SETUP()) {
    const HUSPACE& space = rows->COLORSPACE();
    whole = QVCONVERTINPUT(rows->CASTTOREADCONTEXT(), type.code,
                           space.REP() ? space->KIND() : int16_t(HUKIND_NONVISUAL), 0);
  }
  writer->rowSource = whole;
  if (!whole) {
    delete writer;
    if (framesWritten) framesFailed = 1;
    return nullptr;
  }
  return writer;
}

QVFILEWRITER* QVFILEWRITEDESC::NEWFILEWRITER(QVIMGSTORE* source) {
  if (!formatObject || !source) return nullptr;
  auto* writer = new QVFILEWRITER(formatObject, source, this);
  if (!writer) return nullptr;
  if (!writer->SETUP()) {
    delete writer;
    if (framesWritten) framesFailed = 1;
    return nullptr;
  }
  return writer;
}

// ---- constructors 2 to 5 ----

namespace {

// Names or attaches the channel, sets its mode and makes the descriptor over it.
QVFILEDESC* MakeDescriptor(QVFILEACCESS* channel, const char* path, bool byHandle, int32_t handle,
                           const char* key, const QVFILEDESC* model, bool forWrite) {
  if (!channel) return nullptr;
  if (byHandle) channel->ATTACHHANDLE(handle);
  channel->SETMODE(forWrite ? QVFILEACCESS_WRITE : QVFILEACCESS_READ);
  if (!forWrite) {
    if (!byHandle) channel->SETNAME(path);
    auto* desc = new QVFILEREADDESC(channel);
    if (!desc) {
      delete channel;  // still unreferenced
      return nullptr;
    }
    desc->ATTACH(model ? ModelFormat(model) : key);
    return desc;
  }
  auto* desc = new QVFILEWRITEDESC(channel);
  if (!desc) {
    delete channel;
    return nullptr;
  }
  if (model) {
    desc->size = model->size;
    desc->pixtyp = model->pixtyp;
    desc->colorSpace = model->colorSpace;
    if (model->compression) desc->StoreCompression(model->compression);
    key = ModelFormat(model);
  }
  // A path is written beside and renamed over at the end; a handle is written where it stands.
  if (!byHandle && path && !desc->WRITEBESIDE(path)) return desc;  // out of memory: not valid
  // From a model, the format object's OPEN opens the channel.
  desc->ATTACH(key, model == nullptr);
  return desc;
}

}  // namespace

QVFILEDESC* QVFILEDESCCONSTRUCTOR2(const char* path, const char* key, int16_t forWrite) {
  return MakeDescriptor(NewChannel(path == nullptr), path, false, 0, key, nullptr, forWrite != 0);
}

QVFILEDESC* QVFILEDESCCONSTRUCTOR3(int32_t handle, const char* key, int16_t forWrite) {
  return MakeDescriptor(NewChannel(handle == 0), nullptr, true, handle, key, nullptr, forWrite != 0);
}

QVFILEDESC* QVFILEDESCCONSTRUCTOR4(const char* path, const QVFILEDESC* model, int16_t forWrite) {
  return MakeDescriptor(NewChannel(false), path, false, 0, nullptr, model, forWrite != 0);
}

QVFILEDESC* QVFILEDESCCONSTRUCTOR5(int32_t handle, const QVFILEDESC* model, int16_t forWrite) {
  return MakeDescriptor(NewChannel(false), nullptr, true, handle, nullptr, model, forWrite != 0);
}
