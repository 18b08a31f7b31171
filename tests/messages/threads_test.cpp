// Threads, cooperative suspend and kill, priorities, events and waits.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace qorv::platform::testing {
namespace {

using ThreadTest = MessageTest;

// A thread created suspended must not run its body until its suspend count reaches zero, and each
// SuspendThread or ResumeThread call must return the count held before that call.
TEST_F(ThreadTest, SuspendedThreadRunsOnlyAfterResumeAndCountsArePrevious) {
  Watchdog watchdog;
  std::atomic<int> ran{0};
  DWORD id = 0;
  // The id written back must be nonzero and differ from the calling thread's id, so it names the
  // new thread.
  HANDLE thread = StartThread([&] { ++ran; return DWORD{42}; }, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());

  // Give a thread that wrongly started time to show it.
  EXPECT_EQ(WaitForSingleObject(thread, 100), WAIT_TIMEOUT);
  // ran is still 0 after the 100 ms timeout, so the body has not executed, and the exit code reads
  // STILL_ACTIVE because the thread has not ended.
  EXPECT_EQ(ran.load(), 0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  struct Step {
    const char* call;
    DWORD expectedPrevious;
  };
  // Worked trace: creation leaves the count at 1. The suspend returns 1 and raises it to 2, then
  // the resumes return 2, 1 and 0. Only the last resume brings the count to zero and lets the body
  // run.
  const Step steps[] = {{"suspend", 1}, {"resume", 2}, {"resume", 1}, {"resume", 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.call) + " expecting " + std::to_string(step.expectedPrevious));
    // Any call name other than "suspend" resumes the thread.
    const DWORD previous =
        std::string(step.call) == "suspend" ? SuspendThread(thread) : ResumeThread(thread);
    EXPECT_EQ(previous, step.expectedPrevious);
  }
  // The watchdog's event is the second handle, so only WAIT_OBJECT_0, meaning the thread ended,
  // passes; a wait ended by the watchdog fails the assert instead of hanging.
  HANDLE waits[] = {thread, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  // The exit code is the value the body returned.
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(thread));
}

// Suspension is cooperative here: SuspendThread takes effect when the running thread next calls
// into the layer (KillCheckpoint or Sleep), so the loop count may still rise by part of one round.
TEST_F(ThreadTest, SuspendStopsARunningThreadAtItsNextCallIntoTheLayer) {
  Watchdog watchdog;
  std::atomic<int> loops{0};
  std::atomic<bool> stop{false};
  HANDLE thread = StartThread([&] {
    while (!stop.load()) {
      KillCheckpoint();
      ++loops;
      Sleep(1);
    }
    return DWORD{0};
  });
  // More than three rounds proves the thread is running before it is suspended.
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return loops.load() > 3; }));
  // The count was 0 before this call, so 0 comes back; the matching resume later returns 1.
  EXPECT_EQ(SuspendThread(thread), 0u);
  // The thread may finish the round it is in; after that it stays put.
  Sleep(50);
  // parked is sampled only after the 50 ms grace, and the following 100 ms must not move it.
  const int parked = loops.load();
  Sleep(100);
  EXPECT_EQ(loops.load(), parked);
  EXPECT_EQ(ResumeThread(thread), 1u);
  // Three further rounds after the resume show the thread runs again.
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return loops.load() > parked + 3; }));
  // Setting stop lets the loop end normally, so the thread returns and its handle becomes
  // signalled for the wait below.
  stop.store(true);
  HANDLE waits[] = {thread, watchdog.Event()};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

// How the victim is blocked when it is killed.
enum class Blocked { Checkpoint, Sleep, EventWait, MessageWait, SendToMain };

// For each way of being blocked, TerminateThread must return at once, leave the handle signalled
// with the given exit code, unwind the body through a ThreadKilled exception, and allow no WM_USER
// delivery after the kill.
TEST_F(ThreadTest, KillReturnsAtOnceSignalsTheHandleAndEndsTheThread) {
  Watchdog watchdog;
  std::atomic<int> delivered{0};
  // The window procedure counts WM_USER sends, so the SendToMain case can confirm that sends ran
  // before the kill and none ran after it.
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_USER) ++delivered;
  });
  ASSERT_NE(window, nullptr);
  // This manual-reset event starts unsignalled and is never set, so the event and message waits
  // block on it until the kill.
  HANDLE never = CreateEvent(nullptr, 1, 0);

  struct Case {
    const char* name;
    Blocked how;
  };
  const Case cases[] = {{"checkpoint loop", Blocked::Checkpoint},
                        {"sleep", Blocked::Sleep},
                        {"event wait", Blocked::EventWait},
                        {"message wait", Blocked::MessageWait},
                        {"send loop to main", Blocked::SendToMain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Per-case state is fresh each round; delivered is shared by all cases, so it is reset
    // explicitly.
    std::atomic<int> live{0};
    std::atomic<bool> started{false};
    std::atomic<long> kernelId{0};
    std::atomic<int> checkpoints{0};
    std::atomic<bool> unwoundByKill{false};
    delivered.store(0);
    HANDLE thread = StartThread([&, how = c.how]() -> DWORD {
      LiveGuard guard(live);
      // The recorded kernel id is what ThreadSleeps checks in the blocking-wait cases.
      kernelId.store(KernelThreadId());
      started.store(true);
      try {
        switch (how) {
          case Blocked::Checkpoint:
            // This loop has no exit; the test expects only the kill to end it, through
            // KillCheckpoint throwing ThreadKilled.
            for (;;) {
              KillCheckpoint();
              ++checkpoints;
            }
          case Blocked::Sleep:
            Sleep(INFINITE);
            break;
          case Blocked::EventWait:
            WaitForSingleObject(never, INFINITE);
            break;
          case Blocked::MessageWait:
            MsgWaitForMultipleObjects(1, &never, 0, INFINITE, QS_ALLINPUT);
            break;
          case Blocked::SendToMain:
            // Each send blocks until the main thread's pumping handles it, so only the kill ends
            // this loop.
            for (;;) SendMessage(window, WM_USER, 0, 0);
        }
      } catch (const ThreadKilled&) {
        unwoundByKill.store(true);
        // The exception is rethrown so the kill still ends the thread; the exit code is checked
        // afterwards to stay 77.
        throw;
      }
      return 1;
    });
    ASSERT_NE(thread, nullptr);
    // The kill must find the thread inside its blocking call, not before it.
    ASSERT_TRUE(PumpUntil(watchdog, [&] {
      // Killing before the thread has started proves nothing. The checkpoint and send cases wait
      // for three rounds, and the other cases wait until ThreadSleeps reports the thread blocked.
      if (!started.load()) return false;
      switch (c.how) {
        case Blocked::Checkpoint:
          return checkpoints.load() >= 3;
        case Blocked::SendToMain:
          return delivered.load() >= 3;
        default:
          return ThreadSleeps(kernelId.load());
      }
    }));

    // 77 is the exit code the thread must report from here on.
    ASSERT_TRUE(TerminateThread(thread, 77));
    // No pumping in between: the handle is signalled by the kill itself.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u);
    // Any rise in deliveries after this snapshot means a send from the killed thread ran.
    const int deliveredAtKill = delivered.load();

#ifdef _WIN32
    // Windows: a killed sender whose message waits in the owner's queue
    // stays in the system's SendMessage until the owner looks at its queue
    // (the message is withdrawn, so it runs nothing and answers 0).
    if (c.how == Blocked::SendToMain) {
      // Pumping lets the main thread look at its queue, which releases the withdrawn send so the
      // killed sender can unwind.
      EXPECT_TRUE(PumpUntil(watchdog, [&] { return live.load() == 0; }));
    }
#endif
    // live reaching zero means the body's guard has gone, that is, the body has fully unwound.
    EXPECT_TRUE(WaitForZero(live));
    // The extra pumping gives any stray send time to arrive before the delivery count is compared.
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(unwoundByKill.load());
    EXPECT_EQ(delivered.load(), deliveredAtKill) << "a send after the kill was delivered";
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u) << "the unwinding must not change the exit code";
    CloseHandle(thread);
  }
  CloseHandle(never);
  DeallocateHWnd(window);
}

// A thread killed while busy outside the layer keeps running until it calls in. From then on,
// CurrentThreadKilled reports true, SetEvent returns 0 without signalling, and SendMessage throws
// ThreadKilled without delivering.
TEST_F(ThreadTest, KilledThreadsEventsNeverFireAndItsSendsAreDropped) {
  Watchdog watchdog;
  std::atomic<int> delivered{0};
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_USER) ++delivered;
  });
  HANDLE event = CreateEvent(nullptr, 1, 0);
  std::atomic<bool> killed{false};
  std::atomic<int> live{0};
  // Starting at -1 keeps a SetEvent that never ran from passing as 0.
  std::atomic<BOOL> setResult{-1};
  std::atomic<bool> sendThrew{false};
  std::atomic<bool> sawKilled{false};
  std::atomic<bool> started{false};
  HANDLE thread = StartThread([&]() -> DWORD {
    LiveGuard guard(live);
    started.store(true);
    // Busy outside the layer, so the kill cannot unwind it here.
    while (!killed.load()) std::this_thread::yield();
    sawKilled.store(CurrentThreadKilled());
    setResult.store(SetEvent(event));
    try {
      SendMessage(window, WM_USER, 0, 0);
    } catch (const ThreadKilled&) {
      sendThrew.store(true);
      throw;
    }
    return 0;
  });
  // A thread killed before it ever ran would not run at all.
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return started.load(); }));
  // The kill comes before killed is set, so every layer call the thread makes after leaving its
  // busy loop happens after the kill.
  ASSERT_TRUE(TerminateThread(thread, 5));
  killed.store(true);
  // This is an assert because the checks below read values the thread writes before it finishes.
  ASSERT_TRUE(WaitForZero(live));
  PumpFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(sawKilled.load());
  EXPECT_EQ(setResult.load(), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(sendThrew.load());
  EXPECT_EQ(delivered.load(), 0);
  CloseHandle(thread);
  CloseHandle(event);
  DeallocateHWnd(window);
}

TEST_F(ThreadTest, KillListenersRunOnTheKillingThreadAndWakeABlockedCall) {
  Watchdog watchdog;
  std::mutex mutex;
  std::condition_variable outsideWake;
  bool woken = false;
  std::atomic<DWORD> listenerThread{0};
  std::atomic<int> removedRan{0};
  std::atomic<bool> registered{false};
  std::atomic<bool> unwound{false};
  std::atomic<int> live{0};
  HANDLE thread = StartThread([&]() -> DWORD {
    LiveGuard guard(live);
    // This listener is removed at once, so removedRan must stay 0 after the kill.
    const int removed = AddKillListener([&] { ++removedRan; });
    RemoveKillListener(removed);
    AddKillListener([&] {
      listenerThread.store(GetCurrentThreadId());
      // Setting woken under the mutex keeps the waiter from missing the notify between its
      // predicate check and its sleep.
      std::lock_guard lock(mutex);
      woken = true;
      outsideWake.notify_all();
    });
    registered.store(true);
    {
      // Blocked outside the layer, as a network wait would be.
      std::unique_lock lock(mutex);
      // Only the kill listener sets woken; the predicate keeps spurious wakeups from ending the
      // wait.
      outsideWake.wait(lock, [&] { return woken; });
    }
    try {
      // By now the thread has been killed, so this call is expected to throw and start the
      // unwinding.
      KillCheckpoint();
    } catch (const ThreadKilled&) {
      unwound.store(true);
      throw;
    }
    return 0;
  });
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return registered.load(); }));
  // The listener is expected to run inside TerminateThread, so listenerThread already holds the
  // main thread's id on the next line.
  ASSERT_TRUE(TerminateThread(thread, 0));
  EXPECT_EQ(listenerThread.load(), GetCurrentThreadId());
  EXPECT_TRUE(WaitForZero(live));
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(removedRan.load(), 0);
  CloseHandle(thread);
}

TEST_F(ThreadTest, KillingTheCallingThreadUnwindsItAtOnce) {
  Watchdog watchdog;
  std::atomic<HANDLE> self{nullptr};
  std::atomic<bool> afterKill{false};
  std::atomic<bool> caught{false};
  // The gate holds the thread until self has been stored, so TerminateThread never reads a null
  // handle.
  HANDLE gate = CreateEvent(nullptr, 1, 0);
  std::atomic<int> live{0};
  HANDLE thread = StartThread([&]() -> DWORD {
    LiveGuard guard(live);
    WaitForSingleObject(gate, INFINITE);
    try {
      TerminateThread(self.load(), 9);
      afterKill.store(true);
    } catch (...) {
      // Any exception is caught here, and the flag records whether it was ThreadKilled; afterKill
      // staying false shows TerminateThread did not return.
      caught.store(IsThreadKilledException(std::current_exception()));
      throw;
    }
    return 0;
  });
  // Storing self before setting the gate is the order the thread relies on.
  self.store(thread);
  SetEvent(gate);
  HANDLE waits[] = {thread, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  // The handle is signalled by the kill, before the thread has unwound.
  ASSERT_TRUE(WaitForZero(live));
  // The exit code is the 9 passed to the self-kill.
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(afterKill.load());
  EXPECT_TRUE(caught.load());
  CloseHandle(thread);
  CloseHandle(gate);
}

// IsThreadKilledException is true only for ThreadKilled, and false for other exceptions and for a
// null exception_ptr.
TEST_F(ThreadTest, ThreadKilledIsNotAStandardExceptionAndIsRecognised) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool killed;
  };
  const Case cases[] = {{"ThreadKilled", std::make_exception_ptr(ThreadKilled{}), true},
                        {"runtime_error", std::make_exception_ptr(std::runtime_error("x")), false},
                        {"int", std::make_exception_ptr(3), false},
                        {"none", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsThreadKilledException(c.error), c.killed);
  }
  // If ThreadKilled derived from std::exception, the empty inner handler would swallow it and the
  // flag would stay false.
  bool passedStdHandler = false;
  try {
    try {
      throw ThreadKilled{};
    } catch (const std::exception&) {
    }
  } catch (const ThreadKilled&) {
    passedStdHandler = true;
  }
  EXPECT_TRUE(passedStdHandler);
}

// An exception escaping the entry still ends the thread and signals its handle; the exit code is
// THREAD_EXIT_UNHANDLED_EXCEPTION rather than any value from the body.
TEST_F(ThreadTest, ExceptionLeavingTheEntryEndsTheThreadWithItsOwnExitCode) {
  Watchdog watchdog;
  HANDLE thread = StartThread([]() -> DWORD { throw std::runtime_error("boom"); });
  HANDLE waits[] = {thread, watchdog.Event()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, THREAD_EXIT_UNHANDLED_EXCEPTION);
  CloseHandle(thread);
}

TEST_F(ThreadTest, ClosingTheHandleOfARunningThreadDetachesIt) {
  Watchdog watchdog;
  HANDLE go = CreateEvent(nullptr, 1, 0);
  HANDLE done = CreateEvent(nullptr, 1, 0);
  std::atomic<int> live{0};
  HANDLE thread = StartThread([&]() -> DWORD {
    LiveGuard guard(live);
    WaitForSingleObject(go, INFINITE);
    SetEvent(done);
    return 0;
  });
  // The handle is closed while the thread is still blocked on go; the thread must still run to the
  // end.
  EXPECT_TRUE(CloseHandle(thread));
  SetEvent(go);
  HANDLE waits[] = {done, watchdog.Event()};
  // With its handle closed, the thread can no longer be waited on, so done signals that it
  // finished.
  EXPECT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(WaitForZero(live));
  CloseHandle(go);
  CloseHandle(done);
}

// The thread stays suspended so that each priority set can be read back exactly, including
// out-of-order values and ±15. A non-thread handle makes the get report
// THREAD_PRIORITY_ERROR_RETURN and the set fail.
TEST_F(ThreadTest, PrioritiesReadBackAsSet) {
  HANDLE thread = StartThread([] { return DWORD{0}; }, CREATE_SUSPENDED);
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  const int values[] = {-15, -2, -1, 0, 1, 2, 15, 3, -7};
  for (int value : values) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(SetThreadPriority(thread, value));
    EXPECT_EQ(GetThreadPriority(thread), value);
  }
  HANDLE event = CreateEvent(nullptr, 0, 0);
  EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(SetThreadPriority(event, 1));
  // Resuming lets the body return, so the thread ends before its handle is closed.
  ResumeThread(thread);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
}

// Each case waits twice, first with 20 ms and then with 0. For example, in "auto set releases one
// wait" the first wait consumes the signal, so the second times out.
TEST_F(ThreadTest, EventWaitsWithTimeouts) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    bool resetFirst;
    DWORD firstWait;
    DWORD secondWait;
  };
  const Case cases[] = {
      {"manual set stays set", 1, 1, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto set releases one wait", 0, 1, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual unset times out", 1, 0, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto unset times out", 0, 0, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual set then reset", 1, 1, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE event = CreateEvent(nullptr, c.manual, c.initial);
    ASSERT_NE(event, nullptr);
    if (c.resetFirst) {
      EXPECT_TRUE(ResetEvent(event));
    }
    EXPECT_EQ(WaitForSingleObject(event, 20), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    CloseHandle(event);
  }
}

TEST_F(ThreadTest, EventSetByAnotherThreadEndsAWait) {
  Watchdog watchdog;
  HANDLE event = CreateEvent(nullptr, 0, 0);
  // The setter signals after 30 ms; with the watchdog first in the array, only index 1 shows that
  // the event ended the wait.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(event);
  });
  HANDLE waits[] = {watchdog.Event(), event};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, 0, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
  // Auto-reset: the wait consumed the signal.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// Wait-any returns the lowest signalled index: 1 while only b is set, then 0 once a is also set.
// Wait-all succeeds only when both are set.
TEST_F(ThreadTest, WaitForMultipleObjectsAnyAndAll) {
  HANDLE a = CreateEvent(nullptr, 1, 0);
  HANDLE b = CreateEvent(nullptr, 1, 0);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 10), WAIT_TIMEOUT);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 10), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 1, 10), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 0, 10), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, both, 1, 10), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

// Null, INVALID_HANDLE_VALUE and a KernelObject that is not waitable all give WAIT_FAILED from
// both wait calls. The manual-reset event stays signalled across the two waits on it.
TEST_F(ThreadTest, WaitsOnHandlesThatCannotBeWaitedOnFail) {
  struct NotWaitable : KernelObject {};
  NotWaitable plain;
  HANDLE event = CreateEvent(nullptr, 1, 1);
  struct Case {
    const char* name;
    HANDLE handle;
    DWORD expected;
  };
  const Case cases[] = {{"null", nullptr, WAIT_FAILED},
                        {"invalid", INVALID_HANDLE_VALUE, WAIT_FAILED},
                        {"not waitable", &plain, WAIT_FAILED},
                        {"event", event, WAIT_OBJECT_0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WaitForSingleObject(c.handle, 0), c.expected);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &c.handle, 0, 0, QS_ALLINPUT), c.expected);
  }
  // SetEvent on an object that is not an event fails.
  EXPECT_FALSE(SetEvent(&plain));
  CloseHandle(event);
}

// Events with the same name share one state: setting first is seen through second, while a
// different name stays separate.
TEST_F(ThreadTest, NamedEventsAreShared) {
  HANDLE first = CreateEvent(nullptr, 1, 0, "qorv-test-named");
  HANDLE second = CreateEvent(nullptr, 1, 0, "qorv-test-named");
  HANDLE other = CreateEvent(nullptr, 1, 0, "qorv-test-other");
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(other);
}

// The owner can re-enter through TryEnter, another thread's TryEnter fails, and the section is
// free again only after both leaves.
TEST_F(ThreadTest, CriticalSectionIsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  std::atomic<BOOL> otherGot{-1};
  std::thread([&] { otherGot.store(TryEnterCriticalSection(&cs)); }).join();
  EXPECT_EQ(otherGot.load(), 0);
  LeaveCriticalSection(&cs);
  // The two leaves match the Enter and the successful TryEnter; after only one, the section would
  // still be owned.
  LeaveCriticalSection(&cs);
  std::thread([&] {
    otherGot.store(TryEnterCriticalSection(&cs));
    // Leaving only on success keeps the section unowned before DeleteCriticalSection.
    if (otherGot.load()) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(otherGot.load(), 1);
  DeleteCriticalSection(&cs);
}

// MainThreadID gives the test's own thread id, even when called from a std::thread that has a
// different id.
TEST_F(ThreadTest, MainThreadIdIsTheLoopThread) {
  EXPECT_EQ(MainThreadID(), GetCurrentThreadId());
  std::atomic<DWORD> seen{0};
  std::atomic<DWORD> own{0};
  std::thread([&] {
    seen.store(MainThreadID());
    own.store(GetCurrentThreadId());
  }).join();
  EXPECT_EQ(seen.load(), GetCurrentThreadId());
  EXPECT_NE(own.load(), GetCurrentThreadId());
}

}  // namespace
}  // namespace qorv::platform::testing
