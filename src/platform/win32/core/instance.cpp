#include "platform/instance.h"

#include <windows.h>

namespace kadrix {

bool TakeSingleInstanceLock() {
  // The handle stays open until the process ends; the system then drops the mutex.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\Kadrix.Capture.SingleInstance");
  if (!mutex) return true;
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

}  // namespace kadrix
