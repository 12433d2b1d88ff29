// The clip of the edit-session tests, made by ffmpeg: raw 24-bit frames whose red byte is the frame
// number (mod 256) and whose green and blue bytes depend on the pixel's place, with 16-bit mono PCM
// whose sample i is i + 1 (so silence, 0, is told from every sample); and what ffmpeg reads back
// from a clip: one framemd5 line per video frame and the audio as 16-bit samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sessiontest {

struct ClipShape {
  int rate;  // frames a second
  int frames;
  int audioRate;     // samples a second
  int audioSamples;  // at most 32767, so every sample value is its own index + 1
};

// The output of a shell command, or nothing when it fails.
inline bool Run(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  const int status = pclose(pipe);
  if (out) *out = std::move(text);
  return status == 0;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Writes the clip to path; false when ffmpeg fails.
inline bool MakeClip(const std::string& path, const ClipShape& shape) {
  // Each stream ends by its own count (trim), so neither is cut where the other ends.
  char command[1024];
  std::snprintf(command, sizeof command,
                "ffmpeg -v error -y -f lavfi -i \"color=c=black:s=16x8:r=%d,format=rgb24,"
                "geq=r='mod(N,256)':g='floor(N/256)*16+X':b='Y*8+100',trim=end_frame=%d\" "
                "-f lavfi -i \"aevalsrc=exprs='(n+1)/32768':s=%d,atrim=end_sample=%d\" "
                "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le %s",
                shape.rate, shape.frames, shape.audioRate, shape.audioSamples, Quoted(path).c_str());
  return Run(command);
}

// The md5 of each decoded video frame, in order (ffmpeg's framemd5 lines of stream 0).
inline std::vector<std::string> VideoMd5s(const std::string& path) {
  std::string text;
  std::vector<std::string> md5s;
  if (!Run("ffmpeg -v error -i " + Quoted(path) + " -map 0:v:0 -f framemd5 - 2>/dev/null", &text))
    return md5s;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    size_t start = comma + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    md5s.push_back(line.substr(start));
  }
  return md5s;
}

// The first audio stream as 16-bit samples, as ffmpeg decodes it.
inline std::vector<int16_t> AudioSamples(const std::string& path) {
  std::string bytes;
  std::vector<int16_t> samples;
  if (!Run("ffmpeg -v error -i " + Quoted(path) + " -map 0:a:0 -f s16le - 2>/dev/null", &bytes))
    return samples;
  samples.resize(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
  return samples;
}

}  // namespace sessiontest
