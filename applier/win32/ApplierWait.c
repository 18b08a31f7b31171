#include "applier/ApplierWait.h"

#include <windows.h>

enum check_result { CHECK_FREE, CHECK_GONE, CHECK_BLOCKED, CHECK_BUSY };

/* One look at Path: the open for writing decides. A running program's file
 * refuses it with a sharing violation, and so does a file someone holds
 * open without sharing it; both may end. */
static enum check_result check_once(const char* path, qorv_handle* hold) {
  const DWORD attributes = GetFileAttributesA(path);
  HANDLE h;
  DWORD error;
  *hold = QORV_NO_HANDLE;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return CHECK_GONE;
    return error == ERROR_SHARING_VIOLATION ? CHECK_BUSY : CHECK_BLOCKED;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0) {
    return CHECK_BLOCKED;
  }
  /* Shared for reading (so that nothing else waits on the applier) and for
   * deleting (so that the moves beside it may go on); never for writing,
   * which a program's start needs others not to hold. */
  h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    *hold = (qorv_handle)h;
    return CHECK_FREE;
  }
  error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return CHECK_GONE;
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return CHECK_BUSY;
  /* A file being deleted refuses every open until its last handle closes. */
  if (error == ERROR_ACCESS_DENIED && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return CHECK_GONE;
  return CHECK_BLOCKED;
}

void qorv_release_hold(qorv_handle* hold) {
  if (*hold != QORV_NO_HANDLE) CloseHandle((HANDLE)*hold);
  *hold = QORV_NO_HANDLE;
}

int qorv_hold_blocks_replace(void) { return 1; }

enum qorv_wait_result qorv_wait_until_free(const char* path, qorv_handle* hold) {
  const HANDLE thread = GetCurrentThread();
  const int priority = GetThreadPriority(thread);
  enum qorv_wait_result result;
  int lowered = 0;
  for (;;) {
    const enum check_result r = check_once(path, hold);
    if (r == CHECK_FREE) {
      result = QORV_WAIT_FREE;
      break;
    }
    if (r == CHECK_GONE) {
      result = QORV_WAIT_GONE;
      break;
    }
    if (r == CHECK_BLOCKED) {
      result = QORV_WAIT_BLOCKED;
      break;
    }
    /* Failing to lower the priority costs nothing but the priority. */
    if (!lowered) lowered = SetThreadPriority(thread, THREAD_PRIORITY_IDLE) != 0;
    Sleep(QORV_WAIT_POLL_MS);
  }
  if (lowered) SetThreadPriority(thread, priority);
  return result;
}
