# Compiler options shared by every target: warnings kept at zero, exact floating point,
# and the sanitizer builds.
add_library(limner_options INTERFACE)
target_compile_options(limner_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -ffp-contract=off -fno-strict-aliasing)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(limner_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-class-memaccess>)
endif()
if(LIMNER_WERROR)
  target_compile_options(limner_options INTERFACE -Werror)
endif()

if(LIMNER_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(LIMNER_SANITIZE STREQUAL "fuzzer")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
