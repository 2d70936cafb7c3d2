// The history file on Windows: appends through a handle opened for FILE_APPEND_DATA
// only (each WriteFile lands whole at the end), the lock by LockFileEx on
// "history.lock" beside it, the replacement through a file written aside and
// MoveFileExW over the old one.
#include <windows.h>
// After windows.h:
#include <knownfolders.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <string>
#include <thread>

#include "platform/history_file.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/core/files.h"

namespace kadrix {
namespace {

[[noreturn]] void Fail(const std::string& what, DWORD error) {
  throw PlatformError(what + " (error " + std::to_string(error) + ")");
}

// wchar_t is 16 bits on Windows, so the units are copied one by one and surrogate pairs stay
// intact.
std::wstring Wide(const std::string& utf8) {
  const std::u16string s = Utf8ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

// Owns a file handle, so that a throwing Fail still closes it.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  // Gives up ownership: the destructor then closes nothing.
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

// Holds the lock for as long as the object lives; it owns the handle on which the lock was taken.
class Win32HistoryLock final : public HistoryFile::Lock {
 public:
  explicit Win32HistoryLock(HANDLE file) : file_(file) {}
  ~Win32HistoryLock() override {
    // The range must be the one TakeLock locked: one byte at offset 0.
    OVERLAPPED at{};
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }
  Win32HistoryLock(const Win32HistoryLock&) = delete;
  Win32HistoryLock& operator=(const Win32HistoryLock&) = delete;

 private:
  HANDLE file_;
};

// Lets others read, write, rename or delete the file while it is open here; sharing less would
// make their opens fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Keeps only the folder's path; each operation opens and closes its own handle. ReadTail, Append
// and Replace do not take the lock themselves, so a caller that needs several of them as one step
// must hold TakeLock's result meanwhile.
class Win32HistoryFile final : public HistoryFile {
 public:
  explicit Win32HistoryFile(std::wstring folder) : folder_(std::move(folder)) {
    while (!folder_.empty() && (folder_.back() == L'\\' || folder_.back() == L'/'))
      folder_.pop_back();
  }

  // Polls for the lock until kHistoryLockWaitMs has passed. The deadline is checked after a failed
  // attempt, so at least one attempt is made however short the wait.
  std::unique_ptr<Lock> TakeLock() override {
    MakeFolder();
    const std::wstring path = folder_ + L"\\history.lock";
    // The file's existence means nothing, only the lock on its first byte does. It may therefore
    // stay behind, and be empty: Windows can lock a range past the end.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) Fail("cannot open the history's lock", GetLastError());
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kHistoryLockWaitMs);
    for (;;) {
      OVERLAPPED at{};
      // Without LOCKFILE_FAIL_IMMEDIATELY this call would block for as long as another holder
      // keeps the lock, past the deadline.
      if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        break;
      const DWORD e = GetLastError();
      if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) Fail("cannot lock the history", e);
      if (std::chrono::steady_clock::now() >= deadline)
        Fail("cannot lock the history", WAIT_TIMEOUT);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The handle moves to the lock object; closing it here would drop the lock.
    return std::make_unique<Win32HistoryLock>(file.release());
  }

  // Returns at most the last `limit` bytes. The cut is by bytes, so the text may begin in the
  // middle of a line. A missing file or folder counts as an empty history.
  std::string ReadTail(size_t limit) override {
    Handle file(CreateFileW(File().c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
      Fail("cannot open the history", e);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) Fail("cannot read the history", GetLastError());
    const uint64_t total = static_cast<uint64_t>(size.QuadPart);
    // With a limit of 300, a file of 1000 bytes is read from 700 on, and one of 200 bytes from 0.
    const uint64_t start = total > limit ? total - limit : 0;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(start);
    if (!SetFilePointerEx(file.get(), to, nullptr, FILE_BEGIN))
      Fail("cannot read the history", GetLastError());
    std::string out;
    out.resize(static_cast<size_t>(total - start));
    size_t got = 0;
    while (got < out.size()) {
      const size_t want = out.size() - got;
      DWORD n = 0;
      if (!ReadFile(file.get(), out.data() + got,
                    static_cast<DWORD>(want < (1u << 30) ? want : (1u << 30)), &n, nullptr))
        Fail("cannot read the history", GetLastError());
      if (n == 0) break;  // shortened meanwhile
      got += n;
    }
    // Drops the zero bytes that were reserved but never read.
    out.resize(got);
    return out;
  }

  // Adds `bytes` on a line of their own: when the file does not end in a newline, as after a write
  // cut short, one is put in front. Both go out in one buffer, so no other append can land between
  // them in a single WriteFile.
  void Append(std::string_view bytes) override {
    MakeFolder();
    // Read access only to look at the last byte; FILE_APPEND_DATA without
    // FILE_WRITE_DATA puts every write at the end.
    Handle file(CreateFileW(File().c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE |
                                                FILE_READ_ATTRIBUTES,
                            kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) Fail("cannot open the history", GetLastError());
    std::string record;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) Fail("cannot read the history", GetLastError());
    if (size.QuadPart > 0) {
      char last = '\n';
      DWORD n = 0;
      // The read position, split into two halves: size 0x100000001 gives last byte 0x100000000, so
      // Offset 0 and OffsetHigh 1.
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
      // A failed look adds no newline and does not stop the append.
      if (ReadFile(file.get(), &last, 1, &n, &at) && n == 1 && last != '\n') record += '\n';
    }
    record += bytes;
    if (const DWORD e = WriteWhole(file.get(), record.data(), record.size()); e != 0) Fail("cannot write the history", e);
    if (!FlushFileBuffers(file.get())) Fail("cannot write the history", GetLastError());
  }

  // Writes the new content completely before touching the old file, so a failure while writing
  // leaves the old history as it was.
  void Replace(std::string_view bytes) override {
    MakeFolder();
    const std::wstring temp = folder_ + L"\\history.new";
    {
      // CREATE_ALWAYS empties a leftover from an interrupted run, and share mode 0 keeps others
      // out of the unfinished file. The block closes the handle before the move, which it would
      // otherwise make fail.
      Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.get() == INVALID_HANDLE_VALUE) Fail("cannot write the history", GetLastError());
      DWORD e = WriteWhole(file.get(), bytes.data(), bytes.size());
      if (e == 0 && !FlushFileBuffers(file.get())) e = GetLastError();
      if (e != 0) {
        // The file must be closed before it can be deleted, as it was opened without
        // FILE_SHARE_DELETE. The error is already kept in `e`, since these calls may change
        // GetLastError.
        CloseHandle(file.release());
        DeleteFileW(temp.c_str());
        Fail("cannot write the history", e);
      }
    }
    // Both names are in one folder, so this is a rename and not a copy.
    if (!MoveFileExW(temp.c_str(), File().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD e = GetLastError();
      DeleteFileW(temp.c_str());
      Fail("cannot write the history", e);
    }
  }

 private:
  std::wstring File() const { return folder_ + L"\\history"; }

  // The folder and, for a folder given by hand, those above it.
  void MakeFolder() const {
    // CreateDirectoryW makes only the last level; when a parent is missing, create_directories
    // makes the whole chain.
    if (!CreateDirectoryW(folder_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      std::error_code error;
      std::filesystem::create_directories(std::filesystem::path(folder_), error);
      if (error) Fail("cannot make the history's folder", static_cast<DWORD>(error.value()));
    }
    // ERROR_ALREADY_EXISTS is also the answer when a plain file has that name.
    const DWORD attributes = GetFileAttributesW(folder_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      Fail("the history's folder is not a folder", GetLastError());
  }

  std::wstring folder_;
};

}  // namespace

std::unique_ptr<HistoryFile> MakeHistoryFileIn(const std::string& folder) {
  return std::make_unique<Win32HistoryFile>(Wide(folder));
}

// For display, with the variable unexpanded; it must agree with the folder in
// MakeSystemHistoryFile and the name in File.
std::string HistoryPlaceText() {
  return "%LOCALAPPDATA%\\Kadrix\\history";
}

// Throws PlatformError when the known folder cannot be had; the Kadrix folder itself is made
// later, by the first lock or write.
std::unique_ptr<HistoryFile> MakeSystemHistoryFile() {
  return std::make_unique<Win32HistoryFile>(
      KnownFolderPath(FOLDERID_LocalAppData, "Local AppData") + L"\\Kadrix");
}

}  // namespace kadrix
