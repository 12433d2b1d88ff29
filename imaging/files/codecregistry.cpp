// The per-task codec registry: compression names with one-byte ids 1-31 and their encoder and
// decoder prototypes, filled with the built-in codecs when a task's state is made and later with the
// codecs format modules hand over. Lookups are by exact name; users clone the prototypes.
#include <cstring>
#include <utility>

#include "qv/qvcodecregistry.h"
#include "qv/qvtaskstate.h"

#include "qv/codecs.h"

namespace {

constexpr int32_t kLastId = QVCODECREGISTRY_CAPACITY - 1;

QVCODECREGISTRY* TaskRegistry() {
  QVTASKSTATE* state = qv::CurrentTaskState();
  QVCODECREGISTRY* registry = state ? state->codecRegistry : nullptr;
  return registry && registry->entries ? registry : nullptr;
}

char* CopyText(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(qvmalloc(length + 1));
  if (copy) std::memcpy(copy, text, length + 1);
  return copy;
}

// What the registry does not keep it lets go of at once, so a caller never has to find out which
// of its prototypes were stored.
void Discard(ChanCodec* encoder, ChanCodec* decoder, void* extra) {
  delete encoder;
  delete decoder;
  qvfree(extra);
}

// The built-in codec families, in registration order.
const QVCODECFACTORY kBuiltinFactories[] = {QVNEWPACKBITSCODEC, QVNEWCCITTCODEC, QVNEWLZWCODEC};

}  // namespace

QVCODECREGISTRY::QVCODECREGISTRY()
    : entries(static_cast<ENTRY*>(qvcalloc(sizeof(ENTRY) * QVCODECREGISTRY_CAPACITY))) {}

QVCODECREGISTRY::~QVCODECREGISTRY() {
  if (!entries) return;
  for (int32_t id = 1; id <= usedIds && id <= kLastId; ++id) {
    ENTRY& entry = entries[id];
    Discard(entry.encoder, entry.decoder, entry.extra);
    qvfree(entry.name);
  }
  qvfree(entries);
  entries = nullptr;
}

QVCODECID QVREGISTERCODEC(const char* name, ChanCodec* encoder, ChanCodec* decoder, void* extra,
                          const QVCODECID* knownId) {
  QVCODECREGISTRY* registry = TaskRegistry();
  if (!registry) {
    Discard(encoder, decoder, extra);
    return 0;
  }
  if (knownId && *knownId != 0 && *knownId <= registry->usedIds) {
    QVCODECREGISTRY::ENTRY& entry = registry->entries[*knownId];
    if (entry.encoder || entry.decoder) {
      if (!entry.encoder) std::swap(entry.encoder, encoder);
      if (!entry.decoder) std::swap(entry.decoder, decoder);
      Discard(encoder, decoder, extra);
      return *knownId;
    }
  }
  char* copy = name && registry->usedIds < kLastId ? CopyText(name) : nullptr;
  if (!copy) {
    Discard(encoder, decoder, extra);
    return 0;
  }
  QVCODECID id = QVCODECID(++registry->usedIds);
  registry->entries[id] = {copy, encoder, decoder, extra, 0};
  return id;
}

QVCODECID QVFINDCODEC(const char* name) {
  QVCODECREGISTRY* registry = TaskRegistry();
  if (!registry || !name) return 0;
  for (int32_t id = 1; id <= registry->usedIds && id <= kLastId; ++id) {
    const char* entryName = registry->entries[id].name;
    if (entryName && std::strcmp(entryName, name) == 0) return QVCODECID(id);
  }
  return 0;
}

QVCODECID QVREGISTERFACTORYCODEC(QVCODECFACTORY factory, int32_t variant) {
  if (!factory) return 0;
  CompressionCodec* decoderCodec = factory(1, variant);
  if (!decoderCodec) return 0;
  // The name is the decoder's; copied before the wrapper may have to delete the codec.
  const char* decoderName = decoderCodec->NAME();
  char* name = decoderName ? CopyText(decoderName) : nullptr;
  ChanCodec* decoder = CompressionChanCodec::WRAP(decoderCodec);
  ChanCodec* encoder = nullptr;
  if (CompressionCodec* encoderCodec = factory(0, variant))
    encoder = CompressionChanCodec::WRAP(encoderCodec);
  QVCODECID id = QVREGISTERCODEC(name, encoder, decoder, nullptr, nullptr);
  qvfree(name);
  return id;
}

void QVREGISTERCODECS() {
  for (QVCODECFACTORY factory : kBuiltinFactories) {
    if (!factory) continue;
    for (int32_t variant = 0; QVREGISTERFACTORYCODEC(factory, variant) != 0; ++variant) {
    }
  }
}

namespace qv {

QVCODECREGISTRY::ENTRY* CodecEntry(QVCODECID id) {
  QVCODECREGISTRY* registry = TaskRegistry();
  if (!registry || id == 0 || id > registry->usedIds || id > kLastId) return nullptr;
  return &registry->entries[id];
}

void DropSuppliedCodecs(HINSTANCE module) {
  QVCODECREGISTRY* registry = TaskRegistry();
  if (!registry || module == 0) return;
  for (int32_t id = 1; id <= registry->usedIds && id <= kLastId; ++id) {
    QVCODECREGISTRY::ENTRY& entry = registry->entries[id];
    if (entry.supplier != module) continue;
    delete entry.encoder;
    delete entry.decoder;
    entry.encoder = nullptr;
    entry.decoder = nullptr;
    entry.supplier = 0;
  }
}

}  // namespace qv
