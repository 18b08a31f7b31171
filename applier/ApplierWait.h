/* The applier's wait for a program file to be free.
 *
 * A file is free when this process may open it for writing and no process
 * runs it. The kernel refuses to open a running executable for writing
 * (ETXTBSY); the process table is looked at as well, for systems that
 * allow it and for the moment between that open and the moves. While the
 * file is busy, a child process at the lowest scheduling priority sleeps
 * until one of the processes that run the file ends (re-checking every two
 * seconds), or polls every QORV_WAIT_POLL_MS when it cannot see them. The
 * child does the waiting so that the program the applier starts afterwards
 * keeps the normal priority: here a priority, once lowered, cannot be
 * raised again without privileges, and a started program inherits it.
 *
 * Single-threaded; libc only, so that the applier links statically. Nothing
 * is reported: the result says what the wait found.
 */
#ifndef QORV_APPLIER_APPLIERWAIT_H
#define QORV_APPLIER_APPLIERWAIT_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum qorv_wait_result {
  /* The file can be written and nobody runs it; *held_fd is an open write
   * descriptor of it, which keeps anyone from starting the file until the
   * caller closes it. */
  QORV_WAIT_FREE,
  /* The file no longer exists. */
  QORV_WAIT_GONE,
  /* The file can never be written, whoever ends: it is read-only (owner
   * write bit clear, even for a privileged caller), it or its folder cannot
   * be written by this process, its file system is read-only, or it is no
   * regular file. */
  QORV_WAIT_BLOCKED
};

/* Waits, without a time limit, until Path is free, gone or blocked. */
enum qorv_wait_result qorv_wait_until_free(const char* path, int* held_fd);

/* 1 when a process whose executable this process may look at runs the file
 * Device/Inode; 0 otherwise, also when there is no process table to read.
 * Processes of other users are hidden from an unprivileged caller; the
 * kernel's refusal to open a running file for writing covers those. */
int qorv_file_is_run(dev_t device, ino_t inode);

/* The pause between two looks at a busy file, in milliseconds. */
#define QORV_WAIT_POLL_MS 50

#ifdef __cplusplus
}
#endif

#endif
