// The task's work file: a temporary file that holds the compressed frames of the edit streams and
// pasted DIBs as blocks placed first fit, each described by a COMPRESSFRAME record, and the one
// compression buffer it lends (kept as the setting AVI.KeepCompressBuffers says). A per-task
// registry in the player's tree gives every task its own: MAKEWORKFILE, WORKFILE, RELEASEWORKFILE.
#pragma once

#include <cstdint>
#include <map>

#include "avi/mmioproc.h"
#include "platform/ole.h"
#include "platform/vfw.h"
#include "unknown.h"

// One stored block, or the record of a frame whose data still lies in a source stream.
struct COMPRESSFRAME {
  COMPRESSFRAME* next;     // the following record of the work file's list
  uint16_t references;     // 1 when made
  uint16_t undoReferences; // 0 or 1 when made
  int16_t headerLength;    // the leading part READFRAMEHEADER reads (0 for codec frames)
  uint16_t releaseCounter;
  IAVIStream* source;      // one reference, or null when the data is in the work file
  int32_t position;        // offset in the work file, or the sample number in the source
  int32_t length;          // bytes of the block (header and image), 0 for an empty frame
};

inline constexpr IID IID_IWORKFILE = {0x01BC3160, 0x2890, 0x101B, {0x8E, 0x02, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD, 0xFD}};

struct IWORKFILE : IUnknown {
  virtual HRESULT WRITEDIB(const void* buffer, int16_t headerSize, int32_t imageSize, COMPRESSFRAME** out,
                           int16_t undo) = 0;
  virtual HRESULT WRITEFRAME(const void* buffer, COMPRESSFRAME* frame) = 0;
  virtual HRESULT READFRAMEHEADER(void* buffer, COMPRESSFRAME* frame) = 0;
  virtual HRESULT READFRAMEIMAGE(void* buffer, COMPRESSFRAME* frame) = 0;
  virtual void FREEFRAME(COMPRESSFRAME* frame, int16_t undo) = 0;
  virtual HRESULT COMPACT() = 0;
  virtual HRESULT COMPRESSBUFFER(int32_t size, int16_t inEdit, void** out) = 0;
  virtual void COMPRESSBUFFERDONE(void* buffer, int16_t inEdit) = 0;
  virtual void COMPRESSBUFFERENDEDIT() = 0;
  virtual void COMPRESSBUFFERFREEANIMATION() = 0;

 protected:
  ~IWORKFILE() = default;
};

namespace blpavi {

// The work file object, on the object base AUNKNOWN (its count and release callback). Its IUnknown
// is the primary face; IWORKFILE's first three slots act as the primary ones. The fields are those
// the object is known by.
class BLPAVI_API WORKFILE : public AUNKNOWN {
 public:
  WORKFILE();
  ~WORKFILE() override;
  WORKFILE(const WORKFILE&) = delete;
  WORKFILE& operator=(const WORKFILE&) = delete;

  HRESULT QUERYINTERFACE(REFIID id, void** out) override;
  uint32_t ADDREF() override;
  uint32_t RELEASE() override;
  // IWORKFILE's identifier answers the interface with a reference; others 0x80000004 and null.
  HRESULT LOOKUP(REFIID id, void** out) override;

  HRESULT WRITEDIB(const void* buffer, int16_t headerSize, int32_t imageSize, COMPRESSFRAME** out, int16_t undo);
  HRESULT WRITEFRAME(const void* buffer, COMPRESSFRAME* frame);
  HRESULT READFRAMEHEADER(void* buffer, COMPRESSFRAME* frame);
  HRESULT READFRAMEIMAGE(void* buffer, COMPRESSFRAME* frame);
  void FREEFRAME(COMPRESSFRAME* frame, int16_t undo);
  HRESULT COMPACT();
  HRESULT COMPRESSBUFFER(int32_t size, int16_t inEdit, void** out);
  void COMPRESSBUFFERDONE(void* buffer, int16_t inEdit);
  void COMPRESSBUFFERENDEDIT();
  void COMPRESSBUFFERFREEANIMATION();

  IWORKFILE* interface() { return &face; }

  class FACE : public IWORKFILE {
   public:
    explicit FACE(WORKFILE* owner) : owner(owner) {}
    HRESULT QUERYINTERFACE(REFIID id, void** out) override { return owner->QUERYINTERFACE(id, out); }
    uint32_t ADDREF() override { return owner->ADDREF(); }
    uint32_t RELEASE() override { return owner->RELEASE(); }
    HRESULT WRITEDIB(const void* b, int16_t h, int32_t i, COMPRESSFRAME** o, int16_t u) override {
      return owner->WRITEDIB(b, h, i, o, u);
    }
    HRESULT WRITEFRAME(const void* b, COMPRESSFRAME* f) override { return owner->WRITEFRAME(b, f); }
    HRESULT READFRAMEHEADER(void* b, COMPRESSFRAME* f) override { return owner->READFRAMEHEADER(b, f); }
    HRESULT READFRAMEIMAGE(void* b, COMPRESSFRAME* f) override { return owner->READFRAMEIMAGE(b, f); }
    void FREEFRAME(COMPRESSFRAME* f, int16_t u) override { owner->FREEFRAME(f, u); }
    HRESULT COMPACT() override { return owner->COMPACT(); }
    HRESULT COMPRESSBUFFER(int32_t s, int16_t e, void** o) override { return owner->COMPRESSBUFFER(s, e, o); }
    void COMPRESSBUFFERDONE(void* b, int16_t e) override { owner->COMPRESSBUFFERDONE(b, e); }
    void COMPRESSBUFFERENDEDIT() override { owner->COMPRESSBUFFERENDEDIT(); }
    void COMPRESSBUFFERFREEANIMATION() override { owner->COMPRESSBUFFERFREEANIMATION(); }
    virtual ~FACE() = default;
    WORKFILE* owner;
  } face{this};
  HMMIO hmmio = 0;          // 0 until the file is opened
  HFILE dosFile = -1;       // -1 until the file is opened
  char* path = nullptr;     // a player block, null until the file is made
  COMPRESSFRAME* frames = nullptr;  // the listed records, by ascending offset
  void* keptBuffer = nullptr;
  int32_t keptSize = 0;
  uint16_t keepBuffers = 1; // the setting AVI.KeepCompressBuffers, read once
  int16_t inEdit = 0;       // 1 after a buffer was lent inside an edit, until the edit ends
  HTASK task = 0;           // the task whose registry entry this is
  uint64_t bytesWritten = 0; // every byte written to the file, for the tests and benchmarks

 private:
  HRESULT CreateFile();
  // Places the record first fit and links it in; false when it would pass 2^31 - 1 bytes.
  bool Place(COMPRESSFRAME* frame);
  void Unlink(COMPRESSFRAME* frame);
  // The listed records by offset, and the gaps between them by offset with their largest size
  // below each, so a block finds the first gap that holds it, and a record its neighbours, in
  // logarithmic time.
  void* byOffset_ = nullptr;
  void* gaps_ = nullptr;
};

}  // namespace blpavi

extern "C" {
// Finds or makes the calling task's work file: 0, or 0x80000002 when memory runs out. With out,
// a reference is added and the interface stored there.
BLPAVI_API HRESULT MAKEWORKFILE(IWORKFILE** out);
// The calling task's work file without a reference, or null.
BLPAVI_API IWORKFILE* WORKFILE();
// Takes the calling task's work file out of the registry and releases the registry's reference:
// Release's answer, or 0 when the task had none.
BLPAVI_API uint32_t RELEASEWORKFILE();
}
