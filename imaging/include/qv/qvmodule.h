// The format-module interface: what passes between the file service and a format module. A module
// is a shared library exporting MODULEIDENTIFY and NEWQVFILEANALYZER; everything else crosses
// through the virtual tables of QVFILEANALYZER (one per module and task) and QVFORMATOBJECT (one
// per file), declared here in slot order with the defaults every module inherits. The library that
// loads the modules owns the interface, so it sits among the library's public headers; modules
// include it (through formats/framework) and, being header-only, link nothing of the library.
#pragma once

#include <cstdint>

#include "qv/compressioncodec.h"
#include "qv/qvdefs.h"
#include "qv/qvfileaccess.h"

// ---- the protocol's texts, compared byte for byte, letter case counting ----
#define QVSERVICE_CATEGORY "QV Image File Service"  // MODULEIDENTIFY(0)
#define QVSERVICE_READER "QV Image File Reader"     // MODULEIDENTIFY(1) of a reader module
#define QVSERVICE_WRITER "QV Image File Writer"     // ... of a writer module
#define QVSERVICE_READERWRITER "QV Image File Reader/Writer"

// The names the file service looks the two entries up by; the lookup ignores letter case, and the
// modules export them as MODULEIDENTIFY and NEWQVFILEANALYZER.
#define QVENTRY_MODULEIDENTIFY "moduleIdentify"
#define QVENTRY_NEWQVFILEANALYZER "newQvFileAnalyzer"

// OPEN modes of a format object.
constexpr int16_t QVFORMAT_READ = 0;
constexpr int16_t QVFORMAT_WRITE = 1;

// ACCEPTS answers: 0 refused; 1 taken on a weak test (a format without a magic number); 2 taken.
constexpr int16_t QVACCEPT_NO = 0;
constexpr int16_t QVACCEPT_WEAK = 1;
constexpr int16_t QVACCEPT_YES = 2;

// CONFIGURE answers.
constexpr int16_t QVCONFIGURE_NOTHING = 0;
constexpr int16_t QVCONFIGURE_ACCEPTED = 1;
constexpr int16_t QVCONFIGURE_CANCELLED = 2;

// What LASTERROR of a format object answers; no module fills it, so it is {0, null}.
struct QVFORMATERROR {
  int32_t code;
  const char* text;
};

// The per-file reader or writer object of a format module. It borrows the channel it was made
// over: it opens the channel in OPEN and closes it in CLOSE, and never changes its count or deletes
// it. It is destroyed only through its own virtual destructor, so the module that made it frees it.
//
// Numbered fields (qv/qvfields.h): the value argument of GETFIELD, SETFIELD and ALLOWEDVALUES
// points at one QVFIELDVALUE cell (8 bytes). GETFIELD and ALLOWEDVALUES write the whole cell
// (integers in the low 32 bits with the rest cleared, floats as float, names and tables as
// pointers); SETFIELD reads the cell. A result is a truth value: 0 means the field is unknown (or,
// for SETFIELD, the value was refused), and the file service then uses its own default.
class QVFORMATOBJECT : public QVHEAPOBJECT {
 public:
  virtual ~QVFORMATOBJECT() {}
  // Opens the channel in the mode (QVFORMAT_READ or QVFORMAT_WRITE); a reader reads and checks the
  // file's header, a writer prepares its state. 0 when the channel does not open or the header is
  // refused.
  virtual int16_t OPEN(int16_t mode) = 0;
  // Finishes the file (a writer writes what is pending), closes the channel and frees the object's
  // buffers. A second CLOSE does nothing.
  virtual void CLOSE() = 0;
  // A reader forwards both to the channel, so the service can give up the file handle between reads.
  virtual int16_t REOPEN() { return 1; }
  virtual void SUSPEND() {}
  // A new codec for the module's own compression name, the caller's from then on.
  virtual CompressionCodec* GETENCODER() { return nullptr; }
  virtual CompressionCodec* GETDECODER() { return nullptr; }
  // Moves an animation count frames on; answers the new frame number.
  virtual int32_t STEPFRAME(int32_t count) { return 0; }
  // One decoded row in the library's row layout (rows padded to 32 bits; 4-bit pixels one byte
  // each; 3-band pixels in 4 bytes when ALLOWEDVALUES(16893) says so).
  virtual int16_t READROW(int32_t row, void* buffer) { return 0; }
  // The stored bytes of one strip or tile: compressed data for the codec GETFIELD(259) names, or
  // rows already in the library's layout (field 16888 gives their row bytes). A strip holds at
  // most QVSTRIPBYTES or one row (qv/qvfields.h); 0 from either call fails the whole read.
  virtual int16_t READSTRIP(int32_t strip, void* buffer) { return 0; }
  virtual int16_t GETFIELD(int32_t field, void* value) { return 0; }
  // One uncompressed row; rows come in the order ALLOWEDVALUES(274) asked for.
  virtual int16_t WRITEROW(int32_t row, const void* data) { return 0; }
  // One strip the service has already encoded.
  virtual int16_t WRITESTRIP(int32_t strip, int32_t size, const void* data) { return 0; }
  // For field 259 the cell holds an index into the list ALLOWEDVALUES(259) gives.
  virtual int16_t SETFIELD(int32_t field, const void* value) { return 0; }
  // What the format allows or prefers: 259 a null-ended array of compression names the writer can
  // write; 274 the row order it wants; 16642, 16650, 16668 the colour-map form; 16893 true when
  // 3-band pixels come and go in 4 bytes.
  virtual int16_t ALLOWEDVALUES(int32_t field, void* value) { return 0; }
  // The options step after the properties were set: QVCONFIGURE_NOTHING, _ACCEPTED or _CANCELLED.
  virtual int16_t CONFIGURE() { return QVCONFIGURE_NOTHING; }
  // Non-zero when the module showed an About box of its own.
  virtual int16_t ABOUTBOX() { return 0; }
  virtual QVFORMATERROR LASTERROR() { return {0, nullptr}; }
};

// A format module's factory of format objects, made once per task by NEWQVFILEANALYZER and deleted
// through its destructor when the service unloads the module. The texts it answers are the
// module's constant data (the caller never frees them).
class QVFILEANALYZER : public QVHEAPOBJECT {
 public:
  virtual ~QVFILEANALYZER() {}
  // A non-null key must equal the module's short name exactly (or the answer is 0). A writer then
  // answers 2 for a matching key and 0 for a null key; a reader reads the start of the file from
  // the channel's current position (the service rewinds it first) and answers 0, 1 or 2.
  virtual int16_t ACCEPTS(QVFILEACCESS* access, const char* key) = 0;
  // A new format object over the channel (not yet opened), or null.
  virtual QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) { return nullptr; }
  virtual QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) { return nullptr; }
  // The key by which the host names the format ("BMP"); reader and writer of a format share it.
  virtual const char* SHORTNAME() = 0;
  virtual const char* EXTRATEXT() { return nullptr; }
  // The description of the format.
  virtual const char* LONGNAME() { return nullptr; }
  // A null-ended array of lower-case extensions without the dot.
  virtual const char* const* EXTENSIONS() { return nullptr; }
  // The text of the service's About box: lines separated by line feeds.
  virtual const char* CREDITS() { return nullptr; }
};

// The two entries, looked up by name with GetProcAddress.
using QVMODULEIDENTIFYPROC = const char* (*)(int16_t n);
using QVNEWANALYZERPROC = QVFILEANALYZER* (*)();

// How a module exports an entry: C linkage, default visibility.
#define QV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// What every module defines (the library never links them; it looks them up at run time):
// MODULEIDENTIFY(0) answers QVSERVICE_CATEGORY, (1) the module's kind text, any other n null;
// NEWQVFILEANALYZER answers a new analyzer, null when memory runs out.
QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n);
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER();
