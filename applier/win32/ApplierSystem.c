/* The applier's system calls on Windows: kernel32, and user32 for the
 * notice and the request that a hung program close its windows. Names are
 * 8-bit texts of the system's code page, as the launcher passes them (the
 * ANSI forms of the calls). */
#include "applier/ApplierSystem.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "applier/ApplierCommon.h"

void qorv_out_of_memory(void) { ExitProcess(0); }

int qorv_is_separator(char c) { return c == '/' || c == '\\' || c == ':'; }

/* One character as the file system compares it: upper case, by the
 * system's own table (not a linguistic comparison, which weighs some
 * characters less). */
static unsigned upper(char c) {
  return (unsigned)(UINT_PTR)CharUpperA((LPSTR)(UINT_PTR)(unsigned char)c) & 0xFFu;
}

int qorv_same_name(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (upper(*a) != upper(*b)) return 0;
  }
  return *a == *b;
}

size_t qorv_max_path(void) { return MAX_PATH; }

char** qorv_list_folder(const char* folder, size_t* count) {
  char* pattern = qorv_concat3(folder[0] != '\0' ? folder : ".\\", "*", "");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  char** names = NULL;
  size_t used = 0, room = 0;
  free(pattern);
  *count = 0;
  if (search == INVALID_HANDLE_VALUE) return NULL;
  do {
    if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
    if (used == room) {
      char** grown;
      room = room == 0 ? 8 : room * 2;
      grown = realloc(names, room * sizeof *names);
      if (grown == NULL) break;
      names = grown;
    }
    names[used++] = qorv_concat3(found.cFileName, "", "");
  } while (FindNextFileA(search, &found));
  FindClose(search);
  *count = used;
  return names;
}

static enum qorv_entry_kind kind_of(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return QORV_ENTRY_NONE;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return QORV_ENTRY_LINK;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return QORV_ENTRY_OTHER;
  return QORV_ENTRY_FILE;
}

void qorv_look_at(const char* path, struct qorv_look* look) {
  const DWORD attributes = GetFileAttributesA(path);
  look->kind = kind_of(attributes);
  /* No permission bits: a file's attributes are its own and stay with it. */
  look->mode = 0;
}

int qorv_exists_entry(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

/* The volume and index that name one file whatever its names. */
static int identify(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
  int ok;
  if (h == INVALID_HANDLE_VALUE) return 0;
  ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

int qorv_same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return identify(a, &ia) && identify(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

int qorv_move_over(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
}

int qorv_link(const char* existing, const char* new_name) { return CreateHardLinkA(new_name, existing, NULL) ? 0 : -1; }

int qorv_remove(const char* path) { return DeleteFileA(path) ? 0 : -1; }

void qorv_create_empty(const char* path) {
  const HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

qorv_handle qorv_open_append(const char* path, int create) {
  /* Written through, as the moves are: the journal is on the disk before
   * the name it lists changes. */
  const HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, create ? OPEN_ALWAYS : OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, NULL);
  return h != INVALID_HANDLE_VALUE ? (qorv_handle)h : QORV_NO_HANDLE;
}

int qorv_write_all(qorv_handle file, const void* data, size_t length) {
  DWORD written = 0;
  return WriteFile((HANDLE)file, data, (DWORD)length, &written, NULL) && written == (DWORD)length;
}

void qorv_close(qorv_handle file) { CloseHandle((HANDLE)file); }

char* qorv_read_whole(const char* path, size_t* length) {
  const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  char* data = NULL;
  size_t used = 0, room = 0;
  *length = 0;
  if (h == INVALID_HANDLE_VALUE) return NULL;
  for (;;) {
    DWORD n = 0;
    if (used == room) {
      char* grown;
      room = room == 0 ? 4096 : room * 2;
      grown = realloc(data, room);
      if (grown == NULL) qorv_out_of_memory();
      data = grown;
    }
    if (!ReadFile(h, data + used, (DWORD)(room - used), &n, NULL) || n == 0) break;
    used += n;
  }
  CloseHandle(h);
  *length = used;
  return data;
}

void qorv_truncate(const char* path, size_t length) {
  const HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  LARGE_INTEGER at;
  if (h == INVALID_HANDLE_VALUE) return;
  at.QuadPart = (LONGLONG)length;
  if (SetFilePointerEx(h, at, NULL, FILE_BEGIN)) SetEndOfFile(h);
  CloseHandle(h);
}

/* The pending file by its name and the attributes it had: the move needs
 * no open handle, and a handle would stand in the move's way. */
struct qorv_pending {
  char* path;
  DWORD attributes;
};

struct qorv_pending* qorv_pending_open(const char* path) {
  struct qorv_pending* p;
  const DWORD attributes = GetFileAttributesA(path);
  if (kind_of(attributes) != QORV_ENTRY_FILE) return NULL;
  /* The launcher's downloads carry the temporary attribute until whole. */
  if ((attributes & FILE_ATTRIBUTE_TEMPORARY) != 0) return NULL;
  p = malloc(sizeof *p);
  if (p == NULL) qorv_out_of_memory();
  p->path = qorv_concat3(path, "", "");
  p->attributes = attributes;
  return p;
}

void qorv_pending_prepare(struct qorv_pending* p, const struct qorv_look* mode_from, int runnable, int hidden) {
  /* A file runs by its name here, and the read-only attribute is cleared
   * as the owner's write bit is set on Linux. */
  (void)mode_from;
  (void)runnable;
  SetFileAttributesA(p->path, hidden ? FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_ARCHIVE);
}

void qorv_pending_restore(struct qorv_pending* p) { SetFileAttributesA(p->path, p->attributes); }

void qorv_pending_close(struct qorv_pending* p) {
  free(p->path);
  free(p);
}

/* One word of a command line that the program's C runtime reads back as
 * Path: quotes around it (a path holds no quote), and a trailing backslash
 * doubled so that it does not escape the closing quote. */
static char* quoted_program(const char* path) {
  const size_t length = strlen(path);
  return qorv_concat3("\"", path, length > 0 && path[length - 1] == '\\' ? "\\\"" : "\"");
}

struct qorv_process qorv_start_program(const char* path, const char* parameters) {
  /* The line WinExec would build, started the way WinExec starts it (the
   * window shown normally), through CreateProcessA: the undo needs the
   * process's handle, to see it end and to end it when it hangs. */
  char* program = quoted_program(path);
  char* line = qorv_concat3(program, parameters[0] != '\0' ? " " : "", parameters);
  STARTUPINFOA startup;
  PROCESS_INFORMATION info;
  struct qorv_process started = {0, NULL};
  free(program);
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  if (CreateProcessA(path, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) {
    CloseHandle(info.hThread);
    started.id = (long)info.dwProcessId;
    started.handle = info.hProcess;
  }
  free(line);
  return started;
}

int qorv_process_ended(struct qorv_process* p) {
  if (p->handle == NULL) return 1;
  return WaitForSingleObject((HANDLE)p->handle, 0) != WAIT_TIMEOUT;
}

/* Asks each top-level window of the process in Param to close. */
static BOOL CALLBACK close_window(HWND window, LPARAM param) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == (DWORD)param) PostMessageA(window, WM_CLOSE, 0, 0);
  return TRUE;
}

void qorv_process_end(struct qorv_process* p) {
  if (p->handle == NULL) return;
  /* A window program's polite end is a closed window; then the force. */
  EnumWindows(close_window, (LPARAM)p->id);
  if (WaitForSingleObject((HANDLE)p->handle, 5000) == WAIT_TIMEOUT) {
    TerminateProcess((HANDLE)p->handle, 1);
    WaitForSingleObject((HANDLE)p->handle, INFINITE);
  }
}

void qorv_process_wait(struct qorv_process* p) {
  if (p->handle != NULL) WaitForSingleObject((HANDLE)p->handle, INFINITE);
}

void qorv_process_release(struct qorv_process* p) {
  if (p->handle != NULL) CloseHandle((HANDLE)p->handle);
  p->handle = NULL;
  p->id = 0;
}

void qorv_sleep_ms(long ms) { Sleep((DWORD)ms); }

long long qorv_now_ms(void) {
  LARGE_INTEGER count, frequency;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&count)) {
    return (long long)GetTickCount();
  }
  return (long long)(count.QuadPart / (frequency.QuadPart / 1000));
}

void qorv_show_notice(const char* text, size_t length) {
  /* A window program has a standard error only when its starter gave it
   * one; without, the notice is a message box. */
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err != NULL && err != INVALID_HANDLE_VALUE && WriteFile(err, text, (DWORD)length, &written, NULL)) return;
  MessageBoxA(NULL, text, "Upgrader", MB_OK | MB_ICONINFORMATION);
}
