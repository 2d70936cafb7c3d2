/*
 * Reads a file named by a UTF-8 path and sorts failures into FileRead results. Directories and
 * handles that are not disk files are turned away before a byte is read; the rest goes to
 * ReadBounded with the size, the caller's limit and a callback around ReadFile.
 */
#include "platform/file_read.h"

#include <windows.h>

#include "platform/text.h"

namespace kadrix {

FileRead ReadWholeFile(const std::string& path, uint64_t limit) {
  FileRead out;
  const std::u16string wide16 = Utf8ToUtf16(path);
  const std::wstring wide(wide16.begin(), wide16.end());
  // Opening a directory this way fails with ERROR_ACCESS_DENIED, which would come out as Denied,
  // so directories are sorted out first. A failed query is ignored, since the open below gives the
  // reason.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    out.Result = FileReadResult::NotAFile;
    return out;
  }
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    out.Error = "error " + std::to_string(e);
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME)
      out.Result = FileReadResult::Missing;
    if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION)
      out.Result = FileReadResult::Denied;
    return out;
  }
  // Device names and pipes can open successfully too.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    out.Result = FileReadResult::NotAFile;
    return out;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    out.Error = "error " + std::to_string(GetLastError());
    CloseHandle(file);
    return out;
  }
  // The callback borrows the handle, so it is closed only after ReadBounded returns.
  out = ReadBounded(static_cast<uint64_t>(size.QuadPart), limit,
                    [file](uint8_t* into, size_t room, std::string& error) -> int64_t {
                      DWORD n = 0;
                      if (!ReadFile(file, into,
                                    static_cast<DWORD>(room < (1u << 30) ? room : (1u << 30)),
                                    &n, nullptr)) {
                        error = "error " + std::to_string(GetLastError());
                        return -1;
                      }
                      return n;
                    });
  CloseHandle(file);
  return out;
}

}  // namespace kadrix
