// Message queues, windows, cross-thread send and post, timers and the waits
// of the main thread's GLib loop.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <glib.h>
#endif

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/messages/MessageList.h"

namespace qorv::platform::testing {
namespace {

using MessageLoopTest = MessageTest;

// Waits on the main thread for a thread to end while keeping every message
// flowing, as the worker module's wait does.
bool PumpUntilEnded(Watchdog& watchdog, HANDLE thread) {
  // PumpUntil gives false once the watchdog expires; the thread handle is polled with a zero
  // timeout each round, so the only blocking is the pump's own short message wait.
  return PumpUntil(watchdog, [&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
}

// A worker's SendMessage must run the procedure on the main thread and return only once it has
// finished.
TEST_F(MessageLoopTest, WorkerSendRunsOnTheMainThreadAndWaitsForIt) {
  Watchdog watchdog;
  DWORD handlerThread = 0;
  int effect = 0;  // written by the handler, read by the worker after the send
  HWND window = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
    if (message != WM_EXECMETHOD) return 0;
    handlerThread = GetCurrentThreadId();
    // The handler writes effect before it returns, and the worker reads it right after its send.
    // So with lParam 21 the worker must see 22 and an answer of 42, which only holds if the send
    // waited for the handler.
    effect = static_cast<int>(lParam) + 1;
    return lParam * 2;
  });
  LRESULT result = 0;
  int effectSeen = 0;
  HANDLE worker = StartThread([&]() -> DWORD {
    result = SendMessage(window, WM_EXECMETHOD, 0, 21);
    effectSeen = effect;
    return 0;
  });
  // Without this pump the send would never be delivered and the test would end by the watchdog.
  ASSERT_TRUE(PumpUntilEnded(watchdog, worker));
  EXPECT_EQ(handlerThread, MainThreadID());
  EXPECT_EQ(result, 42);
  EXPECT_EQ(effectSeen, 22);
  CloseHandle(worker);
  DeallocateHWnd(window);
}

// Two workers send 200 messages each. WParam names the worker and LParam the sequence number, so
// the main thread can check both delivery and order per worker.
TEST_F(MessageLoopTest, SendsFromTwoWorkersAreEachDeliveredOnceInOrder) {
  Watchdog watchdog;
  constexpr int kPerWorker = 200;
  std::map<int, std::vector<int>> received;  // main thread only
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg != WM_USER + 1) return;
    received[static_cast<int>(message.WParam)].push_back(static_cast<int>(message.LParam));
    message.Result = message.LParam + 1;
  });
  std::atomic<int> wrongResults{0};
  std::vector<HANDLE> workers;
  for (int w = 0; w < 2; ++w) {
    workers.push_back(StartThread([&, w]() -> DWORD {
      for (int i = 0; i < kPerWorker; ++i) {
        // The answer is LParam + 1, so a reply that belonged to another send, or to the other
        // worker, counts as wrong.
        if (SendMessage(window, WM_USER + 1, static_cast<WPARAM>(w), i) != i + 1) ++wrongResults;
      }
      return 0;
    }));
  }
  ASSERT_TRUE(PumpUntil(watchdog, [&] {
    // A wait for all with timeout 0 gives WAIT_OBJECT_0 only once both workers have ended; until
    // then the predicate is false and pumping goes on.
    return WaitForMultipleObjects(2, workers.data(), 1, 0) == WAIT_OBJECT_0;
  }));
  EXPECT_EQ(wrongResults.load(), 0);
  for (int w = 0; w < 2; ++w) {
    SCOPED_TRACE(w);
    // The size is asserted before indexing, so the element checks never read past the vector.
    ASSERT_EQ(received[w].size(), static_cast<std::size_t>(kPerWorker));
    for (int i = 0; i < kPerWorker; ++i) EXPECT_EQ(received[w][static_cast<std::size_t>(i)], i);
    CloseHandle(workers[static_cast<std::size_t>(w)]);
  }
  DeallocateHWnd(window);
}

// Three posts are queued before the worker sends. A wait restricted to QS_SENDMESSAGE must wake
// for the send alone, leaving the posts and any GLib source untouched.
TEST_F(MessageLoopTest, SentOnlyWaitDeliversSentMessagesAndLeavesTheRestQueued) {
  Watchdog watchdog;
  std::vector<UINT> handled;
  HWND window = AllocateHWnd([&](TMessage& message) { handled.push_back(message.Msg); });
  for (UINT i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(window, WM_USER + 10 + i, i, 0));
  int idleRuns = 0;
#ifndef _WIN32
  // On Windows the toolkit's input is the same queue, left by this mask.
  const guint idle = g_idle_add(
      [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_REMOVE;
      },
      &idleRuns);
#endif

  HANDLE worker = StartThread([&]() -> DWORD {
    SendMessage(window, WM_USER + 1, 0, 0);
    return 0;
  });
  // The worker module's wait for a thread on the main thread.
  HANDLE waits[] = {worker, watchdog.Event()};
  int inputWakeups = 0;
  DWORD outcome;
  // WAIT_OBJECT_0 + 2 (one past the two handles) means input. PeekMessage with PM_NOREMOVE gives
  // the pending send its chance to be delivered without taking any posted message out.
  while ((outcome = MsgWaitForMultipleObjects(2, waits, 0, INFINITE, QS_SENDMESSAGE)) ==
         WAIT_OBJECT_0 + 2) {
    ++inputWakeups;
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  ASSERT_EQ(outcome, WAIT_OBJECT_0);
  // If posts or the idle source also woke this wait, they would stay pending and keep waking it.
  // The wakeup count would then climb, or the watchdog would end the loop.
  EXPECT_EQ(inputWakeups, 1) << "posted messages or GLib sources ended the wait";
  EXPECT_EQ(handled, std::vector<UINT>{WM_USER + 1});
  // Nobody ran the GLib loop here, so the idle source must not have run yet.
  EXPECT_EQ(idleRuns, 0);

  MSG msg;
  // The posts are still there, in the order and with the wParam they were posted with.
  for (UINT i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.message, WM_USER + 10 + i);
    EXPECT_EQ(msg.wParam, i);
  }
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
#ifndef _WIN32
  g_source_remove(idle);
#endif
  CloseHandle(worker);
  DeallocateHWnd(window);
}

// GLib readiness counts as input for an all-input wait, but the wait itself must not run the
// source.
TEST_F(MessageLoopTest, AllInputWaitReportsReadyGLibSourcesWithoutDispatchingThem) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: no GLib context; the toolkit's input is the system queue's own";
#else
  Watchdog watchdog;
  int runs = 0;
  // A one-shot 20 ms source: G_SOURCE_REMOVE drops it after its first run, so no g_source_remove
  // is needed.
  g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_REMOVE;
      },
      &runs);
  HANDLE never = CreateEvent(nullptr, 1, 0);
  HANDLE waits[] = {never, watchdog.Event()};
  // The never-set event and the watchdog cannot end this wait, so only the ready source can. It is
  // reported as index 2, the input result, while runs stays 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, waits, 0, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
  EXPECT_FALSE(watchdog.Expired());
  EXPECT_EQ(runs, 0);
  // ProcessMessages is where the ready source is dispatched.
  ProcessMessages();
  EXPECT_EQ(runs, 1);
  // Nothing pending any more: the wait runs into its limit.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, 0, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  CloseHandle(never);
#endif
}

// Posts from a worker are queued to the window's owner and handled on the main thread, in posting
// order.
TEST_F(MessageLoopTest, PostedMessagesFromAWorkerRunOnTheMainLoop) {
  Watchdog watchdog;
  std::vector<LPARAM> seen;
  DWORD handlerThread = 0;
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg != WM_USER + 2) return;
    handlerThread = GetCurrentThreadId();
    seen.push_back(message.LParam);
  });
  HANDLE worker = StartThread([&]() -> DWORD {
    for (LPARAM i = 0; i < 5; ++i) PostMessage(window, WM_USER + 2, 0, i);
    return 0;
  });
  // The five posts arrive only through this pump; their order is then compared with 0 to 4.
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return seen.size() == 5; }));
  EXPECT_EQ(seen, (std::vector<LPARAM>{0, 1, 2, 3, 4}));
  EXPECT_EQ(handlerThread, GetCurrentThreadId());
  HANDLE waits[] = {worker, watchdog.Event()};
  // Posting never waits for delivery, so the worker can be joined by a plain wait without pumping.
  EXPECT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  CloseHandle(worker);
  DeallocateHWnd(window);
}

// Two timers with different ids and intervals each deliver WM_TIMER carrying their own id.
TEST_F(MessageLoopTest, TimersFireRepeatedlyWithTheirIdAndStopAfterKillTimer) {
  Watchdog watchdog;
  std::map<WPARAM, int> ticks;
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_TIMER) ++ticks[message.WParam];
  });
  struct Case {
    UINT_PTR id;
    UINT interval;
  };
  const Case cases[] = {{1, 15}, {9, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(SetTimer(window, c.id, c.interval, nullptr), c.id);
  }
  // The predicate's operator[] inserts keys 1 and 9 with 0. That is why the map holds exactly two
  // keys unless a stray id ticks.
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return ticks[1] >= 3 && ticks[9] >= 3; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The first kill removes the timer, so a second kill for the same id must fail.
    EXPECT_TRUE(KillTimer(window, c.id));
    EXPECT_FALSE(KillTimer(window, c.id));
  }
  // Ticks are snapshotted at the kill; 120 ms of pumping afterwards must add none.
  const auto atKill = ticks;
  PumpFor(std::chrono::milliseconds(120));
  EXPECT_EQ(ticks, atKill);
  EXPECT_EQ(ticks.size(), 2u) << "a tick arrived with an id that was never set";
  DeallocateHWnd(window);
}

// There is no watchdog because nothing here can block: PumpFor ends by itself after 80 ms.
TEST_F(MessageLoopTest, TimerOfADestroyedWindowDoesNotFire) {
  int ticks = 0;
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_TIMER) ++ticks;
  });
  ASSERT_EQ(SetTimer(window, 1, 10, nullptr), 1u);
  DeallocateHWnd(window);
  PumpFor(std::chrono::milliseconds(80));
  EXPECT_EQ(ticks, 0);
  // The handle is dead after DeallocateHWnd, so the timer can neither be killed nor set again
  // (SetTimer answers 0).
  EXPECT_FALSE(KillTimer(window, 1));
  EXPECT_EQ(SetTimer(window, 1, 10, nullptr), 0u);
}

// The worker owns the window and timer and runs its own message loop; the main thread never pumps
// here. Ticks can therefore only come through the worker's loop.
TEST_F(MessageLoopTest, TimersOnAWorkersWindowRunThroughItsOwnLoop) {
  Watchdog watchdog;
  std::atomic<int> ticks{0};
  std::atomic<DWORD> tickThread{0};
  DWORD workerId = 0;
  HANDLE worker = StartThread(
      [&]() -> DWORD {
        HWND window = AllocateHWnd([&](TMessage& message) {
          if (message.Msg != WM_TIMER || message.WParam != 4) return;
          tickThread.store(GetCurrentThreadId());
          // The third tick posts a quit message, which ends RunMessageLoop. The handler ignores
          // ticks of any other id.
          if (++ticks == 3) PostQuitMessage(0);
        });
        SetTimer(window, 4, 10, nullptr);
        RunMessageLoop();
        DeallocateHWnd(window);
        return 0;
      },
      0, &workerId);
  HANDLE waits[] = {worker, watchdog.Event()};
  // Index 0 is the worker ending; index 1 would be the watchdog expiring.
  ASSERT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ticks.load(), 3);
  EXPECT_EQ(tickThread.load(), workerId);
  CloseHandle(worker);
}

// A send to a destroyed window must return 0 without waiting for anyone.
TEST_F(MessageLoopTest, SendToADestroyedWindowReturnsZeroAtOnce) {
  Watchdog watchdog;
  int calls = 0;
  HWND window = AllocateHWnd([&](TMessage& message) {
    ++calls;
    message.Result = 5;
  });
  ASSERT_EQ(SendMessage(window, WM_USER, 0, 0), 5);
  const int callsBefore = calls;
  DeallocateHWnd(window);
  const int afterDestroy = calls;  // WM_DESTROY counts
  EXPECT_GT(afterDestroy, callsBefore);
  EXPECT_FALSE(IsWindow(window));

  // The same holds on the owner thread: the send answers 0 and the post is refused.
  EXPECT_EQ(SendMessage(window, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessage(window, WM_USER, 0, 0));
  // From another thread, with nobody pumping here.
  std::atomic<LRESULT> fromWorker{-1};
  // The main thread is blocked in a plain wait and pumps nothing. A send that waited for delivery
  // would hang until the watchdog.
  HANDLE worker = StartThread([&]() -> DWORD {
    fromWorker.store(SendMessage(window, WM_USER, 0, 0));
    return 0;
  });
  HANDLE waits[] = {worker, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(fromWorker.load(), 0);
  EXPECT_EQ(calls, afterDestroy);
  CloseHandle(worker);
}

// The owner wakes on a pending send, never delivers it and ends. The blocked sender must then be
// released with 0.
TEST_F(MessageLoopTest, SendsToAWindowWhoseOwnerEndedReturnZero) {
  Watchdog watchdog;
  std::atomic<HWND> window{nullptr};
  std::atomic<int> calls{0};
  std::atomic<DWORD> ownerWoke{WAIT_FAILED};
  // The owner makes a window, waits until a send to it is pending without
  // ever delivering it, and ends with the send still queued.
  HANDLE owner = StartThread([&]() -> DWORD {
    window.store(AllocateHWnd([&](TMessage&) { ++calls; }));
    HANDLE expired = watchdog.Event();
    // With one handle, WAIT_OBJECT_0 + 1 is the input result; the owner returns right after
    // waking, without peeking.
    ownerWoke.store(MsgWaitForMultipleObjects(1, &expired, 0, INFINITE, QS_SENDMESSAGE));
    return 0;
  });
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return window.load() != nullptr; }));

  std::atomic<LRESULT> pendingResult{-1};
  // The join blocks the main thread until the send returns, which can only happen once the owner
  // has ended.
  std::thread sender([&] { pendingResult.store(SendMessage(window.load(), WM_USER, 0, 0)); });
  sender.join();
  EXPECT_EQ(ownerWoke.load(), WAIT_OBJECT_0 + 1) << "the owner ended before the send was queued";
  EXPECT_EQ(pendingResult.load(), 0);

  HANDLE waits[] = {owner, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  // The window dies with its owner, so later sends answer 0 and the procedure never ran.
  EXPECT_FALSE(IsWindow(window.load()));
  EXPECT_EQ(SendMessage(window.load(), WM_USER, 0, 0), 0);
  EXPECT_EQ(calls.load(), 0);
  CloseHandle(owner);
}

// While the worker is blocked sending to the main window, the main handler sends back to the
// worker's window. The worker must take that send during its own wait, or both would block: 7 * 10
// = 70, then 70 + 1 = 71.
TEST_F(MessageLoopTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  Watchdog watchdog;
  std::atomic<HWND> workerWindow{nullptr};
  std::atomic<DWORD> workerHandlerThread{0};
  LRESULT innerResult = 0;
  HWND mainWindow = AllocateHWnd([&](TMessage& message) {
    if (message.Msg != WM_USER + 3) return;
    // The worker is blocked in its send to us; it must still take this.
    innerResult = SendMessage(workerWindow.load(), WM_USER + 4, 0, message.LParam);
    message.Result = innerResult + 1;
  });
  std::atomic<LRESULT> outerResult{0};
  DWORD workerId = 0;
  HANDLE worker = StartThread(
      [&]() -> DWORD {
        HWND own = AllocateHWnd([&](TMessage& message) {
          if (message.Msg != WM_USER + 4) return;
          workerHandlerThread.store(GetCurrentThreadId());
          message.Result = message.LParam * 10;
        });
        workerWindow.store(own);
        outerResult.store(SendMessage(mainWindow, WM_USER + 3, 0, 7));
        DeallocateHWnd(own);
        return 0;
      },
      0, &workerId);
  ASSERT_TRUE(PumpUntilEnded(watchdog, worker));
  EXPECT_EQ(innerResult, 70);
  EXPECT_EQ(outerResult.load(), 71);
  // The inner send ran on the worker, proving it was delivered inside the worker's blocked send.
  EXPECT_EQ(workerHandlerThread.load(), workerId);
  CloseHandle(worker);
  DeallocateHWnd(mainWindow);
}

// A handler that runs a nested wait must keep delivering sends from other threads. Order 1, 2, 3
// shows the second send ran inside the first one's handler.
TEST_F(MessageLoopTest, NestedLoopInAHandlerKeepsDeliveringSends) {
  Watchdog watchdog;
  HANDLE signal = CreateEvent(nullptr, 1, 0);
  std::vector<int> order;
  std::atomic<bool> inNestedLoop{false};
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_USER + 5) {
      order.push_back(1);
      inNestedLoop.store(true);
      // A wait on a signal that keeps the application alive, as the
      // upgrade flow does while its wizard is open.
      HANDLE waits[] = {signal, watchdog.Event()};
      // The loop keeps pumping while the result is input (index 2). The signal (index 0) or the
      // watchdog (index 1) ends it.
      while (MsgWaitForMultipleObjects(2, waits, 0, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 2) {
        ProcessMessages();
      }
      order.push_back(3);
    } else if (message.Msg == WM_USER + 6) {
      order.push_back(2);
      SetEvent(signal);
    }
  });
  std::atomic<bool> firstHandled{false};
  HANDLE first = StartThread([&]() -> DWORD {
    SendMessage(window, WM_USER + 5, 0, 0);
    firstHandled.store(true);
    return 0;
  });
  // Sends only once the first message is being handled (the main thread is
  // then inside the nested loop).
  HANDLE second = StartThread([&]() -> DWORD {
    HANDLE expired = watchdog.Event();
    // This polls in 1 ms steps until the main thread is inside the nested loop; the watchdog ends
    // the polling if it never gets there.
    while (!inNestedLoop.load() && WaitForSingleObject(expired, 1) == WAIT_TIMEOUT) {
    }
    SendMessage(window, WM_USER + 6, 0, 0);
    return 0;
  });
  HANDLE both[] = {first, second};
  ASSERT_TRUE(PumpUntil(watchdog, [&] {
    return WaitForMultipleObjects(2, both, 1, 0) == WAIT_OBJECT_0;
  }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The first sender's send returns only after its handler left the nested loop.
  EXPECT_TRUE(firstHandled.load());
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(signal);
  DeallocateHWnd(window);
}

// An exception thrown by a procedure goes to the installed handler and the sender gets 0. The next
// send to the same window still works.
TEST_F(MessageLoopTest, ProcedureExceptionsGoToTheHandlerAndTheSenderGetsZero) {
  Watchdog watchdog;
  std::vector<std::string> reported;
  // The handler rethrows to read the text, and catches only std::exception types.
  SetMessageExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  HWND window = AllocateHWnd([](TMessage& message) {
    if (message.Msg == WM_USER) throw std::runtime_error("handler failed");
    message.Result = 3;
  });
  std::atomic<LRESULT> failed{-1};
  std::atomic<LRESULT> next{-1};
  HANDLE worker = StartThread([&]() -> DWORD {
    failed.store(SendMessage(window, WM_USER, 0, 0));
    next.store(SendMessage(window, WM_USER + 1, 0, 0));
    return 0;
  });
  ASSERT_TRUE(PumpUntilEnded(watchdog, worker));
  // The handler is cleared once the worker has ended, since it captures this test's local vector.
  SetMessageExceptionHandler(nullptr);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(next.load(), 3);
  EXPECT_EQ(reported, std::vector<std::string>{"handler failed"});
  CloseHandle(worker);
  DeallocateHWnd(window);
}

// WM_USER is answered with 11; every other message goes to DefWindowProc.
LRESULT CountingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return 11;
  return DefWindowProc(window, message, wParam, lParam);
}

TEST_F(MessageLoopTest, WindowClassesRegisterOnceAndUnregisterWhenUnused) {
  WNDCLASS record;
  record.lpfnWndProc = CountingProcedure;
  record.hInstance = GetModuleInstance();
  record.lpszClassName = "TauThreadWindow";
  ASSERT_NE(RegisterClass(&record), 0);
  // A second registration under the same name fails, and GetClassInfo returns the first record's
  // procedure.
  EXPECT_EQ(RegisterClass(&record), 0) << "an existing name must not register again";
  WNDCLASS found;
  ASSERT_TRUE(GetClassInfo(GetModuleInstance(), "TauThreadWindow", &found));
  EXPECT_EQ(found.lpfnWndProc, &CountingProcedure);

  HWND window = CreateWindowEx(0, "TauThreadWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleInstance(), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                           nullptr),
            nullptr);
  struct Case {
    UINT message;
    LRESULT expected;
  };
  // WM_USER reaches CountingProcedure; the other two fall through to DefWindowProc, which the test
  // expects to answer 0 and 1.
  const Case cases[] = {{WM_USER, 11}, {WM_EXECMETHOD + 1, 0}, {WM_QUERYENDSESSION, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(SendMessage(window, c.message, 0, 0), c.expected);
  }
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  // While a window of the class lives, unregistering fails. After DestroyWindow it succeeds once,
  // and the name can then be registered anew.
  EXPECT_FALSE(UnregisterClass("TauThreadWindow", GetModuleInstance()))
      << "a class with a live window must stay";
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClass("TauThreadWindow", GetModuleInstance()));
  EXPECT_FALSE(UnregisterClass("TauThreadWindow", GetModuleInstance()));
  EXPECT_NE(RegisterClass(&record), 0) << "registering anew after unregistering";
  EXPECT_TRUE(UnregisterClass("TauThreadWindow", GetModuleInstance()));
}

// DestroyWindow from a thread other than the owner answers 0 and leaves the window alive; only the
// owner's DeallocateHWnd destroys it.
TEST_F(MessageLoopTest, OnlyTheOwnerThreadDestroysAWindow) {
  HWND window = AllocateHWnd([](TMessage&) {});
  std::atomic<BOOL> fromOther{-1};
  // The join guarantees the other thread's result is stored before it is read.
  std::thread([&] { fromOther.store(DestroyWindow(window)); }).join();
  EXPECT_EQ(fromOther.load(), 0);
  EXPECT_TRUE(IsWindow(window));
  DeallocateHWnd(window);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace qorv::platform::testing
