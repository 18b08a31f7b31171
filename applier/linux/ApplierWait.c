#define _GNU_SOURCE
#include "applier/ApplierWait.h"
#include "applier/linux/ApplierScan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum check_result { CHECK_FREE, CHECK_GONE, CHECK_BLOCKED, CHECK_BUSY };

/* CPU time of the last process-table scan, which the poller waits a
 * hundred times over, so that the scans stay under one percent of a core
 * however many processes there are. */
static long long last_scan_ns;

static long long cpu_now_ns(void) {
  struct timespec t;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Up to Max ids of processes that run the file Device/Inode into Pids;
 * returns how many were found, stopping at the first when Max is 0. */
static int find_runners(dev_t device, ino_t inode, pid_t* pids, int max) {
  const long long before = cpu_now_ns();
  DIR* proc = opendir("/proc");
  struct dirent* entry;
  int found = 0;
  if (proc == NULL) return 0;
  while ((entry = readdir(proc)) != NULL) {
    char link[64];
    struct stat st;
    const char* c = entry->d_name;
    if (*c == '\0') continue;
    while (*c >= '0' && *c <= '9') ++c;
    if (*c != '\0' || strlen(entry->d_name) > 20) continue;
    strcpy(link, "/proc/");
    strcat(link, entry->d_name);
    strcat(link, "/exe");
    /* The link resolves to the running file itself, also after that file
     * has been renamed or deleted. */
    if (stat(link, &st) != 0 || st.st_dev != device || st.st_ino != inode) continue;
    if (found < max) pids[found] = (pid_t)atol(entry->d_name);
    ++found;
    if (found >= max) break;
  }
  closedir(proc);
  last_scan_ns = cpu_now_ns() - before;
  return found;
}

int qorv_file_is_run(dev_t device, ino_t inode) { return find_runners(device, inode, NULL, 0) > 0; }

/* The folder part of Path, "." for none; the caller frees it. */
static char* folder_of(const char* path) {
  const char* slash = strrchr(path, '/');
  size_t length;
  char* folder;
  if (slash == NULL) return strdup(".");
  length = slash == path ? 1 : (size_t)(slash - path);
  folder = malloc(length + 1);
  if (folder == NULL) return NULL;
  memcpy(folder, path, length);
  folder[length] = '\0';
  return folder;
}

static int is_transient(int err) {
  return err == ETXTBSY || err == EINTR || err == EAGAIN || err == EBUSY || err == ENOMEM || err == EMFILE ||
         err == ENFILE;
}

/* One look at Path. */
static enum check_result check_once(const char* path, int* fd_out) {
  struct stat st;
  char* folder;
  int folder_ok;
  int fd;
  *fd_out = -1;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return CHECK_GONE;
    return is_transient(errno) ? CHECK_BUSY : CHECK_BLOCKED;
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return CHECK_BLOCKED;
  /* Replacing the file means writing its folder; a folder that this
   * process cannot write will not become writable by waiting either. */
  folder = folder_of(path);
  if (folder == NULL) return CHECK_BUSY;
  folder_ok = faccessat(AT_FDCWD, folder, W_OK, AT_EACCESS) == 0 || is_transient(errno);
  free(folder);
  if (!folder_ok) return CHECK_BLOCKED;

  fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return CHECK_GONE;
    return is_transient(errno) ? CHECK_BUSY : CHECK_BLOCKED;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return CHECK_BUSY;
  }
  if (qorv_file_is_run(st.st_dev, st.st_ino)) {
    close(fd);
    return CHECK_BUSY;
  }
  *fd_out = fd;
  return CHECK_FREE;
}

static void pause_poll(void) {
  long long ns = (long long)QORV_WAIT_POLL_MS * 1000000LL;
  struct timespec t;
  if (last_scan_ns * 100 > ns) ns = last_scan_ns * 100;
  last_scan_ns = 0;
  t.tv_sec = (time_t)(ns / 1000000000LL);
  t.tv_nsec = (long)(ns % 1000000000LL);
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Sleeps until one of the processes that run Path ends, for at most the
 * re-check period; without any that can be watched, for one poll. A file
 * can also come free without a process ending (one that starts another
 * program in its place), which the period catches. */
static void pause_for_runners(const char* path) {
  enum { kMaxWatched = 32, kRecheckMs = 2000 };
  pid_t pids[kMaxWatched];
  struct pollfd watched[kMaxWatched];
  struct stat st;
  int count = 0, open_count = 0, i;
  if (stat(path, &st) == 0) count = find_runners(st.st_dev, st.st_ino, pids, kMaxWatched);
  for (i = 0; i < count; ++i) {
#ifdef SYS_pidfd_open
    const int fd = (int)syscall(SYS_pidfd_open, pids[i], 0);
#else
    const int fd = -1;
#endif
    if (fd < 0) continue;
    watched[open_count].fd = fd;
    watched[open_count].events = POLLIN;
    watched[open_count].revents = 0;
    ++open_count;
  }
  if (open_count == 0) {
    pause_poll();
    return;
  }
  while (poll(watched, (nfds_t)open_count, kRecheckMs) < 0 && errno == EINTR) {
  }
  for (i = 0; i < open_count; ++i) close(watched[i].fd);
  /* The scan's own cost is kept small against the time between scans. */
  pause_poll();
}

/* Polls until Path is no longer busy. */
static void poll_while_busy(const char* path) {
  for (;;) {
    int fd;
    enum check_result r;
    pause_for_runners(path);
    r = check_once(path, &fd);
    if (fd >= 0) close(fd);
    if (r != CHECK_BUSY) return;
  }
}

void qorv_release_hold(qorv_handle* hold) {
  if (*hold != QORV_NO_HANDLE) close((int)*hold);
  *hold = QORV_NO_HANDLE;
}

int qorv_hold_blocks_replace(void) { return 0; }

enum qorv_wait_result qorv_wait_until_free(const char* path, qorv_handle* hold) {
  *hold = QORV_NO_HANDLE;
  for (;;) {
    pid_t poller;
    int fd;
    /* The look in this process decides; the poller only waits for a
     * change, so a program started in between is caught here. */
    const enum check_result r = check_once(path, &fd);
    if (r == CHECK_FREE) {
      *hold = fd;
      return QORV_WAIT_FREE;
    }
    if (r == CHECK_GONE) return QORV_WAIT_GONE;
    if (r == CHECK_BLOCKED) return QORV_WAIT_BLOCKED;
    poller = fork();
    if (poller == 0) {
      /* Failing to lower the priority costs nothing but the priority. */
      setpriority(PRIO_PROCESS, 0, 19);
      poll_while_busy(path);
      _exit(0);
    }
    if (poller < 0) {
      poll_while_busy(path);
      continue;
    }
    {
      int status = 0;
      while (waitpid(poller, &status, 0) < 0 && errno == EINTR) {
      }
      /* A poller that did not finish its own way (killed) is no sign of a
       * change, so the next look waits a round first. */
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) pause_poll();
    }
  }
}
