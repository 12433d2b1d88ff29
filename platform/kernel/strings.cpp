// Small string helpers of the kernel: ASCII-only case changes and a bounded wsprintf that reads
// its arguments with Windows' widths ("l" is 32 bits, no letter 16), so a LONG passed for "%ld"
// is never read as a 64-bit C long.
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "platform/kernel.h"

namespace {

// Changes ASCII case in place, compares strings and formats text into a bounded buffer. The
// in-place functions run lower or upper over the characters and leave a null text alone. wsprintf
// only wraps its arguments in a va_list; wvsprintf walks the format once, reads one argument for
// each conversion it knows and sends all output through a Sink, which drops what does not fit.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The output with its bound: characters past the room are counted as dropped, never written.
struct Sink {
  char* out;
  size_t room;  // characters that may still be written, the final zero excluded
  size_t written = 0;
  void put(char c) {
    // The room is one less than the buffer, so written never passes the last byte and the final
    // zero has a place even when the output is cut.
    if (written < room) out[written++] = c;
  }
  void pad(char c, int count) {
    for (int i = 0; i < count; ++i) put(c);
  }
};

}  // namespace

char* AnsiLower(char* text) {
  if (text)
    for (char* p = text; *p; ++p) *p = lower(*p);
  return text;
}

// A null string sorts before any other and two nulls are equal. The result is reduced to -1, 0 or
// 1 because strcmp promises only a sign.
int16_t lstrcmp(const char* first, const char* second) {
  if (!first || !second) return int16_t(first ? 1 : second ? -1 : 0);
  const int order = std::strcmp(first, second);
  return int16_t(order < 0 ? -1 : order > 0 ? 1 : 0);
}

char* AnsiUpper(char* text) {
  if (text)
    for (char* p = text; *p; ++p) *p = upper(*p);
  return text;
}

// Counts characters instead of looking for the end, so zero bytes inside the range do not stop it;
// the caller must own length bytes.
UINT AnsiLowerBuff(char* text, UINT length) {
  if (!text) return 0;
  for (UINT i = 0; i < length; ++i) text[i] = lower(text[i]);
  return length;
}

int16_t wvsprintf(char* buffer, size_t size, const char* format, va_list arguments) {
  if (!buffer || size == 0) return 0;
  if (size > 1024) size = 1024;
  Sink sink{buffer, size - 1};
  if (!format) format = "";
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      sink.put(*f);
      continue;
    }
    ++f;
    bool left = false, alternate = false, zero = false;
    for (;; ++f) {
      if (*f == '-')
        left = true;
      else if (*f == '#')
        alternate = true;
      else if (*f == '0')
        zero = true;
      else
        break;
    }
    // Digits stop being added once the width reaches 1024, which keeps the int from overflowing;
    // the next loop skips the rest so they are not taken for the type letter.
    int width = 0;
    while (*f >= '0' && *f <= '9' && width < 1024) width = width * 10 + (*f++ - '0');
    while (*f >= '0' && *f <= '9') ++f;
    int precision = -1;
    if (*f == '.') {
      ++f;
      precision = 0;
      while (*f >= '0' && *f <= '9' && precision < 1024) precision = precision * 10 + (*f++ - '0');
      while (*f >= '0' && *f <= '9') ++f;
    }
    bool wide = false;
    if (*f == 'l' || *f == 'L') {
      wide = true;
      ++f;
    } else if (*f == 'h' || *f == 'H') {
      ++f;
    }
    char type = *f;
    // A format that ends inside a conversion stops here, before the loop's ++f could step past the
    // terminating zero.
    if (type == '\0') break;
    char digits[24];
    int count = 0;
    const char* text = digits;
    bool negative = false;
    const char* prefix = "";
    switch (type) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        int value = va_arg(arguments, int);
        uint32_t magnitude;
        if (type == 'd' || type == 'i') {
          // Without l only the low 16 bits count: 70000 prints as 4464 with %d and as 70000 with
          // %ld.
          int32_t v = wide ? int32_t(value) : int32_t(int16_t(value));
          negative = v < 0;
          // Unsigned negation also gives the right magnitude for -2147483648, whose signed
          // negation would overflow.
          magnitude = negative ? uint32_t(0) - uint32_t(v) : uint32_t(v);
        } else {
          magnitude = wide ? uint32_t(value) : uint32_t(uint16_t(value));
        }
        unsigned base = (type == 'x' || type == 'X') ? 16 : 10;
        const char* set = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[24];
        int n = 0;
        do {
          reversed[n++] = set[magnitude % base];
          magnitude /= base;
        } while (magnitude);
        while (n < precision && n < 20) reversed[n++] = '0';
        for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
        count = n;
        if (negative) prefix = "-";
        if (alternate && base == 16) prefix = type == 'X' ? "0X" : "0x";
        break;
      }
      case 'c':
        digits[0] = char(va_arg(arguments, int));
        count = 1;
        break;
      case 's': {
        text = va_arg(arguments, const char*);
        if (!text) text = "(null)";
        // With a precision, strnlen reads no further than that many bytes, so such a text needs no
        // terminating zero.
        size_t n = precision >= 0 ? strnlen(text, size_t(precision)) : std::strlen(text);
        count = int(n > 4096 ? 4096 : n);
        break;
      }
      default:  // "%%" and unknown types print the letter
        digits[0] = type;
        count = 1;
        break;
    }
    int length = int(std::strlen(prefix)) + count;
    int fill = width > length ? width - length : 0;
    bool numeric = type != 's' && type != 'c';
    // Spaces go before the prefix, zeros after it: -42 under "%05d" has length 3 and fill 2 and
    // gives "-0042".
    if (!left && !(zero && numeric)) sink.pad(' ', fill);
    for (const char* p = prefix; *p; ++p) sink.put(*p);
    if (!left && zero && numeric) sink.pad('0', fill);
    for (int i = 0; i < count; ++i) sink.put(text[i]);
    if (left) sink.pad(' ', fill);
  }
  buffer[sink.written] = '\0';
  return int16_t(sink.written);
}

int16_t wsprintf(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int16_t n = wvsprintf(buffer, size, format, arguments);
  va_end(arguments);
  return n;
}
