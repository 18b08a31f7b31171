/* A stand-in for the launcher in the applier's tests.
 *
 * "StandIn --hold RELEASE" runs, doing nothing, until the file RELEASE
 * exists (at most a minute), so that the tests have a running copy of a
 * program file. Otherwise it records how it was started into
 * $QORV_STANDIN_RECORDS/<its file name>.ran: its program word, arguments,
 * scheduling priority, the file attributes the layer keeps for its own file,
 * and when it started and ended; $QORV_STANDIN_DELAY_MS makes it run that
 * long first. The record is written aside and renamed, so a reader sees
 * all of it or nothing.
 *
 * After its record it behaves as a launcher after an upgrade, by
 * $QORV_STANDIN_MODE: unset, a working one (it reports "<its path>.uOK"
 * while an applier waits for that, "<its path>.uKEPT" existing); "exit",
 * one that ends at once with status 3 and no report; "hang", one that
 * runs on without reporting (at most two minutes); "silent", one started
 * by hand, which ends with 0 and reports nothing. With
 * $QORV_STANDIN_MODE_SIZE the mode holds only for a copy of that many
 * bytes, so that an old and a new copy can behave differently. Each start
 * also adds a line "<pid> <size of its file>" to $QORV_STANDIN_RECORDS/<its
 * file name>.starts. A file name longer than 200 bytes is cut to 200 in
 * the records' names.
 *
 * On Windows the same program, built as a window program: its "nice" is
 * its thread's priority, its attributes the file's own, its size that of
 * the file its process runs, and its records' names come from the file
 * name after the last "\" or "/".
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#endif

#ifdef _WIN32
static long long now_ns(void) {
  LARGE_INTEGER count, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&count);
  return (long long)((double)count.QuadPart * 1e9 / (double)frequency.QuadPart);
}

static void sleep_ms(long ms) { Sleep((DWORD)ms); }

static long own_id(void) { return (long)GetCurrentProcessId(); }

static long long own_size(void) {
  char path[MAX_PATH + 1];
  struct stat st;
  const DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
  if (n == 0 || n >= sizeof path) return -1;
  return stat(path, &st) == 0 ? (long long)st.st_size : -1LL;
}

static int own_priority(void) { return GetThreadPriority(GetCurrentThread()); }

static int read_attributes(const char* program, char* out, size_t room) {
  const DWORD a = GetFileAttributesA(program);
  if (a == INVALID_FILE_ATTRIBUTES) return -1;
  /* The attributes the applier sets or keeps. */
  return snprintf(out, room, "%lu", (unsigned long)(a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE |
                                                          FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_READONLY)));
}

static int replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

static const char* last_name(const char* path) {
  const char* name = path;
  const char* c;
  for (c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  return name;
}
#else
static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void sleep_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static long own_id(void) { return (long)getpid(); }

static long long own_size(void) {
  struct stat own;
  return stat("/proc/self/exe", &own) == 0 ? (long long)own.st_size : -1LL;
}

static int own_priority(void) { return getpriority(PRIO_PROCESS, 0); }

static int read_attributes(const char* program, char* out, size_t room) {
  const ssize_t n = getxattr(program, "user.qorv.attributes", out, room - 1);
  if (n >= 0) out[n] = '\0';
  return (int)n;
}

static int replace_file(const char* from, const char* to) { return rename(from, to); }

static const char* last_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}
#endif

int main(int argc, char** argv) {
  const char* records = getenv("QORV_STANDIN_RECORDS");
  const char* delay = getenv("QORV_STANDIN_DELAY_MS");
  const char* mode = getenv("QORV_STANDIN_MODE");
  const char* name;
  char attributes[32] = "-";
  char path[4096], aside[4200], short_name[201];
  long long started = now_ns();
  FILE* out;
  int i;

  if (argc == 3 && strcmp(argv[1], "--hold") == 0) {
    struct stat st;
    for (i = 0; i < 6000 && stat(argv[2], &st) != 0; ++i) sleep_ms(10);
    return 0;
  }
  if (records == NULL) return 0;
  if (read_attributes(argv[0], attributes, sizeof attributes) < 0) strcpy(attributes, "-");
  if (delay != NULL) sleep_ms(atol(delay));
  name = last_name(argv[0]);
  /* A file name too long for the records' own names is cut. */
  snprintf(short_name, sizeof short_name, "%.200s", name);
  name = short_name;
  snprintf(path, sizeof path, "%s/%s.ran", records, name);
  snprintf(aside, sizeof aside, "%s.%ld", path, own_id());
  out = fopen(aside, "wb");
  if (out == NULL) return 1;
  fprintf(out, "program=%s\n", argv[0]);
  for (i = 1; i < argc; ++i) fprintf(out, "arg=%s\n", argv[i]);
  fprintf(out, "size=%lld\n", own_size());
  fprintf(out, "nice=%d\nattributes=%s\nstarted=%lld\nended=%lld\n", own_priority(), attributes, started, now_ns());
  if (fclose(out) != 0) return 1;
  if (replace_file(aside, path) != 0) return 1;
  {
    const long long size = own_size();
    const char* mode_size = getenv("QORV_STANDIN_MODE_SIZE");
    if (mode_size != NULL && atoll(mode_size) != size) mode = NULL;
    snprintf(path, sizeof path, "%s/%s.starts", records, name);
    out = fopen(path, "ab");
    if (out == NULL) return 1;
    fprintf(out, "%ld %lld\n", own_id(), size);
    if (fclose(out) != 0) return 1;
  }
  if (mode != NULL && strcmp(mode, "exit") == 0) return 3;
  if (mode != NULL && strcmp(mode, "silent") == 0) return 0;
  if (mode != NULL && strcmp(mode, "hang") == 0) {
    for (i = 0; i < 12000; ++i) sleep_ms(10);
    return 0;
  }
  {
    struct stat st;
    snprintf(path, sizeof path, "%s.uKEPT", argv[0]);
    if (stat(path, &st) == 0) {
      snprintf(path, sizeof path, "%s.uOK", argv[0]);
      out = fopen(path, "wb");
      if (out == NULL || fclose(out) != 0) return 1;
    }
  }
  return 0;
}
