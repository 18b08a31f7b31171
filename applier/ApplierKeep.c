#include "applier/ApplierKeep.h"

#include <stdlib.h>
#include <string.h>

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
  struct qorv_look look;
  if (kind == 'O') {
    char* old = qorv_concat3(target, kOld, "");
    if (qorv_move_over(old, target) == 0 && qorv_exists_entry(old) && qorv_same_file(old, target)) {
      /* Both names were already the same file (the applier stopped between
       * the link and the move), which a rename leaves as it is. */
      qorv_remove(old);
    }
    free(old);
  } else if (kind == 'N') {
    qorv_look_at(target, &look);
    if (look.kind == QORV_ENTRY_FILE) qorv_remove(target);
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
      if (program_first && (round == 0) != qorv_same_name(entry + 1, k->program_name)) continue;
      step(k, entry[0], entry + 1);
    }
  }
}

static void drop_kept(const struct qorv_keep* k, char kind, const char* name) {
  if (kind == 'O') {
    char* target = qorv_concat3(k->folder, name, "");
    char* old = qorv_concat3(target, kOld, "");
    /* Never the only copy of a name's file. */
    if (qorv_exists_entry(target)) qorv_remove(old);
    free(old);
    free(target);
  }
}

static void run_journal(const struct qorv_keep* k, const char* path, int undo) {
  size_t length = 0;
  char* data = qorv_read_whole(path, &length);
  if (data != NULL) each_entry(k, data, length, undo, undo ? undo_entry : drop_kept);
  free(data);
}

static void leave_notice(const struct qorv_keep* k) {
  char* refused = beside(k, kRefused);
  char* notice = beside(k, kNotice);
  /* The notice is the refused version's text under a second name, so it
   * appears whole or not at all. */
  if (qorv_link(refused, notice) != 0 && !qorv_exists_entry(refused)) qorv_create_empty(notice);
  free(refused);
  free(notice);
}

static int reported(const struct qorv_keep* k);

static void finish_undo(const struct qorv_keep* k) {
  char* undo = beside(k, kUndo);
  char* report = beside(k, kReport);
  run_journal(k, undo, 1);
  leave_notice(k);
  qorv_remove(report);
  qorv_remove(undo);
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
    qorv_remove(path);
    free(path);
  }
  qorv_remove(done);
  free(done);
}

void qorv_keep_open(struct qorv_keep* k, const char* program_path, const char* folder, int enabled) {
  char* kept;
  char* leftover;
  memset(k, 0, sizeof *k);
  k->journal = QORV_NO_HANDLE;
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
    if (qorv_move_over(kept, done) == 0) finish_commit(k, 0);
    free(done);
  } else if (qorv_exists_entry(kept)) {
    size_t length = 0, at = 0;
    char* data = qorv_read_whole(kept, &length);
    while (data != NULL && at < length) {
      const char* end = memchr(data + at, '\0', length - at);
      if (end == NULL) break;
      if (end > data + at + 1) remember(k, data[at], data + at + 1);
      at = (size_t)(end - data) + 1;
    }
    free(data);
    /* A last entry cut short is cut off, so that appended entries start at
     * a boundary; it named a file that had not moved yet. */
    if (at < length) qorv_truncate(kept, at);
    k->journal = qorv_open_append(kept, 0);
  }
  free(kept);
}

int qorv_keep_before_move(struct qorv_keep* k, const char* name, int have_target) {
  char kind;
  size_t length;
  char* entry;
  int written;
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
      if (!qorv_exists_entry(old)) qorv_link(target, old);
      free(old);
      free(target);
    }
    return 1;
  }
  if (k->journal == QORV_NO_HANDLE) {
    char* kept = beside(k, kKept);
    k->journal = qorv_open_append(kept, 1);
    free(kept);
    /* No journal (its name too long for the file system, the folder full):
     * a file moved now could never be put back. */
    if (k->journal == QORV_NO_HANDLE) return 0;
  }
  if (have_target) {
    char* target = qorv_concat3(k->folder, name, "");
    char* old = qorv_concat3(target, kOld, "");
    /* A ".uOLD" left by an upgrade that has since been decided holds
     * nothing anyone needs: this name's file is the one in use. */
    qorv_remove(old);
    /* The entry is written first, so that a link made is always listed. */
    entry = qorv_concat3("O", name, "");
    length = strlen(entry) + 1;
    written = qorv_write_all(k->journal, entry, length);
    free(entry);
    if (written && qorv_link(target, old) != 0) {
      /* No second name (a file system without links): the file is still
       * moved, and cannot be put back. */
    }
    free(old);
    free(target);
  } else {
    entry = qorv_concat3("N", name, "");
    length = strlen(entry) + 1;
    written = qorv_write_all(k->journal, entry, length);
    free(entry);
  }
  if (!written) return 0;
  remember(k, have_target ? 'O' : 'N', name);
  return 1;
}

int qorv_keep_any(const struct qorv_keep* k) { return k->count > 0; }

void qorv_keep_forget_report(struct qorv_keep* k) {
  char* report = beside(k, kReport);
  qorv_remove(report);
  free(report);
}

static int reported(const struct qorv_keep* k) {
  char* report = beside(k, kReport);
  const int found = qorv_exists_entry(report);
  free(report);
  return found;
}

enum qorv_report qorv_keep_wait_report(struct qorv_keep* k, struct qorv_process* child, long bound_ms) {
  const long long deadline = qorv_now_ms() + bound_ms;
  for (;;) {
    if (reported(k)) return QORV_REPORTED;
    if (qorv_process_ended(child)) return reported(k) ? QORV_REPORTED : QORV_ENDED_SILENT;
    if (qorv_now_ms() >= deadline) break;
    qorv_sleep_ms(QORV_REPORT_POLL_MS);
  }
  /* A program that hangs is no working version: it is asked to end, and
   * then made to, so that the old one does not run beside it. */
  qorv_process_end(child);
  return reported(k) ? QORV_REPORTED : QORV_NO_REPORT_IN_TIME;
}

void qorv_keep_commit(struct qorv_keep* k) {
  char* kept = beside(k, kKept);
  char* done = beside(k, kDone);
  if (k->journal != QORV_NO_HANDLE) qorv_close(k->journal);
  k->journal = QORV_NO_HANDLE;
  if (qorv_exists_entry(kept)) {
    if (qorv_move_over(kept, done) == 0) finish_commit(k, 1);
  } else {
    /* Nothing was installed: a refused version stays refused. */
    char* version = beside(k, kVersion);
    qorv_remove(version);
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
  if (k->journal != QORV_NO_HANDLE) qorv_close(k->journal);
  k->journal = QORV_NO_HANDLE;
  /* The refusal comes first: a launcher started after any later step
   * already knows not to fetch this version again. */
  if (qorv_exists_entry(version)) qorv_move_over(version, refused);
  if (qorv_move_over(kept, undo) == 0) finish_undo(k);
  free(kept);
  free(undo);
  free(version);
  free(refused);
}

void qorv_keep_close(struct qorv_keep* k) {
  size_t i;
  if (k->journal != QORV_NO_HANDLE) qorv_close(k->journal);
  for (i = 0; i < k->count; ++i) free(k->names[i]);
  free(k->names);
  free(k->program_path);
  free(k->folder);
  memset(k, 0, sizeof *k);
  k->journal = QORV_NO_HANDLE;
}
