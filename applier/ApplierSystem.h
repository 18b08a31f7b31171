/* The system calls of the applier: what its shared logic (Applier.c,
 * ApplierKeep.c) asks of the system, with one backend per system in
 * applier/linux/ (libc) and applier/win32/ (kernel32, user32).
 *
 * The logic decides which file moves when; a backend only carries one step
 * out and says whether it worked. Each step keeps the property the undo
 * rests on (docs/internals/upgrade-undo.md): a replacing move is one step
 * that leaves the old or the new file at the name, a second name of a file
 * is the same file (not a copy), and a removal removes one name.
 *
 * Single-threaded. Nothing is reported: results say what happened, and a
 * failed step leaves the files it concerns as they were. Out of memory a
 * backend ends the applier at once (qorv_out_of_memory).
 */
#ifndef QORV_APPLIER_APPLIERSYSTEM_H
#define QORV_APPLIER_APPLIERSYSTEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open file of the system: a descriptor, or a handle's value. */
typedef intptr_t qorv_handle;
#define QORV_NO_HANDLE ((qorv_handle)-1)

/* Ends the applier at once, with status 0. */
void qorv_out_of_memory(void);

/* --- Names ------------------------------------------------------------ */

/* 1 for a character that ends a folder in a path or leaves a name's folder
 * ("/", and on Windows "\" and ":", which names a drive or a stream). */
int qorv_is_separator(char c);

/* 1 when A and B name the same entry of one folder, compared as the file
 * system compares names (exactly here, without case on Windows). */
int qorv_same_name(const char* a, const char* b);

/* The longest path the system's calls take, for the line's sanity check. */
size_t qorv_max_path(void);

/* Every entry name of Folder ("" for the current folder), "." and ".."
 * left out, in a new array of new strings; *Count their number. NULL when
 * the folder cannot be read. */
char** qorv_list_folder(const char* folder, size_t* count);

/* --- Looking at entries ----------------------------------------------- */

enum qorv_entry_kind {
  QORV_ENTRY_NONE,  /* nothing at the name */
  QORV_ENTRY_FILE,  /* a regular file */
  QORV_ENTRY_LINK,  /* a symbolic link (a reparse point on Windows) */
  QORV_ENTRY_OTHER  /* a folder, a device... */
};

struct qorv_look {
  enum qorv_entry_kind kind;
  unsigned long mode; /* permission bits, where the system has them */
};

/* What stands at Path, a link not followed. */
void qorv_look_at(const char* path, struct qorv_look* look);

/* 1 when something (a link too, not followed) stands at Path. */
int qorv_exists_entry(const char* path);

/* 1 when the names A and B are one file (two links of it). */
int qorv_same_file(const char* a, const char* b);

/* --- Changing names ---------------------------------------------------- */

/* Moves From over To in one step, replacing what To holds; 0 on success.
 * Linux: rename(2). Windows: MoveFileExA, replacing, written through. */
int qorv_move_over(const char* from, const char* to);

/* Gives the file Existing the second name New_name; 0 on success.
 * Linux: link(2). Windows: CreateHardLinkA. */
int qorv_link(const char* existing, const char* new_name);

/* Removes the name Path; 0 on success. */
int qorv_remove(const char* path);

/* Makes an empty file at Path when nothing is there. */
void qorv_create_empty(const char* path);

/* --- The journal -------------------------------------------------------- */

/* Opens Path for appending, made (readable by its owner only where the
 * system has modes) when Create is set; QORV_NO_HANDLE when it cannot. */
qorv_handle qorv_open_append(const char* path, int create);

/* Writes all of Data; 1 when every byte went to the file. Nothing is
 * buffered in the process. */
int qorv_write_all(qorv_handle file, const void* data, size_t length);

void qorv_close(qorv_handle file);

/* The whole file at Path in a new allocation, *Length its size; NULL when
 * it cannot be read. */
char* qorv_read_whole(const char* path, size_t* length);

/* Cuts the file at Path to Length bytes. */
void qorv_truncate(const char* path, size_t length);

/* --- A pending file's move ---------------------------------------------- */

/* A pending file between its check and its move. */
struct qorv_pending;

/* Opens the pending file at Path for its move: NULL when it is no regular
 * file of its own (a link, a folder) or still carries the temporary
 * attribute of a download that never finished. */
struct qorv_pending* qorv_pending_open(const char* path);

/* Gives the pending file what it has once moved: the mode of Mode_from
 * when given, else its own (made runnable where readable when Runnable),
 * always writable by its owner; the attributes archive, and hidden when
 * Hidden. */
void qorv_pending_prepare(struct qorv_pending* p, const struct qorv_look* mode_from, int runnable, int hidden);

/* Puts back the mode and attributes the pending file had when opened, for
 * a move that failed. */
void qorv_pending_restore(struct qorv_pending* p);

void qorv_pending_close(struct qorv_pending* p);

/* --- Processes and time -------------------------------------------------- */

/* A started program: its process id (0 when nothing was started) and, on
 * Windows, its process handle. */
struct qorv_process {
  long id;
  void* handle;
};

/* Starts Path with the words of Parameters (read by the rules of
 * platform/system/CommandLine.h) as its arguments, Path itself unsplit as
 * its program word, so that it outlives the applier. */
struct qorv_process qorv_start_program(const char* path, const char* parameters);

/* 1 when P has ended (or cannot be waited for), 0 while it runs. */
int qorv_process_ended(struct qorv_process* p);

/* Asks P to end, gives it five seconds, then makes it, and waits for it. */
void qorv_process_end(struct qorv_process* p);

/* Waits without a time limit until P has ended. */
void qorv_process_wait(struct qorv_process* p);

/* Lets go of P; the program runs on. */
void qorv_process_release(struct qorv_process* p);

void qorv_sleep_ms(long ms);

/* A clock that only goes forward, in milliseconds. */
long long qorv_now_ms(void);

/* Shows Text, the applier's notice to a user who started it by hand. */
void qorv_show_notice(const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
