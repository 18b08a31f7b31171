// The worker thread component: runs, kills, priorities, waits, the shared
// window. Real layer threads, the real main-thread message loop.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/messages/Events.h"
#include "platform/messages/Windows.h"
#include "tests/transfer/TransferTestSupport.h"
#include "transfer/auThread.h"

namespace qorv {
namespace {

using namespace platform;
using transfertest::PumpFor;
using transfertest::PumpUntil;
using transfertest::ThreadCreationRefused;
using transfertest::Watchdog;

// Fixture for running each test against the real main-thread message loop. TearDown frees the
// shared owner and then expects the window count to be zero, so any worker still alive at that
// point fails the test.
class ThreadTest : public ::testing::Test {
protected:
  // Prepares the main-thread message loop before each test, so the pumping helpers and main-thread
  // events have a loop to be delivered through.
  void SetUp() override { InitMessageLoop(); }
  void TearDown() override {
    // The owner is still null when a test never called MakeThread, so there is nothing to free.
    if (owner) owner->Free();
    EXPECT_EQ(ThreadWindowCount(), 0) << "a worker object outlived its component";
  }
  TauCustomThread* MakeThread() {
    // The owner is created on the first call and reused afterwards, so every worker made here
    // shares it.
    if (!owner) owner = new TComponent(nullptr);
    return new TauCustomThread(owner);
  }
  // Compares the calling thread with the platform's main thread; the tests use it to check where
  // each event ran.
  bool OnMain() const { return GetCurrentThreadId() == MainThreadID(); }

  TComponent* owner = nullptr;
};

// A worker that is never executed starts suspended and not running. Freeing it must fire neither
// OnExecute nor OnTerminate.
TEST_F(ThreadTest, NeverRunComponentEndsWithoutEvents) {
  Watchdog dog;
  std::atomic<int> fired{0};
  TauCustomThread* thread = MakeThread();
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) { ++fired; }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++fired; }));
  EXPECT_TRUE(thread->Suspended());
  EXPECT_FALSE(thread->Running());
  thread->Free();
  // Pumping gives any message already posted to the main thread a chance to be delivered before
  // the counter is read.
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(fired.load(), 0);
}

TEST_F(ThreadTest, RunExecutesOnWorkerAndTerminatesOnMain) {
  Watchdog dog;
  TauCustomThread* thread = MakeThread();
  std::atomic<bool> executeOnMain{true};
  bool terminateOnMain = false;
  bool runningInTerminate = false;
  TObject* sender = nullptr;
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject* s) {
    executeOnMain = OnMain();
    sender = s;
  }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) {
    terminateOnMain = OnMain();
    runningInTerminate = thread->Running();
  }));
  // With WaitThread set, Execute blocks until the run has ended and its OnTerminate has been
  // delivered on the main thread, so the flags below can be read without pumping.
  thread->WaitThread = true;
  EXPECT_TRUE(thread->Execute());
  // executeOnMain starts true, so this only passes if OnExecute really ran and ran off the main
  // thread; it is atomic because the worker writes it.
  EXPECT_FALSE(executeOnMain.load());
  EXPECT_TRUE(terminateOnMain);
  EXPECT_TRUE(runningInTerminate) << "Running stays set until OnTerminate has been delivered";
  EXPECT_EQ(sender, thread);
  // Running is still set inside OnTerminate, so the test pumps until it finally clears.
  EXPECT_TRUE(PumpUntil(dog, [&] { return !thread->Running(); }));
}

TEST_F(ThreadTest, ExceptionInExecuteIsReportedOnMainAndTheRunEnds) {
  Watchdog dog;
  TauCustomThread* thread = MakeThread();
  bool exceptionOnMain = false;
  int terminated = 0;
  thread->SetOnExecute(TNotifyEvent(nullptr, [](TObject*) { throw std::runtime_error("boom"); }));
  thread->SetOnException(TNotifyEvent(nullptr, [&](TObject*) { exceptionOnMain = OnMain(); }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
  thread->WaitThread = true;
  // Execute still reports true although OnExecute threw. OnException runs on the main thread, and
  // OnTerminate follows exactly once.
  EXPECT_TRUE(thread->Execute());
  EXPECT_TRUE(exceptionOnMain);
  EXPECT_EQ(terminated, 1);
}

TEST_F(ThreadTest, SecondExecuteKillsTheFirstRunWithoutItsTerminate) {
  Watchdog dog;
  TauCustomThread* thread = MakeThread();
  std::atomic<int> runs{0};
  int terminated = 0;
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) {
    ++runs;
    // Polls until told to stop; Sleep is a call into the layer, where a
    // kill unwinds the thread.
    for (int i = 0; i < 1000 && !thread->Terminated(); ++i) Sleep(5);
  }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
  // The priority set before the first run is checked again after the second Execute has replaced
  // the thread.
  thread->SetPriority(tpLower);
  ASSERT_TRUE(thread->Execute());
  ASSERT_TRUE(PumpUntil(dog, [&] { return runs.load() == 1; }));
  // The first run is still polling when Execute is called again. The old thread is killed, and its
  // OnTerminate never fires.
  ASSERT_TRUE(thread->Execute());
  ASSERT_TRUE(PumpUntil(dog, [&] { return runs.load() == 2; }));
  EXPECT_EQ(terminated, 0) << "a killed run fires no OnTerminate";
  EXPECT_EQ(thread->Priority(), tpLower) << "the priority survives the replacement";
  // Terminate(false) only raises the Terminated flag. The polling loop sees it and returns, and
  // OnTerminate then arrives through the message loop.
  thread->Terminate(false);
  EXPECT_TRUE(thread->Terminated());
  ASSERT_TRUE(PumpUntil(dog, [&] { return terminated == 1; }));
  EXPECT_TRUE(PumpUntil(dog, [&] { return !thread->Running(); }));
}

TEST_F(ThreadTest, StopAskedRightAfterExecuteStillEndsTheRun) {
  // The stop usually comes before the fresh thread has had a chance to
  // start: the run must still happen and end with OnTerminate, or Running
  // would drop without any ending step.
  Watchdog dog;
  TauCustomThread* thread = MakeThread();
  std::atomic<int> executed{0};
  int terminated = 0;
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) { ++executed; }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
  // Three rounds reuse one worker, so each count is compared with round + 1. For example, round 2
  // expects the third OnExecute and the third OnTerminate.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(thread->Execute());
    thread->Terminate(false);
    ASSERT_TRUE(PumpUntil(dog, [&] { return terminated == round + 1; })) << "the run ended without OnTerminate";
    EXPECT_EQ(executed.load(), round + 1);
    EXPECT_TRUE(thread->Terminated());
    EXPECT_TRUE(PumpUntil(dog, [&] { return !thread->Running(); }));
  }
}

// ThreadCreationRefused makes thread creation fail. For both WaitThread settings, Execute must
// then return false, leave Running unset and fire no events.
TEST_F(ThreadTest, RunWhoseThreadCannotBeCreatedIsNotStarted) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows: no process-wide thread default to make thread creation fail";
#endif
  Watchdog dog;
  std::atomic<int> executed{0};
  std::atomic<int> terminated{0};
  TauCustomThread* thread = MakeThread();
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) { ++executed; }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
  for (const bool wait : {false, true}) {
    SCOPED_TRACE(wait);
    thread->WaitThread = wait;
    {
      ThreadCreationRefused refused;
      // The ASSERT stops the test if the refusal could not be put in place, since the checks below
      // would then prove nothing.
      ASSERT_TRUE(refused.Ok());
      EXPECT_FALSE(thread->Execute());
      // Restore is called before the Running check, so the pumping and the final run below can
      // create threads again.
      refused.Restore();
      EXPECT_FALSE(thread->Running());
    }
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(executed.load(), 0);
    EXPECT_EQ(terminated.load(), 0);
  }
  // With threads to be had again, the next run goes as usual.
  thread->WaitThread = false;
  EXPECT_TRUE(thread->Execute());
  // Exactly one OnTerminate is expected here, because the refused runs fired none.
  EXPECT_TRUE(PumpUntil(dog, [&] { return terminated.load() == 1 && !thread->Running(); }));
  EXPECT_EQ(executed.load(), 1);
}

// Each named priority converts to its number and back, and setting it on a worker reads the same
// name back. A number with no row, such as 7, converts to tpNormal.
TEST_F(ThreadTest, PriorityTableMapsBothWays) {
  struct Row {
    TThreadPriority priority;
    int value;
  };
  const Row rows[] = {{tpIdle, -15}, {tpLowest, -2}, {tpLower, -1},         {tpNormal, 0},
                      {tpHigher, 1}, {tpHighest, 2}, {tpTimeCritical, 15}};
  TauCustomThread* thread = MakeThread();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(ThreadPriorityValue(row.priority), row.value);
    EXPECT_EQ(ThreadPriorityFromValue(row.value), row.priority);
    thread->SetPriority(row.priority);
    EXPECT_EQ(thread->Priority(), row.priority);
  }
  EXPECT_EQ(ThreadPriorityFromValue(7), tpNormal);
  // Setting the raw value 5 straight on the thread handle, bypassing SetPriority, reads back as
  // tpNormal because 5 has no row.
  SetThreadPriority(thread->Thread()->Handle(), 5);
  EXPECT_EQ(thread->Priority(), tpNormal);
}

// The run can poll for up to 1000 × 5 ms, which outlasts the 300 ms WaitTimeout.
// OnWaitTimeoutExpired is therefore asked once, with kill preset to true. Keeping true kills the
// run: Execute returns false, no OnTerminate arrives, and finished stays false. Setting false
// leaves the run going in the background; Execute returns true and a later Terminate(false) ends
// it normally.
TEST_F(ThreadTest, WaitTimeoutAsksWhetherToKill) {
  struct Row {
    bool terminate;
    bool expectedResult;
  };
  for (const Row row : {Row{true, false}, Row{false, true}}) {
    SCOPED_TRACE(row.terminate);
    Watchdog dog;
    TauCustomThread* thread = MakeThread();
    std::atomic<bool> finished{false};
    int asked = 0;
    int terminated = 0;
    thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) {
      for (int i = 0; i < 1000 && !thread->Terminated(); ++i) Sleep(5);
      finished = true;
    }));
    thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
    // The handler checks that kill arrives as true, then overwrites it with the row's choice.
    thread->OnWaitTimeoutExpired = TauThreadWaitTimeoutEvent(nullptr, [&](TObject* sender, bool& kill) {
      EXPECT_EQ(sender, thread);
      EXPECT_TRUE(kill);
      ++asked;
      kill = row.terminate;
    });
    thread->WaitThread = true;
    thread->WaitTimeout = 300;
    EXPECT_EQ(thread->Execute(), row.expectedResult);
    EXPECT_EQ(asked, 1);
    if (row.terminate) {
      PumpFor(std::chrono::milliseconds(100));
      EXPECT_EQ(terminated, 0);
      EXPECT_FALSE(finished.load());
    } else {
      EXPECT_TRUE(thread->Running()) << "the run goes on in the background";
      thread->Terminate(false);
      EXPECT_TRUE(PumpUntil(dog, [&] { return terminated == 1; }));
      EXPECT_TRUE(finished.load());
    }
    // Each row frees its own worker, so the second row starts fresh while sharing the fixture
    // owner.
    thread->Free();
  }
}

// Synchronize runs each closure on the main thread. An exception thrown inside one does not reach
// OnExecute, so the code after it still runs.
TEST_F(ThreadTest, SynchronizeRunsOnMainAndDropsItsException) {
  Watchdog dog;
  TauCustomThread* thread = MakeThread();
  // A plain vector is enough because only the synchronized closures, running on the main thread,
  // push to it.
  std::vector<bool> calls;
  std::atomic<bool> after{false};
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) {
    thread->Synchronize([&] { calls.push_back(OnMain()); });
    thread->Synchronize([&] {
      calls.push_back(OnMain());
      throw std::runtime_error("dropped");
    });
    after = true;
  }));
  thread->WaitThread = true;
  EXPECT_TRUE(thread->Execute());
  // Both entries being true shows each closure ran on the main thread, the throwing one included.
  EXPECT_EQ(calls, (std::vector<bool>{true, true}));
  EXPECT_TRUE(after.load()) << "the worker carries on after the exception";
}

// Terminate(true) called inside OnExecute ends the worker at once. The line after it never runs,
// no OnTerminate is delivered, and Running stays set.
TEST_F(ThreadTest, HardTerminateFromExecuteEndsTheThreadAtOnce) {
  Watchdog dog;
  TauCustomThread* thread = MakeThread();
  std::atomic<bool> pastKill{false};
  std::atomic<bool> started{false};
  int terminated = 0;
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) {
    started = true;
    thread->Terminate(true);
    pastKill = true;
  }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
  ASSERT_TRUE(thread->Execute());
  ASSERT_TRUE(PumpUntil(dog, [&] { return started.load(); }));
  const HANDLE handle = thread->Thread()->Handle();
  // Waiting on the handle for at most 5000 ms confirms the thread has actually exited before the
  // flags are read.
  ASSERT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
  // The extra pumping gives a stray OnTerminate a chance to show up before the count is checked.
  PumpFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(pastKill.load());
  EXPECT_EQ(terminated, 0);
  EXPECT_TRUE(thread->Running()) << "Running stays set until the next Execute";
}

TEST_F(ThreadTest, DestroyingTheOwnerMidRunFiresNothingMore) {
  Watchdog dog;
  // The test uses its own owner instead of the fixture's, so it can be freed while the worker is
  // still looping through Synchronize calls.
  auto* localOwner = new TComponent(nullptr);
  auto* thread = new TauCustomThread(localOwner);
  std::atomic<int> synced{0};
  int terminated = 0;
  thread->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) {
    for (int i = 0; i < 2000; ++i) {
      thread->Synchronize([&] { ++synced; });
      Sleep(2);
    }
  }));
  thread->SetOnTerminate(TNotifyEvent(nullptr, [&](TObject*) { ++terminated; }));
  ASSERT_TRUE(thread->Execute());
  // Waiting for at least three synchronized calls makes sure the run is well underway when the
  // owner goes.
  ASSERT_TRUE(PumpUntil(dog, [&] { return synced.load() >= 3; }));
  localOwner->Free();
  // The count taken right after freeing the owner must not grow during 100 ms of pumping, and
  // OnTerminate must never fire.
  const int atDestruction = synced.load();
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(synced.load(), atDestruction);
  EXPECT_EQ(terminated, 0);
}

// All worker objects share one hidden window, counted by ThreadWindowCount. The window exists only
// while at least one worker lives, and the last one to go also unregisters its class.
TEST_F(ThreadTest, HiddenWindowLivesWithTheWorkerObjects) {
  EXPECT_EQ(ThreadWindowCount(), 0);
  EXPECT_EQ(ThreadWindow(), nullptr);
  TauCustomThread* first = MakeThread();
  const HWND window = ThreadWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  TauCustomThread* second = MakeThread();
  EXPECT_EQ(ThreadWindowCount(), 2);
  EXPECT_EQ(ThreadWindow(), window) << "worker objects share one window";
  first->Free();
  // Freeing one of the two workers leaves the shared window in place.
  EXPECT_TRUE(IsWindow(window));
  second->Free();
  EXPECT_EQ(ThreadWindowCount(), 0);
  EXPECT_FALSE(IsWindow(window));
  WNDCLASS info{};
  EXPECT_FALSE(GetClassInfo(GetModuleInstance(), kThreadWindowClass, &info)) << "the class is unregistered";

  // A new worker registers the class anew and works.
  Watchdog dog;
  // The third worker comes from the fixture owner again, so TearDown frees it and rechecks that
  // the count returns to zero.
  TauCustomThread* third = MakeThread();
  ASSERT_TRUE(IsWindow(ThreadWindow()));
  EXPECT_TRUE(GetClassInfo(GetModuleInstance(), kThreadWindowClass, &info));
  bool ran = false;
  third->SetOnExecute(TNotifyEvent(nullptr, [&](TObject*) { third->Synchronize([&] { ran = true; }); }));
  third->WaitThread = true;
  // Because WaitThread is set, ran can be checked right after Execute without pumping.
  EXPECT_TRUE(third->Execute());
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qorv
