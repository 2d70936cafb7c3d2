#include "platform/file_read.h"

#include <windows.h>

#include <algorithm>

#include "platform/text.h"

namespace kadrix {

FileRead ReadWholeFile(const std::string& path, uint64_t limit) {
  FileRead out;
  const std::u16string wide16 = Utf8ToUtf16(path);
  const std::wstring wide(wide16.begin(), wide16.end());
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
  if (static_cast<uint64_t>(size.QuadPart) > limit) {
    CloseHandle(file);
    out.Result = FileReadResult::TooLarge;
    return out;
  }
  out.Bytes.resize(static_cast<size_t>(size.QuadPart) + 1);
  size_t got = 0;
  for (;;) {
    if (got == out.Bytes.size()) {
      if (got > limit) break;
      out.Bytes.resize(static_cast<size_t>(std::min<uint64_t>(limit + 1, got * 2 + 4096)));
    }
    const size_t want = out.Bytes.size() - got;
    DWORD n = 0;
    if (!ReadFile(file, out.Bytes.data() + got,
                  static_cast<DWORD>(want < (1u << 30) ? want : (1u << 30)), &n, nullptr)) {
      out.Error = "error " + std::to_string(GetLastError());
      out.Bytes.clear();
      CloseHandle(file);
      return out;
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  if (got > limit) {
    out.Bytes.clear();
    out.Result = FileReadResult::TooLarge;
    return out;
  }
  out.Bytes.resize(got);
  out.Result = FileReadResult::Read;
  return out;
}

}  // namespace kadrix
