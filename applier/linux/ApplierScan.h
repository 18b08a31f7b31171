/* The Linux wait's look at the process table, on its own so that the tests
 * can check it.
 *
 * Single-threaded; libc only. Processes of other users are hidden from an
 * unprivileged caller; the kernel's refusal to open a running file for
 * writing covers those.
 */
#ifndef QORV_APPLIER_LINUX_APPLIERSCAN_H
#define QORV_APPLIER_LINUX_APPLIERSCAN_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when a process whose executable this process may look at runs the file
 * Device/Inode; 0 otherwise, also when there is no process table to read. */
int qorv_file_is_run(dev_t device, ino_t inode);

#ifdef __cplusplus
}
#endif

#endif
