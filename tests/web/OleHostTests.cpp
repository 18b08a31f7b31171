// The Windows peer of TWebBrowser: the hosting of a browser object through
// OLE, on real windows (Wine and Xvfb), with the control in a form of the
// system's windows backend. The browser object is the in-process stand-in
// of OleStandIn.h, made through the factory hook, except in the last case,
// which asks the system for its own control.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/Win32TestSupport.h"

#include "platform/core/SysUtils.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Forms.h"
#include "platform/web/OleDispatch.h"
#include "platform/web/WebBrowser.h"
// Last, after the layer's headers.
#include "platform/web/win32/OleBrowserHost.h"
#include "OleStandIn.h"

namespace qorv::platform {

namespace {

using qorv::testing::StandInBrowser;

// Installed before any test runs; the environment is handed RegisterWebClasses, so each test here
// starts with the web window classes available on the Windows backend.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new platform::testing::WindowsEnvironment(&RegisterWebClasses));

// Pumps the message loop until done returns true or ms milliseconds pass, and passes on whether
// done came true; 5000 ms is the default wait.
bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  return platform::testing::RunMessagesUntil(done, ms);
}

// Runs what is queued now, and what that queues, for a short while.
void RunPending() { RunUntil([] { return false; }, 200); }

::HWND hwnd(const TControl* c) { return static_cast<::HWND>(c->NativeWidget()); }

// GetWindowTextW returns the count of characters it copied, so the result is cut to that count: at
// most 511, since one slot holds the terminator, and empty when the window has no text.
std::wstring windowText(::HWND w) {
  wchar_t buf[512] = {};
  const int n = ::GetWindowTextW(w, buf, 512);
  return std::wstring(buf, static_cast<std::size_t>(n));
}

// The buffer starts zeroed, so a failed call gives an empty name; names longer than 63 characters
// are cut.
std::wstring className(::HWND w) {
  wchar_t buf[64] = {};
  ::GetClassNameW(w, buf, 64);
  return buf;
}

// Copies each UTF-16 code unit of the converted string into a wchar_t, so a URL can be compared
// with what the browser object recorded.
std::wstring wide(const std::string& utf8) {
  std::u16string w = UTF8ToWide(utf8);
  return std::wstring(w.begin(), w.end());
}

// One event as the control reported it, kept in arrival order; the defaulted == lets whole vectors
// of them be compared.
struct Seen {
  std::string What;  // "navigate" or "document"
  std::string URL;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen in a failure message as its kind and URL.
void PrintTo(const Seen& s, std::ostream* os) { *os << s.What << " " << s.URL; }

// Each test gets a fresh StandInBrowser, a factory that hands it to the host, and a form holding
// an unparented TWebBrowser whose two events are logged into seen.
class OleHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    standIn = new StandInBrowser;
    // Every call is counted in made. A refuseWith other than S_OK is returned without handing out
    // the object; otherwise the host gets its own reference, and the fixture keeps the first one
    // until TearDown, so References() == 1 means the host has let go.
    SetBrowserObjectFactory([this](::IUnknown** out) -> ::HRESULT {
      ++made;
      if (refuseWith != S_OK) return refuseWith;
      standIn->AddRef();
      *out = static_cast<::IOleObject*>(standIn);
      return S_OK;
    });
    form = new TForm(Application);
    form->SetBounds(20, 20, 640, 480);
    browser = new TWebBrowser(form);
    browser->SetOnNavigateComplete2(TWebBrowserNavigateComplete2(nullptr, [this](TObject*, const WideString& url) {
      seen.push_back({"navigate", WideToUTF8(url)});
      if (standIn->insideNavigate) firedInsideNavigate = true;
    }));
    browser->SetOnDocumentComplete(TWebBrowserDocumentComplete(nullptr, [this](TObject*, const WideString& url) {
      seen.push_back({"document", WideToUTF8(url)});
      if (standIn->insideNavigate) firedInsideNavigate = true;
    }));
  }

  // Freeing the form also frees the browser it owns. The factory is cleared before the last
  // reference is dropped, so nothing made later reaches an object that is gone.
  void TearDown() override {
    if (form != nullptr) form->Free();
    SetBrowserObjectFactory({});
    standIn->Release();
  }

  // The control enters its shown form: the peer is made then.
  void Show() {
    // The parent is set before the form is shown, so the peer, and with it the factory call, comes
    // with form->Show().
    browser->SetParent(form);
    browser->SetBounds(10, 10, 400, 300);
    form->Show();
  }

  // Owned by the fixture through its first reference, released in TearDown.
  StandInBrowser* standIn = nullptr;
  ::HRESULT refuseWith = S_OK;
  int made = 0;
  TForm* form = nullptr;
  TWebBrowser* browser = nullptr;
  std::vector<Seen> seen;
  bool firedInsideNavigate = false;
};

// What the page assignment of the control gives: "" or the EOleError's text.
std::string Assign(TWebBrowser& browser, const std::vector<std::string>& path, const std::string& name,
                   const std::string& value) {
  // Each step reads the named property of the current object, starting at Document; any EOleError
  // along the way becomes its message, and success gives "".
  try {
    OleVariant at = browser.OleObject().Get("Document");
    for (const std::string& step : path) at = at.Get(step);
    at.Set(name, value);
    return "";
  } catch (const EOleError& e) {
    return e.Message();
  }
}

TEST_F(OleHostTest, TheObjectIsActivatedInPlaceInTheControlsWindowAndFollowsItsSize) {
  Show();
  // Exactly one factory call: the peer made the object once, and Headless() being null shows the
  // real peer is in use.
  ASSERT_EQ(made, 1);
  ASSERT_EQ(browser->Headless(), nullptr);
  ::HWND host = hwnd(browser);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(className(host), L"QorvBrowserHost");
  EXPECT_TRUE(::IsChild(hwnd(form), host));
  EXPECT_EQ(windowText(host), L"") << "a hosted control shows no line";
  EXPECT_NE(standIn->site, nullptr);
  // DoVerb records the window it was given as its parent and makes its own child window there, so
  // both must point to the host.
  EXPECT_EQ(standIn->activatedIn, host);
  ASSERT_NE(standIn->window, nullptr);
  EXPECT_EQ(::GetParent(standIn->window), host);
  EXPECT_NE(standIn->sink, nullptr);

  ::RECT area{};
  ::GetClientRect(host, &area);
  // A client rectangle starts at 0,0, so its right and bottom are its width and height; the
  // rectangle given at activation must cover the whole host.
  EXPECT_EQ(standIn->objectRect.right - standIn->objectRect.left, area.right);
  EXPECT_EQ(standIn->objectRect.bottom - standIn->objectRect.top, area.bottom);

  // The control fills the form, as the portal window makes it do.
  browser->SetAlign(alClient);
  // Lets the layout and size messages run, after which SetObjectRects must have carried the new
  // size to the object.
  RunPending();
  ::RECT client{};
  ::GetClientRect(hwnd(form), &client);
  ::GetClientRect(host, &area);
  EXPECT_EQ(area.right, client.right);
  EXPECT_EQ(area.bottom, client.bottom);
  EXPECT_EQ(standIn->objectRect.right - standIn->objectRect.left, client.right);
  EXPECT_EQ(standIn->objectRect.bottom - standIn->objectRect.top, client.bottom);
}

TEST_F(OleHostTest, ANavigationReportsThePageAndItsFrameFromTheMainLoopAndThePagesCompletionOnce) {
  Show();
  // As the launcher's address is given: with a trailing blank.
  const std::string url = "http://portal.example/ ";
  // navigations records the BSTR with its exact length, so the trailing blank must still be there.
  browser->Navigate(UTF8ToWide(url));
  ASSERT_EQ(standIn->navigations, std::vector<std::wstring>{wide(url)}) << "the URL passes as given";
  EXPECT_TRUE(seen.empty()) << "events fired inside Navigate";

  ASSERT_TRUE(RunUntil([&] { return seen.size() >= 3; }));
  // A further pass lets any extra event arrive, so a report of the frame's completion would make
  // the comparison below fail: of the four events fired, only three are reported.
  RunPending();
  EXPECT_FALSE(firedInsideNavigate);
  const std::vector<Seen> expected = {
      {"navigate", url},
      {"navigate", "http://portal.example/frame.html"},
      {"document", url},
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(OleHostTest, ANavigationBeforeThePeerIsMadeWhenThePeerComes) {
  // No peer exists yet (made stays 0); the URL must be kept and handed to the object once the peer
  // is made, which happens inside Show.
  browser->Navigate(u"http://portal.example/early");
  EXPECT_EQ(made, 0);
  Show();
  EXPECT_EQ(standIn->navigations, std::vector<std::wstring>{L"http://portal.example/early"});
  ASSERT_TRUE(RunUntil([&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen.back(), (Seen{"document", "http://portal.example/early"}));
}

TEST_F(OleHostTest, VisibleReachesTheBrowserObject) {
  // Set before the peer exists, the value must be applied when the object arrives; later changes
  // go through the object's Visible property.
  browser->SetVisible(false);
  Show();
  EXPECT_FALSE(standIn->visible) << "the state set before the peer";
  browser->SetVisible(true);
  EXPECT_TRUE(standIn->visible);
  browser->SetVisible(false);
  EXPECT_FALSE(standIn->visible);
  EXPECT_TRUE(::IsWindowVisible(hwnd(browser))) << "the control's own window stays where it is";
}

TEST_F(OleHostTest, PageAssignmentsWalkTheDocumentAndSayWhatIsMissing) {
  Show();
  // Before any navigation Document is a null dispatch, so the walk stops at once and nothing is
  // written.
  EXPECT_EQ(Assign(*browser, {"body"}, "Scroll", "no"), "the page has no document");
  EXPECT_EQ(standIn->Body()->values[L"Scroll"], L"");

  // Navigate returns with navigations non-empty, so Document now yields the page.
  browser->Navigate(u"http://portal.example/");
  struct Case {
    std::vector<std::string> path;
    std::string name;
    std::string value;
    std::string outcome;
  };
  // head is not on the page, Style differs in case from style, and body.Scroll is a string, not an
  // object. zoom is in the style's refused list and comes back with its description; color is not
  // among the style's names, so the failed lookup surfaces as a hex HRESULT.
  const Case cases[] = {
      {{"body"}, "Scroll", "no", ""},
      {{"documentElement", "style"}, "overflow", "hidden", ""},
      {{"body", "style"}, "overflow", "\xC3\xBC\xE2\x9C\x93", ""},
      {{"head", "style"}, "overflow", "hidden", "no object at Document.head"},
      {{"documentElement", "Style"}, "overflow", "hidden", "no object at Document.documentElement.Style"},
      {{"body", "Scroll"}, "x", "y", "no object at Document.body.Scroll"},
      {{"documentElement", "style"}, "zoom", "2", "assignment refused: Invalid argument."},
      {{"documentElement", "style"}, "color", "red", "assignment refused: 0x80020006"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " := " + c.value);
    EXPECT_EQ(Assign(*browser, c.path, c.name, c.value), c.outcome);
  }
  EXPECT_EQ(standIn->Body()->values[L"Scroll"], L"no");
  EXPECT_EQ(standIn->Style()->values[L"overflow"], L"hidden");
  // The value given as UTF-8 must arrive as the UTF-16 text of the same characters.
  EXPECT_EQ(standIn->Body()->children.at(L"style")->values[L"overflow"], L"\u00FC\u2713");
}

TEST_F(OleHostTest, AFreedControlLetsTheObjectGo) {
  Show();
  browser->Navigate(u"http://portal.example/");
  // More than the fixture's one reference: the host is holding the object.
  ASSERT_GT(standIn->References(), 1u);
  // Freed with its events still queued: none of them fires.
  ::HWND host = hwnd(browser);
  // The control goes while its four events are still queued; RunPending then gives them every
  // chance to fire.
  browser->Free();
  browser = nullptr;
  RunPending();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(::IsWindow(host));
  // Each check matches one teardown step the host must take: Unadvise clears sink,
  // SetClientSite(nullptr) clears site, Close sets closed, InPlaceDeactivate destroys window.
  EXPECT_EQ(standIn->sink, nullptr) << "not unadvised";
  EXPECT_EQ(standIn->site, nullptr);
  EXPECT_TRUE(standIn->closed);
  EXPECT_EQ(standIn->window, nullptr) << "not deactivated";
  EXPECT_EQ(standIn->References(), 1u) << "references left behind";
}

TEST_F(OleHostTest, AControlWhoseWindowGoesWithTheFormLetsTheObjectGo) {
  Show();
  // The variant holds the page node, not the browser object, so it does not count in References().
  OleVariant document = browser->OleObject().Get("Document");
  ::DestroyWindow(hwnd(form));
  // Destroying the form's native window must release the object before DestroyWindow returns, with
  // no message pumping.
  EXPECT_EQ(standIn->References(), 1u);
  EXPECT_EQ(standIn->sink, nullptr);
  // What is left of the control still answers.
  browser->Navigate(u"http://portal.example/");
  // The page node is still alive through the variant, yet the chain must throw with the
  // gone-window reason instead of writing to it.
  try {
    document.Get("body").Set("Scroll", "no");
    ADD_FAILURE() << "an assignment without a control went through";
  } catch (const EOleError& e) {
    EXPECT_EQ(e.Message(), "no browser control: the browser control's window is gone");
  }
  EXPECT_TRUE(standIn->navigations.empty());
}

// One way the host can fail to get a control: name becomes the test's suffix, factory is the
// HRESULT the factory returns, refuseAdvise makes Advise fail, and reason must appear in the
// failure text.
struct Fallback {
  const char* name;
  ::HRESULT factory;
  bool refuseAdvise;
  const char* reason;
};

class OleHostFallbackTest : public OleHostTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(OleHostFallbackTest, WithoutAControlTheWindowSaysSoAndTheControlGoesOn) {
  // Both switches are set before Show, since the object is made and advised during it.
  refuseWith = GetParam().factory;
  standIn->refuseAdvise = GetParam().refuseAdvise;
  Show();
  ::HWND host = hwnd(browser);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(::IsChild(hwnd(form), host));
  EXPECT_TRUE(::IsWindowVisible(host));
  EXPECT_EQ(windowText(host), kNoBrowserControlLine);
  // In the class-not-registered case the object is never handed out; in the advise case the host
  // took it and must have released it.
  EXPECT_EQ(standIn->References(), 1u) << "a refused object is let go";

  browser->Navigate(u"http://portal.example/");
  browser->SetVisible(false);
  browser->SetVisible(true);
  // The URL is logged by the control although nothing reaches an object.
  EXPECT_EQ(browser->NavigationLog(), std::vector<WideString>{u"http://portal.example/"});
  ::InvalidateRect(host, nullptr, TRUE);
  RunPending();
  EXPECT_TRUE(seen.empty());
  const std::string failure = Assign(*browser, {"body"}, "Scroll", "no");
  // rfind from position 0 is a starts-with test on the message prefix.
  EXPECT_EQ(failure.rfind("no browser control: ", 0), 0u) << failure;
  EXPECT_NE(failure.find(GetParam().reason), std::string::npos) << failure;
  EXPECT_TRUE(::IsWindow(host));
}

// Each case's name field names its instantiated test.
INSTANTIATE_TEST_SUITE_P(
    Faults, OleHostFallbackTest,
    ::testing::Values(Fallback{"ClassNotRegistered", REGDB_E_CLASSNOTREG, false, "cannot be made (0x80040154)"},
                      Fallback{"NoEvents", S_OK, true, "reports no events (0x80040201)"}),
    [](const ::testing::TestParamInfo<Fallback>& param) { return std::string(param.param.name); });

// The system's own control: where the system has an engine for it, a
// navigation to a blank page completes; where it has none (Wine without its
// HTML engine, as the test environment runs it), the window says so.
TEST(OleHostSystemControl, ShowsAPageOrSaysItCannot) {
  // With no factory the host asks the system for its own browser control.
  SetBrowserObjectFactory({});
  // FreeDeleter frees the form, and with it the browser, when the test ends.
  std::unique_ptr<TForm, FreeDeleter> form(new TForm(Application));
  auto* browser = new TWebBrowser(form.get());
  bool completed = false;
  browser->SetOnDocumentComplete(
      TWebBrowserDocumentComplete(nullptr, [&](TObject*, const WideString&) { completed = true; }));
  browser->SetParent(form.get());
  browser->SetAlign(alClient);
  form->Show();
  ::HWND host = hwnd(browser);
  ASSERT_NE(host, nullptr);
  browser->Navigate(u"about:blank");
  // A hosted control shows no text in its window, so empty text means the system's control was
  // hosted; otherwise the fallback line is expected.
  if (windowText(host).empty()) {
    EXPECT_TRUE(RunUntil([&] { return completed; }, 10000)) << "the system's control hosted, but no page completed";
  } else {
    EXPECT_EQ(windowText(host), kNoBrowserControlLine);
    EXPECT_NE(Assign(*browser, {"body"}, "Scroll", "no").find("no browser control: "), std::string::npos);
    // Prints the failure reason so the test log shows why the system had no control.
    std::printf("the system's browser control: %s\n", Assign(*browser, {"body"}, "Scroll", "no").c_str());
  }
}

}  // namespace

}  // namespace qorv::platform
