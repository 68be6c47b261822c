# 32-bit Windows (i686) with Debian's mingw-w64; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TSJ_MINGW i686-w64-mingw32)
# The win32 thread model needs no libwinpthread, so static programs import Windows DLLs only.
find_program(CMAKE_C_COMPILER NAMES ${TSJ_MINGW}-gcc-win32 ${TSJ_MINGW}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${TSJ_MINGW}-g++-win32 ${TSJ_MINGW}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TSJ_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TSJ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--large-address-aware")
