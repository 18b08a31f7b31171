/* The applier's wait for a program file to be free.
 *
 * A file is free when this process may open it for writing and no process
 * runs it. How a system tells that a program runs from a file differs:
 *
 *   Linux    the kernel refuses to open a running executable for writing
 *            (ETXTBSY), and the process table is looked at as well, for
 *            the moment between that open and the moves. While the file is
 *            busy, a child process at the lowest scheduling priority
 *            sleeps until one of the processes that run the file ends
 *            (re-checking every two seconds), or polls every
 *            QORV_WAIT_POLL_MS when it cannot see them. The child does the
 *            waiting so that the program the applier starts afterwards
 *            keeps the normal priority: a priority, once lowered, cannot be
 *            raised again without privileges, and a started program
 *            inherits it.
 *   Windows  the system refuses to open a running program's file for
 *            writing with a sharing violation, whoever runs it; that open
 *            is the whole test. The applier polls it every
 *            QORV_WAIT_POLL_MS with its thread at the idle priority, which
 *            is raised again when the wait ends (a thread's priority is no
 *            started program's).
 *
 * Single-threaded; the system's calls only. Nothing is reported: the
 * result says what the wait found.
 */
#ifndef QORV_APPLIER_APPLIERWAIT_H
#define QORV_APPLIER_APPLIERWAIT_H

#include "applier/ApplierSystem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum qorv_wait_result {
  /* The file can be written and nobody runs it; *hold is an open write
   * descriptor or handle of it, which keeps anyone from starting the file
   * until the caller releases it. */
  QORV_WAIT_FREE,
  /* The file no longer exists. */
  QORV_WAIT_GONE,
  /* The file can never be written, whoever ends: it is read-only (owner
   * write bit clear, even for a privileged caller; the read-only attribute
   * on Windows), it or its folder cannot be written by this process, its
   * file system is read-only, or it is no regular file. */
  QORV_WAIT_BLOCKED
};

/* Waits, without a time limit, until Path is free, gone or blocked.
 * *Hold is QORV_NO_HANDLE unless the result is QORV_WAIT_FREE. */
enum qorv_wait_result qorv_wait_until_free(const char* path, qorv_handle* hold);

/* Releases a hold the wait gave; nothing for QORV_NO_HANDLE. */
void qorv_release_hold(qorv_handle* hold);

/* 1 where a file held open cannot be replaced by a move over it (Windows:
 * a replacing rename needs the target closed), so that the hold ends right
 * before the program file's own move; 0 where the hold lasts through the
 * moves (Linux). */
int qorv_hold_blocks_replace(void);

/* The pause between two looks at a busy file, in milliseconds. */
#define QORV_WAIT_POLL_MS 50

#ifdef __cplusplus
}
#endif

#endif
