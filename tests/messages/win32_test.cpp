// What the Windows backend does on its own: the layer's windows are the
// system's message-only windows, a cross-thread send is the system's, a
// send that was waiting when its sender was killed never runs, and no
// procedure's exception crosses the system's frames.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

#include <windows.h>
// The layer's names, not the system's A/W pickers.
#undef CreateEvent
#undef SendMessage
#undef PostMessage
#undef PeekMessage
#undef GetMessage
#undef DispatchMessage

namespace qorv::platform::testing {
namespace {

using Win32Test = MessageTest;

::HWND System(HWND window) { return reinterpret_cast<::HWND>(window); }
// HWND_MESSAGE, whose macro would name the layer's HWND here.
::HWND MessageOnlyParent() { return reinterpret_cast<::HWND>(static_cast<::LONG_PTR>(-3)); }

TEST_F(Win32Test, LayerWindowsAreTheSystemsMessageOnlyWindows) {
  std::vector<UINT> seen;
  HWND window = AllocateHWnd([&](TMessage& message) {
    seen.push_back(message.Msg);
    message.Result = 40 + static_cast<LRESULT>(message.WParam);
  });
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsWindow(System(window)));
  // Message-only windows are found below HWND_MESSAGE and nowhere else.
  EXPECT_EQ(::FindWindowExA(MessageOnlyParent(), nullptr, "TPUtilWindow", nullptr) != nullptr, true);
  EXPECT_FALSE(::IsWindowVisible(System(window)));
  EXPECT_EQ(::GetWindowThreadProcessId(System(window), nullptr), ::GetCurrentThreadId());
  // The system's own send reaches the layer's procedure, and the layer's
  // send the system's window.
  EXPECT_EQ(::SendMessageA(System(window), WM_USER + 1, 2, 0), 42);
  EXPECT_EQ(SendMessage(window, WM_USER + 2, 3, 0), 43);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  DeallocateHWnd(window);
  EXPECT_FALSE(::IsWindow(System(window)));
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(Win32Test, WorkerSendIsAnsweredWhileTheMainThreadWaitsForInput) {
  Watchdog watchdog;
  std::atomic<DWORD> handler{0};
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg != WM_USER) return;
    handler.store(GetCurrentThreadId());
    message.Result = 7;
  });
  std::atomic<LRESULT> answer{0};
  HANDLE worker = StartThread([&]() -> DWORD {
    answer.store(SendMessage(window, WM_USER, 0, 0));
    return 0;
  });
  ASSERT_NE(worker, nullptr);
  // The module's wait for a worker: the system's wait reports the send as
  // input, the look delivers it, and the worker ends.
  HANDLE waits[] = {worker, watchdog.Event()};
  DWORD outcome;
  int inputs = 0;
  while ((outcome = MsgWaitForMultipleObjects(2, waits, 0, INFINITE, QS_SENDMESSAGE)) == WAIT_OBJECT_0 + 2) {
    ++inputs;
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  EXPECT_EQ(outcome, WAIT_OBJECT_0);
  EXPECT_GE(inputs, 1);
  EXPECT_EQ(answer.load(), 7);
  EXPECT_EQ(handler.load(), GetCurrentThreadId());
  CloseHandle(worker);
  DeallocateHWnd(window);
}

TEST_F(Win32Test, SendWaitingWhenItsSenderIsKilledNeverRuns) {
  Watchdog watchdog;
  std::atomic<int> delivered{0};
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_USER + 5) ++delivered;
  });
  std::atomic<int> live{0};
  std::atomic<bool> unwound{false};
  std::atomic<bool> sending{false};
  HANDLE worker = StartThread([&]() -> DWORD {
    LiveGuard guard(live);
    try {
      sending.store(true);
      SendMessage(window, WM_USER + 5, 0, 0);
    } catch (const ThreadKilled&) {
      unwound.store(true);
      throw;
    }
    return 0;
  });
  ASSERT_NE(worker, nullptr);
  // Without looking at the queue: the send waits there until the kill.
  while (!sending.load()) ::Sleep(1);
  HANDLE waits[] = {watchdog.Event()};
  while (MsgWaitForMultipleObjects(1, waits, 0, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0 + 1) {
    ASSERT_FALSE(watchdog.Expired());
  }
  ASSERT_TRUE(TerminateThread(worker, 3));
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0);
  // Now the queue is looked at: the withdrawn send answers 0 without
  // running, and the worker unwinds out of it.
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return live.load() == 0; }));
  EXPECT_TRUE(unwound.load());
  EXPECT_EQ(delivered.load(), 0);
  CloseHandle(worker);
  DeallocateHWnd(window);
}

TEST_F(Win32Test, ExceptionsStopAtTheSystemsFramesAndReachTheRightPlace) {
  std::vector<std::string> reported;
  SetMessageExceptionHandler([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      reported.push_back(e.what());
    }
  });
  HWND window = AllocateHWnd([&](TMessage& message) {
    if (message.Msg == WM_USER) throw std::runtime_error("direct");
    if (message.Msg == WM_USER + 1) throw std::runtime_error("queued");
  });
  // A call the layer makes for its caller gives the exception back there.
  EXPECT_THROW(SendMessage(window, WM_USER, 0, 0), std::runtime_error);
  // One run from the system's own loop has no caller: it goes to the
  // handler, and the system's loop goes on.
  ASSERT_TRUE(::PostMessageA(System(window), WM_USER + 1, 0, 0));
  ::MSG msg;
  ASSERT_TRUE(::PeekMessageA(&msg, System(window), 0, 0, PM_REMOVE));
  ::DispatchMessageA(&msg);
  EXPECT_EQ(reported, std::vector<std::string>{"queued"});
  SetMessageExceptionHandler(nullptr);
  DeallocateHWnd(window);
}

}  // namespace
}  // namespace qorv::platform::testing
