# Cross build of kade.exe with Debian's mingw-w64 for 64-bit Windows, the
# compiler with POSIX threads (g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-win
# The program is linked statically: kade.exe needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KADE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KADE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KADE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KADE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KADE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
