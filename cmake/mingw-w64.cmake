# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian's compilers of the
# POSIX thread model, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARVO_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVO_MINGW_HOST}-windres)
# TARVO_WINDOWS_PREFIX: where scripts/windows-deps.sh put the libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_MINGW_HOST} ${TARVO_WINDOWS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVO_WINDOWS_PREFIX TARVO_WINE)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C++ runtime, libgcc and winpthreads linked in, so that each test
# program runs without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Programs run under Wine (TARVO_WINE, else the first Wine found), for
# CTest's test commands.
if(NOT TARVO_WINE)
  find_program(TARVO_WINE NAMES wine wine64 PATHS /usr/lib/wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVO_WINE})
