// The cache's calls into the player library: client registration while a manager record lives,
// and the text of host message 1002 for the debugging output. Built without the player library,
// registration does nothing and the text is the cache's own.
#include <cstring>

#include "lptc_private.h"

#ifdef LPTC_WITH_PLAYER
#include "player/blpplay.h"
#endif

namespace lptc {

void PlayerAttach() {
#ifdef LPTC_WITH_PLAYER
  SETCLIENTCODE(0x4C42);  // "BL"
  ATTACHCLIENT();
#endif
}

void PlayerDetach() {
#ifdef LPTC_WITH_PLAYER
  DETACHCLIENT();
#endif
}

void HostMessage1002(HWND window, char* buffer, uint16_t size) {
  if (size == 0) return;
  buffer[0] = 0;
#ifdef LPTC_WITH_PLAYER
  FORMATHOSTMESSAGE(window, 0, 1002, 0, 0, 0, 0, size, buffer, 0);
#else
  (void)window;
  std::strncpy(buffer, "The animation window gave no frame", size - 1);
  buffer[size - 1] = 0;
#endif
}

}  // namespace lptc
