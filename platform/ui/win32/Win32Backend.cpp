// The backend of the system's own windows. A form is a top-level window of
// the class "QorvForm"; buttons, edits, labels and progress bars are the
// system's BUTTON, EDIT, STATIC and progress bar controls; panels, group
// boxes and other containers are "QorvPanel" windows, and images and bevels
// "QorvGraphic" windows that paint themselves. Every control's NativeWidget
// is its window handle (::HWND), so a control made elsewhere (the browser)
// can make its own window inside its parent's.
//
// Units: the layer's coordinates and font heights are pixels at 96 dots per
// inch, as the form descriptions give them; the backend multiplies them by
// the screen's LOGPIXELSY / 96 on the way to the system and divides on the
// way back, so a form keeps its proportions on a screen of more dots per
// inch. The font named "MS Sans Serif" (the class library's default, which
// the descriptions carry) becomes the system's message font
// (NONCLIENTMETRICS lfMessageFont), at the height the control asks for.
//
// Loops: the forms' windows live on the messages area's queue, which is the
// system's; the layer's loops (Run, ShowModal) dispatch their messages.
// Nothing calls IsDialogMessage, so the controls' keys are handled here:
// each BUTTON and EDIT is subclassed, Enter and Escape go to the form's
// DialogKey (which clicks the focused, default or cancel button), Tab moves
// between the windows of WS_TABSTOP, Alt and a button's marked letter click
// it, typed characters pass through the edit's FilterKey. A message box is the system's MessageBoxW with the flags
// as given, run by its own loop, which dispatches the thread's messages and
// timers meanwhile.
//
// Modal forms: a modal form's window belongs to the form
// Application->DialogOwner names (GWLP_HWNDPARENT), and every other enabled
// form window is disabled until the modal loop ends.
//
// Threads: main thread only, like every control. No exception leaves a
// window procedure: a handler's goes to Application->HandleException.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/Marks.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "platform/ui/UIInternal.h"
// Last, after the layer's headers (see there).
#include "platform/system/win32/WinApi.h"
#include <commctrl.h>

namespace {

// The system's macros that name the system's handle types, taken here,
// outside the layer's namespace, where HWND is the system's.
const ::HWND kTopMost = HWND_TOPMOST;
const ::HWND kNoTopMost = HWND_NOTOPMOST;
const ::HWND kTop = HWND_TOP;
const ::HWND kBottom = HWND_BOTTOM;
// IDC_ARROW, in its wide form.
::HCURSOR arrowCursor() { return ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); }

const wchar_t* const kFormClass = L"QorvForm";
const wchar_t* const kPanelClass = L"QorvPanel";
const wchar_t* const kGraphicClass = L"QorvGraphic";

}  // namespace

namespace qorv::platform::detail {

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string windowText(::HWND w) {
  int n = ::GetWindowTextLengthW(w);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  n = ::GetWindowTextW(w, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return narrow(text);
}

// The toolkit's calls into the controls' handlers (UIInternal.h).
template <class F>
auto contained(F&& f) -> decltype(f()) {
  return detail::ContainToolkitCall("a window's message", std::forward<F>(f));
}

::COLORREF systemColor(TColor c) {
  if ((static_cast<std::uint32_t>(c) & 0xFF000000u) == static_cast<std::uint32_t>(clSystemColor))
    return ::GetSysColor(static_cast<int>(c & 0xFF));
  return static_cast<::COLORREF>(ColorToRGB(c) & 0xFFFFFF);
}

enum class PeerKind { Form, Label, Button, Edit, Progress, Panel, Group, Graphic, Adopted };

struct Peer {
  PeerKind kind = PeerKind::Panel;
  ::HWND hwnd = nullptr;
  ::WNDPROC systemProc = nullptr;  // the BUTTON's or EDIT's own, when subclassed
  std::vector<::HWND> disabled;    // what this form's modal loop disabled
  // The picture as a top-down 32-bit DIB, made at the first paint.
  std::vector<std::uint8_t> dib;
  int dibWidth = 0, dibHeight = 0;
  ::HICON bigIcon = nullptr, smallIcon = nullptr;
};

class Win32Backend;
Win32Backend* g_backend = nullptr;

class Win32Backend final : public UIBackend {
public:
  Win32Backend() {
    g_backend = this;
    ::INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&icc);
    ::HDC screen = ::GetDC(nullptr);
    dpi_ = std::max(::GetDeviceCaps(screen, LOGPIXELSY), 1);
    ::ReleaseDC(nullptr, screen);
    ::NONCLIENTMETRICSW m{};
    m.cbSize = sizeof(m);
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(m), &m, 0) && m.lfMessageFont.lfFaceName[0] != 0) {
      dialogFace_ = m.lfMessageFont.lfFaceName;
    } else {
      ::LOGFONTW lf{};
      if (::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf) && lf.lfFaceName[0] != 0)
        dialogFace_ = lf.lfFaceName;
      else
        dialogFace_ = L"Tahoma";
    }
    ::HINSTANCE inst = ::GetModuleHandleW(nullptr);
    registerClass(kFormClass, &Win32Backend::formProc, inst, CS_DBLCLKS);
    registerClass(kPanelClass, &Win32Backend::panelProc, inst, CS_HREDRAW | CS_VREDRAW);
    registerClass(kGraphicClass, &Win32Backend::panelProc, inst, CS_HREDRAW | CS_VREDRAW);
  }

  UIBackendKind Kind() const override { return UIBackendKind::Windows; }

  void CreatePeer_impl(TControl& c) override {
    Peer p;
    ::HWND parent = nullptr;
    if (!dynamic_cast<TForm*>(&c)) {
      parent = containerOf(c);
      // A control outside any window gets its window once its parent has one.
      if (parent == nullptr) return;
    }
    const ::DWORD child = WS_CHILD | WS_CLIPSIBLINGS;
    if (auto* form = dynamic_cast<TForm*>(&c)) {
      p.kind = PeerKind::Form;
      ::DWORD style = 0, exStyle = 0;
      frameStyles(*form, style, exStyle);
      p.hwnd = ::CreateWindowExW(exStyle, kFormClass, wide(form->Params().Caption).c_str(), style, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 100, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    } else if (auto* label = dynamic_cast<TLabel*>(&c)) {
      p.kind = PeerKind::Label;
      p.hwnd = ::CreateWindowExW(0, L"STATIC", L"", child | labelStyle(*label), 0, 0, 0, 0, parent, nullptr,
                                 nullptr, nullptr);
    } else if (auto* button = dynamic_cast<TButton*>(&c)) {
      p.kind = PeerKind::Button;
      p.hwnd = ::CreateWindowExW(0, L"BUTTON", L"",
                                 child | WS_TABSTOP | (button->Default() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), 0, 0, 0,
                                 0, parent, nullptr, nullptr, nullptr);
    } else if (auto* edit = dynamic_cast<TEdit*>(&c)) {
      p.kind = PeerKind::Edit;
      p.hwnd = ::CreateWindowExW(edit->BorderStyle() != bsNone ? WS_EX_CLIENTEDGE : 0, L"EDIT", L"",
                                 child | WS_TABSTOP | ES_AUTOHSCROLL | (edit->PasswordChar() ? ES_PASSWORD : 0), 0,
                                 0, 0, 0, parent, nullptr, nullptr, nullptr);
    } else if (dynamic_cast<TProgressBar*>(&c)) {
      p.kind = PeerKind::Progress;
      p.hwnd = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", child, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
      ::SendMessageW(p.hwnd, PBM_SETRANGE32, 0, 1000);
    } else if (dynamic_cast<TWinControl*>(&c)) {
      p.kind = dynamic_cast<TGroupBox*>(&c) ? PeerKind::Group : PeerKind::Panel;
      p.hwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", child | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                                 nullptr, nullptr, nullptr);
    } else {
      p.kind = PeerKind::Graphic;
      p.hwnd = ::CreateWindowExW(0, kGraphicClass, L"", child, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    }
    if (p.hwnd == nullptr) throw EOutOfResources("The window of " + c.Name() + " cannot be made");
    if (p.kind == PeerKind::Button || p.kind == PeerKind::Edit) {
      p.systemProc = reinterpret_cast<::WNDPROC>(
          ::SetWindowLongPtrW(p.hwnd, GWLP_WNDPROC, reinterpret_cast<::LONG_PTR>(&Win32Backend::controlProc)));
    }
    SetNativeWidget(c, p.hwnd);
    controls_[p.hwnd] = &c;
    const ::HWND made = p.hwnd;
    peers_[&c] = std::move(p);
    if (parent != nullptr) sinkPainted(parent, made);
    if (auto* form = dynamic_cast<TForm*>(&c)) {
      UpdateForm_impl(*form, FormAspect::StayOnTop);
      UpdateForm_impl(*form, FormAspect::Icon);
    }
    for (ControlAspect a : {ControlAspect::Text, ControlAspect::Font, ControlAspect::Enabled, ControlAspect::State,
                            ControlAspect::Bounds, ControlAspect::Visible})
      Update_impl(c, a);
  }

  void AdoptPeer_impl(TControl& c, void* widget) override {
    Peer p;
    p.kind = PeerKind::Adopted;
    p.hwnd = static_cast<::HWND>(widget);
    SetNativeWidget(c, p.hwnd);
    if (p.hwnd == nullptr) return;
    if (::HWND parent = containerOf(c); parent != nullptr && ::GetParent(p.hwnd) != parent) ::SetParent(p.hwnd, parent);
    controls_[p.hwnd] = &c;
    peers_[&c] = std::move(p);
    Update_impl(c, ControlAspect::Bounds);
    Update_impl(c, ControlAspect::Visible);
  }

  void DestroyPeer_impl(TControl& c) override {
    auto it = peers_.find(&c);
    if (it == peers_.end()) return;
    Peer p = std::move(it->second);
    peers_.erase(it);
    controls_.erase(p.hwnd);
    if (p.kind == PeerKind::Form) enableOthers(p);
    if (p.systemProc) ::SetWindowLongPtrW(p.hwnd, GWLP_WNDPROC, reinterpret_cast<::LONG_PTR>(p.systemProc));
    if (::IsWindow(p.hwnd)) ::DestroyWindow(p.hwnd);
    if (p.bigIcon) ::DestroyIcon(p.bigIcon);
    if (p.smallIcon) ::DestroyIcon(p.smallIcon);
  }

  void Update_impl(TControl& c, ControlAspect aspect) override {
    Peer* p = peer(c);
    if (!p) return;
    auto* form = dynamic_cast<TForm*>(&c);
    switch (aspect) {
      case ControlAspect::Bounds:
        if (form) {
          applyFormBounds(*form, *p);
        } else {
          Applying guard(applying_);
          ::MoveWindow(p->hwnd, dev(c.Left()), dev(c.Top()), dev(c.Width()), dev(c.Height()), TRUE);
          p->dib.clear();
        }
        break;
      case ControlAspect::Visible:
        if (form) {
          if (c.Visible()) {
            if (form->Modal()) attachToOwner(*form, *p);
            ::ShowWindow(p->hwnd, SW_SHOW);
          } else {
            ::ShowWindow(p->hwnd, SW_HIDE);
          }
        } else {
          ::ShowWindow(p->hwnd, c.Visible() ? SW_SHOWNA : SW_HIDE);
        }
        break;
      case ControlAspect::Text:
        if (p->kind == PeerKind::Edit) {
          if (windowText(p->hwnd) != c.Caption()) ::SetWindowTextW(p->hwnd, wide(c.Caption()).c_str());
        } else if (p->kind != PeerKind::Adopted) {
          ::SetWindowTextW(p->hwnd, wide(form ? windowTitle(c.Caption()) : c.Caption()).c_str());
          if (p->kind == PeerKind::Group || p->kind == PeerKind::Graphic) ::InvalidateRect(p->hwnd, nullptr, TRUE);
        }
        break;
      case ControlAspect::Enabled:
        if (p->kind != PeerKind::Form) ::EnableWindow(p->hwnd, c.Enabled() ? TRUE : FALSE);
        break;
      case ControlAspect::Font:
        if (p->kind != PeerKind::Adopted) {
          ::SendMessageW(p->hwnd, WM_SETFONT, reinterpret_cast<::WPARAM>(font(c.EffectiveFont())), TRUE);
          ::InvalidateRect(p->hwnd, nullptr, TRUE);
        }
        break;
      case ControlAspect::Color:
        ::InvalidateRect(p->hwnd, nullptr, TRUE);
        break;
      case ControlAspect::State:
        applyState(c, *p);
        break;
      case ControlAspect::Focus:
        ::SetFocus(p->hwnd);
        break;
      case ControlAspect::ZOrder:
        if (!form) ::SetWindowPos(p->hwnd, kTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
    }
  }

  void UpdateForm_impl(TForm& f, FormAspect aspect) override {
    Peer* p = peer(f);
    if (!p) return;
    switch (aspect) {
      case FormAspect::BorderStyle: {
        ::DWORD style = 0, exStyle = 0;
        frameStyles(f, style, exStyle);
        const ::DWORD visible = static_cast<::DWORD>(::GetWindowLongW(p->hwnd, GWL_STYLE)) & (WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
        const ::DWORD kept = static_cast<::DWORD>(::GetWindowLongW(p->hwnd, GWL_EXSTYLE)) & WS_EX_TOPMOST;
        ::SetWindowLongW(p->hwnd, GWL_STYLE, static_cast<::LONG>(style | visible));
        ::SetWindowLongW(p->hwnd, GWL_EXSTYLE, static_cast<::LONG>(exStyle | kept));
        Applying guard(applying_);
        ::SetWindowPos(p->hwnd, nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        applyFormBounds(f, *p);
        break;
      }
      case FormAspect::WindowState:
        switch (f.WindowState()) {
          case wsMaximized: ::ShowWindow(p->hwnd, SW_MAXIMIZE); break;
          case wsMinimized: ::ShowWindow(p->hwnd, SW_MINIMIZE); break;
          case wsNormal: ::ShowWindow(p->hwnd, SW_RESTORE); break;
        }
        break;
      case FormAspect::StayOnTop: {
        TForm* owner = f.Modal() ? Application->DialogOwner(&f) : nullptr;
        const bool above = f.StayOnTop() || (owner != nullptr && owner->StayOnTop());
        ::SetWindowPos(p->hwnd, above ? kTopMost : kNoTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        break;
      }
      case FormAspect::Icon:
        applyIcon(f, *p);
        break;
      case FormAspect::Activate:
        ::SetForegroundWindow(p->hwnd);
        ::BringWindowToTop(p->hwnd);
        ::SetActiveWindow(p->hwnd);
        focusInside(f, *p);
        break;
      case FormAspect::Modal:
        attachToOwner(f, *p);
        if (f.Modal()) {
          disableOthers(f, *p);
        } else {
          enableOthers(*p);
        }
        break;
    }
  }

  TSize MeasureText_impl(const std::string& text, const TFont& f, int wrapWidth) override {
    ::HDC dc = ::GetDC(nullptr);
    ::HGDIOBJ old = ::SelectObject(dc, font(f));
    std::wstring w = wide(text);
    ::RECT r{0, 0, wrapWidth >= 0 ? std::max(dev(wrapWidth), 1) : 0, 0};
    ::UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (wrapWidth >= 0 ? DT_WORDBREAK : 0);
    if (w.empty()) {
      ::TEXTMETRICW tm{};
      ::GetTextMetricsW(dc, &tm);
      r.right = 0;
      r.bottom = tm.tmHeight;
    } else {
      ::DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, flags);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return TSize{logical(r.right - r.left), std::max(logical(r.bottom - r.top), f.PixelHeight())};
  }

  TRect WorkArea_impl() override {
    ::RECT r{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) {
      r.right = ::GetSystemMetrics(SM_CXSCREEN);
      r.bottom = ::GetSystemMetrics(SM_CYSCREEN);
    }
    return TRect{logical(r.left), logical(r.top), logical(r.right), logical(r.bottom)};
  }

  int MessageBox_impl(const std::string& text, const std::string& caption, unsigned flags) override {
    TForm* owner = Application->DialogOwner();
    ::HWND parent = owner != nullptr ? static_cast<::HWND>(owner->NativeWidget()) : nullptr;
    if (owner != nullptr && owner->StayOnTop()) flags |= MB_TOPMOST;
    int answer = ::MessageBoxW(parent, wide(text).c_str(), wide(caption).c_str(), flags);
    if (answer <= 0) return MessageBoxEscapeAnswer(flags);
    return answer;
  }

  void ModalLoopStarted_impl(TForm&) override {}

private:
  // Marks the backend's own moves, whose WM_WINDOWPOSCHANGED the layer
  // asked for and need not hear back.
  struct Applying {
    explicit Applying(int& n) : n_(n) { ++n_; }
    ~Applying() { --n_; }
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;
    int& n_;
  };

  static void registerClass(const wchar_t* name, ::WNDPROC proc, ::HINSTANCE inst, ::UINT style) {
    ::WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.hCursor = arrowCursor();
    wc.lpszClassName = name;
    ::RegisterClassExW(&wc);
  }

  int dev(int v) const { return ::MulDiv(v, dpi_, 96); }
  int logical(int v) const { return ::MulDiv(v, 96, dpi_); }

  Peer* peer(TControl& c) {
    auto it = peers_.find(&c);
    return it == peers_.end() ? nullptr : &it->second;
  }
  TControl* control(::HWND w) const {
    auto it = controls_.find(w);
    return it == controls_.end() ? nullptr : it->second;
  }
  ::HWND containerOf(TControl& c) {
    TWinControl* parent = c.Parent();
    Peer* p = parent ? peer(*parent) : nullptr;
    return p ? p->hwnd : nullptr;
  }

  // Labels, images and bevels lie beneath their windowed siblings, as
  // controls painted on their parent's surface do: an empty label that
  // overlaps a group box must not cover what the group holds. A new window
  // goes beneath its siblings, which keeps the windowed ones in the order
  // of creation (the order Tab follows); the painted ones go below it.
  void sinkPainted(::HWND parent, ::HWND made) {
    std::vector<::HWND> painted;
    for (::HWND w = ::GetWindow(parent, GW_CHILD); w != nullptr; w = ::GetWindow(w, GW_HWNDNEXT)) {
      TControl* c = control(w);
      Peer* p = c ? peer(*c) : nullptr;
      if (p && (p->kind == PeerKind::Label || p->kind == PeerKind::Graphic)) painted.push_back(w);
    }
    if (painted.empty() || (painted.size() == 1 && painted.front() == made)) return;
    for (::HWND w : painted) ::SetWindowPos(w, kBottom, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  // A form without a caption still needs a name in the task bar: the
  // application's title, as the task bar shows it.
  static std::string windowTitle(const std::string& caption) {
    return caption.empty() ? Application->Title() : caption;
  }

  static void frameStyles(TForm& f, ::DWORD& style, ::DWORD& exStyle) {
    const TBorderIcons icons = f.BorderIcons();
    const ::DWORD sysMenu = icons.Contains(biSystemMenu) ? WS_SYSMENU : 0;
    style = WS_CLIPCHILDREN;
    exStyle = WS_EX_CONTROLPARENT;
    switch (f.BorderStyle()) {
      case bsNone: style |= WS_POPUP; break;
      case bsSingle:
        style |= WS_OVERLAPPED | WS_CAPTION | sysMenu;
        if (sysMenu && icons.Contains(biMinimize)) style |= WS_MINIMIZEBOX;
        if (sysMenu && icons.Contains(biMaximize)) style |= WS_MAXIMIZEBOX;
        break;
      case bsSizeable:
        style |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | sysMenu;
        if (sysMenu && icons.Contains(biMinimize)) style |= WS_MINIMIZEBOX;
        if (sysMenu && icons.Contains(biMaximize)) style |= WS_MAXIMIZEBOX;
        break;
      case bsDialog:
        style |= WS_POPUP | WS_CAPTION | sysMenu;
        exStyle |= WS_EX_DLGMODALFRAME;
        break;
      case bsToolWindow:
        style |= WS_POPUP | WS_CAPTION | sysMenu;
        exStyle |= WS_EX_TOOLWINDOW;
        break;
      case bsSizeToolWin:
        style |= WS_POPUP | WS_CAPTION | WS_THICKFRAME | sysMenu;
        exStyle |= WS_EX_TOOLWINDOW;
        break;
    }
    // A form the application shows on its own keeps a task bar button even
    // when it is a popup (the splash, the dialogs before the main window).
    if (f.BorderStyle() != bsToolWindow && f.BorderStyle() != bsSizeToolWin) exStyle |= WS_EX_APPWINDOW;
  }

  static ::DWORD labelStyle(const TLabel& l) {
    ::DWORD s = l.Alignment() == taCenter ? SS_CENTER : l.Alignment() == taRightJustify ? SS_RIGHT : SS_LEFT;
    if (!l.WordWrap() && l.Alignment() == taLeftJustify) s = SS_LEFTNOWORDWRAP;
    if (!l.ShowAccelChar()) s |= SS_NOPREFIX;
    if (l.Layout() == tlCenter && !l.WordWrap()) s |= SS_CENTERIMAGE;
    return s;
  }

  // The window is placed by its frame's corner at the form's Left and Top,
  // and its client area gets the form's client size; the layer's nominal
  // frame is the window manager's business, as under GTK.
  void applyFormBounds(TForm& f, Peer& p) {
    if (f.WindowState() != wsNormal || ::IsZoomed(p.hwnd) || ::IsIconic(p.hwnd)) return;
    ::RECT r{0, 0, dev(std::max(f.ClientWidth(), 1)), dev(std::max(f.ClientHeight(), 1))};
    ::AdjustWindowRectEx(&r, static_cast<::DWORD>(::GetWindowLongW(p.hwnd, GWL_STYLE)), FALSE,
                         static_cast<::DWORD>(::GetWindowLongW(p.hwnd, GWL_EXSTYLE)));
    Applying guard(applying_);
    ::SetWindowPos(p.hwnd, nullptr, dev(f.Left()), dev(f.Top()), r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // The window moved or changed size by the user, the system or a new
  // window state: the form's bounds and state follow.
  void boundsFromWindow(TForm& f, ::HWND w) {
    // A hidden window's place and state are the form's to say (a maximized
    // form not shown yet has a normal window).
    if (!::IsWindowVisible(w)) return;
    if (::IsIconic(w)) {
      f.WindowStateChangedByToolkit(wsMinimized);
      return;
    }
    f.WindowStateChangedByToolkit(::IsZoomed(w) ? wsMaximized : wsNormal);
    if (applying_ > 0) return;
    ::RECT wr{}, cr{};
    ::GetWindowRect(w, &wr);
    ::GetClientRect(w, &cr);
    TFrameMetrics m = FrameMetrics(f.BorderStyle());
    // A maximized window's frame lies outside the screen: its place is the
    // client area's.
    int x = logical(wr.left), y = logical(wr.top);
    if (::IsZoomed(w)) {
      ::POINT origin{0, 0};
      ::ClientToScreen(w, &origin);
      x = logical(origin.x) - m.Border;
      y = logical(origin.y) - m.Border - m.Caption;
    }
    const int cw = logical(cr.right), ch = logical(cr.bottom);
    f.BoundsChangedByToolkit(TRect{x, y, x + cw + 2 * m.Border, y + ch + 2 * m.Border + m.Caption});
  }

  // A modal form belongs to the form Application->DialogOwner names, so
  // that it lies above it, and is kept above other windows when that form
  // is. Once no longer modal it belongs to no form.
  void attachToOwner(TForm& f, Peer& p) {
    TForm* owner = f.Modal() ? Application->DialogOwner(&f) : nullptr;
    Peer* o = owner != nullptr ? peer(*owner) : nullptr;
    ::SetWindowLongPtrW(p.hwnd, GWLP_HWNDPARENT, reinterpret_cast<::LONG_PTR>(o != nullptr ? o->hwnd : nullptr));
    UpdateForm_impl(f, FormAspect::StayOnTop);
  }

  void disableOthers(TForm& f, Peer& p) {
    for (TForm* other : Application->Forms()) {
      if (other == &f) continue;
      Peer* o = peer(*other);
      if (o == nullptr || !::IsWindowVisible(o->hwnd) || !::IsWindowEnabled(o->hwnd)) continue;
      ::EnableWindow(o->hwnd, FALSE);
      p.disabled.push_back(o->hwnd);
    }
  }

  static void enableOthers(Peer& p) {
    for (::HWND w : p.disabled)
      if (::IsWindow(w)) ::EnableWindow(w, TRUE);
    p.disabled.clear();
  }

  // The control that had the focus, or the first that can take it.
  void focusInside(TForm& f, Peer& p) {
    if (TWinControl* active = f.ActiveControl(); active != nullptr && active->Showing() && active->Enabled()) {
      if (Peer* a = peer(*active)) {
        ::SetFocus(a->hwnd);
        return;
      }
    }
    ::HWND focus = ::GetFocus();
    if (focus != nullptr && (focus == p.hwnd || ::IsChild(p.hwnd, focus)) && focus != p.hwnd) return;
    ::HWND first = ::GetNextDlgTabItem(p.hwnd, nullptr, FALSE);
    ::SetFocus(first != nullptr ? first : p.hwnd);
  }

  // The form's icon, from the decoded picture: the system scales one
  // 32-bit image with its alpha to the sizes it shows.
  void applyIcon(TForm& f, Peer& p) {
    if (f.Icon()->Data().empty() || f.Icon()->Empty()) return;
    const TPixels& px = f.Icon()->pixels();
    ::BITMAPV5HEADER h{};
    h.bV5Size = sizeof(h);
    h.bV5Width = px.Width;
    h.bV5Height = -px.Height;
    h.bV5Planes = 1;
    h.bV5BitCount = 32;
    h.bV5Compression = BI_BITFIELDS;
    h.bV5RedMask = 0x00FF0000;
    h.bV5GreenMask = 0x0000FF00;
    h.bV5BlueMask = 0x000000FF;
    h.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    ::HDC dc = ::GetDC(nullptr);
    ::HBITMAP color = ::CreateDIBSection(dc, reinterpret_cast<::BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, dc);
    if (color == nullptr) return;
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::size_t n = static_cast<std::size_t>(px.Width) * static_cast<std::size_t>(px.Height);
    for (std::size_t i = 0; i < n; ++i) {
      out[i * 4] = px.RGB[i * 3 + 2];
      out[i * 4 + 1] = px.RGB[i * 3 + 1];
      out[i * 4 + 2] = px.RGB[i * 3];
      out[i * 4 + 3] = px.Alpha.empty() ? 255 : px.Alpha[i];
    }
    ::HBITMAP mask = ::CreateBitmap(px.Width, px.Height, 1, 1, nullptr);
    ::ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    ::HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(color);
    ::DeleteObject(mask);
    if (icon == nullptr) return;
    ::SendMessageW(p.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<::LPARAM>(icon));
    ::SendMessageW(p.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<::LPARAM>(icon));
    if (p.bigIcon) ::DestroyIcon(p.bigIcon);
    p.bigIcon = icon;
  }

  void applyState(TControl& c, Peer& p) {
    if (auto* l = dynamic_cast<TLabel*>(&c); l && p.kind == PeerKind::Label) {
      const ::LONG keep = ::GetWindowLongW(p.hwnd, GWL_STYLE) & ~static_cast<::LONG>(SS_TYPEMASK | SS_NOPREFIX | SS_CENTERIMAGE);
      ::SetWindowLongW(p.hwnd, GWL_STYLE, keep | static_cast<::LONG>(labelStyle(*l)));
      ::InvalidateRect(p.hwnd, nullptr, TRUE);
    } else if (auto* e = dynamic_cast<TEdit*>(&c)) {
      ::SendMessageW(p.hwnd, EM_SETPASSWORDCHAR, static_cast<::WPARAM>(static_cast<unsigned char>(e->PasswordChar())), 0);
      ::SendMessageW(p.hwnd, EM_SETLIMITTEXT, static_cast<::WPARAM>(e->MaxLength() > 0 ? e->MaxLength() : 0), 0);
      ::SendMessageW(p.hwnd, EM_SETREADONLY, e->ReadOnly() ? TRUE : FALSE, 0);
      ::InvalidateRect(p.hwnd, nullptr, TRUE);
    } else if (auto* pb = dynamic_cast<TProgressBar*>(&c)) {
      ::SendMessageW(p.hwnd, PBM_SETPOS, static_cast<::WPARAM>(pb->Fraction() * 1000 + 0.5), 0);
    } else if (auto* b = dynamic_cast<TButton*>(&c)) {
      ::SendMessageW(p.hwnd, BM_SETSTYLE, b->Default() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
    } else {
      p.dib.clear();
      ::InvalidateRect(p.hwnd, nullptr, TRUE);
    }
  }

  // One font per description, kept for the process, as the controls share
  // a handful of them.
  ::HFONT font(const TFont& f) {
    std::wstring face = f.Name().empty() || f.Name() == "MS Sans Serif" ? dialogFace_ : wide(f.Name());
    const int height = f.Height() < 0 ? -dev(-f.Height()) : dev(f.Height());
    const bool bold = f.Style().Contains(fsBold), italic = f.Style().Contains(fsItalic),
               underline = f.Style().Contains(fsUnderline), strike = f.Style().Contains(fsStrikeOut);
    const std::wstring key = face + L"|" + std::to_wstring(height) + L"|" + std::to_wstring(bold) +
                             std::to_wstring(italic) + std::to_wstring(underline) + std::to_wstring(strike);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    ::HFONT h = ::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, underline, strike,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    if (h == nullptr) h = static_cast<::HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    fonts_[key] = h;
    return h;
  }

  ::HBRUSH brush(::COLORREF c) {
    auto it = brushes_.find(c);
    if (it != brushes_.end()) return it->second;
    ::HBRUSH b = ::CreateSolidBrush(c);
    brushes_[c] = b;
    return b;
  }

  // Alt and a button's marked letter ("&Yes") click that button, as the
  // system's dialogs do; true when a button took it.
  static bool mnemonic(TForm& form, ::WPARAM ch) {
    if (ch == 0 || ch >= 0x80) return false;
    const int key = std::tolower(static_cast<int>(ch));
    std::function<TButton*(TWinControl*)> find = [&](TWinControl* w) -> TButton* {
      for (int i = 0; i < w->ControlCount(); ++i) {
        TControl* c = w->Controls(i);
        if (!c->Visible() || !c->Enabled()) continue;
        if (auto* b = dynamic_cast<TButton*>(c)) {
          const std::string& t = b->Caption();
          for (std::size_t at = t.find('&'); at != std::string::npos && at + 1 < t.size(); at = t.find('&', at + 2)) {
            if (t[at + 1] == '&') continue;
            if (std::tolower(static_cast<unsigned char>(t[at + 1])) == key) return b;
            break;
          }
        } else if (auto* inner = dynamic_cast<TWinControl*>(c)) {
          if (TButton* found = find(inner)) return found;
        }
      }
      return nullptr;
    };
    TButton* b = find(&form);
    if (b == nullptr) return false;
    contained([b] { b->Click(); });
    return true;
  }

  // ---------------------------------------------------------------------
  // Window procedures.

  static ::LRESULT CALLBACK formProc(::HWND w, ::UINT msg, ::WPARAM wp, ::LPARAM lp) {
    Win32Backend* self = g_backend;
    auto* form = self ? dynamic_cast<TForm*>(self->control(w)) : nullptr;
    if (form == nullptr) return ::DefWindowProcW(w, msg, wp, lp);
    switch (msg) {
      case WM_CLOSE:
        // The form decides: the close box is a WM_SYSCOMMAND SC_CLOSE,
        // which a form may intercept.
        contained([form] { form->Perform(WM_SYSCOMMAND, SC_CLOSE, 0); });
        return 0;
      case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const ::WINDOWPOS*>(lp);
        if ((pos->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE) ||
            (pos->flags & SWP_FRAMECHANGED) != 0)
          contained([self, form, w] { self->boundsFromWindow(*form, w); });
        break;
      }
      case WM_ACTIVATE:
        if (LOWORD(wp) != WA_INACTIVE && !::IsIconic(w)) {
          ::DefWindowProcW(w, msg, wp, lp);
          if (Peer* p = self->peer(*form)) contained([self, form, p] { self->focusInside(*form, *p); });
          return 0;
        }
        break;
      case WM_KEYDOWN:
        if (wp == VK_ESCAPE || wp == VK_RETURN) {
          contained([form, wp] { return form->DialogKey(static_cast<std::uint16_t>(wp)); });
          return 0;
        }
        break;
      case WM_SYSCHAR:
        if (mnemonic(*form, wp)) return 0;
        break;
      default: {
        ::LRESULT result = 0;
        if (self->containerMessage(*form, w, msg, wp, lp, result)) return result;
      }
    }
    return ::DefWindowProcW(w, msg, wp, lp);
  }

  static ::LRESULT CALLBACK panelProc(::HWND w, ::UINT msg, ::WPARAM wp, ::LPARAM lp) {
    Win32Backend* self = g_backend;
    TControl* c = self ? self->control(w) : nullptr;
    if (c == nullptr) return ::DefWindowProcW(w, msg, wp, lp);
    if (msg == WM_PAINT) {
      ::PAINTSTRUCT ps{};
      ::HDC dc = ::BeginPaint(w, &ps);
      contained([self, c, w, dc] { self->paint(*c, w, dc); });
      ::EndPaint(w, &ps);
      return 0;
    }
    ::LRESULT result = 0;
    if (self->containerMessage(*c, w, msg, wp, lp, result)) return result;
    return ::DefWindowProcW(w, msg, wp, lp);
  }

  // What every window that holds controls does: clicks and changes of its
  // children, their colours, its own background.
  bool containerMessage(TControl& self, ::HWND w, ::UINT msg, ::WPARAM wp, ::LPARAM lp, ::LRESULT& result) {
    switch (msg) {
      case WM_COMMAND: {
        TControl* child = control(reinterpret_cast<::HWND>(lp));
        if (child == nullptr) return false;
        const ::WORD code = HIWORD(wp);
        if (auto* b = dynamic_cast<TButton*>(child); b && code == BN_CLICKED) {
          contained([b] { b->Click(); });
        } else if (auto* e = dynamic_cast<TEdit*>(child); e && code == EN_CHANGE) {
          std::string text = windowText(reinterpret_cast<::HWND>(lp));
          contained([e, &text] { e->TextChangedByToolkit(text); });
        }
        result = 0;
        return true;
      }
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORSTATIC: {
        // Labels and edits in their own colours (the wizard's address is an
        // edit in the dialog's colour).
        TControl* child = control(reinterpret_cast<::HWND>(lp));
        if (child == nullptr) return false;
        auto* dc = reinterpret_cast<::HDC>(wp);
        auto* label = dynamic_cast<TLabel*>(child);
        // A transparent label shows its parent's colour.
        const TColor back = label && label->Transparent() ? self.EffectiveColor() : child->EffectiveColor();
        if (child->Enabled()) ::SetTextColor(dc, systemColor(child->EffectiveFont().Color()));
        else ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
        ::SetBkColor(dc, systemColor(back));
        result = reinterpret_cast<::LRESULT>(brush(systemColor(back)));
        return true;
      }
      case WM_ERASEBKGND: {
        ::RECT r{};
        ::GetClientRect(w, &r);
        ::FillRect(reinterpret_cast<::HDC>(wp), &r, brush(systemColor(self.EffectiveColor())));
        result = 1;
        return true;
      }
      default:
        return false;
    }
  }

  static ::LRESULT CALLBACK controlProc(::HWND w, ::UINT msg, ::WPARAM wp, ::LPARAM lp) {
    Win32Backend* self = g_backend;
    TControl* c = self ? self->control(w) : nullptr;
    Peer* p = c ? self->peer(*c) : nullptr;
    if (p == nullptr || p->systemProc == nullptr) return ::DefWindowProcW(w, msg, wp, lp);
    ::WNDPROC next = p->systemProc;
    TForm* form = c->ParentForm();
    switch (msg) {
      case WM_SETFOCUS:
        if (auto* wc = dynamic_cast<TWinControl*>(c); wc && form) contained([form, wc] { form->SetActiveControl(wc); });
        break;
      case WM_GETDLGCODE:
        return ::CallWindowProcW(next, w, msg, wp, lp) | DLGC_WANTALLKEYS;
      case WM_KEYDOWN:
        if (form != nullptr && (wp == VK_RETURN || wp == VK_ESCAPE)) {
          contained([form, wp] { return form->DialogKey(static_cast<std::uint16_t>(wp)); });
          return 0;
        }
        if (form != nullptr && wp == VK_TAB) {
          Peer* fp = self->peer(*form);
          const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
          if (::HWND to = fp ? ::GetNextDlgTabItem(fp->hwnd, w, back ? TRUE : FALSE) : nullptr) ::SetFocus(to);
          return 0;
        }
        break;
      case WM_SYSCHAR:
        if (form != nullptr && mnemonic(*form, wp)) return 0;
        break;
      case WM_CHAR:
        if (wp == '\r' || wp == '\t' || wp == 0x1B) return 0;
        if (auto* e = dynamic_cast<TEdit*>(c); e && (wp == VK_BACK || (wp >= 0x20 && wp < 0x7F))) {
          const char key = static_cast<char>(wp);
          const char after = contained([e, key] { return e->FilterKey(key); });
          if (after == 0) return 0;
          wp = static_cast<unsigned char>(after);
        }
        break;
      default:
        break;
    }
    return ::CallWindowProcW(next, w, msg, wp, lp);
  }

  // ---------------------------------------------------------------------
  // Painting of the windows the system has no control for.

  void paint(TControl& c, ::HWND w, ::HDC dc) {
    ::RECT r{};
    ::GetClientRect(w, &r);
    if (auto* panel = dynamic_cast<TPanel*>(&c)) {
      if (panel->BevelOuter() == bvLowered) ::DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
      else if (panel->BevelOuter() == bvRaised) ::DrawEdge(dc, &r, BDR_RAISEDOUTER, BF_RECT);
      if (panel->BevelInner() != bvNone && panel->BevelInner() != bvSpace) {
        ::RECT inner = r;
        ::InflateRect(&inner, -dev(panel->BevelWidth()), -dev(panel->BevelWidth()));
        ::DrawEdge(dc, &inner, panel->BevelInner() == bvLowered ? BDR_SUNKENOUTER : BDR_RAISEDOUTER, BF_RECT);
      }
    } else if (dynamic_cast<TGroupBox*>(&c)) {
      // The frame's line runs through the title's middle, as the class
      // library draws a group box.
      ::HGDIOBJ old = ::SelectObject(dc, font(c.EffectiveFont()));
      ::TEXTMETRICW tm{};
      ::GetTextMetricsW(dc, &tm);
      ::RECT frame = r;
      frame.top += tm.tmHeight / 2;
      ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
      std::wstring title = wide(c.Caption());
      if (!title.empty()) {
        ::RECT t{dev(8), 0, r.right - dev(8), tm.tmHeight};
        ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &t, DT_CALCRECT | DT_SINGLELINE);
        ::RECT back{t.left - 2, t.top, t.right + 2, t.bottom};
        ::FillRect(dc, &back, brush(systemColor(c.EffectiveColor())));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, systemColor(c.EffectiveFont().Color()));
        ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &t, DT_SINGLELINE);
      }
      ::SelectObject(dc, old);
    } else if (auto* img = dynamic_cast<TImage*>(&c)) {
      paintImage(*img, dc);
    } else if (auto* bevel = dynamic_cast<TBevel*>(&c)) {
      const ::UINT edge = bevel->Style() == bsLowered ? EDGE_ETCHED : EDGE_BUMP;
      switch (bevel->Shape()) {
        case bsTopLine: ::DrawEdge(dc, &r, edge, BF_TOP); break;
        case bsBottomLine: ::DrawEdge(dc, &r, edge, BF_BOTTOM); break;
        case bsLeftLine: ::DrawEdge(dc, &r, edge, BF_LEFT); break;
        case bsRightLine: ::DrawEdge(dc, &r, edge, BF_RIGHT); break;
        case bsBox:
        case bsFrame: ::DrawEdge(dc, &r, edge, BF_RECT); break;
        case bsSpacer: break;
      }
    }
  }

  // The picture goes to the screen as one DIB, its translucent pixels
  // (an icon's) laid over the control's colour once, when first painted.
  void paintImage(TImage& img, ::HDC dc) {
    TGraphic* g = img.Picture()->Graphic();
    Peer* p = peer(img);
    if (!g || g->Empty() || p == nullptr) return;
    const TPixels& px = g->pixels();
    if (p->dib.empty()) {
      const ::COLORREF back = systemColor(img.EffectiveColor());
      const int br = GetRValue(back), bg = GetGValue(back), bb = GetBValue(back);
      const std::size_t n = static_cast<std::size_t>(px.Width) * static_cast<std::size_t>(px.Height);
      p->dib.resize(n * 4);
      for (std::size_t i = 0; i < n; ++i) {
        const int a = px.Alpha.empty() ? 255 : px.Alpha[i];
        auto over = [a](int fg, int bgc) { return static_cast<std::uint8_t>((fg * a + bgc * (255 - a) + 127) / 255); };
        p->dib[i * 4] = over(px.RGB[i * 3 + 2], bb);
        p->dib[i * 4 + 1] = over(px.RGB[i * 3 + 1], bg);
        p->dib[i * 4 + 2] = over(px.RGB[i * 3], br);
        p->dib[i * 4 + 3] = 0;
      }
      p->dibWidth = px.Width;
      p->dibHeight = px.Height;
    }
    ::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = p->dibWidth;
    bi.bmiHeader.biHeight = -p->dibHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    const TRect dst = img.DestRect();
    const int x = dev(dst.Left), y = dev(dst.Top), w = dev(dst.Width()), h = dev(dst.Height());
    if (w == p->dibWidth && h == p->dibHeight) {
      ::SetDIBitsToDevice(dc, x, y, static_cast<::DWORD>(w), static_cast<::DWORD>(h), 0, 0, 0,
                          static_cast<::UINT>(p->dibHeight), p->dib.data(), &bi, DIB_RGB_COLORS);
    } else {
      ::SetStretchBltMode(dc, HALFTONE);
      ::SetBrushOrgEx(dc, 0, 0, nullptr);
      ::StretchDIBits(dc, x, y, w, h, 0, 0, p->dibWidth, p->dibHeight, p->dib.data(), &bi, DIB_RGB_COLORS, SRCCOPY);
    }
    Mark("picture-painted");
  }

  int dpi_ = 96;
  int applying_ = 0;
  std::wstring dialogFace_;
  std::map<TControl*, Peer> peers_;
  std::map<::HWND, TControl*> controls_;
  // Kept for the process's life, as the backend itself.
  std::map<std::wstring, ::HFONT> fonts_;
  std::map<::COLORREF, ::HBRUSH> brushes_;
};

}  // namespace

std::unique_ptr<UIBackend> MakeWindowsBackend() {
  auto backend = std::make_unique<Win32Backend>();
  // A session without a usable desktop (Wine started without a display)
  // makes no window; the process then stays on the headless backend, as a
  // Linux one without a display does.
  ::HWND probe = ::CreateWindowExW(0, kFormClass, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) {
    g_backend = nullptr;
    return nullptr;
  }
  ::DestroyWindow(probe);
  return backend;
}

}  // namespace qorv::platform::detail
