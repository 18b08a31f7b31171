// An in-process stand-in for the system's browser control: the interfaces
// the host uses (IOleObject, IOleInPlaceObject, IDispatch with "Navigate",
// "Visible" and "Document", IConnectionPointContainer and one
// IConnectionPoint for the browser's events) on one object with one
// reference count, and a small page behind "Document":
//   Document.body (Scroll, style.overflow)
//   Document.documentElement.style (overflow)
// Navigate fires, before it returns, what a page with one frame reports:
// the page's and the frame's NavigateComplete2, the frame's and then the
// page's DocumentComplete.
#pragma once

#include <map>
#include <string>
#include <vector>

// clang-format off
#include <ole2.h>
#include <olectl.h>
#include <exdisp.h>
#include "platform/system/win32/WinApi.h"
// clang-format on

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace qorv::testing {

// A page object: named values (strings) and named child objects. A value
// named in Refused refuses every assignment, as a style does for a value it
// does not know.
class StandInNode final : public IDispatch {
public:
  // refs_ starts at 1, so whoever creates a node owns its first reference.
  StandInNode() = default;
  virtual ~StandInNode() {
    // Add hands each child's first reference to the children map, so the parent releases it here.
    for (auto& [name, child] : children) child->Release();
  }
  StandInNode(const StandInNode&) = delete;
  StandInNode& operator=(const StandInNode&) = delete;

  // The returned pointer is borrowed from the map and stays valid while the parent holds the
  // child.
  StandInNode* Add(const std::wstring& name) {
    auto* child = new StandInNode;
    children[name] = child;
    return child;
  }

  // children are reached as objects by property get, values as strings; a name in refused can be
  // read but never written.
  std::map<std::wstring, StandInNode*> children;
  std::map<std::wstring, std::wstring> values;
  std::vector<std::wstring> refused;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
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
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    // Dispatch names are case-insensitive, as the page's are not: the
    // stand-in keeps them exact to see that names pass as given.
    ids[0] = idOf(names[0]);
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  // A get of a child returns it with a reference for the caller; any other name returns a new BSTR
  // copy of its value, empty for a refused name. A put needs exactly one BSTR argument and cannot
  // replace a child.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                      UINT*) override {
    const std::wstring* name = nameOf(id);
    if (name == nullptr) return DISP_E_MEMBERNOTFOUND;
    if (flags & DISPATCH_PROPERTYGET) {
      if (result == nullptr) return E_POINTER;
      ::VariantInit(result);
      if (auto child = children.find(*name); child != children.end()) {
        result->vt = VT_DISPATCH;
        result->pdispVal = child->second;
        child->second->AddRef();
      } else {
        result->vt = VT_BSTR;
        result->bstrVal = ::SysAllocString(values[*name].c_str());
      }
      return S_OK;
    }
    if (flags & DISPATCH_PROPERTYPUT) {
      if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      if (children.count(*name) != 0) return DISP_E_MEMBERNOTFOUND;
      for (const std::wstring& r : refused) {
        if (r == *name) {
          if (error != nullptr) {
            *error = EXCEPINFO{};
            // The description travels back through EXCEPINFO with DISP_E_EXCEPTION; the host's
            // message shows it, as in "assignment refused: Invalid argument.".
            error->bstrDescription = ::SysAllocString(L"Invalid argument.");
          }
          return DISP_E_EXCEPTION;
        }
      }
      // SysStringLen gives the length, so the value is copied exactly, embedded nulls included.
      values[*name] = std::wstring(params->rgvarg[0].bstrVal, ::SysStringLen(params->rgvarg[0].bstrVal));
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

private:
  // A DISPID is the 1-based position in this list: children, then values, then refused, each map
  // in key order. For the body node, style is 1 and Scroll is 2; for documentElement.style,
  // overflow is 1 and zoom is 2.
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> all;
    for (const auto& [name, child] : children) all.push_back(name);
    for (const auto& [name, value] : values) all.push_back(name);
    for (const std::wstring& name : refused) all.push_back(name);
    return all;
  }
  DISPID idOf(const wchar_t* name) const {
    std::vector<std::wstring> all = names();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == name) return static_cast<DISPID>(i + 1);
    return DISPID_UNKNOWN;
  }
  // The list is rebuilt and kept in known_ so the returned pointer outlives the call; it stays
  // valid until the next call. id < 1 also covers DISPID_UNKNOWN.
  const std::wstring* nameOf(DISPID id) {
    known_ = names();
    if (id < 1 || static_cast<std::size_t>(id) > known_.size()) return nullptr;
    return &known_[static_cast<std::size_t>(id) - 1];
  }

  ULONG refs_ = 1;
  std::vector<std::wstring> known_;
};

// One object serves all four interfaces with one reference count, so any interface the host holds
// keeps the whole browser alive.
class StandInBrowser final : public IOleObject,
                             public IOleInPlaceObject,
                             public IDispatch,
                             public IConnectionPointContainer {
public:
  // The ids GetIDsOfNames hands out and Invoke switches on.
  static constexpr DISPID kNavigate = 104;
  static constexpr DISPID kDocument = 203;
  static constexpr DISPID kVisible = 402;

  // Builds the page the tests walk; frame_ is an empty node that serves only as the browser
  // argument of the frame's events.
  StandInBrowser() {
    page_ = new StandInNode;
    StandInNode* body = page_->Add(L"body");
    body->values[L"Scroll"] = L"";
    body->Add(L"style")->values[L"overflow"] = L"";
    StandInNode* style = page_->Add(L"documentElement")->Add(L"style");
    style->values[L"overflow"] = L"";
    style->refused.push_back(L"zoom");
    frame_ = new StandInNode;
  }
  virtual ~StandInBrowser() {
    page_->Release();
    frame_->Release();
  }
  StandInBrowser(const StandInBrowser&) = delete;
  StandInBrowser& operator=(const StandInBrowser&) = delete;

  // What the host did to the object.
  ULONG References() const { return refs_; }
  // Held with a reference while set; SetClientSite(nullptr) releases and clears it.
  IOleClientSite* site = nullptr;
  // The parent window given to DoVerb.
  HWND activatedIn = nullptr;
  // Made by DoVerb and destroyed by InPlaceDeactivate, so null both before activation and after
  // deactivation.
  HWND window = nullptr;
  // The last rectangle from DoVerb or SetObjectRects.
  RECT objectRect{};
  bool closed = false;
  bool visible = true;
  // Each URL passed to Navigate, in order and as received.
  std::vector<std::wstring> navigations;
  // The advised event sink, holding the reference taken in Advise until Unadvise.
  IDispatch* sink = nullptr;
  bool insideNavigate = false;
  // Fault switches.
  bool refuseAdvise = false;
  std::wstring frameURL = L"http://portal.example/frame.html";

  // The page behind "Document"; there is none before the first navigation.
  StandInNode* Page() const { return page_; }
  // at() throws if a node is missing; the constructor always creates both.
  StandInNode* Style() const { return page_->children.at(L"documentElement")->children.at(L"style"); }
  StandInNode* Body() const { return page_->children.at(L"body"); }

  // IUnknown, one identity for all interfaces.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    // IOleWindow is answered by the in-place part, since IOleInPlaceObject derives from it. A
    // request for IWebBrowser2 gets the IDispatch part, so only calls through Invoke work on it.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleObject)) *out = static_cast<IOleObject*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceObject))
      *out = static_cast<IOleInPlaceObject*>(this);
    else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IWebBrowser2))
      *out = static_cast<IDispatch*>(this);
    else if (IsEqualIID(iid, IID_IConnectionPointContainer)) *out = static_cast<IConnectionPointContainer*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  // Deletes the object when the count reaches zero; the fixture's first reference keeps it alive
  // so References() can still be read.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IOleObject
  STDMETHODIMP SetClientSite(IOleClientSite* clientSite) override {
    if (site != nullptr) site->Release();
    site = clientSite;
    if (site != nullptr) site->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetClientSite(IOleClientSite** out) override {
    *out = site;
    if (site != nullptr) site->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP Close(DWORD) override {
    closed = true;
    return S_OK;
  }
  STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  // Only in-place activation through a site is accepted; other verbs return a success code without
  // acting. The site is asked CanInPlaceActivate, told OnInPlaceActivate and asked for its window
  // context, and then a visible child window is made at rect. If the site declines, no window is
  // made and E_FAIL is returned.
  STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite* activeSite, LONG, HWND parent, LPCRECT rect) override {
    if (verb != OLEIVERB_INPLACEACTIVATE || activeSite == nullptr) return OLEOBJ_S_INVALIDVERB;
    IOleInPlaceSite* inPlace = nullptr;
    if (FAILED(activeSite->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace))))
      return E_NOINTERFACE;
    HRESULT hr = inPlace->CanInPlaceActivate();
    if (hr == S_OK) {
      inPlace->OnInPlaceActivate();
      IOleInPlaceFrame* frame = nullptr;
      IOleInPlaceUIWindow* document = nullptr;
      RECT position{}, clip{};
      OLEINPLACEFRAMEINFO info{};
      info.cb = sizeof info;
      // The frame and document the site hands out are released at once; nothing here keeps them.
      if (SUCCEEDED(inPlace->GetWindowContext(&frame, &document, &position, &clip, &info))) {
        if (frame != nullptr) frame->Release();
        if (document != nullptr) document->Release();
      }
      activatedIn = parent;
      // rect must be non-null here; its size becomes the window's size.
      window = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                                 rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
      objectRect = *rect;
    }
    inPlace->Release();
    return hr == S_OK ? S_OK : E_FAIL;
  }
  STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  STDMETHODIMP Update() override { return S_OK; }
  STDMETHODIMP IsUpToDate() override { return S_OK; }
  STDMETHODIMP GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  STDMETHODIMP GetMiscStatus(DWORD, DWORD* status) override {
    *status = 0;
    return S_OK;
  }
  STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleInPlaceObject
  STDMETHODIMP GetWindow(HWND* out) override {
    *out = window;
    return window != nullptr ? S_OK : E_FAIL;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Destroys the window, then tells the site through IOleInPlaceSite that deactivation is done.
  STDMETHODIMP InPlaceDeactivate() override {
    if (window != nullptr) ::DestroyWindow(window);
    window = nullptr;
    if (site != nullptr) {
      IOleInPlaceSite* inPlace = nullptr;
      if (SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) {
        inPlace->OnInPlaceDeactivate();
        inPlace->Release();
      }
    }
    return S_OK;
  }
  STDMETHODIMP UIDeactivate() override { return S_OK; }
  // The clip rectangle is ignored; only the position is recorded and applied to the window.
  STDMETHODIMP SetObjectRects(LPCRECT position, LPCRECT) override {
    objectRect = *position;
    if (window != nullptr)
      ::MoveWindow(window, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
    return S_OK;
  }
  STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }

  // IDispatch: the browser object.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Only one name per call is accepted; any other name gives DISP_E_UNKNOWNNAME.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return E_INVALIDARG;
    const std::wstring name = names[0];
    // The browser object's names, without regard to case, as a type
    // library's are looked up.
    if (::lstrcmpiW(name.c_str(), L"Navigate") == 0) ids[0] = kNavigate;
    else if (::lstrcmpiW(name.c_str(), L"Document") == 0) ids[0] = kDocument;
    else if (::lstrcmpiW(name.c_str(), L"Visible") == 0) ids[0] = kVisible;
    else {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    switch (id) {
      case kNavigate:
        // Dispatch arguments come last-first, so the URL, the first argument, is the last element
        // of rgvarg; further arguments are ignored.
        if (!(flags & DISPATCH_METHOD) || params == nullptr || params->cArgs < 1 ||
            params->rgvarg[params->cArgs - 1].vt != VT_BSTR)
          return DISP_E_TYPEMISMATCH;
        navigate(params->rgvarg[params->cArgs - 1].bstrVal);
        return S_OK;
      case kVisible:
        if (flags & DISPATCH_PROPERTYPUT) {
          if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
          // Any VARIANT_BOOL other than VARIANT_FALSE counts as true.
          visible = params->rgvarg[0].boolVal != VARIANT_FALSE;
          return S_OK;
        }
        return DISP_E_MEMBERNOTFOUND;
      case kDocument:
        if (!(flags & DISPATCH_PROPERTYGET) || result == nullptr) return DISP_E_MEMBERNOTFOUND;
        ::VariantInit(result);
        result->vt = VT_DISPATCH;
        // Null until the first navigation, which the host reports as a page without a document.
        result->pdispVal = navigations.empty() ? nullptr : page_;
        if (result->pdispVal != nullptr) result->pdispVal->AddRef();
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  // IConnectionPointContainer
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  // Only DWebBrowserEvents2 has a connection point; the embedded point_ is returned with a
  // reference counted on this object.
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!IsEqualIID(iid, DIID_DWebBrowserEvents2)) {
      *out = nullptr;
      return CONNECT_E_NOCONNECTION;
    }
    *out = &point_;
    AddRef();
    return S_OK;
  }

  // The events' connection point: one sink at a time. Its references are
  // the browser object's.
  class Point final : public IConnectionPoint {
  public:
    // The point lives inside the browser and holds only a reference to it; its AddRef and Release
    // are the browser's.
    explicit Point(StandInBrowser& outer) : outer_(outer) {}
    virtual ~Point() = default;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return outer_.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return outer_.Release(); }
    STDMETHODIMP GetConnectionInterface(IID* iid) override {
      *iid = DIID_DWebBrowserEvents2;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
      *out = static_cast<IConnectionPointContainer*>(&outer_);
      outer_.AddRef();
      return S_OK;
    }
    STDMETHODIMP Advise(IUnknown* unknown, DWORD* cookie) override {
      IDispatch*& sink = outer_.sink;
      // One sink at a time: a second Advise, or one made while refuseAdvise is set, gets
      // CONNECT_E_ADVISELIMIT.
      if (outer_.refuseAdvise || sink != nullptr) return CONNECT_E_ADVISELIMIT;
      // QueryInterface writes straight into the browser's sink field and keeps the reference it
      // adds; the cookie is always 1.
      if (FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))))
        return CONNECT_E_CANNOTCONNECT;
      *cookie = 1;
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD cookie) override {
      IDispatch*& sink = outer_.sink;
      // Only cookie 1 with a sink present can be unadvised.
      if (cookie != 1 || sink == nullptr) return CONNECT_E_NOCONNECTION;
      sink->Release();
      sink = nullptr;
      return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  private:
    StandInBrowser& outer_;
  };

private:
  // Records the URL, then fires with insideNavigate set: id 252 for the page and then the frame,
  // id 259 for the frame and then the page, all before returning.
  void navigate(BSTR url) {
    std::wstring target(url, ::SysStringLen(url));
    navigations.push_back(target);
    insideNavigate = true;
    fire(252, static_cast<IDispatch*>(this), target);
    fire(252, frame_, frameURL);
    fire(259, frame_, frameURL);
    fire(259, static_cast<IDispatch*>(this), target);
    insideNavigate = false;
  }

  // As the browser calls its sinks: the browser (page or frame) and the
  // URL by reference, last argument first.
  void fire(DISPID id, IDispatch* browser, const std::wstring& url) {
    // With no sink advised, nothing is sent.
    if (sink == nullptr) return;
    VARIANT text;
    ::VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = ::SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    VARIANT args[2];
    ::VariantInit(&args[0]);
    ::VariantInit(&args[1]);
    // args[0] is the last parameter: the URL, passed by reference as a VARIANT pointing at text.
    // args[1] is the browser, lent without a reference for the length of the call.
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &text;
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = browser;
    DISPPARAMS params{};
    params.rgvarg = args;
    params.cArgs = 2;
    // The sink's result is ignored; clearing text afterwards frees the BSTR allocated above.
    sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    ::VariantClear(&text);
  }

  // Starts at 1 for the creator; point_ shares this count.
  ULONG refs_ = 1;
  // Built from *this, so the point always reaches this browser's sink and count.
  Point point_{*this};
  // Both nodes are owned by the browser and released in its destructor.
  StandInNode* page_ = nullptr;
  StandInNode* frame_ = nullptr;
};

}  // namespace qorv::testing
