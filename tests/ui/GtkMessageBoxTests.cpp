// The GTK message box on a real display (Xvfb): its nested loop keeps
// delivering what a worker sends to the main thread's hidden window, as an
// upgrade's transfer does while the program asks the user something, and
// its buttons give the answers of the box's flags.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <thread>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/messages/Events.h"
#include "platform/messages/Messages.h"
#include "platform/messages/Threads.h"
#include "platform/messages/Windows.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "tests/support/Watchdog.h"

using namespace qorv::platform;

namespace {

constexpr UINT kWork = WM_APP + 21;
constexpr int kSends = 25;

// The message dialog that is up, or nullptr.
GtkWidget* VisibleMessageDialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    auto* w = static_cast<GtkWidget*>(l->data);
    if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_visible(w)) found = w;
  }
  g_list_free(toplevels);
  return found;
}

// Presses the dialog's button for Answer as a user would; false when the
// box has no such button.
bool Press(GtkWidget* dialog, int answer) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), answer);
  if (button == nullptr) return false;
  gtk_button_clicked(GTK_BUTTON(button));
  return true;
}

// Ends the process when a test is stuck in a loop nothing will end.
class HardWatchdog : public qorv::testing::Watchdog {
public:
  explicit HardWatchdog(std::chrono::seconds limit)
      : qorv::testing::Watchdog(limit, Expiry().AbortAfter(std::chrono::milliseconds(0))) {}
};

class GtkMessageBoxTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display) << "runs under xvfb-run, which gives it a display";
    SetUIBackend(UIBackendKind::Gtk);
    Application->Initialize();
    ASSERT_EQ(CurrentUIBackendKind(), UIBackendKind::Gtk);
  }
};

TEST_F(GtkMessageBoxTest, NestedLoopDeliversAWorkersSendsAndTheButtonAnswers) {
  HardWatchdog hard(std::chrono::seconds(40));
  int handled = 0;             // main thread only
  int handledWithBoxUp = 0;    // main thread only
  bool handledOnMain = true;   // main thread only
  HWND window = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
    if (message != kWork) return 0;
    ++handled;
    handledOnMain = handledOnMain && GetCurrentThreadId() == MainThreadID();
    GtkWidget* box = VisibleMessageDialog();
    if (box != nullptr) ++handledWithBoxUp;
    // The last one answers the box the way a user would.
    if (handled == kSends && box != nullptr) Press(box, IDCANCEL);
    return lParam + 1;
  });
  ASSERT_NE(window, nullptr);

  std::atomic<int> answered{0};
  // The worker starts sending once the box is on screen, so that every send
  // is one the box's own loop has to deliver.
  struct Start {
    HWND window;
    std::atomic<int>* answered;
    HANDLE worker = nullptr;
  } start{window, &answered};
  const guint starter = g_timeout_add(
      5,
      [](gpointer p) -> gboolean {
        auto* st = static_cast<Start*>(p);
        if (VisibleMessageDialog() == nullptr) return G_SOURCE_CONTINUE;
        st->worker = CreateThread(
            nullptr, 0,
            [](void* q) -> DWORD {
              auto* args = static_cast<Start*>(q);
              for (int i = 0; i < kSends; ++i)
                if (SendMessage(args->window, kWork, 0, i) == i + 1) ++*args->answered;
              return 0;
            },
            st, 0, nullptr);
        return G_SOURCE_REMOVE;
      },
      &start);

  // If the sends stop arriving, the box is answered with OK after a while,
  // so that the test fails instead of waiting.
  bool watchdogAnswered = false;
  const guint dog = g_timeout_add(
      15000,
      [](gpointer flag) -> gboolean {
        if (GtkWidget* box = VisibleMessageDialog()) {
          *static_cast<bool*>(flag) = true;
          Press(box, IDOK);
        }
        return G_SOURCE_CONTINUE;
      },
      &watchdogAnswered);
  // The program asks from inside a handler that the loop dispatched (an
  // event of the transfer, a timer), so the box's loop is a nested one.
  int answer = 0;
  HWND asker = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == kWork) answer = Application->MessageBox("Downloading. Cancel?", "Qorv", MB_OKCANCEL | MB_ICONQUESTION);
    return 0;
  });
  ASSERT_TRUE(PostMessage(asker, kWork, 0, 0));
  while (answer == 0) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(dog);
  if (start.worker == nullptr) g_source_remove(starter);
  DeallocateHWnd(asker);
  HANDLE worker = start.worker;
  ASSERT_NE(worker, nullptr) << "the box never showed";

  EXPECT_FALSE(watchdogAnswered) << "the worker's sends stopped while the box was up";
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(handled, kSends);
  EXPECT_EQ(handledWithBoxUp, kSends) << "sends were handled outside the box's loop";
  EXPECT_TRUE(handledOnMain);
  EXPECT_EQ(WaitForSingleObject(worker, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(answered.load(), kSends);
  EXPECT_EQ(VisibleMessageDialog(), nullptr) << "the box is still up";
  CloseHandle(worker);
  DeallocateHWnd(window);
}

TEST_F(GtkMessageBoxTest, ButtonsGiveTheAnswersOfTheFlags) {
  HardWatchdog hard(std::chrono::seconds(40));
  struct Row {
    unsigned flags;
    int press;  // the button pressed; 0 closes the box with Escape
    int expected;
  };
  const Row rows[] = {
      {MB_OK, IDOK, IDOK},
      {MB_YESNO, IDNO, IDNO},
      {MB_YESNO | MB_ICONEXCLAMATION, IDYES, IDYES},
      {MB_RETRYCANCEL, IDRETRY, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_ICONHAND, IDIGNORE, IDIGNORE},
      {MB_OKCANCEL, 0, IDCANCEL},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    struct Plan {
      int press;
      bool pressed = false;
      bool done = false;
    } plan{row.press};
    const guint presser = g_timeout_add(
        20,
        [](gpointer p) -> gboolean {
          auto* step = static_cast<Plan*>(p);
          GtkWidget* box = VisibleMessageDialog();
          if (box == nullptr || !gtk_widget_get_mapped(box)) return G_SOURCE_CONTINUE;
          step->done = true;
          step->pressed = step->press == 0 || Press(box, step->press);
          // Escape on the box, as the user's key reaches it; also what ends
          // a box that lacks the button asked for.
          if (step->press == 0 || !step->pressed) g_signal_emit_by_name(box, "close");
          return G_SOURCE_REMOVE;
        },
        &plan);
    const int answer = Application->MessageBox("Question", "Qorv", row.flags);
    if (!plan.done) g_source_remove(presser);
    EXPECT_TRUE(plan.pressed) << "the box has no button for " << row.press;
    EXPECT_EQ(answer, row.expected);
  }
}

}  // namespace
