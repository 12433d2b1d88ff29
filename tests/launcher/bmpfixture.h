// Small BMP files for the launcher's tests: a solid 24-bit picture, a picture of distinct pixels,
// and raw bytes for headers that lie.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace launcher_test {

inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// A bottom-up 24-bit BMP whose pixel (x, y) from the top is pixel(x, y) as 0x00RRGGBB.
template <class F>
std::vector<uint8_t> Bmp24(int width, int height, F pixel) {
  size_t row = (size_t(width) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> v(54 + row * size_t(height), 0);
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 2, uint32_t(v.size()));
  Put32(v, 10, 54);
  Put32(v, 14, 40);
  Put32(v, 18, uint32_t(width));
  Put32(v, 22, uint32_t(height));
  Put16(v, 26, 1);
  Put16(v, 28, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = pixel(x, y);
      uint8_t* p = v.data() + 54 + size_t(height - 1 - y) * row + size_t(x) * 3;
      p[0] = uint8_t(c);
      p[1] = uint8_t(c >> 8);
      p[2] = uint8_t(c >> 16);
    }
  return v;
}

inline std::vector<uint8_t> Solid(int width, int height, uint32_t colour) {
  return Bmp24(width, height, [&](int, int) { return colour; });
}

inline void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace launcher_test
