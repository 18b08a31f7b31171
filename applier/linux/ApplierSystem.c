/* The applier's system calls on Linux: libc and the kernel, nothing else,
 * so that the applier links statically. The file attributes the platform
 * layer keeps for its files live in an extended attribute beside the mode. */
#define _GNU_SOURCE
#include "applier/ApplierSystem.h"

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
#include <time.h>
#include <unistd.h>

#include "applier/ApplierCommon.h"
#include "platform/system/CommandLine.h"

/* The layer's file attributes: a decimal number in this attribute. */
static const char kAttributesXattr[] = "user.qorv.attributes";
/* Bits of the decimal number kept in kAttributesXattr: qorv_pending_open refuses a file whose
   number has the temporary bit, and qorv_pending_prepare writes archive, with hidden added when
   asked. */
enum { kAttributeHidden = 0x2, kAttributeArchive = 0x20, kAttributeTemporary = 0x100 };

/* _exit skips atexit handlers and stdio flushing, so nothing half-written is flushed on the way
   out. */
void qorv_out_of_memory(void) { _exit(0); }

int qorv_is_separator(char c) { return c == '/'; }

int qorv_same_name(const char* a, const char* b) { return strcmp(a, b) == 0; }

size_t qorv_max_path(void) { return PATH_MAX; }

/* An empty Folder is read as "."; the array of names starts with room for 8 and doubles (8, 16,
   32...) as entries come. */
char** qorv_list_folder(const char* folder, size_t* count) {
  DIR* dir = opendir(folder[0] != '\0' ? folder : ".");
  struct dirent* entry;
  char** names = NULL;
  size_t used = 0, room = 0;
  *count = 0;
  if (dir == NULL) return NULL;
  while ((entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    if (used == room) {
      char** grown;
      room = room == 0 ? 8 : room * 2;
      grown = realloc(names, room * sizeof *names);
      if (grown == NULL) break;
      names = grown;
    }
    names[used++] = qorv_concat3(entry->d_name, "", "");
  }
  closedir(dir);
  *count = used;
  return names;
}

/* Mode keeps the permission bits with setuid, setgid and sticky (07777); since the caller used
   lstat, a symbolic link is reported as a link, not as its target. */
static void look_from_stat(const struct stat* st, struct qorv_look* look) {
  look->mode = st->st_mode & 07777;
  if (S_ISREG(st->st_mode)) look->kind = QORV_ENTRY_FILE;
  else if (S_ISLNK(st->st_mode)) look->kind = QORV_ENTRY_LINK;
  else look->kind = QORV_ENTRY_OTHER;
}

/* When lstat fails for any reason, not only a missing name, the look stays NONE with mode 0. */
void qorv_look_at(const char* path, struct qorv_look* look) {
  struct stat st;
  look->kind = QORV_ENTRY_NONE;
  look->mode = 0;
  if (lstat(path, &st) == 0) look_from_stat(&st, look);
}

int qorv_exists_entry(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

/* Both inode and device must match, since inode numbers are unique only within one file system;
   lstat makes a link compare as itself. */
int qorv_same_file(const char* a, const char* b) {
  struct stat sa, sb;
  return lstat(a, &sa) == 0 && lstat(b, &sb) == 0 && sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}

/* rename replaces To in one step, so the name always holds the old or the new file; it fails when
   From and To are on different file systems. */
int qorv_move_over(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -1; }

int qorv_link(const char* existing, const char* new_name) { return link(existing, new_name) == 0 ? 0 : -1; }

int qorv_remove(const char* path) { return unlink(path) == 0 ? 0 : -1; }

void qorv_create_empty(const char* path) {
  /* O_EXCL leaves anything already at Path untouched, a link included; the 0644 mode is still
     reduced by the umask. */
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

qorv_handle qorv_open_append(const char* path, int create) {
  /* The 0600 mode applies only when the file is made; O_NOFOLLOW refuses a link at the name, and
     O_APPEND puts every write at the current end. */
  const int fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  return fd >= 0 ? (qorv_handle)fd : QORV_NO_HANDLE;
}

int qorv_write_all(qorv_handle file, const void* data, size_t length) {
  ssize_t n;
  /* Only an interrupted write is retried; a short write returns 0 rather than writing the rest. */
  while ((n = write((int)file, data, length)) < 0 && errno == EINTR) {
  }
  return n == (ssize_t)length;
}

void qorv_close(qorv_handle file) { close((int)file); }

char* qorv_read_whole(const char* path, size_t* length) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  char* data = NULL;
  size_t used = 0, room = 0;
  *length = 0;
  if (fd < 0) return NULL;
  /* The buffer starts at 4096 bytes and doubles; a read error other than EINTR ends the loop like
     end of file, returning the bytes read so far. An empty file gives a non-NULL buffer with
     Length 0. */
  for (;;) {
    ssize_t n;
    if (used == room) {
      char* grown;
      room = room == 0 ? 4096 : room * 2;
      grown = realloc(data, room);
      if (grown == NULL) qorv_out_of_memory();
      data = grown;
    }
    n = read(fd, data + used, room - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += (size_t)n;
  }
  close(fd);
  *length = used;
  return data;
}

void qorv_truncate(const char* path, size_t length) {
  if (truncate(path, (off_t)length) != 0) {
    /* The entries after Length are then read as cut short again. */
  }
}

/* Mode and attributes are those seen at open, for qorv_pending_restore; attributes_length is
   fgetxattr's result, -1 when the file had no attribute. */
struct qorv_pending {
  int fd;
  mode_t mode;
  char attributes[32];
  ssize_t attributes_length; /* -1: none */
};

/* Writes Value as decimal digits, without a zero byte; returns their count. */
static size_t format_decimal(unsigned value, char* out) {
  char digits[12];
  size_t n = 0, i;
  /* Digits come out lowest first and are reversed: 34 gives '4','3', written as "34". */
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

struct qorv_pending* qorv_pending_open(const char* path) {
  struct qorv_pending* p;
  struct stat st;
  /* O_NONBLOCK keeps a FIFO from stalling the open, and fstat on the open descriptor checks the
     same file that the later fchmod and fsetxattr change. */
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return NULL;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return NULL;
  }
  p = malloc(sizeof *p);
  if (p == NULL) qorv_out_of_memory();
  p->fd = fd;
  p->mode = st.st_mode & 07777;
  /* One byte is left for the terminating zero, so at most 31 bytes are read. */
  p->attributes_length = fgetxattr(fd, kAttributesXattr, p->attributes, sizeof p->attributes - 1);
  if (p->attributes_length > 0) {
    p->attributes[p->attributes_length] = '\0';
    if ((strtoul(p->attributes, NULL, 10) & kAttributeTemporary) != 0) {
      qorv_pending_close(p);
      return NULL;
    }
  }
  return p;
}

void qorv_pending_prepare(struct qorv_pending* p, const struct qorv_look* mode_from, int runnable, int hidden) {
  char attributes[12];
  /* Hidden gives 0x22, written "34"; otherwise 0x20, written "32". */
  const size_t attributes_length =
      format_decimal(hidden ? kAttributeHidden | kAttributeArchive : kAttributeArchive, attributes);
  mode_t mode = p->mode;
  /* Runnable turns each read bit into the execute bit two places lower: 0644 becomes 0644 | 0111 =
     0755. */
  if (mode_from != NULL) mode = (mode_t)mode_from->mode;
  else if (runnable) mode = p->mode | ((p->mode & 0444) >> 2);
  /* Its attributes say it is not read-only, so its owner may write it. */
  fchmod(p->fd, (mode & 07777) | S_IWUSR);
  fsetxattr(p->fd, kAttributesXattr, attributes, attributes_length, 0);
}

void qorv_pending_restore(struct qorv_pending* p) {
  if (p->attributes_length >= 0) {
    fsetxattr(p->fd, kAttributesXattr, p->attributes, (size_t)p->attributes_length, 0);
  } else {
    fremovexattr(p->fd, kAttributesXattr);
  }
  fchmod(p->fd, p->mode);
}

void qorv_pending_close(struct qorv_pending* p) {
  close(p->fd);
  free(p);
}

struct qorv_process qorv_start_program(const char* path, const char* parameters) {
  /* The leading "x " is a first word to be replaced by Path, so Path is never split; each word
     takes at least one character and a separator, so "x a b" (length 5) allows 4 words, plus one
     slot for the NULL. */
  char* line = qorv_concat3("x ", parameters, "");
  const size_t length = strlen(line);
  char* storage = malloc(length + 1);
  const int max_words = (int)(length / 2 + 2);
  char** words = malloc(((size_t)max_words + 1) * sizeof *words);
  struct qorv_process started = {0, NULL};
  int count;
  if (storage == NULL || words == NULL) qorv_out_of_memory();
  count = qorv_split_command_line(line, storage, length + 1, words, max_words);
  /* When nothing is split, nothing starts and the id stays 0. */
  if (count >= 1) {
    pid_t child;
    words[0] = (char*)path;
    words[count] = NULL;
    child = fork();
    if (child == 0) {
      sigset_t none;
      /* A blocked signal mask survives execv, so the child clears it; setsid also makes the child
         its own process group leader, the group qorv_process_end signals. */
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, NULL);
      /* A session of its own, so that it outlives the applier. */
      setsid();
      execv(path, words);
      _exit(127);
    }
    /* A failed fork leaves id 0, which qorv_process_ended counts as ended. */
    if (child > 0) started.id = (long)child;
  }
  free(line);
  free(storage);
  free(words);
  return started;
}

/* Whether the child has ended, reaped; a child that cannot be waited for
 * counts as ended. */
int qorv_process_ended(struct qorv_process* p) {
  int status;
  pid_t r;
  /* waitpid returns the id once the child is reaped and -1 when it cannot be waited for; both end
     the wait, only 0 means it still runs. */
  if (p->id <= 0) return 1;
  while ((r = waitpid((pid_t)p->id, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return r != 0;
}

void qorv_process_end(struct qorv_process* p) {
  const pid_t child = (pid_t)p->id;
  if (child <= 0) return;
  /* The process group too: what the program started goes with it. */
  kill(-child, SIGTERM);
  kill(child, SIGTERM);
  {
    /* Looks every 50 ms for up to five seconds before SIGKILL. */
    const long long end = qorv_now_ms() + 5000;
    while (!qorv_process_ended(p) && qorv_now_ms() < end) qorv_sleep_ms(50);
  }
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  /* When qorv_process_ended already reaped the child, this waitpid fails at once and the loop
     ends. */
  while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
  }
}

void qorv_process_wait(struct qorv_process* p) {
  if (p->id <= 0) return;
  while (waitpid((pid_t)p->id, NULL, 0) < 0 && errno == EINTR) {
  }
}

void qorv_process_release(struct qorv_process* p) {
  /* Only the id is forgotten; the process is neither signalled nor waited for. */
  p->id = 0;
  p->handle = NULL;
}

void qorv_sleep_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  /* 1250 ms gives 1 second and 250000000 ns; an interrupted nanosleep writes the remaining time
     back into t. */
  t.tv_nsec = (ms % 1000) * 1000000L;
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

long long qorv_now_ms(void) {
  struct timespec t;
  /* A monotonic clock keeps a change of the wall clock from shortening the deadline in
     qorv_process_end. */
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000LL + t.tv_nsec / 1000000L;
}

void qorv_show_notice(const char* text, size_t length) {
  /* A closed standard error must not end the program with a signal. */
  signal(SIGPIPE, SIG_IGN);
  if (write(STDERR_FILENO, text, length) < 0) {
    /* Nobody to tell. */
  }
}
