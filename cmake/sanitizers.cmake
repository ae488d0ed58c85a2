# LUMEPORT_SANITIZE: every target with AddressSanitizer and UndefinedBehaviorSanitizer;
# undefined behaviour ends the program instead of only printing.
# LUMEPORT_FUZZ (clang): the fuzz targets become libFuzzer programs, and every
# library they link carries coverage, so the fuzzer sees the code under test.
option(LUMEPORT_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LUMEPORT_FUZZ "Build the fuzz targets with libFuzzer (needs clang; implies LUMEPORT_SANITIZE)" OFF)

if(LUMEPORT_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
  check_cxx_source_compiles("
#include <cstddef>
#include <cstdint>
extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }" LUMEPORT_HAVE_LIBFUZZER)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT LUMEPORT_HAVE_LIBFUZZER)
    message(FATAL_ERROR "LUMEPORT_FUZZ needs a compiler with libFuzzer (clang and its runtime)")
  endif()
  set(LUMEPORT_SANITIZE ON)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(LUMEPORT_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
set(LUMEPORT_TEST_TIMEOUT 300)
if(LUMEPORT_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Qt calls slots and functors through pointers cast to another function
    # type; clang's check of that fires inside Qt's own headers on every
    # signal, so it is left out.
    list(APPEND sanitize -fno-sanitize=function)
  endif()
  add_compile_options(${sanitize} -fno-omit-frame-pointer)
  # Instrumented code runs several times slower.
  set(LUMEPORT_TEST_TIMEOUT 1200)
  add_link_options(${sanitize})
  set(supp ${CMAKE_SOURCE_DIR}/tests/sanitizers)
  list(APPEND LUMEPORT_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1"
    "LSAN_OPTIONS=suppressions=${supp}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
