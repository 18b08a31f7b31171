#include "app/SplashScreen.h"

#include <atomic>
#include <csignal>

#include "app/PortalHost.h"

namespace qorv {

using namespace platform;

namespace {

// Set by the system's request to end (SIGTERM), on whatever thread it
// lands; read by the loop. A lock-free atomic may be set from a handler.
std::atomic<bool> EndRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
void RequestEnd(int) { EndRequested.store(true); }

constexpr unsigned kEndRequestPollMs = 100;

}  // namespace

TSplashScreen* SplashScreen = nullptr;
std::int32_t NavigateCount = 0;

const WideString PortalURL = u"http://" QORV_PORTAL_HOST " ";

const TClassInfo& TSplashScreen::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TSplashScreen>("TSplashScreen", TForm::StaticClassInfo())
          .PublishedMethod("FormCreate", &TSplashScreen::FormCreate)
          .PublishedMethod("FormShow", &TSplashScreen::FormShow)
          .PublishedMethod("Timer1Timer", &TSplashScreen::Timer1Timer)
          .PublishedMethod("WebBrowser1NavigateComplete2", &TSplashScreen::WebBrowser1NavigateComplete2)
          .PublishedMethod("WebBrowser1DocumentComplete", &TSplashScreen::WebBrowser1DocumentComplete)
          .Build();
  return info;
}

TSplashScreen::TSplashScreen(TComponent* owner) : TForm(owner) {
  RegisterWebClasses();
  RegisterClass(TauAutoUpgrader::StaticClassInfo());
  InitFormResource("TSPLASHSCREEN", [this] {
    Timer1 = Field<TTimer>("Timer1");
    WebBrowser1 = Field<TWebBrowser>("WebBrowser1");
    Image1 = Field<TImage>("Image1");
    auAutoUpgrader1 = Field<TauAutoUpgrader>("auAutoUpgrader1");
  });
}

void TSplashScreen::Notification(TComponent* component, TOperation operation) {
  TForm::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == Timer1) Timer1 = nullptr;
  if (component == WebBrowser1) WebBrowser1 = nullptr;
  if (component == Image1) Image1 = nullptr;
  if (component == auAutoUpgrader1) auAutoUpgrader1 = nullptr;
  if (component == EndRequestPoll_) EndRequestPoll_ = nullptr;
}

void TSplashScreen::WndProc(TMessage& Message) {
  const bool closeRequest = Message.Msg == WM_SYSCOMMAND && (Message.WParam & 0xFFF0) == SC_CLOSE;
  TForm::WndProc(Message);
  // The close went through while the splash is up (the portal window has
  // not reported yet): the program ends cleanly at its user's or the
  // session's request, so the version works.
  if (closeRequest && Application->Terminated() && Image1 != nullptr && auAutoUpgrader1 != nullptr)
    auAutoUpgrader1->ReportHealthy();
}

void TSplashScreen::WatchEndRequests(bool On) {
  if (On) {
    EndRequested.store(false);
    if (EndRequestPoll_ == nullptr) {
      EndRequestPoll_ = new TTimer(this);
      EndRequestPoll_->SetInterval(kEndRequestPollMs);
      EndRequestPoll_->SetOnTimer(TNotifyEvent::Of(this, &TSplashScreen::EndRequestPollTimer));
    }
    EndRequestPoll_->SetEnabled(true);
    std::signal(SIGTERM, RequestEnd);
    return;
  }
  if (EndRequestPoll_ == nullptr || !EndRequestPoll_->Enabled()) return;
  std::signal(SIGTERM, SIG_DFL);
  EndRequestPoll_->SetEnabled(false);
  // A request that came in meanwhile is still the system's.
  if (EndRequested.exchange(false)) std::raise(SIGTERM);
}

void TSplashScreen::EndRequestPollTimer(TObject*) {
  if (!EndRequested.exchange(false)) return;
  std::signal(SIGTERM, SIG_DFL);
  if (EndRequestPoll_ != nullptr) EndRequestPoll_->SetEnabled(false);
  Perform(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// A launcher that a package manager installs is upgraded by it: such a
// build (QORV_SELF_UPDATE off) never asks the channel.
#ifndef QORV_SELF_UPDATE
#define QORV_SELF_UPDATE 1
#endif

void TSplashScreen::FormCreate(TObject*) {
  if (QORV_SELF_UPDATE && auAutoUpgrader1 != nullptr) auAutoUpgrader1->CheckUpdate(false);
  if (auAutoUpgrader1 != nullptr && auAutoUpgrader1->ReportAwaited()) WatchEndRequests(true);
}

void TSplashScreen::FormShow(TObject*) {
  NavigateCount = 0;
  WebBrowser1->SetVisible(false);
  Image1->SetVisible(true);
}

void TSplashScreen::Timer1Timer(TObject*) {
  SetBorderStyle(bsSizeable);
  SetWidth(1012);
  SetHeight(576);
  SetPosition(poScreenCenter);
  SetWindowState(wsMaximized);
  Image1->SetVisible(false);
  FreeAndNil(Image1);
  WebBrowser1->SetVisible(true);
  Timer1->SetEnabled(false);
  WebBrowser1->SetAlign(alClient);
  WebBrowser1->Navigate(PortalURL);
  // The program loaded, showed its window and ran its loop until now, none
  // of which needs the network: that is what an applier waits for before
  // it lets go of the previous version.
  if (auAutoUpgrader1 != nullptr) auAutoUpgrader1->ReportHealthy();
  WatchEndRequests(false);
}

void TSplashScreen::WebBrowser1NavigateComplete2(TObject*, const WideString&) { ++NavigateCount; }

void TSplashScreen::WebBrowser1DocumentComplete(TObject*, const WideString&) {
  if (NavigateCount != 1) return;
  try {
    WebBrowser1->OleObject().Get("Document").Get("body").Set("Scroll", "no");
    WebBrowser1->OleObject().Get("Document").Get("documentElement").Get("style").Set("overflow", "hidden");
  } catch (const EOleError&) {
    // A page without these objects keeps its own scroll bars.
  }
}

void SplashScreenInitialization() {}

void SplashScreenFinalization() {}

}  // namespace qorv
