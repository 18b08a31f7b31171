/* The applier's kept files and its health check: what makes an upgrade
 * that does not start undoable.
 *
 * Before a pending file is renamed over an existing file, that file gets a
 * second name, "<name>.uOLD" (a hard link: the old bytes stay where they
 * are, and the rename over the name is still the one atomic step). A
 * pending file that replaces nothing is recorded as new. Both go into the
 * journal "<program>.uKEPT" beside the program, one entry per name ("O" or
 * "N", the name, a zero byte), written before the name changes. The
 * journal's own name says what state the upgrade is in, and each state
 * change is one rename of it:
 *
 *     <program>.uKEPT   files are moving, or the started program has not
 *                       reported yet: undecided
 *     <program>.uDONE   the program reported: the kept files are being
 *                       removed
 *     <program>.uUNDO   the program did not report: the kept files are
 *                       being put back
 *
 * A killed applier therefore leaves at most one journal, and the next run
 * of the applier finishes what it says: an undo is completed, a cleanup is
 * completed, an undecided upgrade whose program did report is cleaned up,
 * and one whose program never reported is continued by this run (its kept
 * files keep the oldest bytes; this run's report decides for both). At
 * every moment each name holds a whole file, old or new, and a replaced
 * file's old bytes are at its name or at its ".uOLD" name; a ".uOLD" is
 * removed only while its name holds a file.
 *
 * Other files beside the program:
 *     <program>.uOK       the restarted launcher's report that it works
 *     <program>.uVERSION  the launcher's announced version, written before
 *                         the hand-over
 *     <program>.uREFUSED  that version, once an undo refused it; removed by
 *                         the next upgrade that reports
 *     <program>.uREVERTED the notice for the old version (the refused
 *                         version's text), which the launcher removes
 *     <program>.uID       the installation's number for staged releases,
 *                         the launcher's own: never moved or removed
 *
 * On Windows the same files and steps, by the calls ApplierSystem.h names
 * (a hard link made by CreateHardLinkA, a move by MoveFileExA).
 *
 * Single-threaded; the system's calls only, through ApplierSystem.h.
 * Nothing is reported; a step that fails leaves the files it concerns as
 * they were.
 */
#ifndef QORV_APPLIER_APPLIERKEEP_H
#define QORV_APPLIER_APPLIERKEEP_H

#include "applier/ApplierSystem.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qorv_keep {
  char* program_path;
  char* folder;        /* "" or ending in a folder separator */
  const char* program_name;
  qorv_handle journal; /* the open "<program>.uKEPT", or QORV_NO_HANDLE */
  char** names;        /* the names the journal holds, each after its kind */
  size_t count, room;
  int enabled;         /* 0: files are moved without keeping */
};

/* Finishes what a killed earlier run left (an undo, a cleanup) and takes
 * over an undecided journal. Keeping is enabled when Enabled is not 0. */
void qorv_keep_open(struct qorv_keep* k, const char* program_path, const char* folder, int enabled);

/* Called right before Name (a name of the program's folder) is renamed
 * over: records it and, when it holds a regular file, gives that file its
 * ".uOLD" name. A name the journal already holds gets no second entry;
 * when it was kept ("O") but has no ".uOLD" yet (the earlier run stopped
 * between the entry and the link), its file is kept now. Returns 1 when
 * the rename may go ahead (the name is in the journal, or keeping is off),
 * 0 when the journal cannot be made or take the entry: the pending file
 * then stays where it is, since nothing could put the old file back. */
int qorv_keep_before_move(struct qorv_keep* k, const char* name, int have_target);

/* 1 when the journal holds a name, so that a report decides. */
int qorv_keep_any(const struct qorv_keep* k);

enum qorv_report { QORV_REPORTED, QORV_ENDED_SILENT, QORV_NO_REPORT_IN_TIME };

/* Waits until "<program>.uOK" appears, Child ends, or Bound_ms pass,
 * sleeping between looks. A program that did not report in time is asked
 * to end, then made to (on Linux with its process group). */
enum qorv_report qorv_keep_wait_report(struct qorv_keep* k, struct qorv_process* child, long bound_ms);

/* The program reported: the kept files go. */
void qorv_keep_commit(struct qorv_keep* k);

/* The program did not report: the version is refused, every kept file is
 * put back (the program's own first) by one rename each, every new file
 * removed, and the notice left. */
void qorv_keep_revert(struct qorv_keep* k);

/* Removes a report left from an earlier start, so that only this start's
 * counts. */
void qorv_keep_forget_report(struct qorv_keep* k);

void qorv_keep_close(struct qorv_keep* k);

/* How long a restarted program has to report when nothing else is said:
 * it reports three seconds after it showed its window. */
#define QORV_REPORT_BOUND_MS 60000L
/* The pause between two looks for the report. */
#define QORV_REPORT_POLL_MS 50

#ifdef __cplusplus
}
#endif

#endif
