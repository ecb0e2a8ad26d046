# The libraries of the Windows build: static MinGW-w64 builds that
# scripts/windows-deps.sh put in TARVO_WINDOWS_PREFIX, under the names the
# POSIX build's pkg-config targets have, so that every module links alike.
if(NOT EXISTS "${TARVO_WINDOWS_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "TARVO_WINDOWS_PREFIX must name the folder scripts/windows-deps.sh built")
endif()
find_package(Threads REQUIRED)
set(GTest_DIR "${TARVO_WINDOWS_PREFIX}/lib/cmake/GTest")
find_package(GTest REQUIRED CONFIG)

function(tarvo_windows_library name)
  add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(PkgConfig::${name} INTERFACE "${TARVO_WINDOWS_PREFIX}/include")
  set(libs)
  foreach(item ${ARGN})
    if(item MATCHES "\\.a$")
      list(APPEND libs "${TARVO_WINDOWS_PREFIX}/lib/${item}")
    else()
      list(APPEND libs ${item})
    endif()
  endforeach()
  target_link_libraries(PkgConfig::${name} INTERFACE ${libs})
endfunction()

tarvo_windows_library(OPENSSL libssl.a libcrypto.a ws2_32 crypt32 advapi32 user32 gdi32)
tarvo_windows_library(CURL libcurl.a PkgConfig::OPENSSL ws2_32 crypt32 bcrypt wldap32 normaliz)
target_compile_definitions(PkgConfig::CURL INTERFACE CURL_STATICLIB)
tarvo_windows_library(SQLITE3 libsqlite3.a)
tarvo_windows_library(JANSSON libjansson.a)
tarvo_windows_library(LIBUV libuv_a.a ws2_32 iphlpapi userenv psapi dbghelp ole32 shell32 user32)
# The shell's change notices of the file-system layer.
tarvo_windows_library(WINDOWS_SHELL shell32)
