/* Small pieces every part of the applier uses: joined paths, a look at a
 * name, the test that keeps a name inside the program's folder.
 *
 * Single-threaded, libc only. Out of memory the applier stops where it is
 * (exit status 0, nothing printed): every name still holds a whole file,
 * and the journal says what the next run has to finish.
 */
#ifndef QORV_APPLIER_APPLIERCOMMON_H
#define QORV_APPLIER_APPLIERCOMMON_H

#ifdef __cplusplus
extern "C" {
#endif

/* Ends the applier at once, for an allocation that failed. */
void qorv_out_of_memory(void);

/* A + B + C in a new allocation, which the caller frees. */
char* qorv_concat3(const char* a, const char* b, const char* c);

/* 1 when something (a link too, not followed) stands at Path. */
int qorv_exists_entry(const char* path);

/* 1 when Name names an entry of the folder itself: not empty, not "." or
 * "..", no "/". */
int qorv_is_safe_name(const char* name);

#ifdef __cplusplus
}
#endif

#endif
