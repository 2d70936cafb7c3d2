/*
 * Finds known folders for the Windows services and writes buffers of any size completely, turning
 * short writes into further rounds.
 */
#include "platform/win32/core/files.h"

#include <string>

#include "platform/platform.h"

namespace kadrix {

std::wstring KnownFolderPath(REFKNOWNFOLDERID id, const char* name) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path);
  std::wstring out;
  if (SUCCEEDED(hr) && path) out = path;
  // Needed after a failure as well; a null pointer is allowed.
  CoTaskMemFree(path);
  if (out.empty())
    throw PlatformError(std::string("no ") + name + " folder (error " +
                        std::to_string(static_cast<DWORD>(hr)) + ")");
  while (!out.empty() && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

DWORD WriteWhole(HANDLE file, const void* bytes, size_t size) {
  const char* p = static_cast<const char*>(bytes);
  while (size > 0) {
    // WriteFile counts in a DWORD: 2.5 GiB goes out as 1, 1 and 0.5 GiB when each piece is taken
    // whole.
    const DWORD piece = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, p, piece, &written, nullptr) || written == 0)
      return GetLastError() ? GetLastError() : ERROR_DISK_FULL;
    p += written;
    size -= written;
  }
  return 0;
}

}  // namespace kadrix
