/*
 * Builds new zero-ended strings for paths and tests that a name stays inside one folder; the
 * caller frees each string, and a failed allocation goes to qorv_out_of_memory.
 */
#include "applier/ApplierCommon.h"

#include <stdlib.h>
#include <string.h>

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

char* qorv_copy_range(const char* from, size_t length) {
  char* s = malloc(length + 1);
  if (s == NULL) qorv_out_of_memory();
  memcpy(s, from, length);
  s[length] = '\0';
  return s;
}

int qorv_is_safe_name(const char* name) {
  const char* c;
  /* An empty name, "." or ".." names the folder itself or its parent, so none passes. */
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  for (c = name; *c != '\0'; ++c) {
    if (qorv_is_separator(*c)) return 0;
  }
  return 1;
}

const char* qorv_last_separator(const char* path) {
  const char* last = NULL;
  const char* c;
  /* Keeps the last separator seen: where '/' separates, "a/b/c" yields the one before "c"; with no
     separator, NULL. */
  for (c = path; *c != '\0'; ++c) {
    if (qorv_is_separator(*c)) last = c;
  }
  return last;
}
