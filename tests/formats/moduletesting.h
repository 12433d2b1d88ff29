// Helpers for the format-module tests: load a module the way the file service does (LoadLibrary,
// then the two entries by name), channels over scratch files, a format object's image read back
// as RGB through its fields and READSTRIP or READROW, and the independent programs that check our
// files (netpbm, ImageMagick, python3-pil) with a reader of the PNM files they print.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "qv/qvfields.h"
#include "qv/qvfileaccess.h"
#include "qv/qvmodule.h"
#include "scratch.h"

namespace qvtest {

using Bytes = std::vector<uint8_t>;

// A loaded format module with its two entries, unloaded at the end.
class FormatModule {
 public:
  explicit FormatModule(const char* file) : handle_(LoadLibrary(file)) {
    if (handle_ < HINSTANCE_ERROR) return;
    identify_ = reinterpret_cast<QVMODULEIDENTIFYPROC>(GetProcAddress(handle_, QVENTRY_MODULEIDENTIFY));
    factory_ = reinterpret_cast<QVNEWANALYZERPROC>(GetProcAddress(handle_, QVENTRY_NEWQVFILEANALYZER));
    if (factory_) analyzer_ = factory_();
  }
  ~FormatModule() {
    delete analyzer_;
    if (handle_ >= HINSTANCE_ERROR) FreeLibrary(handle_);
  }
  FormatModule(const FormatModule&) = delete;
  FormatModule& operator=(const FormatModule&) = delete;

  bool loaded() const { return handle_ >= HINSTANCE_ERROR && identify_ && analyzer_; }
  HINSTANCE handle() const { return handle_; }
  QVMODULEIDENTIFYPROC identify() const { return identify_; }
  QVFILEANALYZER* analyzer() const { return analyzer_; }

 private:
  HINSTANCE handle_;
  QVMODULEIDENTIFYPROC identify_ = nullptr;
  QVNEWANALYZERPROC factory_ = nullptr;
  QVFILEANALYZER* analyzer_ = nullptr;
};

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A counted "win16io" channel over a path, in the mode given, held for the test.
class Channel {
 public:
  Channel(const std::string& path, int16_t mode) : access_(NEWQVFILEACCESS("win16io")) {
    if (!access_) return;
    qv::AddChannelRef(access_);
    access_->SETNAME(path.c_str());
    access_->SETMODE(mode);
  }
  ~Channel() { qv::ReleaseChannel(access_); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  QVFILEACCESS* get() const { return access_; }

 private:
  QVFILEACCESS* access_;
};

// The format object's owner, as the file reader or the write descriptor is: deleted through its
// own virtual destructor, so the module frees it.
using FormatObject = std::unique_ptr<QVFORMATOBJECT>;

inline bool GetInteger(QVFORMATOBJECT* object, int32_t field, int32_t* out) {
  QVFIELDVALUE cell{};
  if (!object->GETFIELD(field, &cell)) return false;
  *out = cell.integer;
  return true;
}
inline bool SetInteger(QVFORMATOBJECT* object, int32_t field, int32_t value) {
  QVFIELDVALUE cell = qv::FieldInteger(value);
  return object->SETFIELD(field, &cell) != 0;
}
inline bool SetReal(QVFORMATOBJECT* object, int32_t field, float value) {
  QVFIELDVALUE cell = qv::FieldReal(value);
  return object->SETFIELD(field, &cell) != 0;
}
inline bool SetPointer(QVFORMATOBJECT* object, int32_t field, const void* value) {
  QVFIELDVALUE cell = qv::FieldPointer(value);
  return object->SETFIELD(field, &cell) != 0;
}

// An image as red, green, blue bytes, top row first.
struct RgbImage {
  int32_t width = 0;
  int32_t height = 0;
  Bytes rgb;
  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};
inline std::ostream& operator<<(std::ostream& out, const RgbImage& image) {
  return out << image.width << "x" << image.height << " (" << image.rgb.size() << " bytes)";
}

// How the file service would read the image: rewind, ACCEPTS, NEWREADER, OPEN(0), the fields,
// then the rows. Rows come from READSTRIP (top row first) or, with byRows, from READROW in the
// file's order, turned upright by field 274. Colours come from photometric, samples and the
// colour map in the module's component order. Fails the test on any refusal.
inline RgbImage ReadThroughModule(QVFILEANALYZER* analyzer, const std::string& path, bool byRows = false) {
  RgbImage image;
  Channel channel(path, QVFILEACCESS_READ);
  QVFILEACCESS* access = channel.get();
  EXPECT_TRUE(access && access->OPEN(QVFILEACCESS_READ));
  if (!access) return image;
  access->SEEK(0, QVSEEK_BASE);
  EXPECT_NE(analyzer->ACCEPTS(access, nullptr), 0) << path;
  FormatObject object(analyzer->NEWREADER(access));
  if (!object || !object->OPEN(0)) {
    ADD_FAILURE() << "the reader refused " << path;
    return image;
  }
  int32_t width = 0, height = 0, bits = 1, samples = 1, photometric = 1, rowBytes = 0, order = 1;
  int32_t orientation = 1;
  EXPECT_TRUE(GetInteger(object.get(), QVFIELD_IMAGEWIDTH, &width));
  EXPECT_TRUE(GetInteger(object.get(), QVFIELD_IMAGEHEIGHT, &height));
  GetInteger(object.get(), QVFIELD_BITSPERSAMPLE, &bits);
  GetInteger(object.get(), QVFIELD_SAMPLESPERPIXEL, &samples);
  GetInteger(object.get(), QVFIELD_PHOTOMETRIC, &photometric);
  GetInteger(object.get(), QVFIELD_MAPCOMPONENTORDER, &order);
  GetInteger(object.get(), QVFIELD_ORIENTATION, &orientation);
  EXPECT_TRUE(GetInteger(object.get(), QVFIELD_STOREDROWBYTES, &rowBytes));
  QVFIELDVALUE map{};
  const bool hasMap = object->GETFIELD(QVFIELD_COLORMAP, &map) && map.pointer;
  EXPECT_EQ(hasMap, photometric == QVPHOTOMETRIC_PALETTE);
  const int32_t pixelBits = bits == 1 ? 1 : (samples > 1 ? 32 : 8);
  EXPECT_EQ(rowBytes, (int64_t(width) * pixelBits + 31) / 32 * 4);

  Bytes rows(size_t(rowBytes) * size_t(height));
  if (byRows) {
    for (int32_t r = 0; r < height; ++r) {
      const int32_t slot = orientation == 4 ? height - 1 - r : r;
      EXPECT_EQ(object->READROW(r, rows.data() + size_t(slot) * size_t(rowBytes)), 1) << "row " << r;
    }
  } else {
    EXPECT_EQ(object->READSTRIP(0, rows.data()), 1);
  }
  image.width = width;
  image.height = height;
  image.rgb.resize(size_t(width) * size_t(height) * 3);
  const auto* colours = static_cast<const uint8_t*>(map.pointer);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = rows.data() + size_t(y) * size_t(rowBytes);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* out = &image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      if (pixelBits == 1) {
        const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
        const uint8_t v = set == (photometric == QVPHOTOMETRIC_BLACKISZERO) ? 255 : 0;
        out[0] = out[1] = out[2] = v;
      } else if (pixelBits == 32) {
        std::memcpy(out, row + 4 * x, 3);
        EXPECT_EQ(row[4 * x + 3], 0xFF);
      } else if (hasMap) {
        const uint8_t* entry = colours + 3 * row[x];
        for (int c = 0; c < 3; ++c) out[c] = entry[order == QVMAPORDER_RGB ? c : 2 - c];
      } else {
        const uint8_t v = photometric == QVPHOTOMETRIC_WHITEISZERO ? uint8_t(255 - row[x]) : row[x];
        out[0] = out[1] = out[2] = v;
      }
    }
  }
  object->CLOSE();
  return image;
}

// ---- independent programs ----

// Runs a shell command and answers what it printed; fails the test when it exits non-zero.
inline Bytes RunCommand(const std::string& command) {
  Bytes output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.insert(output.end(), chunk, chunk + got);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return output;
}

// Reads binary PBM, PGM or PPM (one image) as RGB.
inline RgbImage ParsePnm(const Bytes& data) {
  RgbImage image;
  size_t at = 0;
  auto token = [&]() {
    std::string word;
    while (at < data.size()) {
      const char c = char(data[at]);
      if (c == '#') {
        while (at < data.size() && data[at] != '\n') ++at;
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (!word.empty()) break;
        ++at;
      } else {
        word += c;
        ++at;
      }
    }
    return word;
  };
  const std::string magic = token();
  const int32_t width = std::stoi(token());
  const int32_t height = std::stoi(token());
  const int32_t maxval = magic == "P4" ? 1 : std::stoi(token());
  ++at;  // the single white-space character before the raster
  const size_t pixels = size_t(width) * size_t(height);
  image.width = width;
  image.height = height;
  image.rgb.resize(pixels * 3);
  auto scale = [&](uint8_t v) { return uint8_t(v * 255 / maxval); };
  if (magic == "P4") {
    const size_t stride = (size_t(width) + 7) / 8;
    if (data.size() < at + stride * size_t(height)) return RgbImage{};
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const bool black = (data[at + size_t(y) * stride + size_t(x) / 8] >> (7 - x % 8)) & 1;
        std::memset(&image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3], black ? 0 : 255, 3);
      }
  } else if (magic == "P5") {
    if (maxval > 255 || data.size() < at + pixels) return RgbImage{};
    for (size_t i = 0; i < pixels; ++i) std::memset(&image.rgb[i * 3], scale(data[at + i]), 3);
  } else if (magic == "P6") {
    if (maxval > 255 || data.size() < at + pixels * 3) return RgbImage{};
    for (size_t i = 0; i < pixels * 3; ++i) image.rgb[i] = scale(data[at + i]);
  } else {
    return RgbImage{};
  }
  return image;
}

inline Bytes MakePpm(const RgbImage& image) {
  const std::string head =
      "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), image.rgb.begin(), image.rgb.end());
  return out;
}

// ImageMagick's and netpbm's and python3-pil's decoding of an image file, as RGB.
inline RgbImage DecodeWithImageMagick(const std::string& path) {
  return ParsePnm(RunCommand("/usr/bin/convert '" + path + "' -depth 8 ppm:-"));
}
inline RgbImage DecodeWithNetpbm(const std::string& path) {
  return ParsePnm(RunCommand("bmptopnm '" + path + "' 2>/dev/null"));
}
inline RgbImage DecodeWithPil(const std::string& path) {
  return ParsePnm(RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
      "sys.stdout.buffer.write(b'P6\\n%d %d\\n255\\n' % im.size + im.tobytes())\" '" +
      path + "'"));
}

}  // namespace qvtest
