/* Small pieces every part of the applier uses: joined paths and the test
 * that keeps a name inside the program's folder.
 *
 * Single-threaded, no system calls of its own (ApplierSystem.h has those).
 * Out of memory the applier stops where it is (exit status 0, nothing
 * printed): every name still holds a whole file, and the journal says what
 * the next run has to finish.
 */
#ifndef QORV_APPLIER_APPLIERCOMMON_H
#define QORV_APPLIER_APPLIERCOMMON_H

#include "applier/ApplierSystem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A + B + C in a new allocation, which the caller frees. */
char* qorv_concat3(const char* a, const char* b, const char* c);

/* A copy of the first Length bytes of From, ended by a zero byte. */
char* qorv_copy_range(const char* from, size_t length);

/* 1 when Name names an entry of the folder itself: not empty, not "." or
 * "..", no folder separator of the system. */
int qorv_is_safe_name(const char* name);

/* The folder separator in Path after which its last name starts, or NULL. */
const char* qorv_last_separator(const char* path);

#ifdef __cplusplus
}
#endif

#endif
