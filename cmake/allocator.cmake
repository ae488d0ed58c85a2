# LUMEPORT_ALLOCATOR: the allocator the programs link in place of the C
# library's (jemalloc, mimalloc, or glibc for the C library's own), so that
# they can be compared on the same benchmarks. Under the sanitizers their own
# allocator stands in for malloc, and none is linked.
set(LUMEPORT_ALLOCATOR jemalloc CACHE STRING "Allocator of the programs: jemalloc, mimalloc or glibc")
set_property(CACHE LUMEPORT_ALLOCATOR PROPERTY STRINGS jemalloc mimalloc glibc)

add_library(lumeport_allocator INTERFACE)
if(LUMEPORT_SANITIZE)
  message(STATUS "Allocator: the sanitizer's")
elseif(LUMEPORT_ALLOCATOR STREQUAL "jemalloc")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(lumeport_allocator INTERFACE PkgConfig::JEMALLOC)
  target_sources(lumeport_allocator INTERFACE ${CMAKE_SOURCE_DIR}/common/allocator/jemallocsettings.cpp)
  target_compile_definitions(lumeport_allocator INTERFACE LUMEPORT_ALLOCATOR_JEMALLOC)
elseif(LUMEPORT_ALLOCATOR STREQUAL "mimalloc")
  find_library(MIMALLOC_LIBRARY NAMES mimalloc REQUIRED)
  target_link_libraries(lumeport_allocator INTERFACE ${MIMALLOC_LIBRARY})
  target_compile_definitions(lumeport_allocator INTERFACE LUMEPORT_ALLOCATOR_MIMALLOC)
elseif(LUMEPORT_ALLOCATOR STREQUAL "glibc")
  target_compile_definitions(lumeport_allocator INTERFACE LUMEPORT_ALLOCATOR_GLIBC)
else()
  message(FATAL_ERROR "LUMEPORT_ALLOCATOR is jemalloc, mimalloc or glibc, not ${LUMEPORT_ALLOCATOR}")
endif()
