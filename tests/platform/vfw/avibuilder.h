// Hand-assembled AVI files for the reader's tests: RIFF chunks written little-endian, with the
// pieces a test wants (strl extras, an odml list, LIST rec, ##pc and ix## chunks, idx1 with
// relative or absolute offsets, or none).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace avitest {

using Bytes = std::string;

inline void put16(Bytes& b, uint32_t v) {
  b += char(v & 0xFF);
  b += char((v >> 8) & 0xFF);
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline Bytes chunk(const std::string& id, const Bytes& data) {
  Bytes b = id;
  put32(b, uint32_t(data.size()));
  b += data;
  if (data.size() & 1) b += '\0';
  return b;
}
inline Bytes list(const std::string& type, const Bytes& data) { return chunk("LIST", type + data); }

inline Bytes bitmap_header(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours = 0) {
  Bytes b;
  put32(b, 40);
  put32(b, uint32_t(width));
  put32(b, uint32_t(height));
  put16(b, 1);
  put16(b, bits);
  put32(b, compression);
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);
  put32(b, colours);
  put32(b, 0);
  return b;
}

struct Stream {
  std::string type = "vids";
  std::string handler = std::string(4, '\0');
  uint32_t scale = 1, rate = 25, start = 0, length = 0, sampleSize = 0;
  Bytes format;
  std::string name;
  bool extras = false;  // indx, vprp and JUNK in the strl
};

struct Sample {
  int stream;
  Bytes data;
  bool key = true;
  std::string kind = "dc";  // "dc", "wb", or "pc" (palette change: never a sample)
};

struct Avi {
  std::vector<Stream> streams;
  std::vector<Sample> samples;
  bool index = true;
  bool absoluteOffsets = false;
  bool records = false;  // each sample inside its own LIST rec
  bool odml = false;
  bool ixChunk = false;  // an ix00 chunk at the head of movi

  Bytes Build() const {
    Bytes avih;
    put32(avih, 40000);
    for (int i = 0; i < 3; ++i) put32(avih, 0);
    put32(avih, uint32_t(samples.size()));
    put32(avih, 0);
    put32(avih, uint32_t(streams.size()));
    put32(avih, 0);
    put32(avih, 64);
    put32(avih, 48);
    for (int i = 0; i < 4; ++i) put32(avih, 0);
    Bytes hdrl = chunk("avih", avih);
    for (const Stream& s : streams) {
      Bytes strh = s.type + s.handler.substr(0, 4);
      put32(strh, 0);
      put32(strh, 0);
      put32(strh, 0);
      put32(strh, s.scale);
      put32(strh, s.rate);
      put32(strh, s.start);
      put32(strh, s.length);
      put32(strh, 0);
      put32(strh, 0xFFFFFFFF);
      put32(strh, s.sampleSize);
      for (int i = 0; i < 4; ++i) put16(strh, 0);
      Bytes strl = chunk("strh", strh) + chunk("strf", s.format);
      if (!s.name.empty()) strl += chunk("strn", s.name + '\0');
      if (s.extras) strl += chunk("indx", Bytes(24, '\x01')) + chunk("vprp", Bytes(36, '\x02')) + chunk("JUNK", Bytes(7, 'j'));
      hdrl += list("strl", strl);
    }
    if (odml) hdrl += list("odml", chunk("dmlh", Bytes(248, '\0')));
    Bytes movi;
    if (ixChunk) movi += chunk("ix00", Bytes(32, '\x03'));
    struct Entry {
      std::string id;
      uint32_t flags, offset, size;
    };
    std::vector<Entry> entries;
    for (const Sample& s : samples) {
      std::string id = std::string(1, char('0' + s.stream / 10)) + char('0' + s.stream % 10) + s.kind;
      Bytes c = chunk(id, s.data);
      if (records) {
        entries.push_back({"rec ", 0x01, uint32_t(4 + movi.size()), uint32_t(4 + c.size())});
        movi += list("rec ", c);
        entries.push_back({id, s.key ? 0x10u : 0u, uint32_t(4 + movi.size() - c.size()), uint32_t(s.data.size())});
      } else {
        entries.push_back({id, s.key ? 0x10u : 0u, uint32_t(4 + movi.size()), uint32_t(s.data.size())});
        movi += c;
      }
    }
    Bytes body = "AVI " + list("hdrl", hdrl);
    body += chunk("JUNK", Bytes(3, '\0'));
    const uint32_t moviAt = uint32_t(8 + body.size() + 8);  // the file offset of "movi"
    body += list("movi", movi);
    if (index) {
      Bytes idx;
      for (const Entry& e : entries) {
        idx += e.id;
        put32(idx, e.flags);
        put32(idx, absoluteOffsets ? e.offset + moviAt : e.offset);
        put32(idx, e.size);
      }
      body += chunk("idx1", idx);
    }
    return chunk("RIFF", body);
  }
};

inline void write(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace avitest
