// Per-size caches: the frame lists of one thumbnail size (one per animation, found by its id),
// opening an animation in them, the serialised "LPTF" header of the cache file this system
// never opens, and the release of their thumbnails.
#include <cstring>

#include "lptc_private.h"
#include "platform/smartheap.h"

namespace lptc {

void WriteCacheHeader(const TCCACHEFILE& cache, uint8_t out[24]) { std::memcpy(out, cache.header, 24); }

TCCACHEFILE* NewCache(TCSHAREDMANAGER* manager, uint16_t width, uint16_t height) {
  auto* cache = new (std::nothrow) TCCACHEFILE();
  if (!cache) return nullptr;
  cache->manager = manager;
  cache->width = width;
  cache->height = height;
  cache->imageBytes = ThumbImageBytes(width, height);
  uint8_t* h = cache->header;
  std::memcpy(h, "LPTF", 4);
  PutLong(h + 4, 24);
  PutWord(h + 8, 0);
  PutLong(h + 10, 2 * cache->imageBytes);
  PutWord(h + 14, width);
  PutWord(h + 16, height);
  PutWord(h + 18, uint16_t(cache->imageBytes));  // the file form keeps 16 bits of it
  PutLong(h + 20, 2 * cache->imageBytes);
  std::memcpy(&cache->palette, PaletteHeader(), sizeof cache->palette);
  cache->palette.header.biWidth = width;
  cache->palette.header.biHeight = height;
  return cache;
}

void ReleaseSlotThumbnails(TCCACHEFILE* cache, TCFRAMELIST* list) {
  if (!list) return;
  for (uint16_t i = 0; i < list->Count(); ++i)
    if (TCFRAME* frame = list->RecordAt(i))
      if (frame->block) PoolRelease(cache->manager, frame->block);
}

void DeleteCache(TCCACHEFILE* cache) {
  for (uint16_t i = 0; i < cache->frames.Count(); ++i) ReleaseSlotThumbnails(cache, cache->frames.ListAt(i));
  delete cache;
}

TCFRAMELIST* ListOfAnimation(TCCACHEFILE* cache, uint32_t id, uint16_t* slot) {
  for (uint16_t i = 0; i < cache->frames.Count(); ++i) {
    TCFRAMELIST* list = cache->frames.ListAt(i);
    if (list && list->AnimationId() == uint16_t(id)) {
      if (slot) *slot = i;
      return list;
    }
  }
  return nullptr;
}

}  // namespace lptc

namespace lptc::testing {
std::vector<uint8_t> ManagerHeader(uint16_t clean) {
  std::vector<uint8_t> bytes(10);
  WriteManagerHeader(bytes.data(), clean);
  return bytes;
}
std::vector<uint8_t> CacheHeader(uint16_t width, uint16_t height) {
  std::vector<uint8_t> bytes(24);
  if (TCCACHEFILE* cache = NewCache(nullptr, width, height)) {
    WriteCacheHeader(*cache, bytes.data());
    DeleteCache(cache);
  }
  return bytes;
}
}  // namespace lptc::testing
