// Helpers for the transfer tests: a watchdog that turns a lost event into
// a failure instead of a hang, a main-thread pump that waits the way the
// program does, a recorder of the HTTP component's events, and a fixture of
// an HTTP component against the fault server.
//
// Everything here runs on the test's main thread, except the watchdog's own
// thread and the recorder's worker-thread events, which lock the record.
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages/Messages.h"
#include "platform/messages/Threads.h"
#include "tests/servers/ServerProcess.h"
#include "tests/support/Watchdog.h"
#include "transfer/auHTTP.h"

namespace qorv::transfertest {

// Armed for one test. On expiry it records a failure and raises Expired(),
// which every pump checks; a test that is still stuck a while later aborts
// the process, so that CTest reports it instead of waiting for ever.
class Watchdog : public ::qorv::testing::Watchdog {
public:
  explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(20))
      : ::qorv::testing::Watchdog(limit, Expiry().Fail("watchdog expired: an event was lost")
                                             .AbortAfter(std::chrono::seconds(10))) {}
};

// Processes messages on the main thread until Done() is true, the watchdog
// expired or Limit passed. True when Done() became true.
inline bool PumpUntil(const Watchdog& dog, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (dog.Expired() || std::chrono::steady_clock::now() > deadline) return false;
    platform::MsgWaitForMultipleObjects(0, nullptr, 0, 10, platform::QS_ALLINPUT);
    platform::ProcessMessages();
  }
  return true;
}

// Keeps processing messages for a while, to see that nothing else arrives.
inline void PumpFor(std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    platform::MsgWaitForMultipleObjects(0, nullptr, 0, 10, platform::QS_ALLINPUT);
    platform::ProcessMessages();
  }
}

struct RecordedEvent {
  std::string name;
  std::string args;
  bool onMain = false;
};

// Hooks every event of an HTTP component and records it in order.
class Recorder {
public:
  explicit Recorder(TauCustomHTTP& http) : http_(http) {
    using namespace platform;
    http.OnStatusChange = TauHTTPStatusEvent(nullptr, [this](TObject*, DWORD code, const std::string& text) {
      Add("OnStatusChange", std::to_string(code) + " " + text);
    });
    http.OnRedirect = TauHTTPRedirectEvent(nullptr, [this](TObject*, const std::string& url) { Add("OnRedirect", url); });
    http.OnHeadersReceived = TauHTTPHeadersEvent(
        nullptr, [this](TObject*, std::int32_t status, const std::string& raw, const std::string& type,
                        const std::string&, const std::string&, DWORD length, const std::string&, TDateTime,
                        TDateTime modified, TDateTime, const std::string& etag, bool& continueDownload) {
          Add("OnHeadersReceived", std::to_string(status) + " " + std::to_string(length) + " " + type);
          rawHeaders = raw;
          lastModified = modified;
          eTag = etag;
          continueDownload = continueDownloadAnswer;
        });
    http.OnDownloadProgress = TauHTTPProgressEvent(
        nullptr, [this](TObject*, const std::string&, DWORD total, DWORD read, DWORD elapsed, std::int32_t left,
                        std::uint8_t percent, float, TStream* data) {
          ProgressFigures p{total, read, elapsed, left, percent, data != nullptr};
          progress.push_back(p);
          Add("OnDownloadProgress", std::to_string(total) + " " + std::to_string(read));
          if (onProgress) onProgress(p);
        });
    http.OnDone = TauHTTPDoneEvent(nullptr, [this](TObject*, const std::string& type, DWORD size, TStream* data) {
      doneSize = size;
      doneHadStream = data != nullptr;
      if (data != nullptr) {
        donePosition = data->Position();
        body.assign(static_cast<std::size_t>(data->Size()), '\0');
        if (!body.empty()) data->Read(body.data(), static_cast<std::int32_t>(body.size()));
      }
      Add("OnDone", std::to_string(size) + " " + type);
      if (onDone) onDone();
    });
    http.OnTransferIncomplete = TauHTTPIncompleteEvent(
        nullptr, [this](TObject*, const std::string&, DWORD total, DWORD read, TStream*) {
          Add("OnTransferIncomplete", std::to_string(total) + " " + std::to_string(read));
        });
    http.OnNoResponse = TNotifyEvent(nullptr, [this](TObject*) { Add("OnNoResponse", ""); });
    http.OnHTTPError = TauHTTPErrorEvent(nullptr, [this](TObject*, std::int32_t status, TStream* data) {
      body.clear();
      if (data != nullptr) {
        data->SetPosition(0);
        body.assign(static_cast<std::size_t>(data->Size()), '\0');
        if (!body.empty()) data->Read(body.data(), static_cast<std::int32_t>(body.size()));
      }
      Add("OnHTTPError", std::to_string(status));
    });
    http.OnDoneWithoutData = TNotifyEvent(nullptr, [this](TObject*) { Add("OnDoneWithoutData", ""); });
    http.OnTransferFailed = TNotifyEvent(nullptr, [this](TObject*) { Add("OnTransferFailed", ""); });
    http.OnTransferSkipped = TNotifyEvent(nullptr, [this](TObject*) { Add("OnTransferSkipped", ""); });
    http.OnTransferAborted = TNotifyEvent(nullptr, [this](TObject*) { Add("OnTransferAborted", ""); });
  }

  struct ProgressFigures {
    DWORD total, read, elapsed;
    std::int32_t left;
    std::uint8_t percent;
    bool hadStream;
  };

  void Add(const std::string& name, const std::string& args) {
    std::lock_guard lock(mutex_);
    events_.push_back({name, args, platform::GetCurrentThreadId() == platform::MainThreadID()});
  }

  // The names of the events, the status and redirect events left out.
  std::vector<std::string> Names(bool withWorkerEvents = false) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) {
      if (!withWorkerEvents && (e.name == "OnStatusChange" || e.name == "OnRedirect")) continue;
      if (e.name == "OnDownloadProgress" && !withWorkerEvents) {
        if (!names.empty() && names.back() == "OnDownloadProgress") continue;
      }
      names.push_back(e.name);
    }
    return names;
  }
  std::vector<RecordedEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  int Count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // One of the outcomes has arrived.
  bool Finished() const {
    for (const char* outcome : {"OnDone", "OnDoneWithoutData", "OnTransferIncomplete", "OnNoResponse", "OnHTTPError",
                                "OnTransferSkipped", "OnTransferAborted"})
      if (Count(outcome) > 0) return true;
    return false;
  }
  // The outcome and its companions have arrived and the output is released.
  bool Settled() const { return Finished() && !http_.Busy() && !http_.Running(); }

  std::string body;
  std::string rawHeaders;
  std::string eTag;
  TDateTime lastModified = 0;
  DWORD doneSize = 0;
  bool doneHadStream = false;
  std::int64_t donePosition = -1;
  bool continueDownloadAnswer = true;
  std::vector<ProgressFigures> progress;
  std::function<void(const ProgressFigures&)> onProgress;
  std::function<void()> onDone;

private:
  TauCustomHTTP& http_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

// While it lives, the system refuses to create threads: the default stack
// of a new thread is made larger than the address space, so that
// pthread_create fails as it does when memory runs out. Ok() is false when
// the default could not be changed, and always on Windows, whose threads
// have no process-wide default a test could spoil.
class ThreadCreationRefused {
public:
#ifndef _WIN32
  ThreadCreationRefused() {
    pthread_attr_t current;
    if (pthread_getattr_default_np(&current) != 0) return;
    (void)pthread_attr_getstacksize(&current, &kept_);
    pthread_attr_destroy(&current);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    ok_ = pthread_attr_setstacksize(&huge, std::size_t{1} << 47) == 0 && pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
#else
  ThreadCreationRefused() = default;
#endif
  ~ThreadCreationRefused() { Restore(); }
  ThreadCreationRefused(const ThreadCreationRefused&) = delete;
  ThreadCreationRefused& operator=(const ThreadCreationRefused&) = delete;
  bool Ok() const { return ok_; }
  void Restore() {
    if (!ok_) return;
#ifndef _WIN32
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kept_);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
#endif
    ok_ = false;
  }

private:
  std::size_t kept_ = 0;
  bool ok_ = false;
};

// The fault server as a child process for the whole suite, and for each
// test a watchdog (armed for Limit), a scratch folder and an HTTP component
// on a direct connection with its recorder.
class HTTPServerTest : public ::testing::Test {
protected:
  explicit HTTPServerTest(std::chrono::seconds limit = std::chrono::seconds(20)) : dog(limit) {}
  static void SetUpTestSuite() { server = new ::qorv::testing::ServerProcess(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    platform::InitMessageLoop();
    ASSERT_TRUE(server->ok()) << server->error();
    Fresh();
  }
  void TearDown() override {
    recorder.reset();
    if (http) http->Free();
  }
  // A new component with its recorder, for a table row of its own.
  void Fresh() {
    recorder.reset();
    if (http) http->Free();
    http = new TauCustomHTTP(nullptr);
    http->Proxy()->AccessType = atDirect;
    recorder = std::make_unique<Recorder>(*http);
  }
  // Starts URL for the range Start to End (0: to its end) and waits until
  // its outcome is in and the output released.
  void Run(const std::string& url, std::uint32_t start = 0, std::uint32_t end = 0) {
    http->URL = url;
    ASSERT_TRUE(http->StartTransferRange(start, end, false));
    ASSERT_TRUE(PumpUntil(dog, [&] { return recorder->Settled(); })) << "no outcome for " << url;
  }

  inline static ::qorv::testing::ServerProcess* server = nullptr;
  Watchdog dog;
  ::qorv::testing::TempDir dir;
  TauCustomHTTP* http = nullptr;
  std::unique_ptr<Recorder> recorder;
};

// The fault server's body pattern.
inline std::string Pattern(std::size_t start, std::size_t count) {
  static const std::string kPattern = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  s.reserve(count);
  for (std::size_t i = 0; i < count; ++i) s.push_back(kPattern[(start + i) % kPattern.size()]);
  return s;
}

}  // namespace qorv::transfertest
