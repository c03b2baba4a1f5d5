# The Windows DLL, cross-built with MinGW-w64: the system and the compilers, nothing else.
# MinGW-w64's posix thread model, as the SDK itself is built: its C++ runtime has std::thread and
# std::mutex, which Debian's plain i686-w64-mingw32-g++ (the win32 model) lacks. Where no -posix
# variant is installed, the plain names.
set(CMAKE_SYSTEM_NAME Windows)
find_program(SE_MINGW_C_COMPILER NAMES i686-w64-mingw32-gcc-posix i686-w64-mingw32-gcc REQUIRED)
find_program(SE_MINGW_CXX_COMPILER NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++ REQUIRED)
set(CMAKE_C_COMPILER ${SE_MINGW_C_COMPILER})
set(CMAKE_CXX_COMPILER ${SE_MINGW_CXX_COMPILER})
