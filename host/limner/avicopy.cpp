// `limner avi copy IN OUT [--frames A-B] [--cancel-at P]`: every stream of IN made editable, cut
// to frames A..B of the video and the same time span of the other streams when asked, and saved
// to OUT with AVISaveV, interleaved a frame at a time. The save's progress goes through a player
// progress box (which `--cancel-at` cancels at a percent) and is printed at every quarter; a
// cancelled or failed copy leaves OUT as it was.
#include <cstdio>
#include <string>
#include <vector>

#include "avi/mmioproc.h"
#include "cli.h"
#include "platform/kernel.h"
#include "platform/vfw.h"
#include "player/blpplay.h"

namespace limner::commands {

namespace {

struct SaveProgress {
  tagPROGRESS* box = nullptr;
  const char* out = nullptr;
  int next_mark = 25;
};
SaveProgress g_save;

BOOL SaveCallback(int16_t percent) {
  if (g_save.box && STEPPROGRESS(g_save.box, percent, 0, 0, 0) == 2) return TRUE;
  while (percent >= g_save.next_mark && g_save.next_mark <= 100) {
    std::printf("saving %s: %d%%\n", g_save.out, g_save.next_mark);
    g_save.next_mark += 25;
  }
  return FALSE;
}

std::string SaveReason(HRESULT h) {
  switch (h) {
    case AVIERR_USERABORT: return "cancelled";
    case AVIERR_FILEWRITE: return "cannot write the file";
    case AVIERR_FILEREAD: return "cannot read the clip";
    case AVIERR_MEMORY: return "out of memory";
    case AVIERR_BADFORMAT: return "a stream without a rate";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "error 0x%08X", unsigned(h));
      return text;
    }
  }
}

std::string OpenReason(HRESULT h) {
  switch (h) {
    case AVIERR_FILEOPEN: return "cannot open the file";
    case AVIERR_BADFORMAT: return "not a well-formed AVI file";
    case AVIERR_FILEREAD: return "cannot read the file";
    case AVIERR_MEMORY: return "out of memory";
    default: return SaveReason(h);
  }
}

// The streams of a copy, released at the end.
struct Streams {
  std::vector<PAVISTREAM> list;
  ~Streams() {
    for (PAVISTREAM s : list)
      if (s) AVIStreamRelease(s);
  }
};

}  // namespace

// Frames: -1, -1 for all of them.
int RunAviCopy(const char* in, const char* out, int64_t first, int64_t last, int64_t cancel_at) {
  AVIFileInit();
  blpavi::InstallMmioProc();
  HMMIO word = 0;
  PAVIFILE file = nullptr;
  int status = 0;
  {
    Streams edits;
    std::string name = blpavi::MmioName(&word, in);
    HRESULT h = name.empty() ? AVIERR_MEMORY : AVIFileOpen(&file, name.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
    AVIFILEINFO info{};
    if (h == AVIERR_OK) h = AVIFileInfo(file, &info, sizeof info);
    for (DWORD i = 0; h == AVIERR_OK && i < info.dwStreams; ++i) {
      PAVISTREAM s = nullptr, e = nullptr;
      h = AVIFileGetStream(file, &s, 0, LONG(i));
      if (h == AVIERR_OK) h = CreateEditableStream(&e, s);
      if (s) AVIStreamRelease(s);
      if (h == AVIERR_OK) edits.list.push_back(e);
    }
    if (h == AVIERR_OK && edits.list.empty()) h = AVIERR_NODATA;
    if (h != AVIERR_OK) {
      status = cli::Fail("%s: %s", in, h == AVIERR_NODATA ? "no streams" : OpenReason(h).c_str());
    }
    // The video stream leads: its frame count, and the range the others follow.
    size_t lead = edits.list.size();
    for (size_t i = 0; i < edits.list.size() && lead == edits.list.size(); ++i) {
      AVISTREAMINFO si;
      if (AVIStreamInfo(edits.list[i], &si, sizeof si) == AVIERR_OK && si.fccType == streamtypeVIDEO) lead = i;
    }
    PAVISTREAM video = lead < edits.list.size() ? edits.list[lead] : nullptr;
    if (status == 0 && first >= 0) {
      LONG frames = video ? AVIStreamLength(video) : 0;
      if (!video || last >= frames) {
        status = cli::Fail("%s: no frames %lld-%lld (the clip has %d)", in, static_cast<long long>(first),
                           static_cast<long long>(last), int(frames));
      } else {
        const LONG from_ms = AVIStreamSampleToTime(video, LONG(first));
        const LONG to_ms = AVIStreamSampleToTime(video, LONG(last + 1));
        for (PAVISTREAM& e : edits.list) {
          LONG start = LONG(first), length = LONG(last - first + 1);
          if (e != video) {
            start = AVIStreamTimeToSample(e, from_ms);
            length = AVIStreamTimeToSample(e, to_ms) - start;
            if (length < 0) length = 0;
          }
          PAVISTREAM piece = nullptr;
          h = EditStreamCopy(e, &start, &length, &piece);
          if (h != AVIERR_OK) {
            status = cli::Fail("%s: %s", in, SaveReason(h).c_str());
            break;
          }
          AVIStreamRelease(e);
          e = piece;
        }
        video = edits.list[lead];
      }
    }
    if (status == 0) {
      std::vector<AVICOMPRESSOPTIONS> options(edits.list.size());
      std::vector<AVICOMPRESSOPTIONS*> pointers;
      for (AVICOMPRESSOPTIONS& o : options) {
        o.dwFlags = AVICOMPRESSF_INTERLEAVE;
        o.dwInterleaveEvery = 1;
        pointers.push_back(&o);
      }
      player::SetCancelAt(cancel_at >= 0 ? int32_t(cancel_at) : -1);
      g_save = SaveProgress{OPENPROGRESS(nullptr, nullptr, 100, 0, 15, 16, out), out, 25};
      h = AVISaveV(out, nullptr, SaveCallback, int16_t(edits.list.size()), edits.list.data(), pointers.data());
      CLOSEPROGRESS(g_save.box);
      g_save = SaveProgress{};
      player::SetCancelAt(-1);
      if (h != AVIERR_OK) {
        status = cli::Fail("%s: %s", out, SaveReason(h).c_str());
      } else {
        std::printf("copied %d frames, %d streams\n", int(video ? AVIStreamLength(video) : 0),
                    int(edits.list.size()));
      }
    }
  }
  if (file) AVIFileRelease(file);
  blpavi::ForgetHandleWord(&word);
  blpavi::RemoveMmioProc();
  AVIFileExit();
  return status;
}

}  // namespace limner::commands
