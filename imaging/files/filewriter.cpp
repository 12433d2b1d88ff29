// The file writer: negotiates the remaining fields of one write with the writer module and hands
// it the rows of an image's store, as encoded strips or as single rows.
#include "qv/qvcodecregistry.h"
#include "qv/qvfiledesc.h"
#include "qv/qvfilewriter.h"

QVFILEWRITERBASE::~QVFILEWRITERBASE() {}

QVFILEWRITER::QVFILEWRITER(QVFORMATOBJECT* object, QVIMGSTORE* store, QVFILEWRITEDESC* descriptor)
    : format(object), source(store), target(descriptor) {}

QVFILEWRITER::~QVFILEWRITER() {
  delete encoder;
  qvfree(compression);
  qvfree(names[0]);
  qvfree(names[1]);
}

int16_t QVFILEWRITER::SETUP() { return 0; }
int16_t QVFILEWRITER::WRITE() { return 0; }
void QVFILEWRITER::SPARE2() {}
