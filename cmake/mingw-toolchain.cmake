# Cross build for 64-bit Windows with MinGW-w64 (posix threads), linked statically:
#   cmake -S . -B build/mingw -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain.cmake
# The project then builds only the targets that run on Windows (cmake/windows-targets.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OLVENK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OLVENK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OLVENK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OLVENK_MINGW_PREFIX}-windres)
set(CMAKE_ASM_COMPILER ${OLVENK_MINGW_PREFIX}-gcc-posix)

# Headers and libraries come from the MinGW tree only, never from the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${OLVENK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no MinGW runtime DLLs to carry along.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
