// The paste record: from the host's paste request (or the AVI clipboard) to the source file, its
// streams with their rates, the source range and base, and the target range in medium ms, with
// the defaults filled in and every range checked before anything is pasted.
#include <cstring>

#include "pastesource.h"
#include "platform/user.h"

namespace blpavi {

namespace {

// Builds the record that a paste works from. MakePasteRecord takes a source file from the
// clipboard, from the host's object or from a raw data block, opens its streams, measures the
// longest one and then settles the source and target ranges, each default resting on values found
// before it. The half-built record owns whatever it has taken, so FreePasteRecord can undo a
// failure at any stage.
constexpr int64_t kLimit = NO_TIME;  // 0x7FFFFFFE: times at or above it are not times

// The host's current time as a medium time.
int32_t CurrentTime(void* host, const tagAVIMEDIUM* m) {
  const auto* h = static_cast<const tagHOSTRECORD*>(host);
  int64_t t = h ? h->time : 0;
  if (t < NO_TIME && m->base.filter) t -= m->base.filter->startOffset;
  t -= m->base.start;
  return t < 0 ? 0 : int32_t(t);
}

// Scale 1 and rate 15 give 66667; 0 stands for a rate of 0 or a value too large for a signed
// 32-bit number.
int32_t FrameMicros(DWORD scale, DWORD rate) {
  if (rate == 0 || rate > 0x7FFFFFFFu || scale > 0x7FFFFFFFu) return 0;
  return MULDIV32(1000000, int32_t(scale), int32_t(rate));
}

bool OutOfRange(int64_t t) { return t < 0 || t >= kLimit; }

}  // namespace

int32_t MULDIV32(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  const int64_t p = int64_t(a) * b;
  int64_t q = p / c;
  const int64_t rem = p % c;
  // The step's direction comes from the signs of p and c because q may already be 0: -1 * 1 / 2
  // gives q 0 and remainder -1, so the result is -1.
  if (2 * (rem < 0 ? -rem : rem) >= (c < 0 ? -int64_t(c) : int64_t(c))) q += (p < 0) != (c < 0) ? -1 : 1;
  if (q > INT32_MAX) q = INT32_MAX;
  if (q < INT32_MIN) q = INT32_MIN;
  return int32_t(q);
}

UINT DataObjectFormat() { return RegisterClipboardFormat("DataObject"); }

void FreePasteRecord(PASTERECORD* r) {
  if (!r) return;
  for (int32_t i = 0; i < r->streamCount && r->items; ++i)
    if (r->items[i].stream) AVIStreamRelease(r->items[i].stream);
  FREEBLOCK(r->items);
  if (r->source) AVIFileRelease(r->source);
  FREEBLOCK(r);
}

int16_t MakePasteRecord(void* host, tagAVIMEDIUM* m, const tagPASTEREQUEST* request, PASTERECORD** out) {
  if (!out) return HOSTERR_BADINDEX;
  *out = nullptr;
  if (!m) return HOSTERR_NOITEM;
  // Zeroed memory is needed: FreePasteRecord reads source, items and streamCount even when the
  // build stops early.
  auto* r = static_cast<PASTERECORD*>(ALLOCBLOCK(sizeof(PASTERECORD), BLOCK_ZEROINIT));
  if (!r) return HOSTERR_MEMORY;
  auto fail = [&](int16_t code) {
    FreePasteRecord(r);
    return code;
  };
  r->targetStart = m->time70;
  r->targetEnd = m->time71;
  r->format = m->word73;
  r->sourceStart = r->sourceEnd = r->sourceBase = PASTE_NOT_GIVEN;
  r->targetFrameMicros = FrameMicros(m->info.dwScale, m->info.dwRate);
  if (request) {
    r->sourceStart = request->start;
    r->sourceEnd = request->end;
    r->sourceBase = request->base;
    // A format already set in the medium must match the request's; a medium format of 0 takes the
    // request's.
    if (r->format == 0)
      r->format = request->format;
    else if (r->format != request->format)
      return fail(770);
  }
  if (!request || !request->object) {
    if (HRESULT e = AVIGetFromClipboard(&r->source)) return fail(AVIERRMAP(e, 0));
  } else if (r->format == DataObjectFormat()) {
    auto* object = static_cast<IUnknown*>(request->object);
    void* face = nullptr;
    if (object->QUERYINTERFACE(IID_IAVIFile, &face) == 0 && face) {
      r->source = static_cast<IAVIFile*>(face);
    } else {
      face = nullptr;
      if (object->QUERYINTERFACE(IID_IAVIStream, &face) != 0 || !face) return fail(HOSTERR_NOITEM);
      auto* stream = static_cast<IAVIStream*>(face);
      int16_t code = MakeStreamFile(stream, &r->source);
      // The wrapper holds its own reference, so the one from the query is given back whether or
      // not the wrapping worked.
      stream->RELEASE();
      if (code) return fail(HOSTERR_MEMORY);
    }
  } else {
    if ((r->format != CF_DIB && r->format != CF_TEXT) || request->size == 0) return fail(HOSTERR_NOITEM);
    // Settled early because the data is fitted to the video at this time; the other sources get
    // the same default below.
    if (r->targetStart == PASTE_NOT_GIVEN) r->targetStart = CurrentTime(host, m);
    if (int16_t code = MakeDataFile(m, SelectedOfType(m, streamtypeVIDEO), r->targetStart, r->format,
                                    request->object, request->size, &r->source))
      return fail(code);
  }
  if (!r->source) return fail(770);

  AVIFILEINFO fi{};
  if (HRESULT e = AVIFileInfo(r->source, &fi, sizeof fi)) return fail(AVIERRMAP(e, 0));
  r->sourceFrameMicros = FrameMicros(fi.dwScale, fi.dwRate);
  // A file cannot hold more streams than the medium's count word; more is a bad source.
  if (fi.dwStreams > 0x7FFF) return fail(HOSTERR_BADINDEX);
  if (fi.dwStreams > 0) {
    r->items = static_cast<PASTEITEM*>(ALLOCBLOCK(DWORD(fi.dwStreams * sizeof(PASTEITEM)), BLOCK_ZEROINIT));
    if (!r->items) return fail(HOSTERR_MEMORY);
  }
  int64_t duration = 0;
  for (DWORD i = 0; i < fi.dwStreams; ++i) {
    PASTEITEM& item = r->items[i];
    if (HRESULT e = AVIFileGetStream(r->source, &item.stream, 0, LONG(i))) return fail(AVIERRMAP(e, 0));
    // Counted as soon as the stream is held, so a failure in the next call still releases it.
    r->streamCount = int32_t(i + 1);
    AVISTREAMINFO si{};
    if (HRESULT e = AVIStreamInfo(item.stream, &si, sizeof si)) return fail(AVIERRMAP(e, 0));
    item.type = si.fccType;
    item.rate = si.dwRate ? si.dwRate : 1;
    item.scale = si.dwScale ? si.dwScale : 1;
    item.target = -1;
    // Summed in 64 bits and capped, since the conversion takes a signed 32-bit sample.
    int64_t end = int64_t(si.dwStart) + si.dwLength;
    if (end > INT32_MAX) end = INT32_MAX;
    const int64_t ms = AVIStreamSampleToTime(item.stream, LONG(end));
    if (ms > duration) duration = ms;
  }
  if (duration >= kLimit) return fail(770);
  r->sourceDuration = int32_t(duration);
  if (duration == 0 || r->streamCount == 0) {
    FreePasteRecord(r);
    return 0;
  }

  // Defaults, then the ranges. A base of 0 would divide by 0 when the range is converted.
  if (r->sourceStart == PASTE_NOT_GIVEN) r->sourceStart = 0;
  // Start and end count in units of the base. With the duration as base they are ms, and an end
  // left out equals the base, which is the end of the source.
  if (r->sourceBase == PASTE_NOT_GIVEN) r->sourceBase = r->sourceDuration;
  if (r->sourceEnd == PASTE_NOT_GIVEN) r->sourceEnd = r->sourceBase;
  if (r->targetStart == PASTE_NOT_GIVEN) r->targetStart = CurrentTime(host, m);
  if (OutOfRange(r->sourceStart) || OutOfRange(r->sourceEnd) || r->sourceEnd < r->sourceStart ||
      r->sourceBase <= 0 || r->sourceBase >= kLimit || OutOfRange(r->targetStart))
    return fail(770);
  // A source of 4000 ms with base 60 and range 15 to 30 spans 15 * 4000 / 60 = 1000 ms, so a
  // target start of 500 ends at 1500.
  if (r->targetEnd == PASTE_NOT_GIVEN) {
    // The source span in ms, through the source's base.
    const int64_t span = MULDIV32(r->sourceEnd - r->sourceStart, r->sourceDuration, r->sourceBase);
    const int64_t end = int64_t(r->targetStart) + span;
    if (end >= kLimit) return fail(770);
    r->targetEnd = int32_t(end);
  }
  // Also tests an end given by the medium; equal start and end pass as an empty target.
  if (OutOfRange(r->targetEnd) || r->targetEnd < r->targetStart) return fail(770);
  *out = r;
  return 0;
}

}  // namespace blpavi
