// The Windows peer of TWebBrowser: the system's browser control, hosted
// through OLE inside a child window of the control's parent.
//
// The peer's widget is a host window of its own (a child of the parent's
// window), which the ui backend places and shows like any control's window.
// The browser object is in-place active inside it and follows its size. The
// host window also carries the browser's events to the main loop: the
// control reports them through its connection point, the peer posts them to
// the host window, and the control's events fire when the main loop
// delivers them, never from inside a call into the browser.
//
// The browser object is driven late-bound only (IDispatch names, looked up
// each time): "Navigate", "Visible", "Document" and, below the document,
// whatever names a page assignment gives.
//
// When the control cannot be made (no such class registered, no HTML
// engine behind it, OLE refused on this thread), the peer keeps its host
// window and shows kNoBrowserControlLine in it; Navigate and Visible then do
// nothing and page assignments return the reason.
//
// Threads: the main thread only, which the peer initializes for OLE (once
// per peer, balanced when the peer goes). Ownership: the control owns the
// peer, the peer its host window and its references to the browser object;
// when the host window is destroyed first (with its parent), the peer lets
// the browser object go at that moment.
//
// Sources including this header include the layer's headers before it: it
// brings in the system's headers (platform/system/win32/WinApi.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/web/WebBrowser.h"

// clang-format off
#include <ole2.h>
#include <exdisp.h>
#include "platform/system/win32/WinApi.h"
// clang-format on

namespace qorv::platform {

// What the host window says when there is no browser control to show pages.
inline constexpr const wchar_t* kNoBrowserControlLine =
    L"The portal page cannot be shown: this system has no web browser control.";

// Makes the browser object the peer hosts: one reference to its IUnknown in
// *Object, or a failure. The default (an empty function) makes the system's
// browser control (CLSID_WebBrowser, in process). Tests install a stand-in.
using BrowserObjectFactory = std::function<::HRESULT(::IUnknown** Object)>;
void SetBrowserObjectFactory(BrowserObjectFactory Factory);

// The peer for Browser inside the system window Parent; its host window goes
// to Widget (an HWND). CreateToolkitBrowserPeer calls it with the parent
// control's native widget.
std::shared_ptr<WebBrowserPeer> CreateOleBrowserPeer(TWebBrowser& Browser, ::HWND Parent, void*& Widget);

}  // namespace qorv::platform
