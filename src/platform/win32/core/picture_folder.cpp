// The kept pictures on Windows: <Pictures known folder>\Kadrix\, each file written to a
// new temporary file in that folder (CREATE_NEW), flushed, then moved under its name
// without MOVEFILE_REPLACE_EXISTING, so that no file is ever replaced.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>

#include <string>

#include "platform/picture_folder.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/core/files.h"

namespace kadrix {
namespace {

std::wstring Wide(std::u16string_view s) {
  return std::wstring(s.begin(), s.end());
}

std::u16string Narrow16(const std::wstring& s) {
  return std::u16string(s.begin(), s.end());
}

[[noreturn]] void Fail(const std::string& what, DWORD error) {
  throw PlatformError(what + " (error " + std::to_string(error) + ")");
}

class Win32PictureFolder final : public PictureFolder {
 public:
  std::u16string SaveNew(std::u16string_view baseName, std::span<const uint8_t> bytes) override {
    const std::wstring folder = KnownFolderPath(FOLDERID_Pictures, "Pictures") + L"\\Kadrix";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      Fail("cannot make the Kadrix folder", GetLastError());
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      Fail("the Kadrix folder is not a folder", GetLastError());

    // A temporary name of our own: the process and a counter, retried when taken.
    std::wstring temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned n = 0; n < 1000 && file == INVALID_HANDLE_VALUE; ++n) {
      temp = folder + L"\\.kadrix-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount() + n) + L".tmp";
      file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
      if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        Fail("cannot make a file in the Kadrix folder", GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE) Fail("cannot make a file in the Kadrix folder", 0);

    DWORD error = WriteWhole(file, bytes.data(), bytes.size());
    if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (error == 0) {
      // The finished file is an ordinary one.
      SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    } else {
      DeleteFileW(temp.c_str());
      Fail("cannot write the picture", error);
    }

    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
      const std::wstring path = folder + L"\\" + Wide(NumberedFileName(baseName, attempt));
      if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) return Narrow16(path);
      const DWORD e = GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) {
        DeleteFileW(temp.c_str());
        Fail("cannot name the picture's file", e);
      }
    }
    DeleteFileW(temp.c_str());
    throw PlatformError("every file name is taken in the Kadrix folder");
  }
};

}  // namespace

std::unique_ptr<PictureFolder> MakeSystemPictureFolder() {
  return std::make_unique<Win32PictureFolder>();
}

}  // namespace kadrix
