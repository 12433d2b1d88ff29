// Blur: two resampling stages, the first scaling the source by 1 / (10 × amount + 1) on both axes
// and the second bringing the result back to the source's width and height.
#include "filters_private.h"
#include "qv/qvblur.h"
#include "qv/qvresample.h"

QVF* NEWQVFBLUR(QVF* source, double amount, int16_t method) {
  if (amount == 0.0) return source;
  if (!source) return nullptr;
  const double divisor = amount * 10.0 + 1.0;
  if (!(divisor > 0.0)) return nullptr;  // no scale to reduce by
  const double factor = 1.0 / divisor;
  QVF* first = NEWQVFSCALE(source, factor, factor, method);
  if (!first) return nullptr;
  // The factors are quotients of doubles, so that W1 × (W / W1) + 0.5 truncates to W again.
  const QVSIZE size = source->SIZE();
  const QVSIZE reduced = first->SIZE();
  QVF* second = NEWQVFSCALE(first, double(size.first) / double(reduced.first),
                            double(size.second) / double(reduced.second), method);
  if (!second) {
    // The first stage owns the source by now; it goes, and the source goes back to the caller.
    qv::detail::DiscardKeepingSource(static_cast<QVFRESAMPLE*>(first), source->CASTTOREADCONTEXT());
    return nullptr;
  }
  return second;
}
