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
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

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

int main(int argc, char** argv) {
  const char* records = getenv("QORV_STANDIN_RECORDS");
  const char* delay = getenv("QORV_STANDIN_DELAY_MS");
  const char* mode = getenv("QORV_STANDIN_MODE");
  const char* name;
  char attributes[32] = "-";
  char path[4096], aside[4200], short_name[201];
  long long started = now_ns();
  ssize_t n;
  FILE* out;
  int i;

  if (argc == 3 && strcmp(argv[1], "--hold") == 0) {
    struct stat st;
    for (i = 0; i < 6000 && stat(argv[2], &st) != 0; ++i) sleep_ms(10);
    return 0;
  }
  if (records == NULL) return 0;
  n = getxattr(argv[0], "user.qorv.attributes", attributes, sizeof attributes - 1);
  if (n >= 0) attributes[n] = '\0';
  if (delay != NULL) sleep_ms(atol(delay));
  name = strrchr(argv[0], '/');
  name = name != NULL ? name + 1 : argv[0];
  /* A file name too long for the records' own names is cut. */
  snprintf(short_name, sizeof short_name, "%.200s", name);
  name = short_name;
  snprintf(path, sizeof path, "%s/%s.ran", records, name);
  snprintf(aside, sizeof aside, "%s.%ld", path, (long)getpid());
  out = fopen(aside, "w");
  if (out == NULL) return 1;
  fprintf(out, "program=%s\n", argv[0]);
  for (i = 1; i < argc; ++i) fprintf(out, "arg=%s\n", argv[i]);
  {
    struct stat own;
    fprintf(out, "size=%lld\n", stat("/proc/self/exe", &own) == 0 ? (long long)own.st_size : -1LL);
  }
  fprintf(out, "nice=%d\nattributes=%s\nstarted=%lld\nended=%lld\n", getpriority(PRIO_PROCESS, 0), attributes,
          started, now_ns());
  if (fclose(out) != 0) return 1;
  if (rename(aside, path) != 0) return 1;
  {
    struct stat own;
    const long long size = stat("/proc/self/exe", &own) == 0 ? (long long)own.st_size : -1LL;
    const char* mode_size = getenv("QORV_STANDIN_MODE_SIZE");
    if (mode_size != NULL && atoll(mode_size) != size) mode = NULL;
    snprintf(path, sizeof path, "%s/%s.starts", records, name);
    out = fopen(path, "a");
    if (out == NULL) return 1;
    fprintf(out, "%ld %lld\n", (long)getpid(), size);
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
      out = fopen(path, "w");
      if (out == NULL || fclose(out) != 0) return 1;
    }
  }
  return 0;
}
