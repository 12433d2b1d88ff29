// What the AVI benchmarks share: the 640x480, 300-frame raw BGR clip ffmpeg makes for each in a
// folder of its own (with 12 seconds of 440 Hz PCM at 44.1 kHz when asked), and the best wall
// time of a few runs of a piece of work.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace avibench {

// The clip, /tmp/NAME-XXXXXX/clip.avi; empty when the folder or the clip cannot be made.
inline std::string MakeClip(const std::string& name, bool audio) {
  std::string folder = "/tmp/" + name + "-XXXXXX";
  if (!mkdtemp(folder.data())) return "";
  const std::string clip = folder + "/clip.avi";
  const std::string command =
      audio ? "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
              "sine=frequency=440:sample_rate=44100 -frames:v 300 -t 12 -map 0:v -map 1:a "
              "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le '" + clip + "'"
            : "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -frames:v 300 "
              "-c:v rawvideo -pix_fmt bgr24 '" + clip + "'";
  return std::system(command.c_str()) == 0 ? clip : "";
}

template <class Fn>
double BestSeconds(Fn fn, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace avibench
