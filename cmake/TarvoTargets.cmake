# Helpers that let every module folder describe itself without touching the
# top-level file.
#
#   tarvo_sources(a.cc b.cc)          add sources to the core library
#   tarvo_abi_sources(a.cc)           the same, for a source that includes libuv's
#                                     or OpenSSL's headers
#   tarvo_test(name a_test.cc ...)    a GoogleTest binary registered with CTest;
#                                     the target tarvo_tests builds them all
#   tarvo_test_support(a.cc)          helpers linked into every test binary
#   tarvo_bench(name a_bench.cc ...)  a Google Benchmark binary
#   tarvo_fuzzer(name a_fuzz.cc ...)  a libFuzzer binary (TARVO_FUZZ=ON only)
#
# The core exists twice: tarvo_core against Debian's libuv and OpenSSL for the
# standalone binaries, tarvo_core_node against Node's headers for addon.node.
# Only the sources that include those headers are compiled for each; the
# others (most of them) are compiled once into tarvo_shared, which both
# libraries hold. cmake/abi_guard stands in for the headers there, so that a
# shared source that starts to include one fails to build.

if(TARVO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TARVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TARVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARVO_SANITIZE must be '', 'address' or 'thread'")
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(TARVO_FUZZ)
  # Coverage for everything the fuzzers link, the core included.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

define_property(GLOBAL PROPERTY TARVO_CORE_SOURCES
  BRIEF_DOCS "core sources" FULL_DOCS "sources of the core library")
define_property(GLOBAL PROPERTY TARVO_ABI_SOURCES
  BRIEF_DOCS "core sources built per side" FULL_DOCS "core sources that include libuv or OpenSSL headers")

# Appends the sources, made absolute against the calling folder, to a list.
function(tarvo_collect property)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ${property} ${abs})
  endforeach()
endfunction()

function(tarvo_sources)
  tarvo_collect(TARVO_CORE_SOURCES ${ARGN})
endfunction()

function(tarvo_abi_sources)
  tarvo_collect(TARVO_ABI_SOURCES ${ARGN})
endfunction()

# Helpers shared by tests (temporary folders, child processes): a small
# library of their own, never part of the product.
function(tarvo_test_support)
  tarvo_collect(TARVO_TEST_SUPPORT_SOURCES ${ARGN})
endfunction()

add_custom_target(tarvo_tests)
function(tarvo_test name)
  add_executable(${name} ${ARGN})
  add_dependencies(tarvo_tests ${name})
  target_link_libraries(${name} PRIVATE tarvo_test_support tarvo_core GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    TARVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# A test binary whose helpers (a test HTTP server on POSIX sockets, the
# emulator started by fork and exec) have no Windows side yet: built and run
# on POSIX only.
function(tarvo_posix_test name)
  if(WIN32)
    set_property(GLOBAL APPEND PROPERTY TARVO_POSIX_ONLY_TESTS ${name})
    return()
  endif()
  tarvo_test(${name} ${ARGN})
endfunction()

function(tarvo_bench name)
  if(NOT TARVO_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tarvo_test_support tarvo_core benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(tarvo_fuzzer name)
  if(NOT TARVO_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE tarvo_core)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(tarvo_finish_core)
  get_property(srcs GLOBAL PROPERTY TARVO_CORE_SOURCES)
  get_property(abi GLOBAL PROPERTY TARVO_ABI_SOURCES)
  add_library(tarvo_shared OBJECT ${srcs})
  target_include_directories(tarvo_shared BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/abi_guard)
  target_include_directories(tarvo_shared PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarvo_shared PUBLIC PkgConfig::SQLITE3 PkgConfig::CURL PkgConfig::JANSSON
    Threads::Threads)
  if(WIN32)
    target_link_libraries(tarvo_shared PUBLIC PkgConfig::WINDOWS_SHELL)
  endif()

  add_library(tarvo_core STATIC ${abi} $<TARGET_OBJECTS:tarvo_shared>)
  target_include_directories(tarvo_core PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(tarvo_core PUBLIC
    PkgConfig::SQLITE3 PkgConfig::CURL PkgConfig::JANSSON PkgConfig::LIBUV PkgConfig::OPENSSL
    Threads::Threads)
  if(WIN32)
    target_link_libraries(tarvo_core PUBLIC PkgConfig::WINDOWS_SHELL)
  endif()

  get_property(support GLOBAL PROPERTY TARVO_TEST_SUPPORT_SOURCES)
  add_library(tarvo_test_support STATIC ${support})
  target_link_libraries(tarvo_test_support PUBLIC tarvo_core GTest::gtest)

  if(TARVO_BUILD_ADDON)
    add_library(tarvo_core_node STATIC ${abi} $<TARGET_OBJECTS:tarvo_shared>)
    # Node's folder comes first so that <uv.h> and <openssl/*.h> are Node's.
    target_include_directories(tarvo_core_node BEFORE PUBLIC ${TARVO_NODE_INCLUDE_DIR})
    target_include_directories(tarvo_core_node PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_definitions(tarvo_core_node PUBLIC TARVO_IN_NODE=1)
    target_link_libraries(tarvo_core_node PUBLIC
      PkgConfig::SQLITE3 PkgConfig::CURL PkgConfig::JANSSON Threads::Threads)
    # Only the include folders of libuv and OpenSSL, never their libraries.
    target_include_directories(tarvo_core_node SYSTEM PUBLIC
      ${SQLITE3_INCLUDE_DIRS} ${CURL_INCLUDE_DIRS} ${JANSSON_INCLUDE_DIRS})
  endif()
endfunction()
