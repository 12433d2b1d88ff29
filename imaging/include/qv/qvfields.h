// Numbered fields: the image properties that cross between the file service and the format
// modules, as TIFF tag numbers and private numbers 16642-16894, each with one value cell (a 32-bit
// integer, a 32-bit float or a pointer). Here are the numbers, the documented values and the
// defaults the file service uses when a module does not know a field, the value cell with its
// readers and writers, and the element layout of a colour map in component form. Header-only, so
// the format modules use the same definitions.
#pragma once

#include <cstdint>
#include <cstring>

// ---- numbers ----
constexpr int32_t QVFIELD_IMAGEWIDTH = 256;
constexpr int32_t QVFIELD_IMAGEHEIGHT = 257;
constexpr int32_t QVFIELD_BITSPERSAMPLE = 258;
constexpr int32_t QVFIELD_COMPRESSION = 259;  // get: name; set: index into the allowed list
constexpr int32_t QVFIELD_PHOTOMETRIC = 262;
constexpr int32_t QVFIELD_ORIENTATION = 274;
constexpr int32_t QVFIELD_SAMPLESPERPIXEL = 277;
constexpr int32_t QVFIELD_STRIPBYTECOUNTS = 279;  // pointer to the module's 32-bit counts
constexpr int32_t QVFIELD_XRESOLUTION = 282;      // float
constexpr int32_t QVFIELD_YRESOLUTION = 283;      // float
constexpr int32_t QVFIELD_PLANARCONFIG = 284;
constexpr int32_t QVFIELD_RESOLUTIONUNIT = 296;
constexpr int32_t QVFIELD_COLORMAP = 320;  // pointer to the map
constexpr int32_t QVFIELD_TILEWIDTH = 322;
constexpr int32_t QVFIELD_TILELENGTH = 323;  // rows per tile or strip
constexpr int32_t QVFIELD_MAPCOMPONENTBITS = 16642;
constexpr int32_t QVFIELD_MAPCOMPONENTORDER = 16650;
constexpr int32_t QVFIELD_MAPLAYOUT = 16668;
constexpr int32_t QVFIELD_EDGETILESCLIPPED = 16884;
constexpr int32_t QVFIELD_STOREDROWBYTES = 16888;
constexpr int32_t QVFIELD_FRAMEDELAY = 16889;
constexpr int32_t QVFIELD_FRAMECOUNT = 16890;
constexpr int32_t QVFIELD_PIXELASPECTX = 16891;
constexpr int32_t QVFIELD_PIXELASPECTY = 16892;
constexpr int32_t QVFIELD_FOURBYTERGB = 16893;  // ALLOWEDVALUES only
// A module that answers it (ALLOWEDVALUES) can be handed rows in any order: once set to 1, the row
// number WRITEROW receives counts from the top of the image and the module puts the row in place.
constexpr int32_t QVFIELD_ROWSBYNUMBER = 16894;

// ---- values ----
constexpr int32_t QVPHOTOMETRIC_WHITEISZERO = 0;
constexpr int32_t QVPHOTOMETRIC_BLACKISZERO = 1;
constexpr int32_t QVPHOTOMETRIC_RGB = 2;
constexpr int32_t QVPHOTOMETRIC_PALETTE = 3;
constexpr int32_t QVORIENTATION_TOPDOWN = 1;
constexpr int32_t QVORIENTATION_BOTTOMUP = 5;  // the library's own value
constexpr int32_t QVRESUNIT_INCH = 2;
constexpr int32_t QVRESUNIT_CENTIMETRE = 3;
constexpr int32_t QVMAPORDER_RGB = 1;           // other values: blue, green, red
constexpr int32_t QVMAPLAYOUT_INTERLEAVED = 1;  // other values: planar
#define QVCOMPRESSION_NONE "UNCOMPRESSED"

// ---- defaults when a reader module does not know a field ----
constexpr int32_t QVDEFAULT_IMAGEWIDTH = 1728;
constexpr int32_t QVDEFAULT_IMAGEHEIGHT = 2200;
constexpr int32_t QVDEFAULT_BITSPERSAMPLE = 1;
constexpr int32_t QVDEFAULT_ORIENTATION = QVORIENTATION_TOPDOWN;
constexpr int32_t QVDEFAULT_SAMPLESPERPIXEL = 1;
constexpr float QVDEFAULT_RESOLUTION = 0.0f;
constexpr int32_t QVDEFAULT_RESOLUTIONUNIT = QVRESUNIT_INCH;
constexpr int32_t QVDEFAULT_MAPCOMPONENTORDER = QVMAPORDER_RGB;
constexpr int32_t QVDEFAULT_MAPLAYOUT = QVMAPLAYOUT_INTERLEAVED;
constexpr int32_t QVDEFAULT_EDGETILESCLIPPED = 1;

// The photometric value for one, three or four samples when the module gives none; -1 for none.
constexpr int32_t QvDefaultPhotometric(int32_t samplesPerPixel) {
  return samplesPerPixel == 1 ? QVPHOTOMETRIC_BLACKISZERO
                              : (samplesPerPixel == 3 || samplesPerPixel == 4 ? QVPHOTOMETRIC_RGB : -1);
}

// ---- strips a reader module hands over ----
// Memory stays bounded whatever a file claims, so one strip that READSTRIP delivers (its stored,
// compressed bytes, or its rows in the library's layout) holds at most QVSTRIPBYTES bytes, or a
// single row. A module that cuts its image into strips answers field 323 with at most
// QvStripRows(the strip's row bytes) rows. The file service reads a file whose strips are larger
// row by row, through READROW, instead. A READSTRIP or READROW that answers 0 (a short read, data
// that end before the last row) fails the whole read: the image gets no pixels and a save that
// reads it fails, so a module answers 0 rather than deliver made-up rows.
constexpr int64_t QVSTRIPBYTES = 0x100000;
constexpr int32_t QvStripRows(int64_t rowBytes) {
  return rowBytes <= 0 || rowBytes >= QVSTRIPBYTES ? 1 : int32_t(QVSTRIPBYTES / rowBytes);
}

// ---- the value cell ----
// One field's value: 8 bytes, so that it holds a pointer. Integers sit in the low 32 bits; a 16-bit
// quantity is written as a 32-bit value with a zero high half.
union QVFIELDVALUE {
  int32_t integer;
  float real;
  const void* pointer;
  unsigned char bytes[8];
};
static_assert(sizeof(QVFIELDVALUE) == 8, "a value cell holds a pointer");

namespace qv {

// A value cell cleared and then given one value.
inline QVFIELDVALUE FieldInteger(int32_t value) {
  QVFIELDVALUE cell{};
  cell.integer = value;
  return cell;
}
inline QVFIELDVALUE FieldReal(float value) {
  QVFIELDVALUE cell{};
  cell.real = value;
  return cell;
}
inline QVFIELDVALUE FieldPointer(const void* value) {
  QVFIELDVALUE cell{};
  cell.pointer = value;
  return cell;
}

// Modules treat a field number whose high 16 bits are not 0 as unknown.
constexpr bool IsSmallFieldNumber(int32_t field) { return (uint32_t(field) >> 16) == 0; }

// ---- colour maps in component form (field 320 when a module answers 16642, 16650 or 16668) ----

// Bytes one component takes for the component bits: up to 8 one, up to 16 two, more four.
constexpr int32_t MapComponentBytes(int32_t componentBits) {
  return componentBits <= 8 ? 1 : (componentBits <= 16 ? 2 : 4);
}
// Entries of a map for that many bits per sample: 2^bits (bits 0-16; 0 outside).
constexpr int32_t MapEntries(int32_t bitsPerSample) {
  return bitsPerSample >= 0 && bitsPerSample <= 16 ? int32_t(1) << bitsPerSample : 0;
}
// Bytes of a map of that many entries and component bits.
constexpr int64_t MapBytes(int32_t entries, int32_t componentBits) {
  return entries < 0 ? 0 : int64_t(entries) * 3 * MapComponentBytes(componentBits);
}
// The element of colour c (0 red, 1 green, 2 blue) of entry i: interleaved maps keep the three
// components of an entry together, planar maps one plane per component; the order puts blue
// first unless it is QVMAPORDER_RGB.
constexpr int64_t MapElement(int32_t entry, int32_t colour, int32_t entries, int32_t order, int32_t layout) {
  int32_t component = order == QVMAPORDER_RGB ? colour : 2 - colour;
  return layout == QVMAPLAYOUT_INTERLEAVED ? int64_t(entry) * 3 + component
                                           : int64_t(component) * entries + entry;
}
// The colour byte of one element: one byte as it is, two bytes (little-endian) by their high byte,
// four bytes as 0.
inline uint8_t ReadMapComponent(const void* map, int64_t element, int32_t componentBits) {
  const auto* bytes = static_cast<const unsigned char*>(map);
  switch (MapComponentBytes(componentBits)) {
    case 1:
      return bytes[element];
    case 2:
      return bytes[element * 2 + 1];
    default:
      return 0;
  }
}
// Stores a colour byte in an element: one byte as it is, two bytes as byte × 257, four as 0.
inline void WriteMapComponent(void* map, int64_t element, int32_t componentBits, uint8_t colour) {
  auto* bytes = static_cast<unsigned char*>(map);
  switch (MapComponentBytes(componentBits)) {
    case 1:
      bytes[element] = colour;
      break;
    case 2:
      bytes[element * 2] = colour;
      bytes[element * 2 + 1] = colour;
      break;
    default:
      std::memset(bytes + element * 4, 0, 4);
      break;
  }
}

}  // namespace qv
