#pragma once
// What the system hands out for a process or one end of a pipe: a file descriptor on POSIX
// systems, a HANDLE on Windows. Code above the seam only stores, copies and returns them.
namespace veyra::platform {

#ifdef _WIN32
using NativeHandle = void*;
// Windows itself answers either a null handle or INVALID_HANDLE_VALUE for none; the seam
// keeps null alone.
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

}  // namespace veyra::platform
