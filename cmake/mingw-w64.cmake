# CMake toolchain for 64-bit Windows with Debian's MinGW-w64 cross compilers
# (the POSIX thread model, for std::thread). The libraries' prefix comes from
# QUILLET_WINDOWS_PREFIX (scripts/windows/deps.sh prints it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT QUILLET_WINDOWS_PREFIX)
  set(QUILLET_WINDOWS_PREFIX "$ENV{QUILLET_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUILLET_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(QUILLET_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${QUILLET_WINDOWS_PREFIX}/lib/pkgconfig:${QUILLET_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  # Test programs run under Wine.
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
