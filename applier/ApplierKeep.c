#define _GNU_SOURCE
#include "applier/ApplierKeep.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "applier/ApplierCommon.h"
#include "applier/ApplierNames.h"

static const char kKept[] = QORV_KEPT_SUFFIX;
static const char kDone[] = QORV_DONE_SUFFIX;
static const char kUndo[] = QORV_UNDO_SUFFIX;
static const char kOld[] = QORV_OLD_SUFFIX;
static const char kReport[] = QORV_REPORT_SUFFIX;
static const char kVersion[] = QORV_VERSION_SUFFIX;
static const char kRefused[] = QORV_REFUSED_SUFFIX;
static const char kNotice[] = QORV_NOTICE_SUFFIX;

static char* beside(const struct qorv_keep* k, const char* suffix) { return qorv_concat3(k->program_path, suffix, ""); }

static void sleep_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

static long long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000LL + t.tv_nsec / 1000000L;
}

/* The whole journal at Path; *Length its size. */
static char* read_journal(const char* path, size_t* length) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  char* data = NULL;
  size_t used = 0, room = 0;
  *length = 0;
  if (fd < 0) return NULL;
  for (;;) {
    ssize_t n;
    if (used == room) {
      char* grown;
      room = room == 0 ? 4096 : room * 2;
      grown = realloc(data, room);
      if (grown == NULL) qorv_out_of_memory();
      data = grown;
    }
    n = read(fd, data + used, room - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += (size_t)n;
  }
  close(fd);
  *length = used;
  return data;
}

/* Each name is held with its entry's kind in front, as the journal has it. */
static void remember(struct qorv_keep* k, char kind, const char* name) {
  const char kind_text[2] = {kind, '\0'};
  if (k->count == k->room) {
    char** grown;
    k->room = k->room == 0 ? 16 : k->room * 2;
    grown = realloc(k->names, k->room * sizeof *grown);
    if (grown == NULL) qorv_out_of_memory();
    k->names = grown;
  }
  k->names[k->count++] = qorv_concat3(kind_text, name, "");
}

/* The kind of Name's entry ('O' or 'N'), or 0 when the journal has none. */
static char known(const struct qorv_keep* k, const char* name) {
  size_t i;
  for (i = 0; i < k->count; ++i) {
    if (strcmp(k->names[i] + 1, name) == 0) return k->names[i][0];
  }
  return 0;
}

/* Puts one entry back: the old file over the new by one rename, or the new
 * file away. */
static void undo_entry(const struct qorv_keep* k, char kind, const char* name) {
  char* target = qorv_concat3(k->folder, name, "");
  struct stat st;
  if (kind == 'O') {
    char* old = qorv_concat3(target, kOld, "");
    struct stat old_st, target_st;
    if (rename(old, target) == 0 && lstat(old, &old_st) == 0 && lstat(target, &target_st) == 0 &&
        old_st.st_ino == target_st.st_ino && old_st.st_dev == target_st.st_dev) {
      /* Both names were already the same file (the applier stopped between
       * the link and the move), which a rename leaves as it is. */
      unlink(old);
    }
    free(old);
  } else if (kind == 'N' && lstat(target, &st) == 0 && S_ISREG(st.st_mode)) {
    unlink(target);
  }
  free(target);
}

/* Calls Step for each entry of the journal Data, the program's own entry
 * first when First is set. */
static void each_entry(const struct qorv_keep* k, const char* data, size_t length, int program_first,
                       void (*step)(const struct qorv_keep*, char, const char*)) {
  int round;
  for (round = program_first ? 0 : 1; round < 2; ++round) {
    size_t at = 0;
    while (at < length) {
      const char* entry = data + at;
      const char* end = memchr(entry, '\0', length - at);
      if (end == NULL) break; /* an entry cut short names nothing moved yet */
      at = (size_t)(end - data) + 1;
      /* A name of the journal must stay a name of the program's folder,
       * whatever the file holds. */
      if (entry + 1 >= end || !qorv_is_safe_name(entry + 1)) continue;
      if (program_first && (round == 0) != (strcmp(entry + 1, k->program_name) == 0)) continue;
      step(k, entry[0], entry + 1);
    }
  }
}

static void drop_kept(const struct qorv_keep* k, char kind, const char* name) {
  if (kind == 'O') {
    char* target = qorv_concat3(k->folder, name, "");
    char* old = qorv_concat3(target, kOld, "");
    /* Never the only copy of a name's file. */
    if (qorv_exists_entry(target)) unlink(old);
    free(old);
    free(target);
  }
}

static void run_journal(const struct qorv_keep* k, const char* path, int undo) {
  size_t length = 0;
  char* data = read_journal(path, &length);
  if (data != NULL) each_entry(k, data, length, undo, undo ? undo_entry : drop_kept);
  free(data);
}

static void leave_notice(const struct qorv_keep* k) {
  char* refused = beside(k, kRefused);
  char* notice = beside(k, kNotice);
  /* The notice is the refused version's text under a second name, so it
   * appears whole or not at all. */
  if (link(refused, notice) != 0 && errno == ENOENT && !qorv_exists_entry(refused)) {
    const int fd = open(notice, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
  free(refused);
  free(notice);
}

static int reported(const struct qorv_keep* k);

static void finish_undo(const struct qorv_keep* k) {
  char* undo = beside(k, kUndo);
  char* report = beside(k, kReport);
  run_journal(k, undo, 1);
  leave_notice(k);
  unlink(report);
  unlink(undo);
  free(undo);
  free(report);
}

/* Lets go of the kept files of a decided upgrade. The announced version is
 * this run's own only when Own is set: a leftover's cleanup must not take
 * the version the launcher has just handed over for the next one. */
static void finish_commit(const struct qorv_keep* k, int own) {
  static const char* const gone[] = {kReport, kRefused, kVersion};
  char* done = beside(k, kDone);
  size_t i;
  run_journal(k, done, 0);
  for (i = 0; i < sizeof gone / sizeof *gone - (own ? 0 : 1); ++i) {
    char* path = beside(k, gone[i]);
    unlink(path);
    free(path);
  }
  unlink(done);
  free(done);
}

void qorv_keep_open(struct qorv_keep* k, const char* program_path, const char* folder, int enabled) {
  char* kept;
  char* leftover;
  memset(k, 0, sizeof *k);
  k->journal_fd = -1;
  k->program_path = qorv_concat3(program_path, "", "");
  k->folder = qorv_concat3(folder, "", "");
  k->program_name = k->program_path + strlen(k->folder);
  k->enabled = enabled;

  leftover = beside(k, kUndo);
  if (qorv_exists_entry(leftover)) finish_undo(k);
  free(leftover);
  leftover = beside(k, kDone);
  if (qorv_exists_entry(leftover)) finish_commit(k, 0);
  free(leftover);

  kept = beside(k, kKept);
  if (qorv_exists_entry(kept) && (!enabled || reported(k))) {
    /* The earlier upgrade's program reported before that applier ended, or
     * a setup program decides for itself: what is installed stays. */
    char* done = beside(k, kDone);
    if (rename(kept, done) == 0) finish_commit(k, 0);
    free(done);
  } else if (qorv_exists_entry(kept)) {
    size_t length = 0, at = 0;
    char* data = read_journal(kept, &length);
    while (data != NULL && at < length) {
      const char* end = memchr(data + at, '\0', length - at);
      if (end == NULL) break;
      if (end > data + at + 1) remember(k, data[at], data + at + 1);
      at = (size_t)(end - data) + 1;
    }
    free(data);
    /* A last entry cut short is cut off, so that appended entries start at
     * a boundary; it named a file that had not moved yet. */
    if (at < length) truncate(kept, (off_t)at);
    {
      const int fd = open(kept, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) k->journal_fd = fd;
    }
  }
  free(kept);
}

int qorv_keep_before_move(struct qorv_keep* k, const char* name, int have_target) {
  char kind;
  size_t length;
  char* entry;
  ssize_t written;
  if (!k->enabled) return 1;
  kind = known(k, name);
  if (kind != 0) {
    if (kind == 'O' && have_target) {
      /* An earlier run listed the name and was stopped before it gave the
       * file its second name: the file at the name is still the old one,
       * and it is kept now, before the rename over it. A ".uOLD" that is
       * there already holds the oldest content and stays. */
      char* target = qorv_concat3(k->folder, name, "");
      char* old = qorv_concat3(target, kOld, "");
      if (!qorv_exists_entry(old)) link(target, old);
      free(old);
      free(target);
    }
    return 1;
  }
  if (k->journal_fd < 0) {
    char* kept = beside(k, kKept);
    k->journal_fd = open(kept, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    free(kept);
    /* No journal (its name too long for the file system, the folder full):
     * a file moved now could never be put back. */
    if (k->journal_fd < 0) return 0;
  }
  if (have_target) {
    char* target = qorv_concat3(k->folder, name, "");
    char* old = qorv_concat3(target, kOld, "");
    /* A ".uOLD" left by an upgrade that has since been decided holds
     * nothing anyone needs: this name's file is the one in use. */
    unlink(old);
    /* The entry is written first, so that a link made is always listed. */
    entry = qorv_concat3("O", name, "");
    length = strlen(entry) + 1;
    written = write(k->journal_fd, entry, length);
    free(entry);
    if (written == (ssize_t)length && link(target, old) != 0) {
      /* No second name (a file system without links): the file is still
       * moved, and cannot be put back. */
    }
    free(old);
    free(target);
  } else {
    entry = qorv_concat3("N", name, "");
    length = strlen(entry) + 1;
    written = write(k->journal_fd, entry, length);
    free(entry);
  }
  if (written != (ssize_t)length) return 0;
  remember(k, have_target ? 'O' : 'N', name);
  return 1;
}

int qorv_keep_any(const struct qorv_keep* k) { return k->count > 0; }

void qorv_keep_forget_report(struct qorv_keep* k) {
  char* report = beside(k, kReport);
  unlink(report);
  free(report);
}

static int reported(const struct qorv_keep* k) {
  char* report = beside(k, kReport);
  const int found = qorv_exists_entry(report);
  free(report);
  return found;
}

/* Whether Child has ended, reaped; a child that cannot be waited for
 * counts as ended. */
static int child_ended(pid_t child) {
  int status;
  pid_t r;
  if (child <= 0) return 1;
  while ((r = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return r != 0;
}

enum qorv_report qorv_keep_wait_report(struct qorv_keep* k, pid_t child, long bound_ms) {
  const long long deadline = now_ms() + bound_ms;
  for (;;) {
    if (reported(k)) return QORV_REPORTED;
    if (child_ended(child)) return reported(k) ? QORV_REPORTED : QORV_ENDED_SILENT;
    if (now_ms() >= deadline) break;
    sleep_ms(QORV_REPORT_POLL_MS);
  }
  /* A program that hangs is no working version: it is asked to end, and
   * then made to, so that the old one does not run beside it. */
  kill(-child, SIGTERM);
  kill(child, SIGTERM);
  {
    const long long end = now_ms() + 5000;
    while (!child_ended(child) && now_ms() < end) sleep_ms(QORV_REPORT_POLL_MS);
  }
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
  }
  return reported(k) ? QORV_REPORTED : QORV_NO_REPORT_IN_TIME;
}

void qorv_keep_commit(struct qorv_keep* k) {
  char* kept = beside(k, kKept);
  char* done = beside(k, kDone);
  if (k->journal_fd >= 0) close(k->journal_fd);
  k->journal_fd = -1;
  if (qorv_exists_entry(kept)) {
    if (rename(kept, done) == 0) finish_commit(k, 1);
  } else {
    /* Nothing was installed: a refused version stays refused. */
    char* version = beside(k, kVersion);
    unlink(version);
    free(version);
    qorv_keep_forget_report(k);
  }
  free(kept);
  free(done);
}

void qorv_keep_revert(struct qorv_keep* k) {
  char* kept = beside(k, kKept);
  char* undo = beside(k, kUndo);
  char* version = beside(k, kVersion);
  char* refused = beside(k, kRefused);
  if (k->journal_fd >= 0) close(k->journal_fd);
  k->journal_fd = -1;
  /* The refusal comes first: a launcher started after any later step
   * already knows not to fetch this version again. */
  if (qorv_exists_entry(version)) rename(version, refused);
  if (rename(kept, undo) == 0) finish_undo(k);
  free(kept);
  free(undo);
  free(version);
  free(refused);
}

void qorv_keep_close(struct qorv_keep* k) {
  size_t i;
  if (k->journal_fd >= 0) close(k->journal_fd);
  for (i = 0; i < k->count; ++i) free(k->names[i]);
  free(k->names);
  free(k->program_path);
  free(k->folder);
  memset(k, 0, sizeof *k);
  k->journal_fd = -1;
}
