// Promises of the message layer that the program relies on at its edges:
// thread messages, timer ids, waits on many handles and on all of them, and
// dispatching only to the calling thread's own windows.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <glib.h>
#endif

#include <atomic>
#include <vector>

#include "TestSupport.h"

namespace qorv::platform::testing {
namespace {

using MessageContractTest = MessageTest;

constexpr UINT kProbe = WM_APP + 7;

// Takes every posted message of the calling thread out of its queue.
std::vector<MSG> Drain() {
  std::vector<MSG> taken;
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) taken.push_back(msg);
  return taken;
}

TEST_F(MessageContractTest, PostingToNoWindowQueuesAThreadMessageForTheCaller) {
  Watchdog watchdog;
  Drain();
  ASSERT_TRUE(PostMessage(nullptr, kProbe, 11, 22));
  std::vector<MSG> onMain = Drain();
  ASSERT_EQ(onMain.size(), 1U);
  EXPECT_EQ(onMain[0].hwnd, nullptr);
  EXPECT_EQ(onMain[0].message, kProbe);
  EXPECT_EQ(onMain[0].wParam, 11U);
  EXPECT_EQ(onMain[0].lParam, 22);
  // Dispatching a thread message finds no procedure.
  EXPECT_EQ(DispatchMessage(&onMain[0]), 0);

  // A worker's thread message stays in the worker's queue.
  std::atomic<int> workerGot{-1};
  HANDLE worker = StartThread([&]() -> DWORD {
    if (!PostMessage(nullptr, kProbe, 33, 44)) return 1;
    MSG msg;
    int count = 0;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
      if (msg.hwnd == nullptr && msg.message == kProbe && msg.wParam == 33 && msg.lParam == 44) ++count;
    workerGot = count;
    return 0;
  });
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
  CloseHandle(worker);
  EXPECT_EQ(workerGot.load(), 1);
  EXPECT_TRUE(Drain().empty()) << "the worker's thread message reached the main thread";

  // A window that is gone takes nothing.
  HWND gone = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  DeallocateHWnd(gone);
  EXPECT_FALSE(PostMessage(gone, kProbe, 0, 0));
}

TEST_F(MessageContractTest, TimerIdZeroAndReArmingAnExistingTimer) {
  Watchdog watchdog;
  std::vector<WPARAM> ticks;  // main thread only
  HWND window = AllocateHWnd([&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    if (message == WM_TIMER) ticks.push_back(wParam);
    return 0;
  });

  // Id 0 is a timer like any other; the call answers 1 for it.
  EXPECT_EQ(SetTimer(window, 0, 10, nullptr), 1U);
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return ticks.size() >= 2; }));
  EXPECT_EQ(ticks[0], 0U);
  EXPECT_TRUE(KillTimer(window, 0));
  EXPECT_FALSE(KillTimer(window, 0));

  // Re-arming replaces: an hour-long timer set again to 10 ms ticks soon,
  // as one timer with its id.
  ticks.clear();
  EXPECT_EQ(SetTimer(window, 7, 3600000, nullptr), 7U);
  EXPECT_EQ(SetTimer(window, 7, 10, nullptr), 7U);
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return ticks.size() >= 3; }));
  for (WPARAM id : ticks) EXPECT_EQ(id, 7U);
  // And back to an hour: the short interval is gone, not kept beside it.
  EXPECT_EQ(SetTimer(window, 7, 3600000, nullptr), 7U);
  Drain();
  ticks.clear();
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(ticks.empty()) << ticks.size() << " ticks after re-arming for an hour";
  EXPECT_TRUE(KillTimer(window, 7));
  EXPECT_FALSE(KillTimer(window, 7)) << "re-arming made a second timer";

  // A window of another thread takes no timer from this one.
  HWND foreign = nullptr;
  HANDLE done = CreateEvent(nullptr, 1, 0);
  HANDLE made = CreateEvent(nullptr, 1, 0);
  HANDLE worker = StartThread([&]() -> DWORD {
    foreign = AllocateHWnd([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    SetEvent(made);
    HANDLE wait[] = {done, watchdog.Event()};
    WaitForMultipleObjects(2, wait, 0, INFINITE);
    DeallocateHWnd(foreign);
    return 0;
  });
  ASSERT_NE(worker, nullptr);
  HANDLE madeOrDog[] = {made, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, madeOrDog, 0, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(SetTimer(foreign, 3, 10, nullptr), 0U);
  SetEvent(done);
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
  CloseHandle(worker);
  CloseHandle(done);
  CloseHandle(made);
  DeallocateHWnd(window);
}

TEST_F(MessageContractTest, WaitingForAllHandlesNeedsThemAllAndInput) {
  Watchdog watchdog;
  Drain();
  HANDLE a = CreateEvent(nullptr, 1, 0);
  HANDLE b = CreateEvent(nullptr, 1, 0);
  HANDLE both[] = {a, b};
  SetEvent(a);
  ASSERT_TRUE(PostMessage(nullptr, kProbe, 0, 0));
  // One of two is not all of them, input or not.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, 1, 20, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 1, 20), WAIT_TIMEOUT);
  Drain();
  SetEvent(b);
  // All of them without input is not enough either; a ready GLib source is
  // no input for a wait for all.
#ifndef _WIN32
  const guint idle = g_idle_add([](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
#endif
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, 1, 20, QS_ALLINPUT), WAIT_TIMEOUT);
#ifndef _WIN32
  g_source_remove(idle);
#endif
  EXPECT_EQ(WaitForMultipleObjects(2, both, 1, 0), WAIT_OBJECT_0);
  ResetEvent(b);

  // The last handle set by a worker while the main thread waits with
  // input pending: the wait ends with the first index.
  ASSERT_TRUE(PostMessage(nullptr, kProbe, 0, 0));
  HANDLE setter = StartThread([&]() -> DWORD {
    SetEvent(b);
    return 0;
  });
  ASSERT_NE(setter, nullptr);
  DWORD result = WAIT_TIMEOUT;
  while (result == WAIT_TIMEOUT && !watchdog.Expired())
    result = MsgWaitForMultipleObjects(2, both, 1, 50, QS_ALLINPUT);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // The wait dispatched nothing: the posted message is still there.
  EXPECT_EQ(Drain().size(), 1U);
  ASSERT_EQ(WaitForSingleObject(setter, 10000), WAIT_OBJECT_0);
  CloseHandle(setter);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(MessageContractTest, WaitsTakeAsManyHandlesAsTheyPromiseAndFailBeyond) {
  Drain();
  std::vector<HANDLE> events;
  for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) events.push_back(CreateEvent(nullptr, 1, 0));
  // The last handle a wait takes is the one signalled, so that a wait that
  // looked at fewer would time out instead.
  struct Row {
    const char* what;
    DWORD count;
    bool withMessages;
    DWORD expected;
  };
  const Row rows[] = {
      {"message wait, 63 handles", MAXIMUM_WAIT_OBJECTS - 1, true, WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 2},
      {"message wait, 64 handles", MAXIMUM_WAIT_OBJECTS, true, WAIT_FAILED},
      {"plain wait, 64 handles", MAXIMUM_WAIT_OBJECTS, false, WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1},
      {"plain wait, 65 handles", MAXIMUM_WAIT_OBJECTS + 1, false, WAIT_FAILED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (HANDLE e : events) ResetEvent(e);
    SetEvent(events[row.count - 1]);
    const DWORD got = row.withMessages
                          ? MsgWaitForMultipleObjects(row.count, events.data(), 0, 1000, QS_ALLINPUT)
                          : WaitForMultipleObjects(row.count, events.data(), 0, 1000);
    EXPECT_EQ(got, row.expected);
  }
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(MessageContractTest, DispatchRunsOnlyTheCallingThreadsOwnWindows) {
  Watchdog watchdog;
  std::atomic<int> calls{0};
  std::atomic<DWORD> ranOn{0};
  HWND foreign = nullptr;
  HANDLE made = CreateEvent(nullptr, 1, 0);
  HANDLE done = CreateEvent(nullptr, 1, 0);
  HANDLE worker = StartThread([&]() -> DWORD {
    foreign = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
      if (message != kProbe) return 0;
      ++calls;
      ranOn = GetCurrentThreadId();
      return 5;
    });
    SetEvent(made);
    // Serves its queue until told to end: a message posted to its window
    // from elsewhere is dispatched here, on the owner.
    while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0 && !watchdog.Expired()) {
      MsgWaitForMultipleObjects(1, &done, 0, 20, QS_ALLINPUT);
      ProcessMessages();
    }
    DeallocateHWnd(foreign);
    return 0;
  });
  ASSERT_NE(worker, nullptr);
  HANDLE madeOrDog[] = {made, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, madeOrDog, 0, INFINITE), WAIT_OBJECT_0);

  // Dispatched on the wrong thread: nothing runs, the answer is 0.
  MSG msg;
  msg.hwnd = foreign;
  msg.message = kProbe;
  EXPECT_EQ(DispatchMessage(&msg), 0);
  EXPECT_EQ(calls.load(), 0);
  // Posted, it runs on its owner.
  ASSERT_TRUE(PostMessage(foreign, kProbe, 0, 0));
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return calls.load() == 1; }));
  EXPECT_NE(ranOn.load(), GetCurrentThreadId());
  EXPECT_NE(ranOn.load(), 0U);
  SetEvent(done);
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
  CloseHandle(worker);
  CloseHandle(made);
  CloseHandle(done);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace qorv::platform::testing
