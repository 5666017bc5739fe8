# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (POSIX threads), statically: the
# result needs nothing beside Windows' own DLLs. scripts/windows.sh passes KESA_WINDOWS_PREFIX,
# the folder holding the Windows builds of the libraries and a `boost` link to the host's
# header-only Boost (never the host's whole /usr/include, whose C headers are Linux's).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(KESA_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KESA_WINDOWS_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${KESA_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Only static libraries: one self-contained executable.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 and later.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")

# Programs built here run under Wine: the code generators at build time, the tests in ctest.
find_program(KESA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KESA_WINE)
  find_program(KESA_WINE NAMES wine64 wine)
endif()
# Headless, quiet, and in a Wine prefix of the build's own.
if(NOT KESA_WINEPREFIX)
  set(KESA_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
endif()
if(KESA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all WINEPREFIX=${KESA_WINEPREFIX} ${KESA_WINE})
endif()
