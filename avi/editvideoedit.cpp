// The editing side of EDITVIDEOSTREAM: pasting a source range (by reference where the formats
// agree, else through decompressed frames, with repeats as empty frames), recompressing pending
// frames (at the end of an edit all but the two nearest the edit point, before playback all of
// them), the edit brackets, moving a stream into and out of an undo snapshot, and the memory and
// work-file usage counts.
#include <cctype>
#include <cstring>

#include "avi/editvideo.h"
#include "plugin_private.h"
#include "wrappers.h"

namespace blpavi {
namespace {

FOURCC UpperCode(FOURCC code) {
  FOURCC out = 0;
  for (int i = 0; i < 4; ++i) out |= FOURCC(std::toupper(int((code >> (8 * i)) & 0xFF))) << (8 * i);
  return out;
}

// A progress box of the medium's host, or none; a step answers true when the user cancelled.
class Progress {
 public:
  Progress(tagAVIMEDIUM* medium, int64_t maximum, UINT title, UINT text, bool open = true) {
    if (!open) return;
    void* host = medium && medium->base.filter ? medium->base.filter->host : nullptr;
    max_ = int16_t(maximum < 1 ? 1 : (maximum > 100 ? 100 : maximum));
    box_ = OPENPROGRESS(host, medium, max_, ModuleInstance(), title, int32_t(text));
  }
  ~Progress() { Close(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  bool Step(int64_t done, int64_t total) {
    if (!box_ || total <= 0) return false;
    return STEPPROGRESS(box_, int32_t(done * max_ / total), 0, 0, 0) == 2;
  }
  void Close() {
    if (box_) CLOSEPROGRESS(box_);
    box_ = nullptr;
  }

 private:
  tagPROGRESS* box_ = nullptr;
  int16_t max_ = 1;
};

}  // namespace

// ---- pasting ----
HRESULT EDITVIDEOSTREAM::Paste(IAVIStream* s, int32_t start, int32_t end, int32_t p, LONG* length, UINT title,
                               UINT text) {
  if (length) *length = 0;
  if (!s) return AVIERR_BADPARAM;
  AVISTREAMINFO theirs;
  HRESULT h = AVIStreamInfo(s, &theirs, sizeof theirs);
  if (h != AVIERR_OK) return h;
  const int64_t theirEnd = int64_t(theirs.dwStart) + theirs.dwLength;
  if (end == -1) end = int32_t(theirEnd);
  if (start < int64_t(theirs.dwStart) || end > theirEnd || p < int64_t(info.dwStart) ||
      p > int64_t(info.dwStart) + info.dwLength)
    return AVIERR_BADPARAM;
  bool recompress = true;
  info.fccHandler = UpperCode(info.fccHandler);
  if (UpperCode(theirs.fccHandler) == info.fccHandler) {
    h = codec->FORMATDIFFERS(s, 0);
    if (h < 0) return h;
    recompress = h != 0;
  }
  const int64_t total = int64_t(end) - start + 1;
  // Without a box a step never cancels.
  Progress box(medium, total, title, text,
               recompress && AVIStreamFindSample(s, start + 1, FIND_NEXT | FIND_ANY) != -1);
  auto step = [&](int64_t done) { return box.Step(done, total); };
  if (step(1)) return E_CANCELLED;
  const int64_t offset = int64_t(AVIStreamSampleToTime(s, start)) - AVIStreamSampleToTime(Face(), p);
  PGETFRAME source = nullptr;
  if ((h = OpenStreamFrames(s, start, &source)) != 0) return h;
  int32_t i = 0, inserted = 0;
  int32_t dest = p;
  LONG previous = -1;
  for (;;) {
    // A time past the 32-bit range (sample times are clamped there) ends the source as well: the
    // same time again and again would repeat its last sample without end.
    const LONG t = AVIStreamSampleToTime(Face(), dest);
    const int64_t at = int64_t(t) + offset + 1;
    const bool past = t < 0 || t == INT32_MAX || at < 0 || at > INT32_MAX;
    const LONG sample = past ? end : AVIStreamTimeToSample(s, LONG(at));
    if (sample >= end || sample < 0) {
      AVIStreamGetFrameClose(source);
      if (length) *length = i;
      editPoint = p + i - int32_t(info.dwStart) - 1;
      return 0;
    }
    ++info.dwLength;
    // The previous sample again (a source stretched longer) is an empty frame, and so is an empty
    // sample right after it, which repeats it. An empty sample after skipped ones repeats a
    // skipped frame, not the one pasted last: it is decoded.
    bool fresh = i == 0, empty = false;
    if (!fresh && sample != previous) {
      LONG bytes = 0;
      empty = AVIStreamRead(s, sample, 1, nullptr, 0, &bytes, nullptr) == AVIERR_OK && bytes == 0;
      fresh = !empty || sample != previous + 1;
    }
    if (!fresh) {
      h = InsertFrame(dest, nullptr, nullptr, 0, false);
    } else if (!recompress && !empty && AVIStreamFindSample(s, sample, FIND_PREV | FIND_KEY) == sample) {
      h = InsertFrame(dest, nullptr, s, sample, true);
    } else if (!recompress && i > 0 && sample == previous + 1) {
      h = InsertFrame(dest, nullptr, s, sample, false);
    } else {
      void* dib = AVIStreamGetFrame(source, sample);
      h = dib ? InsertFrame(dest, dib, nullptr, 0, false) : E_OUTOFMEMORY;
    }
    if (h >= 0) {
      // The frame is in: a cancel from here on takes it out again with the others.
      ++inserted;
      if (step(int64_t(sample) - start + 2)) h = E_CANCELLED;
    }
    if (h < 0) break;
    ++i;
    ++dest;
    previous = sample;
  }
  AVIStreamGetFrameClose(source);
  RemoveFrames(p, inserted);
  info.dwLength -= DWORD(i + 1);
  return h;
}

HRESULT EDITVIDEOSTREAM::PASTE(LONG* position, LONG* length, IAVIStream* source, LONG start, LONG end) {
  if (!position) return AVIERR_BADPARAM;
  return Paste(source, start, end, *position, length, 23, 24);
}

// ---- recompression ----
HRESULT EDITVIDEOSTREAM::Recompress(int32_t i) {
  if (i < 0 || i >= count) return AVIERR_BADPARAM;
  EDITFRAME* old = frames[i];
  void* dib = cache->DECODE(old, workFile, codec, i > 0 ? frames[i - 1] : nullptr, InEdit());
  if (!dib) return E_OUTOFMEMORY;
  HRESULT h = InsertFrame(int32_t(info.dwStart) + i, dib, nullptr, 0, i == 0);
  if (!cache->OWNS(dib)) FREEBLOCK(dib);
  if (h != 0) return h;
  EDITFRAME* made = frames[i];
  if (i + 2 < count && frames[i + 2]->base == old) {
    EDITFRAME* next = frames[i + 2];
    if (next->references > 1) {
      // Other holders keep the old record; this list gets its own, sharing the data.
      auto* own = NewEditFrame();
      if (own) {
        own->data = next->data;
        own->base = next->base;
        own->references = 1;
        own->undoReferences = uint16_t(undo);
        ++next->data->references;
        next->data->undoReferences = uint16_t(next->data->undoReferences + undo);
        AddFrameReference(next->base, undo);
        DropFrameReference(next, undo);
        frames[i + 2] = own;
      }
      next = own;
    }
    if (next) {
      int16_t u = UndoOnly(next) ? 1 : 0;
      DropFrameReference(old, u);
      next->base = made;
      AddFrameReference(made, u);
    }
  }
  FRAMECODEC::RELEASEFRAME(old, workFile, undo);
  ListRemove(i + 1, 1);
  return 0;
}

HRESULT EDITVIDEOSTREAM::RecompressPending(int32_t from, int32_t to, void* box, int32_t* done,
                                           int32_t total) {
  auto* progress = static_cast<Progress*>(box);
  for (int32_t i = from; i <= to && i < count; ++i) {
    if (!Pending(i)) continue;
    if (HRESULT h = Recompress(i); h != 0) return h;
    ++*done;
    if (progress->Step(*done, total)) return E_CANCELLED;
  }
  return 0;
}

HRESULT EDITVIDEOSTREAM::BEGINEDIT() { return cache->BEGINEDIT(); }

HRESULT EDITVIDEOSTREAM::ENDEDIT(int16_t skip) {
  if (!skip) {
    const int32_t n = PendingCount();
    if (n > 2) {
      Progress box(medium, n - 2, 25, 26);
      if (box.Step(0, n - 2)) return E_CANCELLED;
      int32_t e = editPoint < 0 ? 0 : editPoint;
      if (e >= int32_t(info.dwLength)) e = int32_t(info.dwLength) - 1;
      int32_t f = e + 1, b = e, found = 0;
      while (found < 2 && (f < count || b >= 0)) {
        if (f < count) {
          if (Pending(f)) ++found;
          ++f;
          if (found == 2) break;
        }
        if (b >= 0) {
          if (Pending(b)) ++found;
          --b;
        }
      }
      int32_t done = 0;
      HRESULT h = RecompressPending(0, b, &box, &done, n - 2);
      if (h == 0) h = RecompressPending(f, INT32_MAX, &box, &done, n - 2);
      if (h != 0) return h;
    }
  }
  return cache->ENDEDIT();
}

HRESULT EDITVIDEOSTREAM::PLAYSTARTING() {
  const int32_t n = PendingCount();
  if (n == 0) return 0;
  Progress box(medium, n, 25, 26);
  if (box.Step(0, n)) return E_CANCELLED;
  int32_t done = 0;
  return RecompressPending(0, INT32_MAX, &box, &done, n);
}

// ---- undo snapshots ----
HRESULT EDITVIDEOSTREAM::SETUNDOSTREAM(int16_t flag) {
  const int16_t wanted = flag ? 1 : 0;
  if (wanted == undo) return 0;
  const int16_t d = int16_t(wanted - undo);
  undo = wanted;
  cache->undoHolders = uint32_t(int32_t(cache->undoHolders) + d);
  for (int32_t i = count - 1; i >= 0; --i) {
    EDITFRAME* f = frames[i];
    if (d < 0) {
      --f->data->undoReferences;
      if (UndoOnly(f)) {
        // The frame stops being undo-only: its reference on its base is no undo reference now.
        for (EDITFRAME* b = f->base; b; b = b->base) {
          bool was = UndoOnly(b);
          --b->undoReferences;
          --b->data->undoReferences;
          if (!was) break;
        }
      }
      --f->undoReferences;
    } else {
      ++f->data->undoReferences;
      ++f->undoReferences;
      if (UndoOnly(f)) {
        for (EDITFRAME* b = f->base; b; b = b->base) {
          ++b->undoReferences;
          ++b->data->undoReferences;
          if (!UndoOnly(b)) break;
        }
      }
    }
  }
  return 0;
}

// ---- usage ----
void EDITVIDEOSTREAM::CLEARRELEASECOUNT() {
  cache->releaseCounter = 0;
  for (int32_t i = 0; i < count; ++i) {
    for (EDITFRAME* f = frames[i]; f; f = f->base) {
      f->releaseCounter = 0;
      f->data->releaseCounter = 0;
    }
  }
}

uint32_t EDITVIDEOSTREAM::Usage(int16_t exact, bool disk) {
  constexpr uint32_t kFrameBytes = 14, kDataBytes = 24;
  auto dataBytes = [&](const COMPRESSFRAME* d) -> uint64_t {
    if (!disk) return kDataBytes;
    return d->length != 0 && !d->source ? uint64_t(d->length) : 0;
  };
  auto dataUndoOnly = [](const COMPRESSFRAME* d) {
    return d->references > 0 && d->undoReferences == d->references;
  };
  if (exact) {
    // Each record reachable from the lists measured since the last clear counts once, at its
    // first visit; a frame's whole base chain is reached. An undo stream counts only what undo
    // alone holds.
    uint64_t sum = disk ? 0 : 198 + 4 * uint64_t(count) + cache->GETMEMUSAGE(undo, 1);
    for (int32_t i = count - 1; i >= 0; --i) {
      for (EDITFRAME* f = frames[i]; f && f->releaseCounter == 0; f = f->base) {
        if (undo && !UndoOnly(f)) break;
        f->releaseCounter = 1;
        if (!disk) sum += kFrameBytes;
        COMPRESSFRAME* d = f->data;
        if (d->releaseCounter == 0 && (!undo || dataUndoOnly(d))) {
          d->releaseCounter = 1;
          sum += dataBytes(d);
        }
      }
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sum);
  }
  double sum = disk ? 0.0 : 198.0 + 4.0 * count + cache->GETMEMUSAGE(undo, 0);
  auto share = [&](uint64_t bytes, uint32_t references, uint32_t undoReferences, bool undoOnly) {
    if (undo) {
      if (undoOnly && undoReferences) sum += double(bytes) / undoReferences;
    } else if (references > undoReferences) {
      sum += double(bytes) / (references - undoReferences);
    }
  };
  for (int32_t i = count - 1; i >= 0; --i) {
    const EDITFRAME* f = frames[i];
    const EDITFRAME* records[2] = {f, f->base};
    for (const EDITFRAME* r : records) {
      if (!r) continue;
      if (!disk) share(kFrameBytes, r->references, r->undoReferences, UndoOnly(r));
      share(dataBytes(r->data), r->data->references, r->data->undoReferences, dataUndoOnly(r->data));
    }
  }
  sum += 0.5;
  return sum >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(sum);
}

}  // namespace blpavi
