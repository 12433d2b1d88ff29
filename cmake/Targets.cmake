# Helpers for the kinds of targets the project builds.

# A shared library of the system (libqv16.so, libicanvas.so ...). Symbols are hidden unless
# marked for export.
function(limner_library name)
  add_library(${name} SHARED ${ARGN})
  target_link_libraries(${name} PRIVATE limner_options)
endfunction()

# A format module: a shared library loaded only at run time by file name ("qvbmp16.dll" finds
# qvbmp16.so), without the "lib" prefix, importing nothing from the imaging library.
function(limner_format_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so")
  target_link_libraries(${name} PRIVATE limner_options format_framework platform)
endfunction()

# A test executable, each test run in its own process through CTest.
function(limner_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE limner_options GTest::gtest GTest::gtest_main GTest::gmock)
  # The shared test helpers (leakcheck.h: the counts every test checks at its end; scratch.h: a
  # private temporary folder).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
