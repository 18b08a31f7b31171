/*
 * Implements the browser control on top of one peer per control. CreatePeer chooses the toolkit's
 * browser when a non-headless backend gives the parent a native widget, and the recording peer
 * otherwise. It then applies the stored visibility and replays URLs queued while no peer existed.
 * Navigate logs every URL, and the peer calls NavigateComplete2 and DocumentComplete, which run
 * handlers through fire so their exceptions go to reportException.
 */
#include "platform/web/WebBrowser.h"

#include <cstdio>
#include <mutex>

#include "platform/core/Marks.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"

namespace qorv::platform {

namespace {

// The exception is rethrown so it can be sorted by type.
void reportException(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Application->HandleException(e);
  } catch (...) {
    std::fprintf(stderr, "Qorv: an exception of unknown type in a browser event was dropped\n");
  }
}

}  // namespace

std::string HeadlessBrowserPeer::AssignPageProperty(const std::vector<std::string>& path, const std::string& name,
                                                    const std::string& value) {
  // A set failure reason makes the assignment fail without being recorded.
  if (!FailAssignmentsWith.empty()) return FailAssignmentsWith;
  Assignments.push_back({path, name, value});
  return {};
}

const TClassInfo& TWebBrowser::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TWebBrowser>("TWebBrowser", TWinControl::StaticClassInfo())
                                     .Event("OnNavigateComplete2", &TWebBrowser::onNavigateComplete2_)
                                     .Event("OnDocumentComplete", &TWebBrowser::onDocumentComplete_)
                                     .Creatable()
                                     .Build();
  return info;
}

TWebBrowser::TWebBrowser(TComponent* owner) : TWinControl(owner) {
  // The size the class library's browser control starts with.
  SetBounds(0, 0, 300, 150);
  SetTabStop(true);
}

TWebBrowser::~TWebBrowser() {
  // The peer goes first, so no toolkit signal reaches a half-destroyed
  // control.
  releasePeer();
}

void TWebBrowser::releasePeer() {
  peer_.reset();
  // Headless() returns nullptr once the peer is gone.
  headless_ = false;
}

void TWebBrowser::CreatePeer() {
  TWinControl* parent = Parent();
  if (CurrentUIBackendKind() != UIBackendKind::Headless && parent && parent->NativeWidget()) {
    void* widget = nullptr;
    peer_ = CreateToolkitBrowserPeer(*this, widget);
    headless_ = false;
    AdoptNativeWidget(widget);
  } else {
    peer_ = std::make_shared<HeadlessBrowserPeer>();
    headless_ = true;
    AdoptNativeWidget(nullptr);
  }
  peer_->SetBrowserVisible(browserVisible_);
  std::vector<WideString> pending;
  // The queue is swapped out first, so it is empty after the replay and a later CreatePeer does
  // not send the same URLs again.
  pending.swap(pendingNavigations_);
  for (const WideString& url : pending) peer_->Navigate(url);
}

void TWebBrowser::DestroyPeer() {
  releasePeer();
  TWinControl::DestroyPeer();
}

void TWebBrowser::Navigate(const WideString& url) {
  Mark("navigate");
  // The URL is logged before the peer check, so queued URLs appear in NavigationLog as well.
  navigations_.push_back(url);
  if (peer_) peer_->Navigate(url);
  else pendingNavigations_.push_back(url);
}

void TWebBrowser::SetVisible(bool value) {
  browserVisible_ = value;
  if (peer_) peer_->SetBrowserVisible(value);
}

OleVariant TWebBrowser::OleObject() const {
  // When peer_ is null, the weak pointer stays empty even if a peer is made later.
  return OleVariant::BrowserObject(std::weak_ptr<DispatchTarget>(peer_));
}

HeadlessBrowserPeer* TWebBrowser::Headless() const {
  // headless_ is true only while peer_ holds a HeadlessBrowserPeer, which makes the static_cast
  // valid.
  return headless_ ? static_cast<HeadlessBrowserPeer*>(peer_.get()) : nullptr;
}

void TWebBrowser::fire(const TWebBrowserNavigateComplete2& event, const WideString& url) {
  if (!event.Assigned() || ComponentState().Contains(csDestroying)) return;
  try {
    event(this, url);
  } catch (...) {
    reportException(std::current_exception());
  }
}

void TWebBrowser::NavigateComplete2(const WideString& url) { fire(onNavigateComplete2_, url); }

void TWebBrowser::DocumentComplete(const WideString& url) {
  Mark("document-complete");
  // Both event aliases name the same Method type, so fire serves this event too.
  fire(onDocumentComplete_, url);
}

void RegisterWebClasses() {
  static std::once_flag once;
  // call_once makes repeated calls harmless, and the UI classes are registered before TWebBrowser.
  std::call_once(once, [] {
    RegisterUIClasses();
    RegisterClass(TWebBrowser::StaticClassInfo());
  });
}

}  // namespace qorv::platform
