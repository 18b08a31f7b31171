/*
 * Hosts the system's browser control as an in-place OLE object inside a child window of its own,
 * and turns its completion events into TWebBrowser events. The constructor makes the host window,
 * stores the peer in the window's user data and calls start. start initializes OLE, makes the
 * object, gives it a HostSite, activates it in place and advises an EventSink. The sink hands
 * events to Queue, which stores them and posts kDeliverEvent; WindowProc then fires them through
 * deliverOne. shutDown undoes start in reverse and nulls each pointer it releases, so fail,
 * WM_DESTROY and the destructor may all call it.
 */
#include "platform/web/win32/OleBrowserHost.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/SysUtils.h"

// COM objects are freed by their own Release, never deleted through an
// interface pointer, and the system's interfaces have no destructors.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The COM side lives outside the layer's namespace, where HWND, DWORD and
// the other system types are the system's own.
namespace qorv::web_ole {

namespace p = qorv::platform;

// The browser's event dispatch ids (DWebBrowserEvents2).
constexpr DISPID kNavigateComplete2 = 252;
constexpr DISPID kDocumentComplete = 259;

// Posted to the host window once per browser event, which it then fires.
constexpr UINT kDeliverEvent = WM_APP + 0x0B1;

// Registered once per process by registerHostClass; every peer's host window is of this class,
// whose window procedure finds its peer through the window's user data.
constexpr wchar_t kHostClass[] = L"QorvBrowserHost";

// The system's HTML document, the engine behind the browser control.
constexpr CLSID kHtmlDocument = {0x25336920, 0x03F9, 0x11cf, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

// A function-local static, so the factory exists before SetBrowserObjectFactory first assigns it,
// whatever the order of static initialization; while it is empty, start makes the system's
// control.
p::BrowserObjectFactory& factory() {
  static p::BrowserObjectFactory f;
  return f;
}

// Prints the code's 32 bits as eight zero-padded hex digits, so an HRESULT of 5 gives
// "0x00000005"; the cast makes failure codes, which are negative, print as their bit pattern
// rather than with a sign. The text needs 11 of the 16 bytes.
std::string hresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return buf;
}

// Each wchar_t is copied unit by unit into a char16_t string, the type the layer's converter
// takes; on Windows both hold 16-bit units, so surrogate pairs pass through unchanged.
std::string wideToUtf8(const wchar_t* text, std::size_t length) {
  std::u16string s(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char16_t>(text[i]);
  return p::WideToUTF8(s);
}

// A BSTR that frees itself.
class Bstr {
public:
  // The length is passed explicitly, so the whole string is copied, embedded nulls included; if
  // allocation fails value_ is null, which SysFreeString accepts.
  explicit Bstr(const std::u16string& text)
      : value_(::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}
  ~Bstr() { ::SysFreeString(value_); }
  // Copying is deleted so that one BSTR is never freed twice.
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

private:
  BSTR value_;
};

// Nulls the pointer after releasing it, so a second call, as in a repeated shutDown, does nothing.
template <class T>
void release(T*& object) {
  if (object != nullptr) {
    object->Release();
    object = nullptr;
  }
}

// The URL argument of an event: a BSTR, directly or through a reference.
p::WideString urlOf(const VARIANT& v) {
  // Events may pass an argument as a VARIANT that refers to another VARIANT; one level of that is
  // followed before a BSTR, direct or by reference, is looked for. Any other type, or a null BSTR,
  // gives an empty string.
  const VARIANT* at = &v;
  if (at->vt == (VT_BYREF | VT_VARIANT) && at->pvarVal != nullptr) at = at->pvarVal;
  BSTR text = nullptr;
  if (at->vt == VT_BSTR) text = at->bstrVal;
  else if (at->vt == (VT_BYREF | VT_BSTR) && at->pbstrVal != nullptr) text = *at->pbstrVal;
  if (text == nullptr) return {};
  return p::WideString(reinterpret_cast<const char16_t*>(text), ::SysStringLen(text));
}

// The pointer is borrowed: no reference is added, so a caller that keeps it past the VARIANT's
// life must AddRef first, as AssignPageProperty does.
IDispatch* dispatchOf(const VARIANT& v) {
  if (v.vt == VT_DISPATCH) return v.pdispVal;
  if (v.vt == (VT_BYREF | VT_DISPATCH) && v.ppdispVal != nullptr) return *v.ppdispVal;
  return nullptr;
}

// COM identity: two interface pointers belong to one object exactly when asking each for IUnknown
// yields the same pointer, even if the pointers themselves differ. Null on either side, or a
// failed query, counts as not the same.
bool sameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) return false;
  IUnknown* ia = nullptr;
  IUnknown* ib = nullptr;
  bool same = false;
  if (SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia))) &&
      SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib))))
    same = ia == ib;
  release(ia);
  release(ib);
  return same;
}

// One late-bound call by name. Arguments in the caller's order.
HRESULT invokeByName(IDispatch* object, const std::string& name, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result, std::string* failure) {
  // The name is looked up on every call; the object is never asked for type information, so
  // nothing is cached between calls.
  std::u16string wide = p::UTF8ToWide(name);
  std::wstring wname(wide.begin(), wide.end());
  LPOLESTR names[] = {wname.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // IDispatch takes arguments last first, so a call with {a, b} passes rgvarg {b, a}. The VARIANTs
  // are shallow copies that this function never clears; whatever they point to stays the caller's
  // to free.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // A property put must name its single argument DISPID_PROPERTYPUT, or Invoke refuses it.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // Compared for equality, so only a plain property put gets the named argument.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  // Zeroed so that the three strings freed below are null unless Invoke fills them; they are freed
  // on every path, and freeing null does nothing.
  EXCEPINFO error{};
  UINT badArg = 0;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &error, &badArg);
  // The control's own description is taken only for DISP_E_EXCEPTION, the result that fills it;
  // other failures leave *failure untouched.
  if (hr == DISP_E_EXCEPTION && failure != nullptr && error.bstrDescription != nullptr)
    *failure = wideToUtf8(error.bstrDescription, ::SysStringLen(error.bstrDescription));
  ::SysFreeString(error.bstrSource);
  ::SysFreeString(error.bstrDescription);
  ::SysFreeString(error.bstrHelpFile);
  return hr;
}

class OleBrowserPeer;

// The container's side of the in-place activation: the client site with the
// in-place site, and the frame.
class HostFrame final : public IOleInPlaceFrame {
public:
  // window_ is the host window, and GetWindow hands out its top-level ancestor as the frame
  // window. The count starts at 1 for the HostSite that makes the frame.
  explicit HostFrame(HWND window) : window_(window) {}
  virtual ~HostFrame() = default;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleWindow) ||
        IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Plain increments, not interlocked: every call comes on the main thread.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = ::GetAncestor(window_, GA_ROOT);
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // No toolbar or border space is ever offered to the object.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE: the frame handles no keystroke, so the object keeps it.
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
  ULONG refs_ = 1;
  HWND window_;
};

class HostSite final : public IOleClientSite, public IOleInPlaceSite {
public:
  // The site starts with one reference, the peer's site_, and holds the frame's first reference
  // from construction until its destructor releases it.
  HostSite(OleBrowserPeer* peer, HWND window) : peer_(peer), window_(window), frame_(new HostFrame(window)) {}
  virtual ~HostSite() { frame_->Release(); }

  // The peer is going: later calls of the object find no peer.
  void Detach() { peer_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Once Detach has run, activation is refused.
  STDMETHODIMP CanInPlaceActivate() override { return peer_ != nullptr ? S_OK : S_FALSE; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  // The frame goes out with a reference of its own, which the caller releases; there is no
  // separate document window, and position and clip are both the host window's whole client area.
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr)
      return E_POINTER;
    frame_->AddRef();
    *frame = frame_;
    *document = nullptr;
    ::GetClientRect(window_, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    // The frame window is the host's top-level ancestor, as HostFrame::GetWindow gives it.
    frame_->GetWindow(&info->hwndFrame);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return S_OK; }
  STDMETHODIMP DeactivateAndUndo() override { return S_OK; }
  STDMETHODIMP OnPosRectChange(LPCRECT position) override;

private:
  ULONG refs_ = 1;
  OleBrowserPeer* peer_;
  HWND window_;
  HostFrame* frame_;
};

// The browser's events, taken in on its connection point.
class EventSink final : public IDispatch {
public:
  // The count starts at 1 for the peer's sink_; Advise lets the connection point take its own.
  explicit EventSink(OleBrowserPeer* peer) : peer_(peer) {}
  virtual ~EventSink() = default;

  void Detach() { peer_ = nullptr; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  // Not supported: the browser calls Invoke with its event ids directly.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override;

private:
  ULONG refs_ = 1;
  OleBrowserPeer* peer_;
};

class OleBrowserPeer final : public p::WebBrowserPeer {
public:
  // One browser event waiting to be fired; both kinds carry only the URL.
  struct Event {
    bool Document = false;  // DocumentComplete, else NavigateComplete2
    p::WideString URL;
  };

  OleBrowserPeer(p::TWebBrowser& browser, HWND parent);
  ~OleBrowserPeer() override;

  HWND window() const { return window_; }

  void Navigate(const p::WideString& URL) override;
  void SetBrowserVisible(bool Visible) override;
  std::string AssignPageProperty(const std::vector<std::string>& Path, const std::string& Name,
                                 const std::string& Value) override;

  // From the sink: one browser event, to be fired from the main loop.
  void Queue(DISPID id, DISPPARAMS& params);
  void PositionChanged(const RECT& position);

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
  bool start();
  void fail(const std::string& reason);
  void shutDown();
  void deliverOne();
  void paintLine(HWND window);

  p::TWebBrowser& browser_;
  HWND window_ = nullptr;
  // Set only after OleInitialize succeeds, so shutDown calls OleUninitialize exactly once for it.
  bool oleInitialized_ = false;
  // object_ and the interfaces below each hold one reference of their own, released by shutDown;
  // dispatch_ being null marks a peer with no working control.
  IUnknown* object_ = nullptr;
  IOleObject* oleObject_ = nullptr;
  IOleInPlaceObject* inPlace_ = nullptr;
  IDispatch* dispatch_ = nullptr;
  HostSite* site_ = nullptr;
  EventSink* sink_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  // Zero means the sink is not advised.
  DWORD cookie_ = 0;
  // Filled by Queue, one entry per kDeliverEvent posted, and emptied one entry per message by
  // deliverOne.
  std::deque<Event> events_;
  // Why the control is missing; set by the constructor, start and fail, and by WM_DESTROY only
  // while still empty.
  std::string failure_;
};

// The object asks for a new place; the peer gives it exactly the rectangle it asked for.
STDMETHODIMP HostSite::OnPosRectChange(LPCRECT position) {
  if (position == nullptr) return E_POINTER;
  if (peer_ != nullptr) peer_->PositionChanged(*position);
  return S_OK;
}

// Always reports success to the browser; after Detach, events that still arrive are dropped, and
// anything Queue throws stops here.
STDMETHODIMP EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (peer_ == nullptr || params == nullptr) return S_OK;
  try {
    peer_->Queue(id, *params);
  } catch (...) {
    // Nothing of the host's travels into the browser.
  }
  return S_OK;
}

// The flag is per process: the first peer registers the class and later peers reuse it.
void registerHostClass() {
  static bool registered = false;
  if (registered) return;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The whole window is redrawn on every resize, so the centred failure line moves with the size.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &OleBrowserPeer::WindowProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The system's colour-brush convention: COLOR_WINDOW + 1 stands for the window background
  // colour.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  wc.lpszClassName = kHostClass;
  ::RegisterClassExW(&wc);
  registered = true;
}

// The host window takes the control's bounds at creation and is a visible child of parent.
OleBrowserPeer::OleBrowserPeer(p::TWebBrowser& browser, HWND parent) : browser_(browser) {
  registerHostClass();
  window_ = ::CreateWindowExW(0, kHostClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                              browser.Left(), browser.Top(), browser.Width(), browser.Height(), parent, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) {
    // The system's error code goes into the reason; without a window start never runs, so
    // dispatch_ stays null and the peer has no control.
    failure_ = "no host window (error " + std::to_string(::GetLastError()) + ")";
    return;
  }
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The invalidate makes the next WM_PAINT draw the failure line through paintLine.
  if (!start()) {
    ::SetWindowTextW(window_, p::kNoBrowserControlLine);
    ::InvalidateRect(window_, nullptr, TRUE);
  }
}

// DestroyWindow sends WM_DESTROY, which runs shutDown and nulls window_; the shutDown after it
// then finds nothing left. It does the work alone when the window never existed or went earlier
// with its parent.
OleBrowserPeer::~OleBrowserPeer() {
  if (window_ != nullptr) ::DestroyWindow(window_);  // shuts down through WM_DESTROY
  shutDown();
}

// After fail, dispatch_ is null, which Navigate, SetBrowserVisible, AssignPageProperty and
// WM_PAINT all take as no control.
void OleBrowserPeer::fail(const std::string& reason) {
  failure_ = reason;
  shutDown();
}

bool OleBrowserPeer::start() {
  // Once per peer, balanced in shutDown; on failure oleInitialized_ stays false, so no
  // uninitialize follows.
  HRESULT hr = ::OleInitialize(nullptr);
  if (FAILED(hr)) {
    failure_ = "OLE cannot start on this thread (" + hresultText(hr) + ")";
    return false;
  }
  oleInitialized_ = true;

  // An installed factory replaces CoCreateInstance and also skips the HTML engine check below.
  if (factory()) {
    hr = factory()(&object_);
  } else {
    hr = ::CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&object_));
  }
  if (FAILED(hr) || object_ == nullptr) {
    fail("the browser control cannot be made (" + hresultText(hr) + ")");
    return false;
  }
  if (!factory()) {
    // The browser object comes without the engine that shows pages when the
    // system has none; it would stay blank without saying so.
    IUnknown* engine = nullptr;
    // The engine object is made only to learn that it can be; its reference is let go at once.
    hr = ::CoCreateInstance(kHtmlDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&engine));
    release(engine);
    if (FAILED(hr)) {
      fail("the system has no HTML engine (" + hresultText(hr) + ")");
      return false;
    }
  }
  if (FAILED(hr = object_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject_)))) {
    fail("the browser object is no OLE object (" + hresultText(hr) + ")");
    return false;
  }
  if (FAILED(hr = object_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch_)))) {
    fail("the browser object has no dispatch interface (" + hresultText(hr) + ")");
    return false;
  }

  // The peer keeps the site's first reference; SetClientSite lets the object take its own.
  site_ = new HostSite(this, window_);
  if (FAILED(hr = oleObject_->SetClientSite(site_))) {
    fail("the browser object refused its site (" + hresultText(hr) + ")");
    return false;
  }
  RECT area{};
  ::GetClientRect(window_, &area);
  // The object is activated over the host's whole client area.
  if (FAILED(hr = oleObject_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, window_, &area))) {
    fail("the browser object cannot be activated in place (" + hresultText(hr) + ")");
    return false;
  }
  // Optional: without it the object still shows, but host resizes and OnPosRectChange no longer
  // reach it.
  if (SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace_))))
    inPlace_->SetObjectRects(&area, &area);

  // Each step runs only if the one before succeeded, so the single check after them covers a
  // missing container, a missing connection point and a refused Advise.
  IConnectionPointContainer* points = nullptr;
  hr = object_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&points));
  if (SUCCEEDED(hr)) {
    hr = points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point_);
    release(points);
  }
  if (SUCCEEDED(hr)) {
    sink_ = new EventSink(this);
    // cookie_ stays 0 unless Advise succeeds, and shutDown unadvises only a non-zero cookie.
    hr = point_->Advise(sink_, &cookie_);
  }
  if (FAILED(hr)) {
    fail("the browser object reports no events (" + hresultText(hr) + ")");
    return false;
  }
  return true;
}

// The event connection goes first, so no event arrives during teardown; sink and site are
// detached, so late calls find no peer; the object is deactivated, closed and loses its site
// before its interfaces are released; OLE is uninitialized last. Events still queued are dropped,
// and their posted messages then find the queue empty.
void OleBrowserPeer::shutDown() {
  if (point_ != nullptr && cookie_ != 0) point_->Unadvise(cookie_);
  cookie_ = 0;
  release(point_);
  if (sink_ != nullptr) sink_->Detach();
  release(sink_);
  if (inPlace_ != nullptr) inPlace_->InPlaceDeactivate();
  release(inPlace_);
  if (oleObject_ != nullptr) {
    oleObject_->Close(OLECLOSE_NOSAVE);
    oleObject_->SetClientSite(nullptr);
  }
  release(oleObject_);
  release(dispatch_);
  release(object_);
  if (site_ != nullptr) site_->Detach();
  release(site_);
  events_.clear();
  if (oleInitialized_) ::OleUninitialize();
  oleInitialized_ = false;
}

void OleBrowserPeer::Navigate(const p::WideString& url) {
  if (dispatch_ == nullptr) return;
  // The BSTR lives until this function returns, after the call; the VARIANT is never cleared,
  // because Bstr frees the string.
  Bstr text(url);
  VARIANT arg;
  ::VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = text.get();
  // A refused navigation is the browser's to show; the host has no say.
  invokeByName(dispatch_, "Navigate", DISPATCH_METHOD, {arg}, nullptr, nullptr);
}

void OleBrowserPeer::SetBrowserVisible(bool visible) {
  if (dispatch_ == nullptr) return;
  VARIANT arg;
  ::VariantInit(&arg);
  arg.vt = VT_BOOL;
  arg.boolVal = visible ? VARIANT_TRUE : VARIANT_FALSE;
  // Visible is a property, so the put carries the named DISPID_PROPERTYPUT argument that
  // invokeByName adds.
  invokeByName(dispatch_, "Visible", DISPATCH_PROPERTYPUT, {arg}, nullptr, nullptr);
}

// Starts from the page's Document property, follows Path by property gets and puts Value, as a
// string, into Name on the object reached: for Path {"body", "style"} and Name "color" it sets
// Document.body.style.color. Returns empty on success, otherwise the reason.
std::string OleBrowserPeer::AssignPageProperty(const std::vector<std::string>& path, const std::string& name,
                                               const std::string& value) {
  if (dispatch_ == nullptr) return "no browser control: " + failure_;
  try {
    VARIANT got;
    ::VariantInit(&got);
    HRESULT hr = invokeByName(dispatch_, "Document", DISPATCH_PROPERTYGET, {}, &got, nullptr);
    IDispatch* at = SUCCEEDED(hr) ? dispatchOf(got) : nullptr;
    if (at == nullptr) {
      ::VariantClear(&got);
      return "the page has no document";
    }
    // The reference is taken before VariantClear, which releases the variant's own.
    at->AddRef();
    ::VariantClear(&got);
    // Grows with each step, so a failure names the path up to the missing object, as in "no object
    // at Document.body".
    std::string where = "Document";
    for (const std::string& step : path) {
      where += "." + step;
      ::VariantInit(&got);
      hr = invokeByName(at, step, DISPATCH_PROPERTYGET, {}, &got, nullptr);
      IDispatch* next = SUCCEEDED(hr) ? dispatchOf(got) : nullptr;
      // Each step keeps the next object and releases the one before, so exactly one reference is
      // held at any time.
      if (next != nullptr) next->AddRef();
      ::VariantClear(&got);
      at->Release();
      at = next;
      if (at == nullptr) return "no object at " + where;
    }
    Bstr text(p::UTF8ToWide(value));
    VARIANT arg;
    ::VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = text.get();
    std::string refusal;
    // The control's own exception text, when it gives one, is preferred over the bare HRESULT.
    hr = invokeByName(at, name, DISPATCH_PROPERTYPUT, {arg}, nullptr, &refusal);
    at->Release();
    if (FAILED(hr)) return "assignment refused: " + (refusal.empty() ? hresultText(hr) : refusal);
    return {};
  } catch (const std::exception& e) {
    return std::string("assignment failed: ") + e.what();
  }
}

// Only the two completion events are kept; any other id, or fewer than two arguments, is ignored.
void OleBrowserPeer::Queue(DISPID id, DISPPARAMS& params) {
  if (id != kNavigateComplete2 && id != kDocumentComplete) return;
  if (params.cArgs < 2 || params.rgvarg == nullptr) return;
  // Arguments come last first: URL, then the browser (page or frame).
  Event event;
  // Only DocumentComplete is filtered by its object below; NavigateComplete2 is queued for frames
  // as well.
  event.Document = id == kDocumentComplete;
  // rgvarg[0] is the event's last argument, the URL; rgvarg[1] is the browser object the event
  // concerns.
  event.URL = urlOf(params.rgvarg[0]);
  // A frame's document is complete before the page's; the control's event
  // is the page's alone.
  if (event.Document && !sameObject(dispatchOf(params.rgvarg[1]), object_)) return;
  // One message per queued event, so each delivery pops exactly one.
  events_.push_back(std::move(event));
  ::PostMessageW(window_, kDeliverEvent, 0, 0);
}

// The same rectangle serves as position and clip; without an in-place interface the request is
// dropped.
void OleBrowserPeer::PositionChanged(const RECT& position) {
  if (inPlace_ != nullptr) inPlace_->SetObjectRects(&position, &position);
}

void OleBrowserPeer::deliverOne() {
  if (events_.empty()) return;
  // The event leaves the queue before its handler runs, so a handler that navigates or runs the
  // message loop finds a consistent queue.
  Event event = std::move(events_.front());
  events_.pop_front();
  // The handler may free the control and this peer with it: nothing of the
  // peer is touched after the call.
  p::TWebBrowser& browser = browser_;
  // browser is a local reference, so the handler's call reads nothing from the peer.
  if (event.Document) browser.DocumentComplete(event.URL);
  else browser.NavigateComplete2(event.URL);
}

// Fills the client area with the window colour and draws kNoBrowserControlLine centred and
// word-wrapped, 16 pixels in from each edge, in the default GUI font, which is swapped back out
// before EndPaint.
void OleBrowserPeer::paintLine(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(window, &paint);
  if (dc == nullptr) return;
  RECT area{};
  ::GetClientRect(window, &area);
  ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_WINDOW));
  HGDIOBJ font = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  ::InflateRect(&area, -16, -16);
  ::DrawTextW(dc, p::kNoBrowserControlLine, -1, &area, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(dc, font);
  ::EndPaint(window, &paint);
}

LRESULT CALLBACK OleBrowserPeer::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The user data is null before the constructor stores the peer and after WM_DESTROY clears it;
  // such messages go straight to DefWindowProc.
  auto* peer = reinterpret_cast<OleBrowserPeer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (peer == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  try {
    switch (message) {
      case kDeliverEvent:
        peer->deliverOne();
        return 0;
      // The object follows the host's client area, as both position and clip.
      case WM_SIZE:
        if (peer->inPlace_ != nullptr) {
          RECT area{};
          ::GetClientRect(window, &area);
          peer->inPlace_->SetObjectRects(&area, &area);
        }
        return 0;
      case WM_PAINT:
        // The failure line is painted only when there is no control; otherwise default painting
        // runs and the object draws itself.
        if (peer->dispatch_ == nullptr) {
          peer->paintLine(window);
          return 0;
        }
        break;
      case WM_DESTROY:
        // With its parent or by the ui backend: the browser object goes
        // while its window still exists.
        peer->shutDown();
        // A reason recorded earlier is kept.
        if (peer->failure_.empty()) peer->failure_ = "the browser control's window is gone";
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        // Nulled so that the destructor does not destroy the window a second time.
        peer->window_ = nullptr;
        return 0;
      default: break;
    }
  } catch (...) {
    // Exceptions of the control's handlers went to the application already
    // (TWebBrowser::fire); nothing else crosses the system's frames.
  }
  // Reached for every message not handled above, including WM_PAINT while a control exists.
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace qorv::web_ole

namespace qorv::platform {

// Takes effect for peers made later: start reads the factory when each peer starts.
void SetBrowserObjectFactory(BrowserObjectFactory factory) { web_ole::factory() = std::move(factory); }

// Widget gets the host window, which is null when the window could not be made; the peer then
// holds only that failure.
std::shared_ptr<WebBrowserPeer> CreateOleBrowserPeer(TWebBrowser& browser, ::HWND parent, void*& widget) {
  auto peer = std::make_shared<web_ole::OleBrowserPeer>(browser, parent);
  widget = peer->window();
  return peer;
}

// Without a parent control the parent window is null; a child window then cannot be made, and the
// peer records that failure.
std::shared_ptr<WebBrowserPeer> CreateToolkitBrowserPeer(TWebBrowser& browser, void*& widget) {
  TWinControl* parent = browser.Parent();
  ::HWND window = parent != nullptr ? static_cast<::HWND>(parent->NativeWidget()) : nullptr;
  return CreateOleBrowserPeer(browser, window, widget);
}

}  // namespace qorv::platform
