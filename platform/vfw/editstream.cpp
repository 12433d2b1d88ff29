// Editable streams: a list of pieces, each a run of samples of a source stream held by reference.
// Reads, formats and sample searches go to the piece that holds the position; cut, copy, paste
// and clone move pieces (never data), so every edit costs O(pieces). The EditStream calls reach a
// stream's own IAVIEditStream through QueryInterface.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/vfw.h"

namespace {

// Covers source samples first up to, but not including, first + length. Copying a Piece copies
// only the pointer, so code that duplicates or drops one must pair that with ADDREF or RELEASE
// itself.
struct Piece {
  PAVISTREAM source;  // one reference
  LONG first;         // the first sample of the source
  LONG length;
};

// Positions run from 0 to length_ - 1, and the piece lengths add up to length_. Each entry of
// pieces_ owns one reference to its source, even when several entries share a source. An edit must
// keep both rules.
class EditableStream final : public IAVIStream, public IAVIEditStream {
 public:
  EditableStream() = default;
  ~EditableStream() {
    for (Piece& p : pieces_) p.source->RELEASE();
  }

  bool Start(PAVISTREAM source);  // false: out of memory or an unreadable source

  // IUnknown (both faces)
  HRESULT QUERYINTERFACE(REFIID id, void** out) override {
    if (!out) return E_POINTER;
    // The two bases are separate subobjects with their own addresses, so each answer needs the
    // cast to the base asked for. IUnknown is answered with the IAVIStream face whichever face is
    // asked, which keeps COM's identity comparison working.
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IAVIStream)) {
      *out = static_cast<IAVIStream*>(this);
    } else if (IsEqualIID(id, IID_IAVIEditStream)) {
      *out = static_cast<IAVIEditStream*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ++count_;
    return S_OK;
  }
  uint32_t ADDREF() override { return ++count_; }
  uint32_t RELEASE() override {
    if (--count_ > 0) return count_;
    // The object is gone after this, so the zero below is a constant and not read from count_.
    delete this;
    return 0;
  }

  // IAVIStream
  HRESULT CREATE(LPARAM, LPARAM) override { return AVIERR_UNSUPPORTED; }
  HRESULT INFO(AVISTREAMINFO* info, LONG size) override;
  LONG FINDSAMPLE(LONG position, LONG flags) override;
  HRESULT READFORMAT(LONG position, void* format, LONG* size) override;
  HRESULT SETFORMAT(LONG, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) override;
  HRESULT WRITE(LONG, LONG, void*, LONG, DWORD, LONG*, LONG*) override { return AVIERR_UNSUPPORTED; }
  HRESULT DELETE(LONG, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT READDATA(DWORD, void*, LONG*) override { return AVIERR_NODATA; }
  HRESULT WRITEDATA(DWORD, void*, LONG) override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED1() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED2() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED3() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED4() override { return AVIERR_UNSUPPORTED; }
  HRESULT RESERVED5() override { return AVIERR_UNSUPPORTED; }

  // IAVIEditStream
  HRESULT CUT(LONG* start, LONG* length, IAVIStream** result) override { return Take(start, length, result, true); }
  HRESULT COPY(LONG* start, LONG* length, IAVIStream** result) override {
    return Take(start, length, result, false);
  }
  HRESULT PASTE(LONG* position, LONG* length, IAVIStream* source, LONG start, LONG end) override;
  HRESULT CLONE(IAVIStream** result) override;
  HRESULT SETINFO(AVISTREAMINFO* info, LONG size) override;

 private:
  LONG Length() const { return length_; }
  // The piece holding position p (from the stream's start) and p's offset in it; false past the end.
  bool Locate(LONG p, size_t& piece, LONG& offset) const;
  // Splits the piece list so that a piece starts at p; answers that piece's index.
  size_t SplitAt(LONG p);
  void Merge();
  HRESULT Take(LONG* start, LONG* length, IAVIStream** result, bool cut);
  bool SameFormat(IAVIStream* source, LONG at) const;

  // Starts at one for the creator, so a new stream is handed out without ADDREF. A plain integer,
  // not an atomic one.
  uint32_t count_ = 1;
  // dwStart stays 0. dwLength is not kept up to date by edits; INFO fills it in from length_.
  AVISTREAMINFO info_{};
  std::vector<uint8_t> format_;  // the first piece's format, what pastes must match
  std::vector<Piece> pieces_;
  // Locate refuses positions by this sum before it looks at the pieces, so it must change together
  // with pieces_.
  LONG length_ = 0;
};

// Asks for the size with a null buffer, then reads into a buffer of that size. Sizes above 1 << 20
// bytes are refused before anything is allocated; a size of 0 succeeds and leaves out empty.
bool read_format(IAVIStream* s, LONG at, std::vector<uint8_t>& out) {
  LONG size = 0;
  if (s->READFORMAT(at, nullptr, &size) != AVIERR_OK || size < 0 || size > (1 << 20)) return false;
  out.assign(size_t(size), 0);
  return size == 0 || s->READFORMAT(at, out.data(), &size) == AVIERR_OK;
}

// Meant for a new stream: it overwrites the members without releasing pieces already there. A null
// source succeeds and leaves the stream empty, to take its info and format from the first paste.
// It may throw when memory runs out, which CreateEditableStream catches.
bool EditableStream::Start(PAVISTREAM source) {
  if (!source) return true;
  if (auto* editable = dynamic_cast<EditableStream*>(source)) {  // its pieces, not a chain
    info_ = editable->info_;
    format_ = editable->format_;
    // The copy may throw, so references are taken only after it. Until then pieces_ is empty and
    // the destructor has nothing to release.
    pieces_ = editable->pieces_;
    length_ = editable->length_;
    for (Piece& p : pieces_) p.source->ADDREF();
    return true;
  }
  if (source->INFO(&info_, sizeof info_) != AVIERR_OK) return false;
  LONG start = LONG(info_.dwStart), length = LONG(info_.dwLength);
  if (length < 0 || !read_format(source, start, format_)) return false;
  // The source's start now lives in the piece, and this stream counts from 0. With dwStart 5 and
  // dwLength 10 the piece is {source, 5, 10}, so position 0 reads source sample 5.
  info_.dwStart = 0;
  info_.dwEditCount = 0;
  if (length > 0) {
    // Pushed before the ADDREF: if the push throws, no reference has been taken that nobody would
    // release.
    pieces_.push_back(Piece{source, start, length});
    source->ADDREF();
  }
  length_ = length;
  return true;
}

HRESULT EditableStream::INFO(AVISTREAMINFO* info, LONG size) {
  if (!info || size < 0) return AVIERR_BADPARAM;
  AVISTREAMINFO out = info_;
  out.dwLength = DWORD(length_);
  // A short buffer still gets the leading bytes that fit, along with the error below.
  std::memcpy(info, &out, std::min<size_t>(size_t(size), sizeof out));
  return size < LONG(sizeof out) ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

// Walks the list with at as the start of the current piece. With lengths 10 and 5, p = 12 fails 12
// < 10, at becomes 10, and the answer is piece 1, offset 2. The outputs are not set when it
// returns false.
bool EditableStream::Locate(LONG p, size_t& piece, LONG& offset) const {
  if (p < 0 || p >= length_) return false;
  LONG at = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (p < at + pieces_[i].length) {
      piece = i;
      offset = p - at;
      return true;
    }
    at += pieces_[i].length;
  }
  return false;
}

// Searches the source of one piece at a time and moves to the neighbouring piece when the hit lies
// outside the current run. Answers a position in this stream, or -1 when the position is out of
// range or the search runs off either end.
LONG EditableStream::FINDSAMPLE(LONG position, LONG flags) {
  LONG direction = flags & FIND_DIR, type = flags & FIND_TYPE;
  if (direction & FIND_FROM_START) {
    position = 0;
    direction = FIND_NEXT;
  }
  size_t piece;
  LONG offset;
  if (!Locate(position, piece, offset)) return -1;
  LONG base = position - offset;  // where the piece starts in this stream
  for (;;) {
    const Piece& p = pieces_[piece];
    LONG from = p.first + offset;
    LONG found = p.source->FINDSAMPLE(from, (direction & FIND_NEXT ? FIND_NEXT : FIND_PREV) | type);
    // The source also knows samples that are not part of this piece, so a hit counts only inside
    // the run. For a piece with first 100 and length 20 that starts at base 30, found = 112 gives
    // 30 + 12 = 42.
    if (found >= p.first && found < p.first + p.length) return base + (found - p.first);
    if (direction & FIND_NEXT) {
      if (found >= 0 && found < p.first) return -1;  // a source that went the wrong way
      base += p.length;
      if (++piece >= pieces_.size()) return -1;
      offset = 0;
    } else {
      if (piece == 0) return -1;
      --piece;
      // Backwards, base drops by the length of the piece being entered; forwards it grows by the
      // length of the piece being left. The search resumes at the entered piece's last sample.
      base -= pieces_[piece].length;
      offset = pieces_[piece].length - 1;
    }
  }
}

HRESULT EditableStream::READFORMAT(LONG position, void* format, LONG* size) {
  if (!size) return AVIERR_BADPARAM;
  size_t piece;
  LONG offset;
  // A position outside the stream is moved to the nearest sample, so it still gets a format. With
  // length_ 0 the clamp gives 0, Locate fails and the stored format answers.
  if (Locate(std::clamp<LONG>(position, 0, std::max<LONG>(0, length_ - 1)), piece, offset))
    return pieces_[piece].source->READFORMAT(pieces_[piece].first + offset, format, size);
  // Empty: the format the stream was made with.
  if (format && *size > 0) std::memcpy(format, format_.data(), std::min<size_t>(size_t(*size), format_.size()));
  *size = LONG(format_.size());
  return AVIERR_OK;
}

HRESULT EditableStream::READ(LONG start, LONG samples, void* buffer, LONG size, LONG* bytes, LONG* samplesRead) {
  if (bytes) *bytes = 0;
  if (samplesRead) *samplesRead = 0;
  size_t piece;
  LONG offset;
  if (samples < 0 || !Locate(start, piece, offset)) return AVIERR_BADPARAM;
  const Piece& p = pieces_[piece];
  // One call stays within one piece, since the next may belong to another source. With pieces of
  // 10 and 5 samples, READ(8, 6) asks for 2, and the caller goes on from position 10. A count of 0
  // is served as 1.
  LONG n = std::min<LONG>(samples == 0 ? 1 : samples, p.length - offset);
  return p.source->READ(p.first + offset, n, buffer, size, bytes, samplesRead);
}

// On a piece boundary nothing is split, and p at the end answers pieces_.size(), the place to
// append. Callers reserve room first, so the insert cannot throw after the tail's reference is
// taken.
size_t EditableStream::SplitAt(LONG p) {
  LONG at = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (p == at) return i;
    if (p < at + pieces_[i].length) {
      // Built before the piece is shortened, because it needs the old length. Splitting {source,
      // 100, 10} with p - at = 4 gives the tail {source, 104, 6} and leaves {source, 100, 4}.
      Piece tail{pieces_[i].source, pieces_[i].first + (p - at), pieces_[i].length - (p - at)};
      tail.source->ADDREF();
      pieces_[i].length = p - at;
      pieces_.insert(pieces_.begin() + ptrdiff_t(i) + 1, tail);
      return i + 1;
    }
    at += pieces_[i].length;
  }
  return pieces_.size();
}

// Joins neighbours that continue each other in the same source.
void EditableStream::Merge() {
  std::vector<Piece> out;
  // Reserving everything here means no push_back below can throw once references have started to
  // be released.
  out.reserve(pieces_.size());
  for (Piece& p : pieces_) {
    if (p.length <= 0) {
      p.source->RELEASE();
      continue;
    }
    // {s, 100, 4} followed by {s, 104, 6} becomes {s, 100, 10}, which undoes a split that no edit
    // has separated. The absorbed entry's reference is then surplus.
    if (!out.empty() && out.back().source == p.source && out.back().first + out.back().length == p.first) {
      out.back().length += p.length;
      p.source->RELEASE();
      continue;
    }
    out.push_back(p);
  }
  pieces_.swap(out);
}

// Serves both CUT and COPY. Splitting at both ends turns the range into whole pieces, a up to b,
// which the new stream takes with references of its own. A copy splits this list too, and the
// Merge at the end rejoins it. start and length return the range really used.
HRESULT EditableStream::Take(LONG* start, LONG* length, IAVIStream** result, bool cut) {
  if (result) *result = nullptr;
  if (!start || !length || *length < 0) return AVIERR_BADPARAM;
  LONG s = std::clamp<LONG>(*start, 0, length_);
  // Added in 64 bits so that a large length cannot overflow. In a stream of 20 samples, start -3
  // with length 10 gives s = 0 and e = 7: the part before the stream is dropped, not shifted.
  LONG e = LONG(std::clamp<int64_t>(int64_t(*start) + *length, s, length_));
  *start = s;
  *length = e - s;
  EditableStream* piece = nullptr;
  try {
    piece = new EditableStream;
    piece->info_ = info_;
    piece->format_ = format_;
    // Each SplitAt adds at most one piece, so two spare slots let both run without a reallocation
    // that could throw.
    pieces_.reserve(pieces_.size() + 2);
    // The lower end goes first: as e >= s, the second split inserts only behind index a, which
    // therefore stays valid.
    size_t a = SplitAt(s), b = SplitAt(e);
    piece->pieces_.reserve(b - a);
    for (size_t i = a; i < b; ++i) {
      piece->pieces_.push_back(pieces_[i]);
      pieces_[i].source->ADDREF();
    }
    piece->length_ = e - s;
    if (cut) {
      // The new stream already holds its own references to these sources, so none of these
      // releases is the last one.
      for (size_t i = a; i < b; ++i) pieces_[i].source->RELEASE();
      pieces_.erase(pieces_.begin() + ptrdiff_t(a), pieces_.begin() + ptrdiff_t(b));
      length_ -= e - s;
      ++info_.dwEditCount;
    }
    Merge();
    piece->Merge();
    if (result) {
      *result = piece;
    } else {
      // Without a result pointer a cut is a plain delete: this release destroys the new stream
      // and, with it, its hold on the removed pieces.
      piece->RELEASE();
    }
    return AVIERR_OK;
  } catch (...) {
    if (piece) piece->RELEASE();
    Merge();
    return AVIERR_MEMORY;
  }
}

// Video formats must agree in size, bits, compression and colours; other formats byte for byte.
bool EditableStream::SameFormat(IAVIStream* source, LONG at) const {
  std::vector<uint8_t> theirs;
  if (!read_format(source, at, theirs)) return false;
  if (info_.fccType != streamtypeVIDEO) return theirs == format_;
  // Too short for a BITMAPINFOHEADER, whose fields are picked out by offset below, so the bytes
  // are compared whole.
  if (theirs.size() < 40 || format_.size() < 40) return theirs == format_;
  auto field = [](const std::vector<uint8_t>& f, size_t at, size_t n) {
    return std::vector<uint8_t>(f.begin() + ptrdiff_t(at), f.begin() + ptrdiff_t(at + n));
  };
  // width, height, planes and bits, compression; then the colour table after the header
  if (field(theirs, 4, 8) != field(format_, 4, 8) || field(theirs, 12, 8) != field(format_, 12, 8)) return false;
  uint32_t ours_size = uint32_t(format_[0] | format_[1] << 8), their_size = uint32_t(theirs[0] | theirs[1] << 8);
  // The min keeps the iterator inside the vector when the header claims more bytes than there are;
  // the table is then empty.
  std::vector<uint8_t> a(format_.begin() + std::min<size_t>(ours_size, format_.size()), format_.end());
  std::vector<uint8_t> b(theirs.begin() + std::min<size_t>(their_size, theirs.size()), theirs.end());
  return a == b;
}

// Inserts source samples start up to, but not including, end in front of *position; end -1 means
// the source's end, and *position equal to length_ appends. The range is cut to what the source
// holds, and an empty one succeeds without a change.
HRESULT EditableStream::PASTE(LONG* position, LONG* length, IAVIStream* source, LONG start, LONG end) {
  if (!position || !source || (end < start && end != -1)) return AVIERR_BADPARAM;
  if (length) *length = 0;
  if (*position < 0 || *position > length_) return AVIERR_BADPARAM;
  AVISTREAMINFO theirs{};
  if (source->INFO(&theirs, sizeof theirs) != AVIERR_OK) return AVIERR_FILEREAD;
  LONG s = std::clamp<LONG>(start, LONG(theirs.dwStart), LONG(theirs.dwStart + theirs.dwLength));
  const int64_t theirEnd = int64_t(theirs.dwStart) + theirs.dwLength;
  LONG e = LONG(std::clamp<int64_t>(end == -1 ? theirEnd : end, s, theirEnd));
  if (e == s) return AVIERR_OK;
  const bool empty = pieces_.empty();
  // A stream that has pieces accepts only its own type and format; an empty one takes over those
  // of the source further down.
  if (!empty && (theirs.fccType != info_.fccType || !SameFormat(source, s))) return AVIERR_UNSUPPORTED;
  try {
    // The pieces to insert: the source's own when it is an editable stream (so no chain of
    // streams grows), else one piece of it.
    std::vector<Piece> add;
    // add is a separate list, complete before pieces_ changes, so a stream can be pasted into
    // itself.
    if (auto* editable = dynamic_cast<EditableStream*>(source)) {
      LONG at = 0;
      for (const Piece& p : editable->pieces_) {
        // Clips each piece to the range s to e. With pieces of 10 and 5 and a range of 8 to 12,
        // the first gives 8 to 10 and the second 10 to 12. at can start at 0 because editable
        // streams number their samples from 0.
        LONG a = std::max(at, s), b = std::min(at + p.length, e);
        if (a < b) add.push_back(Piece{p.source, p.first + (a - at), b - a});
        at += p.length;
      }
    } else {
      add.push_back(Piece{source, s, e - s});
    }
    if (empty) {
      info_ = theirs;
      info_.dwStart = 0;
      info_.dwEditCount = 0;
      if (!read_format(source, s, format_)) return AVIERR_FILEREAD;
    }
    // Room for the new pieces and the split, so nothing between here and the insert reallocates,
    // and the references taken below are sure to get their entries.
    pieces_.reserve(pieces_.size() + add.size() + 2);
    size_t at = SplitAt(*position);
    for (Piece& p : add) p.source->ADDREF();
    pieces_.insert(pieces_.begin() + ptrdiff_t(at), add.begin(), add.end());
    length_ += e - s;
    ++info_.dwEditCount;
    if (length) *length = e - s;
    Merge();
    return AVIERR_OK;
  } catch (...) {
    Merge();
    return AVIERR_MEMORY;
  }
}

HRESULT EditableStream::CLONE(IAVIStream** result) {
  if (!result) return AVIERR_BADPARAM;
  *result = nullptr;
  EditableStream* copy = nullptr;
  try {
    copy = new EditableStream;
    copy->info_ = info_;
    copy->format_ = format_;
    copy->pieces_ = pieces_;  // all or nothing
    // If the copy above throws, copy->pieces_ is still empty, and the RELEASE in the handler gives
    // back no reference that was never taken.
    for (Piece& p : copy->pieces_) p.source->ADDREF();
    copy->length_ = length_;
    *result = copy;
    return AVIERR_OK;
  } catch (...) {
    if (copy) copy->RELEASE();
    return AVIERR_MEMORY;
  }
}

// Takes the fields an edit may change: priority, language, rate and scale, quality, frame and name.
HRESULT EditableStream::SETINFO(AVISTREAMINFO* info, LONG size) {
  if (!info || size < LONG(sizeof(AVISTREAMINFO))) return AVIERR_BADSIZE;
  // Rate divided by scale is the number of samples per second, so a zero in either leaves no
  // usable timing.
  if (info->dwRate == 0 || info->dwScale == 0) return AVIERR_BADPARAM;
  info_.wPriority = info->wPriority;
  info_.wLanguage = info->wLanguage;
  info_.dwRate = info->dwRate;
  info_.dwScale = info->dwScale;
  info_.dwQuality = info->dwQuality;
  info_.rcFrame = info->rcFrame;
  std::memcpy(info_.szName, info->szName, sizeof info_.szName);
  // The caller's name may fill the whole field without a terminator.
  info_.szName[sizeof info_.szName - 1] = '\0';
  ++info_.dwEditCount;
  return AVIERR_OK;
}

// The stream's own edit interface, with a reference; null when it has none.
IAVIEditStream* edit_face(PAVISTREAM stream) {
  if (!stream) return nullptr;
  IAVIEditStream* face = nullptr;
  // The reference that comes with the answer belongs to the caller; the EditStream functions below
  // release it on every path.
  if (stream->QUERYINTERFACE(IID_IAVIEditStream, reinterpret_cast<void**>(&face)) != S_OK) return nullptr;
  return face;
}

}  // namespace

// Start does the work that can fail, inside a try, so that no exception leaves this function. On
// failure RELEASE drops the only reference, which deletes the half-filled stream, and *result
// stays null.
HRESULT CreateEditableStream(PAVISTREAM* result, PAVISTREAM source) {
  if (!result) return AVIERR_BADPARAM;
  *result = nullptr;
  auto* stream = new (std::nothrow) EditableStream;
  if (!stream) return AVIERR_MEMORY;
  bool started;
  try {
    started = stream->Start(source);
  } catch (...) {
    stream->RELEASE();
    return AVIERR_MEMORY;
  }
  if (!started) {
    stream->RELEASE();
    return AVIERR_FILEREAD;
  }
  *result = stream;
  return AVIERR_OK;
}

HRESULT EditStreamCut(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result) {
  IAVIEditStream* face = edit_face(stream);
  if (!face) return AVIERR_UNSUPPORTED;
  HRESULT h = face->CUT(start, length, result);
  face->RELEASE();
  return h;
}

HRESULT EditStreamCopy(PAVISTREAM stream, LONG* start, LONG* length, PAVISTREAM* result) {
  IAVIEditStream* face = edit_face(stream);
  if (!face) return AVIERR_UNSUPPORTED;
  HRESULT h = face->COPY(start, length, result);
  face->RELEASE();
  return h;
}

HRESULT EditStreamPaste(PAVISTREAM stream, LONG* position, LONG* length, PAVISTREAM source, LONG start,
                        LONG count) {
  IAVIEditStream* face = edit_face(stream);
  if (!face) return AVIERR_UNSUPPORTED;
  // The interface takes the end of the source range.
  if (count < 0) {
    face->RELEASE();
    return AVIERR_BADPARAM;
  }
  // Start 10 with count 2147483647 would end at 2147483657, too large for a LONG. It is limited to
  // INT32_MAX, which EditableStream::PASTE then cuts back to the source's end.
  const int64_t end = int64_t(start) + count;
  HRESULT h = face->PASTE(position, length, source, start, LONG(end > INT32_MAX ? INT32_MAX : end));
  face->RELEASE();
  return h;
}

HRESULT EditStreamClone(PAVISTREAM stream, PAVISTREAM* result) {
  IAVIEditStream* face = edit_face(stream);
  if (!face) return AVIERR_UNSUPPORTED;
  HRESULT h = face->CLONE(result);
  face->RELEASE();
  return h;
}

// size goes through unchecked for the stream to judge; EditableStream::SETINFO refuses one smaller
// than AVISTREAMINFO.
HRESULT EditStreamSetInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size) {
  IAVIEditStream* face = edit_face(stream);
  if (!face) return AVIERR_UNSUPPORTED;
  HRESULT h = face->SETINFO(info, size);
  face->RELEASE();
  return h;
}
