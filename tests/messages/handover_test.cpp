// The hand-over of a stream of sent messages from a worker to the main
// thread: how long each side looks for the other before it sleeps, that
// looking stops where it cannot pay, and that the main thread's sleep for
// the next message loses none and keeps the order and the toolkit's turn.

#include <gtest/gtest.h>
#include <glib.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/messages/linux/State.h"

namespace qorv::platform::testing {
namespace {

using HandOverTest = MessageTest;
using detail::LookBudget;
using std::chrono::microseconds;

TEST(LookBudgetTest, LooksShrinkWhenTheyMissStopAndComeBackByProbe) {
  const auto most = microseconds(320);
  // F: a look found its answer, M: it ran out. Then the next look's length.
  struct Row {
    const char* outcomes;
    microseconds next;
  } rows[] = {
      {"", most},
      {"F", most},
      {"M", most / 4},
      {"MF", most / 2},
      {"MM", most / 16},
      {"MMF", most / 8},
      {"MMM", microseconds(0)},  // below most / 32: no more looks
      {"MMMF", most / 8},        // a probe that found it
      {"MMMFF", most / 4},
      {"MMMFFFF", most},
      {"FMFFMFFM", most / 4},    // two in three found: holds its ground
      {"FMFMFMFMFM", microseconds(0)},  // one in two: fades out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outcomes);
    LookBudget budget(most);
    int found = 0, missed = 0;
    for (const char* c = row.outcomes; *c != '\0'; ++c) {
      if (*c == 'F') {
        budget.Found();
        ++found;
      } else {
        budget.Missed();
        ++missed;
      }
    }
    EXPECT_EQ(budget.Next(), row.next);
    EXPECT_EQ(budget.FoundCount(), static_cast<std::uint32_t>(found));
    EXPECT_EQ(budget.MissedCount(), static_cast<std::uint32_t>(missed));
  }
}

TEST(LookBudgetTest, StoppedLooksProbeOnceInEveryRound) {
  const auto most = microseconds(320);
  LookBudget budget(most);
  for (int i = 0; i < 3; ++i) budget.Missed();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int probes = 0;
    for (unsigned i = 0; i < LookBudget::kProbeEvery; ++i) {
      const auto next = budget.Next();
      if (next != microseconds(0)) {
        EXPECT_EQ(next, most / 8);
        ++probes;
        budget.Missed();
      }
    }
    EXPECT_EQ(probes, 1);
  }
}

// Keeps the calling thread on one processor while it lives.
class OnOneProcessor {
public:
  OnOneProcessor() {
    pthread_getaffinity_np(pthread_self(), sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    pinned_ = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
  }
  ~OnOneProcessor() { pthread_setaffinity_np(pthread_self(), sizeof(saved_), &saved_); }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;
  bool ok() const { return pinned_; }

  static cpu_set_t Only() {
    cpu_set_t mine;
    pthread_getaffinity_np(pthread_self(), sizeof(mine), &mine);
    return mine;
  }

private:
  cpu_set_t saved_;
  bool pinned_ = false;
};

// Both threads on one processor: neither can run while the other looks, so
// every look runs out. After the first few, only the occasional probe may
// look; a hand-over that looked every time would miss on every message.
TEST_F(HandOverTest, ThreadsSharingOneProcessorSoonStopLookingForEachOther) {
  Watchdog watchdog(std::chrono::seconds(30));
  OnOneProcessor pin;
  ASSERT_TRUE(pin.ok());
  const cpu_set_t only = OnOneProcessor::Only();
  constexpr int kSends = 640;
  int received = 0;  // main thread only
  HWND window = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
    if (message != WM_USER + 7) return 0;
    ++received;
    return lParam + 1;
  });
  detail::LookBudget& mainLook = detail::Current().nextSentLook;
  const std::uint32_t mainMissedBefore = mainLook.MissedCount();
  std::atomic<std::uint32_t> workerMissed{0};
  std::atomic<std::uint32_t> workerFound{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> workerPinned{false};
  HANDLE worker = StartThread([&]() -> DWORD {
    workerPinned = pthread_setaffinity_np(pthread_self(), sizeof(only), &only) == 0;
    for (int i = 0; i < kSends; ++i) {
      if (SendMessage(window, WM_USER + 7, 0, i) != i + 1) ++wrong;
    }
    workerMissed = detail::Current().answerLook.MissedCount();
    workerFound = detail::Current().answerLook.FoundCount();
    return 0;
  });
  ASSERT_TRUE(PumpUntil(watchdog, [&] { return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0; }));
  CloseHandle(worker);
  DeallocateHWnd(window);
  ASSERT_TRUE(workerPinned.load());
  EXPECT_EQ(received, kSends);
  EXPECT_EQ(wrong.load(), 0);
  // Three misses stop the looks; each probe after that costs at most three
  // more. A quarter of the hand-overs leaves room for a scheduler that lets
  // the other thread in during some looks.
  const std::uint32_t bound = kSends / 4;
  EXPECT_LE(workerMissed.load(), bound) << "found " << workerFound.load();
  EXPECT_LE(mainLook.MissedCount() - mainMissedBefore, bound);
}

// A worker that sends at uneven gaps (at once, within a look, within the
// main thread's sleep for the next one, beyond it) and posts between some
// sends: every send and every post arrives once and in order, and a GLib
// source of the main loop keeps getting its turn while the stream goes on.
TEST_F(HandOverTest, StreamOfSendsAtUnevenGapsKeepsOrderAndTheToolkitsTurn) {
  Watchdog watchdog(std::chrono::seconds(30));
  constexpr int kSends = 300;
  const microseconds gaps[] = {microseconds(0), microseconds(30), microseconds(1500), microseconds(3000),
                               microseconds(6000)};
  std::vector<std::string> seen;  // main thread only
  HWND window = AllocateHWnd([&](HWND, UINT message, WPARAM, LPARAM lParam) -> LRESULT {
    if (message == WM_USER + 8) seen.push_back("S" + std::to_string(lParam));
    if (message == WM_USER + 9) seen.push_back("P" + std::to_string(lParam));
    return 0;
  });
  int ticks = 0;
  const guint tick = g_timeout_add(
      1, [](gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  HANDLE worker = StartThread([&]() -> DWORD {
    for (int i = 0; i < kSends; ++i) {
      if (i % 10 == 5) PostMessage(window, WM_USER + 9, 0, i);
      SendMessage(window, WM_USER + 8, 0, i);
      const microseconds gap = gaps[static_cast<std::size_t>(i) % std::size(gaps)];
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
    }
    return 0;
  });
  // The posts and the sends are counted, not the loop's turns: the pump
  // stops once the worker has ended and the last post has come.
  ASSERT_TRUE(PumpUntil(watchdog, [&] {
    return WaitForSingleObject(worker, 0) == WAIT_OBJECT_0 && seen.size() == static_cast<std::size_t>(kSends + kSends / 10);
  }));
  const int ticksDuringStream = ticks;
  g_source_remove(tick);
  CloseHandle(worker);
  DeallocateHWnd(window);

  std::vector<std::string> sends, posts, expectedSends, expectedPosts;
  for (const std::string& s : seen) (s[0] == 'S' ? sends : posts).push_back(s);
  for (int i = 0; i < kSends; ++i) {
    expectedSends.push_back("S" + std::to_string(i));
    if (i % 10 == 5) expectedPosts.push_back("P" + std::to_string(i));
  }
  EXPECT_EQ(sends, expectedSends);
  EXPECT_EQ(posts, expectedPosts);
  // The stream lasts 300 / 5 * 10.5 ms at least; a loop that let GLib in
  // only when the stream paused for long would have ticked a handful of
  // times.
  EXPECT_GE(ticksDuringStream, 60);
}

}  // namespace
}  // namespace qorv::platform::testing
