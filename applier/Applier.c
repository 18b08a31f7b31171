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
 * It links libc only (statically), since it runs from the temporary folder
 * alone, and runs on one thread.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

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

/* The file attributes that the platform layer keeps beside the mode: a
 * decimal number in this extended attribute. */
static const char kAttributesXattr[] = "user.qorv.attributes";
enum { kAttributeHidden = 0x2, kAttributeArchive = 0x20, kAttributeTemporary = 0x100 };

/* A word longer than any path names no file; the line is not ours then. */
enum { kMaxWordLength = PATH_MAX - 1 };

static char* copy_range(const char* from, size_t length) {
  char* s = malloc(length + 1);
  if (s == NULL) qorv_out_of_memory();
  memcpy(s, from, length);
  s[length] = '\0';
  return s;
}

/* Writes Value as decimal digits, without a zero byte; returns their count. */
static size_t format_decimal(unsigned value, char* out) {
  char digits[12];
  size_t n = 0, i;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

static int ends_with_exe(const char* name) {
  const size_t length = strlen(name);
  return length >= 3 && strcmp(name + length - 3, "exe") == 0;
}

/* The mode the new file gets: the replaced file's, or for a claimed
 * executable the program file's, so that it can run; a file that replaces
 * nothing keeps its own, except that the program's new file is made
 * runnable where it is readable. It always keeps the owner's write bit,
 * since its attributes say it is not read-only. */
static mode_t new_mode(mode_t pending, int claimed, int runnable, int have_program, mode_t program,
                       int have_target, mode_t target) {
  mode_t mode = pending;
  if (claimed && have_program) mode = program;
  else if (have_target) mode = target;
  else if (runnable) mode = pending | ((pending & 0444) >> 2);
  return (mode & 07777) | S_IWUSR;
}

struct upgrade {
  char* program_path;
  char* saved_program_path;
  char* program_folder;
  const char* program_name;
  int setup_mode;
  int own_pending;
  int setup_found;
  int have_program_mode;
  mode_t program_mode;
  struct qorv_keep* keep;
};

/* Moves one pending file, named Entry in the program's folder, over its
 * target by one rename, so that the old or the new file is there at every
 * moment. The new file gets its mode and attributes before it appears;
 * when the rename fails they are put back and both files stay. */
static void move_pending(struct upgrade* u, const char* entry) {
  const size_t entry_length = strlen(entry);
  char* own_target = copy_range(entry, entry_length - kPendingSuffixLength);
  const char* target = own_target;
  char* pending_path = NULL;
  char* target_path = NULL;
  struct stat pending_st, target_st;
  int have_target = 0, claimed = 0, fd = -1;
  char old_attributes[32];
  ssize_t old_attributes_length;

  if (!qorv_is_safe_name(target)) goto done;
  pending_path = qorv_concat3(u->program_folder, entry, "");
  /* A link could point anywhere; only a regular file of its own is moved. */
  fd = open(pending_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &pending_st) != 0 || !S_ISREG(pending_st.st_mode)) goto done;
  /* A download that never finished (the launcher was stopped while it
   * wrote, or its connection went) still carries the temporary attribute
   * of an incomplete file: it must never replace a working file. */
  old_attributes_length = fgetxattr(fd, kAttributesXattr, old_attributes, sizeof old_attributes - 1);
  if (old_attributes_length > 0) {
    old_attributes[old_attributes_length] = '\0';
    if ((strtoul(old_attributes, NULL, 10) & kAttributeTemporary) != 0) goto done;
  }

  /* At most one pending executable is claimed: as the new program file,
   * whatever its own name, or in the setup mode as the setup program. */
  if (!u->own_pending && ends_with_exe(target)) {
    if (!u->setup_mode) target = u->program_name;
    u->own_pending = 1;
    claimed = 1;
  }
  if (!qorv_is_safe_name(target)) goto done;
  target_path = qorv_concat3(u->program_folder, target, "");
  if (lstat(target_path, &target_st) == 0) {
    if (S_ISLNK(target_st.st_mode)) goto done;
    have_target = S_ISREG(target_st.st_mode);
  }

  /* The journal takes the name before anything changes: a file it cannot
   * list is left pending, the old one in place. */
  if (u->keep != NULL && !qorv_keep_before_move(u->keep, target, have_target)) goto done;
  {
    const int setup_program = claimed && u->setup_mode;
    /* The setup program is hidden while it runs, and so, in the setup mode,
     * is a new program file. */
    const int hidden = setup_program || (u->setup_mode && strcmp(target_path, u->program_path) == 0);
    const int runnable = claimed || strcmp(target, u->program_name) == 0;
    char attributes[12];
    const size_t attributes_length =
        format_decimal(hidden ? kAttributeHidden | kAttributeArchive : kAttributeArchive, attributes);
    fchmod(fd, new_mode(pending_st.st_mode, claimed, runnable, u->have_program_mode, u->program_mode, have_target,
                        target_st.st_mode));
    fsetxattr(fd, kAttributesXattr, attributes, attributes_length, 0);
  }
  if (rename(pending_path, target_path) != 0) {
    if (old_attributes_length >= 0) {
      fsetxattr(fd, kAttributesXattr, old_attributes, (size_t)old_attributes_length, 0);
    } else {
      fremovexattr(fd, kAttributesXattr);
    }
    fchmod(fd, pending_st.st_mode & 07777);
  } else if (claimed && u->setup_mode) {
    /* Only a setup program that is in place is run: anything else at its
     * name (a link, a folder) was not put there by this upgrade. */
    u->saved_program_path = u->program_path;
    u->program_path = target_path;
    target_path = NULL;
    u->setup_found = 1;
  }

done:
  if (fd >= 0) close(fd);
  free(own_target);
  free(pending_path);
  free(target_path);
}

/* The pending files of the folder, in the order the file system lists
 * them, read whole before any of them moves. */
static char** list_pending(const char* folder, size_t* count) {
  DIR* dir = opendir(folder[0] != '\0' ? folder : ".");
  struct dirent* entry;
  char** names = NULL;
  size_t used = 0, room = 0;
  *count = 0;
  if (dir == NULL) return NULL;
  while ((entry = readdir(dir)) != NULL) {
    const size_t length = strlen(entry->d_name);
    if (length < (size_t)kPendingSuffixLength ||
        strcmp(entry->d_name + length - kPendingSuffixLength, kPendingSuffix) != 0) {
      continue;
    }
    if (used == room) {
      char** grown;
      room = room == 0 ? 8 : room * 2;
      grown = realloc(names, room * sizeof *names);
      if (grown == NULL) break;
      names = grown;
    }
    names[used++] = copy_range(entry->d_name, length);
  }
  closedir(dir);
  *count = used;
  return names;
}

/* Starts Path with the words of Parameters, read by the command-line word
 * rules, as its arguments, in a session of its own so that it outlives
 * the applier. The program word is Path itself, unsplit, so that a path
 * with blanks starts the file the applier waited for. Returns the child's
 * id, or -1. */
static pid_t start_program(const char* path, const char* parameters) {
  char* line = qorv_concat3("x ", parameters, "");
  const size_t length = strlen(line);
  char* storage = malloc(length + 1);
  const int max_words = (int)(length / 2 + 2);
  char** words = malloc(((size_t)max_words + 1) * sizeof *words);
  pid_t child = -1;
  int count;
  if (storage == NULL || words == NULL) qorv_out_of_memory();
  count = qorv_split_command_line(line, storage, length + 1, words, max_words);
  if (count >= 1) {
    words[0] = (char*)path;
    words[count] = NULL;
    child = fork();
    if (child == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, NULL);
      setsid();
      execv(path, words);
      _exit(127);
    }
  }
  free(line);
  free(storage);
  free(words);
  return child;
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
  int held_fd = -1;
  int moves_allowed = 1;
  int i;
  struct qorv_keep keep;

  memset(&u, 0, sizeof u);
  for (i = 0; i < word_count; ++i) {
    const size_t length = strlen(words[i]);
    if (length > kMaxWordLength) return;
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
    restart_args = joined_length >= p + 3 ? copy_range(plus + 1, joined_length - 2 - (p + 1)) : copy_range("", 0);
    u.program_path = copy_range(joined, p > 0 && joined[p - 1] == ' ' ? p - 1 : p);
  } else {
    restart_args = copy_range("", 0);
    u.program_path = copy_range(joined, joined_length - 1);
  }
  free(joined);
  if (u.program_path[0] == '\0') {
    /* Nothing names the program: a folder to work in would be a guess. */
    free(restart_args);
    free(u.program_path);
    return;
  }

  {
    const char* slash = strrchr(u.program_path, '/');
    const size_t folder_length = slash != NULL ? (size_t)(slash - u.program_path) + 1 : 0;
    u.program_folder = copy_range(u.program_path, folder_length);
    /* Names are case-sensitive here, so the directory entry's name is the
     * path's last part. */
    u.program_name = u.program_path + folder_length;
  }

  if (qorv_exists_entry(u.program_path)) {
    const enum qorv_wait_result r = qorv_wait_until_free(u.program_path, &held_fd);
    if (r == QORV_WAIT_BLOCKED) moves_allowed = 0;
  }

  if (moves_allowed) {
    struct stat st;
    qorv_keep_open(&keep, u.program_path, u.program_folder, !u.setup_mode);
    u.keep = &keep;
    char* own = qorv_concat3(u.program_path, kPendingSuffix, "");
    size_t count = 0, k;
    char** pending;
    u.own_pending = qorv_exists_entry(own);
    free(own);
    if (stat(u.program_path, &st) == 0 && S_ISREG(st.st_mode)) {
      u.have_program_mode = 1;
      u.program_mode = st.st_mode;
    }
    pending = list_pending(u.program_folder, &count);
    for (k = 0; k < count; ++k) {
      move_pending(&u, pending[k]);
      free(pending[k]);
    }
    free(pending);
  }
  /* Held through the moves so that nobody starts the old file meanwhile. */
  if (held_fd >= 0) close(held_fd);

  if (u.keep != NULL) qorv_keep_forget_report(u.keep);
  {
    const pid_t first = start_program(u.program_path, restart_args);
    if (u.keep != NULL && !u.setup_mode && qorv_keep_any(u.keep)) {
      if (qorv_keep_wait_report(u.keep, first, report_bound()) == QORV_REPORTED) {
        qorv_keep_commit(u.keep);
      } else {
        qorv_keep_revert(u.keep);
        start_program(u.program_path, restart_args);
      }
    } else if (u.keep != NULL) {
      qorv_keep_commit(u.keep);
    }
    if (u.setup_mode && u.setup_found) {
      /* The setup program runs to its end, and so does any process of it
       * that still runs its file, before it is deleted and the program
       * starts. */
      if (first > 0) {
        while (waitpid(first, NULL, 0) < 0 && errno == EINTR) {
        }
      }
      if (qorv_wait_until_free(u.program_path, &held_fd) != QORV_WAIT_GONE) unlink(u.program_path);
      if (held_fd >= 0) close(held_fd);
      free(u.program_path);
      u.program_path = u.saved_program_path;
      u.saved_program_path = NULL;
      start_program(u.program_path, restart_args);
    }
  }

  if (u.keep != NULL) qorv_keep_close(u.keep);
  free(restart_args);
  free(u.program_path);
  free(u.saved_program_path);
  free(u.program_folder);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    /* A closed standard error must not end the program with a signal. */
    signal(SIGPIPE, SIG_IGN);
    if (write(STDERR_FILENO, kNotice, sizeof kNotice - 1) < 0) return 0;
    return 0;
  }
  run(argc - 1, argv + 1);
  return 0;
}
