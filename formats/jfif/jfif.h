// What the JFIF reader and writer share: libjpeg's error manager with its fatal-error exit turned
// into a non-local return to the operation that entered libjpeg (nothing is printed and nothing
// exits), and warnings counted instead of printed.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "formatmodule.h"

namespace qv::jfif {

inline constexpr char kShortName[] = "JFIF";
inline constexpr const char* kExtensions[] = {"jpg", nullptr};

// libjpeg's buffers between the file and the codec.
constexpr int32_t kBufferBytes = 4096;

// The error manager, followed by the saved context of the non-local return.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int32_t warnings;
};

namespace detail {
// A fatal error returns to the saved context with 1.
[[noreturn]] inline void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
// Level -1 is a warning (corrupt data, a premature end); higher levels are trace messages.
inline void EmitMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<ErrorManager*>(info->err)->warnings;
}
inline void OutputMessage(j_common_ptr) {}
}  // namespace detail

inline jpeg_error_mgr* SetUpErrors(ErrorManager& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = detail::ErrorExit;
  errors.pub.emit_message = detail::EmitMessage;
  errors.pub.output_message = detail::OutputMessage;
  errors.warnings = 0;
  return &errors.pub;
}

}  // namespace qv::jfif
