/* Looks at and drives the windows of the session it runs in, for tests
 * that watch another program's windows from outside, as a user sees them.
 *
 *   win_probe list
 *     one line per top-level window, tab-separated:
 *     "top", handle, process id, class, title, left, top, right, bottom,
 *     style (hex), visible (0/1), enabled (0/1)
 *   win_probe children TITLE
 *     the same line, starting with "child", for each window inside the
 *     first visible top-level window titled TITLE; exit code 1 without one
 *   win_probe click TITLE TEXT
 *     brings the first visible top-level window titled TITLE to the front
 *     and clicks (BM_CLICK) its enabled button whose text, without its
 *     marked-letter ampersands, is TEXT; exit code 1 when there is no such
 *     window or button, 3 when the click was not taken within 10 s
 *
 * Titles and texts are the process's code page's (ASCII in the tests);
 * tabs and line breaks in them are printed as spaces.
 * Output is flushed per line, so a test that reads it sees every window. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

static void print_window(const char* kind, HWND w) {
  char cls[128] = "", title[256] = "";
  RECT r = {0, 0, 0, 0};
  DWORD pid = 0;
  DWORD_PTR copied = 0;
  GetClassNameA(w, cls, sizeof cls);
  /* GetWindowText reads only the caption the system keeps for another
   * process's window, which a control may never set: the control itself
   * is asked. Only a visible one: the session's hidden windows (the
   * shell's, a setup's) may belong to a thread that takes no messages, and
   * each would cost the whole wait. */
  if (!IsWindowVisible(w) ||
      !SendMessageTimeoutA(w, WM_GETTEXT, sizeof title, (LPARAM)title, SMTO_ABORTIFHUNG, 2000, &copied))
    GetWindowTextA(w, title, sizeof title);
  title[sizeof title - 1] = '\0';
  for (char* c = title; *c; ++c)
    if (*c == '\t' || *c == '\n' || *c == '\r') *c = ' ';
  GetWindowRect(w, &r);
  GetWindowThreadProcessId(w, &pid);
  printf("%s\t%p\t%lu\t%s\t%s\t%ld\t%ld\t%ld\t%ld\t%08lx\t%d\t%d\n", kind, (void*)w, (unsigned long)pid, cls,
         title, (long)r.left, (long)r.top, (long)r.right, (long)r.bottom,
         (unsigned long)GetWindowLongA(w, GWL_STYLE), IsWindowVisible(w) ? 1 : 0, IsWindowEnabled(w) ? 1 : 0);
}

static BOOL CALLBACK print_top(HWND w, LPARAM unused) {
  (void)unused;
  print_window("top", w);
  return TRUE;
}

static BOOL CALLBACK print_child(HWND w, LPARAM unused) {
  (void)unused;
  print_window("child", w);
  return TRUE;
}

struct search {
  const char* text;
  HWND found;
};

static BOOL CALLBACK find_top(HWND w, LPARAM data) {
  struct search* s = (struct search*)data;
  char title[256] = "";
  if (!IsWindowVisible(w)) return TRUE;
  GetWindowTextA(w, title, sizeof title);
  if (strcmp(title, s->text) != 0) return TRUE;
  s->found = w;
  return FALSE;
}

/* The text as shown: "&&" is one ampersand, a single one marks a letter. */
static void shown_text(const char* in, char* out, size_t size) {
  size_t n = 0;
  for (; *in && n + 1 < size; ++in) {
    if (*in == '&') {
      if (in[1] != '&') continue;
      ++in;
    }
    out[n++] = *in;
  }
  out[n] = '\0';
}

static BOOL CALLBACK find_button(HWND w, LPARAM data) {
  struct search* s = (struct search*)data;
  char cls[64] = "", text[256] = "", shown[256];
  GetClassNameA(w, cls, sizeof cls);
  if (lstrcmpiA(cls, "Button") != 0 || !IsWindowVisible(w) || !IsWindowEnabled(w)) return TRUE;
  GetWindowTextA(w, text, sizeof text);
  shown_text(text, shown, sizeof shown);
  if (strcmp(shown, s->text) != 0) return TRUE;
  s->found = w;
  return FALSE;
}

static HWND top_titled(const char* title) {
  struct search s = {title, NULL};
  EnumWindows(find_top, (LPARAM)&s);
  return s.found;
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "list") == 0) {
    EnumWindows(print_top, 0);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "children") == 0) {
    HWND top = top_titled(argv[2]);
    if (top == NULL) return 1;
    EnumChildWindows(top, print_child, 0);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "click") == 0) {
    HWND top = top_titled(argv[2]);
    struct search button = {argv[3], NULL};
    DWORD_PTR answer = 0;
    if (top == NULL) return 1;
    EnumChildWindows(top, find_button, (LPARAM)&button);
    if (button.found == NULL) return 1;
    /* A button of an inactive window may ignore the click. */
    SetForegroundWindow(top);
    /* The click's handler may end the program: its window then never
     * answers, which is not a failure of the click. */
    if (!SendMessageTimeoutA(button.found, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer) &&
        GetLastError() == ERROR_TIMEOUT)
      return 3;
    return 0;
  }
  fprintf(stderr, "usage: win_probe list | children TITLE | click TITLE TEXT\n");
  return 2;
}
