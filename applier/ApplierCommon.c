#include "applier/ApplierCommon.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

void qorv_out_of_memory(void) { _exit(0); }

char* qorv_concat3(const char* a, const char* b, const char* c) {
  const size_t la = strlen(a), lb = strlen(b), lc = strlen(c);
  char* s = malloc(la + lb + lc + 1);
  if (s == NULL) qorv_out_of_memory();
  memcpy(s, a, la);
  memcpy(s + la, b, lb);
  memcpy(s + la + lb, c, lc);
  s[la + lb + lc] = '\0';
  return s;
}

int qorv_exists_entry(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

int qorv_is_safe_name(const char* name) {
  return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && strchr(name, '/') == NULL;
}
