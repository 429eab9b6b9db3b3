# Cross-compiles for 64-bit Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# GoogleTest needs the compilers with POSIX threads. What ships does without them: their runtime
# would install an exception handler for the whole of the installer's process.
if(QL_TESTS)
   set(threads posix)
else()
   set(threads win32)
endif()
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QL_TESTS)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-${threads})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-${threads})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
