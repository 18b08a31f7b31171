/* The applier: a program of its own that finishes an upgrade after the
 * launcher has ended, and starts the launcher again.
 *
 * The launcher writes this file into its private temporary folder and
 * starts it with one command line, then closes itself. The words after the
 * applier's own name, rejoined with single blanks, read:
 *
 *     <program path> +<restart parameters><method digit>
 *
 * The program path is the launcher's executable (it must hold no "+"); the
 * launcher quotes it, and the "+" with what follows, as one word each, so
 * that blanks, tabs and quotes in them arrive whole (an unquoted path loses
 * its runs of blanks). The restart parameters go to the restarted launcher,
 * read by the word rules; the method digit "1" asks for the setup mode, in
 * which one downloaded executable is a setup program run before the
 * restart. The applier then waits until no process runs the program file,
 * renames every pending file "<name>.uTMP" of the program's folder over
 * "<name>", keeping each replaced file under a second name (a file whose
 * name the journal cannot take stays pending: nothing could put back what
 * it replaced), and starts the program with the restart parameters: the
 * program path, unsplit, is the started program's first word and the file
 * it runs; the parameters are split by the word rules of the layer's
 * process start (platform/system/CommandLine.h). A word longer than any
 * path is no launcher's; such a line is left alone.
 *
 * Outside the setup mode, a started program that replaced anything must
 * prove itself: it reports "<program>.uOK" (the launcher does once its
 * portal window has been on, or as it ends on its splash at its user's or
 * the session's request), and the applier waits for that, for the
 * program to end, or for QORV_REPORT_BOUND_MS (60 s; the environment's
 * QORV_APPLIER_REPORT_BOUND_MS may say otherwise), whichever comes first.
 * A report lets go of the kept files; anything else puts them back, refuses
 * the version and starts the old program with the same parameters
 * (ApplierKeep.h). The applier is the started program's parent for that
 * wait, and then ends; the program runs on.
 *
 * Started without words it prints its notice on standard error and touches
 * nothing. It shows nothing else, keeps no log, and always exits with 0: a
 * step that fails leaves the files as they were and the next step runs;
 * out of memory it stops where it is, each file whole.
 * It links libc only (statically; on Windows the system's own DLLs), since
 * it runs from the temporary folder alone, and runs on one thread. This
 * file is the logic of both systems; the system's calls are behind
 * ApplierSystem.h and ApplierWait.h, whose backends live in applier/linux/
 * and applier/win32/ (docs/internals/windows-backend.md says how they
 * differ).
 */
#include <stdlib.h>
#include <string.h>

#include "applier/ApplierCommon.h"
#include "applier/ApplierKeep.h"
#include "applier/ApplierNames.h"
#include "applier/ApplierWait.h"
#include "platform/system/CommandLine.h"

static const char kNotice[] =
    "Upgrader v3.4.2\n"
    "This program is the self-upgrading part of the launcher's upgrade component.\n"
    "The launcher starts it to finish an upgrade; on its own it does nothing.\n";

static const char kPendingSuffix[] = QORV_PENDING_SUFFIX;
enum { kPendingSuffixLength = sizeof kPendingSuffix - 1 };

static int ends_with_exe(const char* name) {
  const size_t length = strlen(name);
  return length >= 3 && strcmp(name + length - 3, "exe") == 0;
}

struct upgrade {
  char* program_path;
  char* saved_program_path;
  char* program_folder;
  const char* program_name;
  int setup_mode;
  int own_pending;
  int setup_found;
  struct qorv_look program_look; /* the program file before the moves */
  qorv_handle* hold;             /* keeps the program file from being started */
  struct qorv_keep* keep;
};

/* Moves one pending file, named Entry in the program's folder, over its
 * target in one step, so that the old or the new file is there at every
 * moment. The new file gets its mode and attributes before it appears;
 * when the move fails they are put back and both files stay. */
static void move_pending(struct upgrade* u, const char* entry) {
  const size_t entry_length = strlen(entry);
  char* own_target = qorv_copy_range(entry, entry_length - kPendingSuffixLength);
  const char* target = own_target;
  char* pending_path = NULL;
  char* target_path = NULL;
  struct qorv_pending* pending = NULL;
  struct qorv_look target_look;
  int claimed = 0, is_program;

  if (!qorv_is_safe_name(target)) goto done;
  pending_path = qorv_concat3(u->program_folder, entry, "");
  /* A link could point anywhere; only a regular file of its own is moved.
   * A download that never finished (the launcher was stopped while it
   * wrote, or its connection went) still carries the temporary attribute
   * of an incomplete file: it must never replace a working file. */
  pending = qorv_pending_open(pending_path);
  if (pending == NULL) goto done;

  /* At most one pending executable is claimed: as the new program file,
   * whatever its own name, or in the setup mode as the setup program. */
  if (!u->own_pending && ends_with_exe(target)) {
    if (!u->setup_mode) target = u->program_name;
    u->own_pending = 1;
    claimed = 1;
  }
  if (!qorv_is_safe_name(target)) goto done;
  target_path = qorv_concat3(u->program_folder, target, "");
  qorv_look_at(target_path, &target_look);
  if (target_look.kind == QORV_ENTRY_LINK) goto done;
  is_program = qorv_same_name(target, u->program_name);

  /* The journal takes the name before anything changes: a file it cannot
   * list is left pending, the old one in place. */
  if (u->keep != NULL && !qorv_keep_before_move(u->keep, target, target_look.kind == QORV_ENTRY_FILE)) goto done;
  {
    const int setup_program = claimed && u->setup_mode;
    /* The setup program is hidden while it runs, and so, in the setup mode,
     * is a new program file. */
    const int hidden = setup_program || (u->setup_mode && is_program);
    const int runnable = claimed || is_program;
    /* The mode the new file gets: the replaced file's, or for a claimed
     * executable the program file's, so that it can run. */
    const struct qorv_look* mode_from = NULL;
    if (claimed && u->program_look.kind == QORV_ENTRY_FILE) mode_from = &u->program_look;
    else if (target_look.kind == QORV_ENTRY_FILE) mode_from = &target_look;
    qorv_pending_prepare(pending, mode_from, runnable, hidden);
  }
  /* Where an open file cannot be replaced, the program file's hold ends
   * right before the program's own move. */
  if (is_program && qorv_hold_blocks_replace()) qorv_release_hold(u->hold);
  if (qorv_move_over(pending_path, target_path) != 0) {
    qorv_pending_restore(pending);
  } else if (claimed && u->setup_mode) {
    /* Only a setup program that is in place is run: anything else at its
     * name (a link, a folder) was not put there by this upgrade. */
    u->saved_program_path = u->program_path;
    u->program_path = target_path;
    target_path = NULL;
    u->setup_found = 1;
  }

done:
  if (pending != NULL) qorv_pending_close(pending);
  free(own_target);
  free(pending_path);
  free(target_path);
}

/* The pending files of the folder, in the order the file system lists
 * them, read whole before any of them moves. */
static char** list_pending(const char* folder, size_t* count) {
  size_t all = 0, used = 0, i;
  char** names = qorv_list_folder(folder, &all);
  *count = 0;
  if (names == NULL) return NULL;
  for (i = 0; i < all; ++i) {
    const size_t length = strlen(names[i]);
    if (length < (size_t)kPendingSuffixLength || strcmp(names[i] + length - kPendingSuffixLength, kPendingSuffix) != 0) {
      free(names[i]);
      continue;
    }
    names[used++] = names[i];
  }
  *count = used;
  return names;
}

/* The bound of the restarted program's report; the environment may shorten
 * it (the tests do) or lengthen it up to ten minutes. */
static long report_bound(void) {
  const char* text = getenv("QORV_APPLIER_REPORT_BOUND_MS");
  long ms;
  if (text == NULL) return QORV_REPORT_BOUND_MS;
  ms = strtol(text, NULL, 10);
  return ms > 0 && ms <= 600000L ? ms : QORV_REPORT_BOUND_MS;
}

static void run(int word_count, char* const* words) {
  struct upgrade u;
  char* joined;
  size_t joined_length = 0, at = 0;
  const char* plus;
  const char* last_word = words[word_count - 1];
  char* restart_args;
  qorv_handle hold = QORV_NO_HANDLE;
  int moves_allowed = 1;
  int i;
  struct qorv_keep keep;

  memset(&u, 0, sizeof u);
  for (i = 0; i < word_count; ++i) {
    const size_t length = strlen(words[i]);
    /* A word longer than any path names no file; the line is not ours. */
    if (length >= qorv_max_path()) return;
    joined_length += length + 1;
  }
  joined = malloc(joined_length + 1);
  if (joined == NULL) return;
  for (i = 0; i < word_count; ++i) {
    const size_t length = strlen(words[i]);
    memcpy(joined + at, words[i], length);
    at += length;
    joined[at++] = ' ';
  }
  joined[at] = '\0';

  u.setup_mode = last_word[0] != '\0' && last_word[strlen(last_word) - 1] == '1';
  plus = strchr(joined, '+');
  if (plus != NULL) {
    const size_t p = (size_t)(plus - joined);
    /* After the "+", up to the method digit and the final blank. */
    restart_args = joined_length >= p + 3 ? qorv_copy_range(plus + 1, joined_length - 2 - (p + 1)) : qorv_copy_range("", 0);
    u.program_path = qorv_copy_range(joined, p > 0 && joined[p - 1] == ' ' ? p - 1 : p);
  } else {
    restart_args = qorv_copy_range("", 0);
    u.program_path = qorv_copy_range(joined, joined_length - 1);
  }
  free(joined);
  if (u.program_path[0] == '\0') {
    /* Nothing names the program: a folder to work in would be a guess. */
    free(restart_args);
    free(u.program_path);
    return;
  }

  {
    const char* slash = qorv_last_separator(u.program_path);
    const size_t folder_length = slash != NULL ? (size_t)(slash - u.program_path) + 1 : 0;
    u.program_folder = qorv_copy_range(u.program_path, folder_length);
    /* The directory entry's name is the path's last part; where names are
     * compared without case, qorv_same_name compares them so. */
    u.program_name = u.program_path + folder_length;
    u.hold = &hold;
  }

  if (qorv_exists_entry(u.program_path)) {
    const enum qorv_wait_result r = qorv_wait_until_free(u.program_path, &hold);
    if (r == QORV_WAIT_BLOCKED) moves_allowed = 0;
  }

  if (moves_allowed) {
    char* own = qorv_concat3(u.program_path, kPendingSuffix, "");
    size_t count = 0, k;
    char** pending;
    qorv_keep_open(&keep, u.program_path, u.program_folder, !u.setup_mode);
    u.keep = &keep;
    u.own_pending = qorv_exists_entry(own);
    free(own);
    qorv_look_at(u.program_path, &u.program_look);
    pending = list_pending(u.program_folder, &count);
    for (k = 0; k < count; ++k) {
      move_pending(&u, pending[k]);
      free(pending[k]);
    }
    free(pending);
  }
  /* Held through the moves so that nobody starts the old file meanwhile. */
  qorv_release_hold(&hold);

  if (u.keep != NULL) qorv_keep_forget_report(u.keep);
  {
    struct qorv_process first = qorv_start_program(u.program_path, restart_args);
    if (u.keep != NULL && !u.setup_mode && qorv_keep_any(u.keep)) {
      if (qorv_keep_wait_report(u.keep, &first, report_bound()) == QORV_REPORTED) {
        qorv_keep_commit(u.keep);
      } else {
        struct qorv_process old;
        qorv_keep_revert(u.keep);
        old = qorv_start_program(u.program_path, restart_args);
        qorv_process_release(&old);
      }
    } else if (u.keep != NULL) {
      qorv_keep_commit(u.keep);
    }
    if (u.setup_mode && u.setup_found) {
      /* The setup program runs to its end, and so does any process of it
       * that still runs its file, before it is deleted and the program
       * starts. */
      struct qorv_process restarted;
      qorv_process_wait(&first);
      if (qorv_wait_until_free(u.program_path, &hold) != QORV_WAIT_GONE) {
        qorv_release_hold(&hold);
        qorv_remove(u.program_path);
      }
      free(u.program_path);
      u.program_path = u.saved_program_path;
      u.saved_program_path = NULL;
      restarted = qorv_start_program(u.program_path, restart_args);
      qorv_process_release(&restarted);
    }
    qorv_process_release(&first);
  }

  if (u.keep != NULL) qorv_keep_close(u.keep);
  free(restart_args);
  free(u.program_path);
  free(u.saved_program_path);
  free(u.program_folder);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    qorv_show_notice(kNotice, sizeof kNotice - 1);
    return 0;
  }
  run(argc - 1, argv + 1);
  return 0;
}
