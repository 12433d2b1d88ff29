// A stand-in for Adobe Type Manager as the font library finds it: a module named ATM, ATM32 or
// ATM16 whose ATMIsUp, ATMGetVersion and ATMFontAvailable answer what it was built to answer.
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int16_t ATMIsUp() { return ATM_UP; }

#ifdef ATM_VERSION
EXPORT uint16_t ATMGetVersion() { return ATM_VERSION; }
#endif

// Every face is available.
EXPORT int16_t ATMFontAvailable(const char*, int16_t, uint8_t, uint8_t, uint8_t) { return 1; }
