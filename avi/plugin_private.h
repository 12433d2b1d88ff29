// What the plug-in's sources share: the medium with the plug-in's extension behind the host's
// part, the stream objects and their array, the file view of a medium, and the steps of opening,
// freeing and laying out that the entry, the events and the parameters all use.
#pragma once

#include <cstdint>

#include "avi/plugin.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

struct IVIDEOEDITSTREAM;

namespace blpavi {

class CAVISTREAM;
struct AVIMCIFILE;
struct EDITSNAPSHOT;
struct PASTERECORD;
struct PASTEITEM;

// The medium's state bits.
constexpr BYTE STATE_PASSTHROUGH = 0x01;
constexpr BYTE STATE_EDITING = 0x02;
constexpr BYTE STATE_MODIFIED = 0x04;

// Host codes of editing and saving.
constexpr int16_t HOSTERR_NOUNDO = 777;     // nothing to undo
constexpr int16_t HOSTERR_NOREDO = 778;     // nothing to redo
constexpr int16_t HOSTERR_EDITOPEN = 1793;  // an edit is open
constexpr int16_t HOSTERR_FILEOP = 1794;    // a rename or delete failed

// The growable array of a medium's stream objects (and, later, of the stream lists of undo steps).
struct CARRAYOFSTRM {
  WORD elementSize = sizeof(void*);
  WORD capacity = 0;
  WORD count = 0;
  WORD growth = 2;
  CAVISTREAM** elements = nullptr;

  // The element at index (the last one beyond the end); null when empty.
  CAVISTREAM** At(int32_t index);
  // n copies of element at index; 0 or HOSTERR_MEMORY.
  int16_t Insert(int32_t index, int32_t n, CAVISTREAM* element);
  void Remove(int32_t index, int32_t n);
  int32_t IndexOf(const CAVISTREAM* element) const;
};
CARRAYOFSTRM* NewArray(WORD capacity);
CARRAYOFSTRM* CopyArray(const CARRAYOFSTRM& array);
void FreeArray(CARRAYOFSTRM* array);  // the element block and the array, not the objects

struct tagAVIMEDIUM {
  tagMEDIUM base;
  EVENTPROC baseEvent;
  GETPARMPROC baseGetParm;
  SAVEPROC baseSave;
  SETPARMPROC baseSetParm;
  FREEPROC baseFree;
  char* name;            // the file name, a player-library copy
  AVIFILEINFO info;
  AVIMCIFILE* view;
  CARRAYOFSTRM* streams;
  BYTE state;
  WORD flags;            // parameters 3 and 29
  HMMIO handle;          // written by the I/O procedure while the file is open through it
  HMMIO previous;
  RECT16 placement, source, rect79, rect72, destination, shown;
  WORD msPerFrame;
  int32_t duration;
  int32_t time70, time71, time76, time77;
  int32_t value78;
  WORD word73, word74;
  WORD undoLimit, redoLimit;
  EDITSNAPSHOT* undo;      // committed edits, newest first
  EDITSNAPSHOT* redo;      // undone edits, newest first
  EDITSNAPSHOT* snapshot;  // open edits, innermost first
  char* saveName;        // parameter 101, a player-library block
  int32_t view_id;       // the file view's id while the base filter is handed it
};
static_assert(sizeof(tagAVIMEDIUM) <= MEDIUM_BYTES);

// A stream object: one stream of a medium with its type, rate, scale, options and selection.
class BLPAVI_API CAVISTREAM {
 public:
  CAVISTREAM(tagAVIMEDIUM* medium, FOURCC type);
  virtual ~CAVISTREAM();
  CAVISTREAM(const CAVISTREAM&) = delete;
  CAVISTREAM& operator=(const CAVISTREAM&) = delete;

  FOURCC Type() const { return type_; }
  bool IsOfType(FOURCC type) const { return type_ == type; }
  void RateAndScale(DWORD* rate, DWORD* scale) const;
  int32_t EndSample() const;
  int32_t TimeToPosition(int32_t time) const;
  int32_t PositionToTime(int32_t offset, int16_t mode) const;
  int32_t TimeToSample(int32_t time) const;
  int32_t SampleToTime(int32_t sample) const;
  virtual int16_t GetFrame(int32_t sample, void** dib);
  // The format at sample in a new zero-filled block of at least *size bytes; the caller frees it.
  virtual int16_t ReadFormat(int32_t sample, void** block, int32_t* size);
  bool IsSelected() const { return (flags_ & 1) != 0; }
  void SetSelected(bool selected) { flags_ = WORD(selected ? flags_ | 1 : flags_ & ~1); }
  static int32_t TimeToSampleAtClipFrames(int32_t time, int32_t frameMicros, int16_t rounding, DWORD rate,
                                          DWORD scale);
  IAVIStream* Stream() const { return stream_; }
  // Holds stream (one reference added); releases the old one when asked. 0 or a host code.
  virtual int16_t SetStream(IAVIStream* stream, bool releaseOld);
  // Stores the medium and tells an edit stream of it (SETAVIMEDIUM).
  void SetMedium(tagAVIMEDIUM* medium);
  tagAVIMEDIUM* Medium() const { return medium_; }
  AVICOMPRESSOPTIONS* Options() { return &options_; }
  // For an edit stream (IVIDEOEDITSTREAM): its edit brackets and PLAYSTARTING, errors mapped;
  // 0 for any other stream.
  int16_t BeginEdit();
  int16_t EndEdit(int16_t flag);
  int16_t PrepareToPlay();
  bool Disabled() const { return disabled_; }

  // The selection [start, end) in medium ms, at clip frames of frameMicros: removed (cut, delete)
  // and/or kept as a piece of the open edit (cut, copy). The stream is saved into the open edit's
  // snapshot before it changes. 0 or a host code.
  int16_t EditRange(int32_t start, int32_t end, int32_t frameMicros, bool remove, bool keep);
  // Pastes the record's item into this stream at the record's target range (newStream: the object
  // was made for this paste). 0 or a host code.
  virtual int16_t Paste(PASTERECORD* record, int32_t item, bool newStream);
  // Stretches the item's stream so that sourceCount samples last *targetCount samples of this one.
  virtual int16_t RateChange(PASTEITEM* item, int32_t sourceCount, int32_t* targetCount);
  // After the held stream changed in place: its rate, scale and flags read again, frames reopened.
  virtual void Changed();

 protected:
  tagAVIMEDIUM* medium_;
  IAVIStream* stream_ = nullptr;
  FOURCC type_;
  DWORD rate_ = 1, scale_ = 1;
  AVICOMPRESSOPTIONS options_{};
  WORD flags_ = 0;
  bool disabled_ = false;
};

class CAVIVIDEO : public CAVISTREAM {
 public:
  using CAVISTREAM::CAVISTREAM;
  ~CAVIVIDEO() override;
  int16_t GetFrame(int32_t sample, void** dib) override;
  int16_t ReadFormat(int32_t sample, void** block, int32_t* size) override;
  int16_t SetStream(IAVIStream* stream, bool releaseOld) override;
  void Changed() override;

 private:
  PGETFRAME frames_ = nullptr;
};

class CAVIWAVE : public CAVISTREAM {
 public:
  using CAVISTREAM::CAVISTREAM;
  int16_t ReadFormat(int32_t sample, void** block, int32_t* size) override;
  int16_t SetStream(IAVIStream* stream, bool releaseOld) override;
  // Pads the audio with silence up to the target first, when the target lies past its end.
  int16_t Paste(PASTERECORD* record, int32_t item, bool newStream) override;
  // Audio is never stretched: the target takes as many samples as the source gives.
  int16_t RateChange(PASTEITEM* item, int32_t sourceCount, int32_t* targetCount) override;
};

// The stream objects of a file, in a new array.
int16_t MAKEAVISTREAM(CARRAYOFSTRM* array, tagAVIMEDIUM* medium, IAVIStream* stream, int16_t mode);
int16_t MAKEAVISTREAM(CARRAYOFSTRM* array, tagAVIMEDIUM* medium, IAVIFile* file, int16_t index);
int16_t MAKEAVISTREAM(CARRAYOFSTRM*& array, tagAVIMEDIUM* medium, IAVIFile* file);
// A stream object of the type, without a stream, appended to the medium's array (selected when
// no stream of its type is); null when memory runs out.
CAVISTREAM* AppendStreamObject(tagAVIMEDIUM* medium, FOURCC type);

// List operations over a medium's array.
void DeleteStreams(CARRAYOFSTRM*& array);
int32_t FirstSelected(const tagAVIMEDIUM* medium, FOURCC type, int32_t from);  // -1 when none
CAVISTREAM* FirstOfType(const tagAVIMEDIUM* medium, FOURCC type);
CAVISTREAM* SelectedOfType(const tagAVIMEDIUM* medium, FOURCC type);
int16_t PrepareAll(tagAVIMEDIUM* medium);
int32_t StreamCount(const tagAVIMEDIUM* medium);
CAVISTREAM* StreamAt(const tagAVIMEDIUM* medium, int32_t index);

// ---- editable media (editmedium.cpp) ----
// The stream an editable medium holds for a file's stream: an edit stream for video (a segment
// editable stream when the video is stored as it is), an editable stream otherwise. 0 and a
// reference in *out, 1 when the stream is skipped, or a host code.
int16_t MakeEditableStream(tagAVIMEDIUM* medium, IAVIStream* stream, const AVISTREAMINFO& info, int16_t mode,
                           IAVIStream** out);
// The stream's edit-stream face (a reference the caller releases), or null for another stream.
IVIDEOEDITSTREAM* EditFace(IAVIStream* stream);
// Marks an edit stream as held by an undo snapshot (1) or live (0); other streams have no mark.
void MarkUndoStream(IAVIStream* stream, int16_t flag);
// Begin edit on every stream (those begun get end edit with flag 1 when one fails); end edit on
// every stream, stopping at the first error.
int16_t BeginEditAll(tagAVIMEDIUM* medium);
int16_t EndEditAll(tagAVIMEDIUM* medium, int16_t flag);
// Parameters 307 (memory) and 308 (work file) over the live streams: value 0, index 0 the shared
// estimates; another index the exact counts, each shared record once.
uint32_t MediumUsage(tagAVIMEDIUM* medium, bool disk, WORD index, DWORD value);

// The medium's file info from its streams, its duration, its frame size and its layout.
void UpdateFileInfo(tagAVIMEDIUM* medium);
int32_t Duration(const tagAVIMEDIUM* medium);
void FrameSize(tagAVIMEDIUM* medium);
void LayoutMedium(tagAVIMEDIUM* medium);

// The IAVIFile view of a medium, counted from 0.
AVIMCIFILE* NewMciFile(tagAVIMEDIUM* medium);
IAVIFile* MciFileFace(AVIMCIFILE* file);
void BindMciFile(AVIMCIFILE* file, tagAVIMEDIUM* medium);

// The module's state.
HINSTANCE ModuleInstance();
WORD UndoCount();
const char* UntitledText();

// Opening and handing a medium to the base filter.
int16_t OwnOpen(void* host, tagAVIMEDIUM* medium, void* source, tagOPENREQUEST* request);
int16_t PassThroughOpen(void* host, tagAVIMEDIUM* medium, void* source, tagOPENREQUEST* request);
void Repaint(void* host);

}  // namespace blpavi
