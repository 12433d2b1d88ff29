// The control-point warp factory. The source is read transposed with its columns right to left,
// so that the first pass moves every source column vertically; that pass runs into a store, which
// is read back transposed and bottom to top, so that the second pass moves every row horizontally
// and the result is upright. The four grids of the passes are filled from the caller's mesh.
#include <cmath>

#include "filters_private.h"
#include "qv/qvaffine.h"
#include "qv/qvconvert.h"
#include "qv/qvimgstore.h"
#include "qv/qvwarp.h"

using qv::AffineOrientation;

namespace {

// Both meshes have at least two rows and columns, numbers only, x increasing along every mesh row
// and y down every mesh column: the spline knots then increase.
bool UsableMesh(const double* sx, const double* sy, const double* dx, const double* dy, int32_t d, int32_t e) {
  if (!sx || !sy || !dx || !dy || d < 2 || e < 2) return false;
  if (int64_t(d) * e > (int64_t(1) << 26)) return false;  // far beyond any mesh a picture needs
  const double* meshes[2][2] = {{sx, sy}, {dx, dy}};
  for (const auto& mesh : meshes)
    for (int32_t i = 0; i < e; ++i)
      for (int32_t j = 0; j < d; ++j) {
        const int64_t at = int64_t(i) * d + j;
        if (!std::isfinite(mesh[0][at]) || !std::isfinite(mesh[1][at])) return false;
        if (j > 0 && !(mesh[0][at] > mesh[0][at - 1])) return false;
        if (i > 0 && !(mesh[1][at] > mesh[1][at - d])) return false;
      }
  return true;
}

// The source read transposed, columns right to left (row t is source column W - 1 - t, top to
// bottom). A source reading a store is read again from that store; any other is copied into one
// that the new read owns. Null when memory runs out; the source is gone either way.
QVREADCONTEXT* Oriented(QVREADCONTEXT* source) {
  using namespace qv::detail;
  const AffineOrientation wanted{0, 1, 0};
  if (QVPIXARRAYREADCXT* reads = StoreReadOf(source)) {
    QVREADCONTEXT* again = RereadStore(reads, reads->requested, ComposeOrientation(*reads, wanted));
    delete source;
    return again;
  }
  QVIMGSTORE* copy = CopyIntoWorkStore(source);
  if (!copy) return nullptr;
  QVREADCONTEXT* read = ReadWorkStore(copy, copy->bounds, wanted);
  if (!read) {
    delete copy;
    return nullptr;
  }
  read->ADOPTSTORE();
  return read;
}

// The form the passes work on: bytes, one band per band reader. Bitonal and palette sources
// become 8-bit gray when their entries are all gray, else RGB; a 1-bit source in any other space
// becomes 8 bits in it. Null, the input destroyed, when no such conversion exists.
QVREADCONTEXT* WorkingForm(QVREADCONTEXT* input) {
  int16_t type = input->PIXTYP().code;
  const HUSPACE& space = input->COLORSPACE();
  int16_t kind = space.REP() ? space->KIND() : HUKIND_NONVISUAL;
  if (kind == HUKIND_BITONAL || kind == HUKIND_PALETTE) {
    const bool gray = space.REP() && space->ISGRAYMAP();
    type = gray ? 2 : 3;
    kind = gray ? HUKIND_GRAY : HUKIND_RGB;
  } else if (qv::PixTypInfo(input->PIXTYP()).bitsPerPixel == 1) {
    type = kind == HUKIND_RGB ? 3 : 2;
  }
  QVF* converted = QVCONVERTINPUT(input, type, kind, 1);
  if (!converted) {
    delete input;
    return nullptr;
  }
  return converted->CASTTOREADCONTEXT();
}

}  // namespace

QVF* NEWQVFCONTROLPOINTWARP(QVF* source, const double* sx, const double* sy, const double* dx, const double* dy,
                            int32_t d, int32_t e) {
  QVREADCONTEXT* s = source ? source->CASTTOREADCONTEXT() : nullptr;
  if (!s) return nullptr;
  const int32_t W = s->width, H = s->height;
  if (!UsableMesh(sx, sy, dx, dy, d, e) || W <= 0 || H <= 0) {
    delete s;
    return nullptr;
  }
  QVREADCONTEXT* r = Oriented(s);
  if (!r) return nullptr;
  r = WorkingForm(r);
  if (!r) return nullptr;

  const int32_t most = d > e ? d : e;
  auto* values = static_cast<double*>(qvmalloc(size_t(4) * size_t(most) * sizeof(double)));
  QVWARPGRID* s1 = new QVWARPGRID(d, e);
  QVWARPGRID* l1 = new QVWARPGRID(d, e);
  if (!values || !s1 || !l1 || !s1->ISCOMPLETE() || !l1->ISCOMPLETE()) {
    qvfree(values);
    delete s1;
    delete l1;
    delete r;
    return nullptr;
  }
  double* v0 = values;
  double* v1 = values + most;
  double* v2 = values + 2 * most;
  double* v3 = values + 3 * most;

  // First pass: a line is a mesh row taken from its last point to its first, x reversed to match
  // the columns read right to left. Row t is evaluated at t + 1 of the reversed unit (W - t) / W
  // less one column, so that it is source column W - 1 - t at its own left edge c / W, as the
  // second pass meets row y at y / H.
  const double column = 1.0 / double(W);
  for (int32_t c = 0; c < d; ++c) {
    for (int32_t l = 0; l < e; ++l) {
      const int64_t at = int64_t(l) * d + (d - 1 - c);
      v0[l] = sy[at];
      v1[l] = dy[at];
      v2[l] = 1.0 - sx[at] - column;
      v3[l] = 1.0 - dx[at] - column;
    }
    s1->SETSOURCECOLUMN(v0, c);
    s1->SETDESTCOLUMN(v1, c);
    l1->SETSOURCECOLUMN(v2, c);
    l1->SETDESTCOLUMN(v3, c);
  }
  auto* p1 = new QVIMAGEWARP(r, s1, l1);
  delete s1;
  delete l1;
  if (!p1) {
    qvfree(values);
    delete r;
    return nullptr;
  }
  if (!p1->bandReaders[0]) {
    qvfree(values);
    delete p1;
    return nullptr;
  }
  auto* q1 = new QVCONTEXTSTORE(p1);  // the whole first pass runs now; p1 goes with it
  if (!q1) {
    qvfree(values);
    delete p1;
    return nullptr;
  }

  // Second pass: a line is a mesh column.
  QVWARPGRID* s2 = new QVWARPGRID(e, d);
  QVWARPGRID* l2 = new QVWARPGRID(e, d);
  QVREADCONTEXT* r2 = nullptr;
  if (s2 && l2 && s2->ISCOMPLETE() && l2->ISCOMPLETE() && q1->ISCOMPLETE()) {
    for (int32_t i = 0; i < e; ++i) {
      for (int32_t l = 0; l < d; ++l) {
        const int64_t at = int64_t(i) * d + l;
        v0[l] = sx[at];
        v1[l] = dx[at];
        v2[l] = sy[at];
        v3[l] = dy[at];
      }
      s2->SETSOURCECOLUMN(v0, i);
      s2->SETDESTCOLUMN(v1, i);
      l2->SETSOURCECOLUMN(v2, i);
      l2->SETDESTCOLUMN(v3, i);
    }
    // Transposed and bottom to top: row y is output height y, its samples in source column order.
    r2 = q1->NEWREADCONTEXT(q1->bounds, q1->ownPixTyp, q1->ownSpace, 0, 0, 1, -1);
  }
  qvfree(values);
  if (!r2) {
    delete s2;
    delete l2;
    delete q1;
    return nullptr;
  }
  r2->ADOPTSTORE();
  auto* result = new QVIMAGEWARP(r2, s2, l2);
  delete s2;
  delete l2;
  if (!result) delete r2;
  return result;
}
