# Cross-building the Windows program on Linux with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix:
# C++20 with std::thread). Programs it builds run here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(GRIDLARK_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${GRIDLARK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GRIDLARK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${GRIDLARK_MINGW_PREFIX}-windres)
set(CMAKE_AR ${GRIDLARK_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${GRIDLARK_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Headers and libraries of the target only; programs (cmake, node) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${GRIDLARK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C++ and threading runtimes: nothing to ship beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Its test programs run under Wine through tests/windows/wine-run.sh.
