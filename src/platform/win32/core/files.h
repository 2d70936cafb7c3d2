// What the Windows services share about files: a known folder's place and a write
// that puts all of its bytes.
#pragma once

#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cstddef>
#include <string>

namespace kadrix {

// The path of the known folder `id` (made when missing), without a closing backslash.
// Throws PlatformError "no <name> folder (error N)" when the system has none.
std::wstring KnownFolderPath(REFKNOWNFOLDERID id, const char* name);

// Writes all `size` bytes at `bytes` to `file`, in pieces of at most 1 GiB; 0, or the
// system's error (ERROR_DISK_FULL for a write that took nothing).
DWORD WriteWhole(HANDLE file, const void* bytes, size_t size);

}  // namespace kadrix
