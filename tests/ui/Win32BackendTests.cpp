// The backend of the system's own windows, on real windows (Wine and Xvfb
// in the Windows build): a form from a description becomes a window whose
// controls are the system's child windows; the borderless splash shows its
// picture; a maximized form covers the work area; modal forms and message
// boxes end through their windows, as a user's click or key would end them;
// measured text follows the font.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/Win32TestSupport.h"

#include "platform/ui/Backend.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
// Last, after the layer's headers.
#include "platform/system/win32/WinApi.h"
#include <commctrl.h>

namespace qorv::platform {

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new platform::testing::WindowsEnvironment);

bool RunUntil(const std::function<bool()>& done, int ms = 5000) {
  return platform::testing::RunMessagesUntil(done, ms);
}

::HWND hwnd(const TControl* c) { return static_cast<::HWND>(c->NativeWidget()); }

std::string text(::HWND w) {
  wchar_t buf[512] = {};
  const int n = ::GetWindowTextW(w, buf, 512);
  char out[1024] = {};
  ::WideCharToMultiByte(CP_UTF8, 0, buf, n, out, sizeof(out) - 1, nullptr, nullptr);
  return out;
}

std::string className(::HWND w) {
  char buf[64] = {};
  ::GetClassNameA(w, buf, sizeof(buf));
  return buf;
}

int dpi() {
  ::HDC dc = ::GetDC(nullptr);
  const int d = ::GetDeviceCaps(dc, LOGPIXELSY);
  ::ReleaseDC(nullptr, dc);
  return d;
}
int dev(int v) { return ::MulDiv(v, dpi(), 96); }

// A child's rectangle in its parent's client coordinates.
::RECT childRect(::HWND w) {
  ::RECT r{};
  ::GetWindowRect(w, &r);
  ::MapWindowPoints(nullptr, ::GetParent(w), reinterpret_cast<::POINT*>(&r), 2);
  return r;
}

class TWinDialog : public TForm {
  QORV_DECLARE_CLASSINFO()
public:
  TWinDialog(TComponent* owner, const std::string& description) : TForm(owner) {
    InitForm(description, [this] {
      Prompt = Field<TLabel>("Prompt");
      Password = Field<TEdit>("Password");
      OKBtn = Field<TButton>("OKBtn");
      CancelBtn = Field<TButton>("CancelBtn");
      Bottom = Field<TPanel>("Bottom");
      Progress = Field<TProgressBar>("Progress");
    });
  }
  TLabel* Prompt = nullptr;
  TEdit* Password = nullptr;
  TButton* OKBtn = nullptr;
  TButton* CancelBtn = nullptr;
  TPanel* Bottom = nullptr;
  TProgressBar* Progress = nullptr;
};

const TClassInfo& TWinDialog::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TWinDialog>("TWinDialog", TForm::StaticClassInfo()).Build();
  return info;
}

const char* const kDialog = R"(object WinDialog: TWinDialog
  Left = 40
  Top = 30
  BorderStyle = bsDialog
  Caption = 'Kennwort für Qorv'
  ClientHeight = 141
  ClientWidth = 297
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  object Prompt: TLabel
    Left = 8
    Top = 8
    Width = 280
    Height = 13
    AutoSize = False
    Caption = 'Please enter your password'
  end
  object Password: TEdit
    Left = 8
    Top = 28
    Width = 200
    Height = 21
    PasswordChar = '*'
    TabOrder = 0
  end
  object Progress: TProgressBar
    Left = 8
    Top = 56
    Width = 200
    Height = 12
    Position = 40
  end
  object Bottom: TPanel
    Left = 0
    Top = 100
    Width = 297
    Height = 41
    Align = alBottom
    BevelOuter = bvNone
    object OKBtn: TButton
      Left = 114
      Top = 8
      Width = 75
      Height = 23
      Caption = 'OK'
      Default = True
      ModalResult = 1
      TabOrder = 0
    end
    object CancelBtn: TButton
      Left = 198
      Top = 8
      Width = 75
      Height = 23
      Cancel = True
      Caption = '&Abbrechen'
      ModalResult = 2
      TabOrder = 1
    end
  end
end
)";

TEST(Win32Backend, DescriptionBecomesRealChildWindows) {
  RegisterClass(TWinDialog::StaticClassInfo());
  std::unique_ptr<TWinDialog> f(new TWinDialog(Application, kDialog));
  f->Show();
  ::HWND w = hwnd(f.get());
  ASSERT_TRUE(::IsWindow(w));
  ASSERT_TRUE(RunUntil([&] { return ::IsWindowVisible(w) != FALSE; }));
  EXPECT_EQ(text(w), "Kennwort für Qorv");
  EXPECT_EQ(::GetParent(w), nullptr);

  struct Child {
    TControl* control;
    const char* cls;
    const char* caption;  // nullptr: not compared
    ::HWND parent;
  };
  const std::vector<Child> children = {
      {f->Prompt, "Static", "Please enter your password", w},
      {f->Password, "Edit", "", w},
      {f->Progress, "msctls_progress32", nullptr, w},
      {f->Bottom, "QorvPanel", nullptr, w},
      {f->OKBtn, "Button", "OK", hwnd(f->Bottom)},
      {f->CancelBtn, "Button", "&Abbrechen", hwnd(f->Bottom)},
  };
  for (const Child& c : children) {
    SCOPED_TRACE(c.control->Name());
    ::HWND cw = hwnd(c.control);
    ASSERT_TRUE(::IsWindow(cw));
    EXPECT_TRUE(::IsWindowVisible(cw));
    EXPECT_EQ(::GetParent(cw), c.parent);
    EXPECT_EQ(className(cw), c.cls);
    if (c.caption) {
      EXPECT_EQ(text(cw), c.caption);
    }
    const ::RECT r = childRect(cw);
    EXPECT_EQ(r.left, dev(c.control->Left()));
    EXPECT_EQ(r.top, dev(c.control->Top()));
    EXPECT_EQ(r.right - r.left, dev(c.control->Width()));
    EXPECT_EQ(r.bottom - r.top, dev(c.control->Height()));
  }
  // Windowed controls keep the order of the description (the order Tab
  // follows); the label lies beneath them, as a painted control does.
  std::vector<::HWND> order;
  for (::HWND x = ::GetWindow(w, GW_CHILD); x != nullptr; x = ::GetWindow(x, GW_HWNDNEXT)) order.push_back(x);
  auto at = [&](TControl* c) { return std::find(order.begin(), order.end(), hwnd(c)) - order.begin(); };
  EXPECT_LT(at(f->Password), at(f->Bottom));
  EXPECT_LT(at(f->Bottom), at(f->Prompt));
  // The form's client area is the description's.
  ::RECT client{};
  ::GetClientRect(w, &client);
  EXPECT_EQ(client.right, dev(297));
  EXPECT_EQ(client.bottom, dev(141));
  // The password edit hides what is typed; the default button is marked.
  EXPECT_EQ(::SendMessageW(hwnd(f->Password), EM_GETPASSWORDCHAR, 0, 0), '*');
  EXPECT_NE(::GetWindowLongW(hwnd(f->OKBtn), GWL_STYLE) & BS_DEFPUSHBUTTON, 0);
  EXPECT_EQ(::SendMessageW(hwnd(f->Progress), PBM_GETPOS, 0, 0), 400);

  // Typed characters reach the control through the edit's window.
  for (char ch : std::string("pw1")) ::PostMessageW(hwnd(f->Password), WM_CHAR, static_cast<::WPARAM>(ch), 1);
  ASSERT_TRUE(RunUntil([&] { return f->Password->Text() == "pw1"; }));
  EXPECT_EQ(text(hwnd(f->Password)), "pw1");
  // And the other way: a caption set in code shows in the window.
  f->Prompt->SetCaption("Zugriff verweigert");
  EXPECT_EQ(text(hwnd(f->Prompt)), "Zugriff verweigert");
  f->OKBtn->SetEnabled(false);
  EXPECT_FALSE(::IsWindowEnabled(hwnd(f->OKBtn)));
}

// How each modal run is ended from a timer: through the windows only.
struct ModalCase {
  const char* what;
  std::function<void(TWinDialog&)> act;
  TModalResult expected;
};

TEST(Win32Backend, ModalFormEndsThroughItsWindow) {
  RegisterClass(TWinDialog::StaticClassInfo());
  const std::vector<ModalCase> cases = {
      {"OK clicked", [](TWinDialog& d) { ::PostMessageW(hwnd(d.OKBtn), BM_CLICK, 0, 0); }, mrOk},
      {"Cancel clicked", [](TWinDialog& d) { ::PostMessageW(hwnd(d.CancelBtn), BM_CLICK, 0, 0); }, mrCancel},
      {"Escape in the edit", [](TWinDialog& d) { ::PostMessageW(hwnd(d.Password), WM_KEYDOWN, VK_ESCAPE, 1); },
       mrCancel},
      {"Enter in the edit", [](TWinDialog& d) { ::PostMessageW(hwnd(d.Password), WM_KEYDOWN, VK_RETURN, 1); }, mrOk},
      {"Enter on the focused Cancel button",
       [](TWinDialog& d) {
         ::SetFocus(hwnd(d.CancelBtn));
         ::PostMessageW(hwnd(d.CancelBtn), WM_KEYDOWN, VK_RETURN, 1);
       },
       mrCancel},
      {"Alt+A in the edit", [](TWinDialog& d) { ::PostMessageW(hwnd(d.Password), WM_SYSCHAR, 'a', 1 << 29); },
       mrCancel},
      {"close box", [](TWinDialog& d) { ::PostMessageW(hwnd(&d), WM_SYSCOMMAND, SC_CLOSE, 0); }, mrCancel},
  };
  // A form beneath, which takes no input while the dialog runs.
  std::unique_ptr<TForm> below(new TForm(Application));
  below->SetBounds(0, 0, 300, 200);
  below->Show();
  for (const ModalCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TWinDialog> d(new TWinDialog(Application, kDialog));
    bool belowEnabled = true, acted = false;
    auto* timer = new TTimer(d.get());
    timer->SetInterval(100);
    timer->SetOnTimer(TNotifyEvent(nullptr, [&](TObject*) {
      if (acted) {
        // Not ended by the first: end it, so that the failure is reported.
        d->SetModalResult(mrAbort);
        return;
      }
      acted = true;
      belowEnabled = ::IsWindowEnabled(hwnd(below.get())) != FALSE;
      d->Password->SetFocus();
      c.act(*d);
    }));
    EXPECT_EQ(d->ShowModal(), c.expected);
    EXPECT_TRUE(acted);
    EXPECT_FALSE(belowEnabled);
    EXPECT_TRUE(::IsWindowEnabled(hwnd(below.get())));
    EXPECT_FALSE(::IsWindowVisible(hwnd(d.get())));
  }
}

::BOOL CALLBACK findBox(::HWND w, ::LPARAM lp) {
  if (className(w) != "#32770" || !::IsWindowVisible(w)) return TRUE;
  *reinterpret_cast<::HWND*>(lp) = w;
  return FALSE;
}

::BOOL CALLBACK findText(::HWND w, ::LPARAM lp) {
  if (text(w) == "Überschreiben?") *reinterpret_cast<bool*>(lp) = true;
  return TRUE;
}

// The system's message box, found among the thread's windows and answered
// by pressing one of its buttons.
TEST(Win32Backend, MessageBoxAnsweredThroughItsWindow) {
  struct Case {
    unsigned flags;
    int press;
  };
  const std::vector<Case> cases = {
      {MB_YESNO | MB_ICONQUESTION, IDNO},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDOK},
      {MB_ABORTRETRYIGNORE, IDRETRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string seenCaption;
    bool seenText = false;
    std::unique_ptr<TTimer> timer(new TTimer(nullptr));
    timer->SetInterval(100);
    timer->SetOnTimer(TNotifyEvent(nullptr, [&](TObject*) {
      struct Found {
        ::HWND box = nullptr;
      } found;
      ::EnumThreadWindows(::GetCurrentThreadId(), findBox, reinterpret_cast<::LPARAM>(&found.box));
      if (found.box == nullptr) return;
      seenCaption = text(found.box);
      ::EnumChildWindows(found.box, findText, reinterpret_cast<::LPARAM>(&seenText));
      ::PostMessageW(::GetDlgItem(found.box, c.press), BM_CLICK, 0, 0);
      timer->SetEnabled(false);
    }));
    EXPECT_EQ(Application->MessageBox("Überschreiben?", "Qorv-Frage", c.flags), c.press);
    EXPECT_EQ(seenCaption, "Qorv-Frage");
    EXPECT_TRUE(seenText);
  }
}

TEST(Win32Backend, MaximizedFormCoversTheWorkArea) {
  std::unique_ptr<TForm> f(new TForm(Application));
  f->SetBounds(10, 10, 400, 300);
  f->Show();
  f->Hide();
  // Maximized and its frame changed while hidden: the state stays the
  // form's until it shows.
  f->SetWindowState(wsMaximized);
  f->SetBorderStyle(bsSingle);
  f->SetBorderStyle(bsSizeable);
  EXPECT_EQ(f->WindowState(), wsMaximized);
  f->Show();
  ::HWND w = hwnd(f.get());
  ASSERT_TRUE(RunUntil([&] { return ::IsZoomed(w) != FALSE; }));
  ::RECT area{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  ::RECT window{}, client{};
  ::GetWindowRect(w, &window);
  ::GetClientRect(w, &client);
  ::MapWindowPoints(w, nullptr, reinterpret_cast<::POINT*>(&client), 2);
  // The frame may lie beyond the work area; the client area lies inside it
  // and spans its width.
  EXPECT_LE(window.left, area.left);
  EXPECT_LE(window.top, area.top);
  EXPECT_GE(window.right, area.right);
  EXPECT_GE(window.bottom, area.bottom);
  EXPECT_GE(client.left, area.left);
  EXPECT_LE(client.right, area.right);
  EXPECT_LE(client.bottom, area.bottom);
  EXPECT_GE(client.right - client.left, (area.right - area.left) * 9 / 10);
  // The form knows its state and size from the window.
  EXPECT_EQ(f->WindowState(), wsMaximized);
  EXPECT_EQ(dev(f->ClientWidth()), client.right - client.left);
  const TRect layerArea = ScreenWorkArea();
  EXPECT_EQ(dev(layerArea.Width()), area.right - area.left);
}

// The splash: a window without caption or frame, exactly the picture's
// size, painting the decoded JPEG pixel for pixel.
TEST(Win32Backend, BorderlessSplashShowsItsPicture) {
  std::unique_ptr<TForm> f(new TForm(Application));
  f->SetBorderStyle(bsNone);
  f->SetFormStyle(fsStayOnTop);
  f->SetBounds(20, 20, 700, 420);
  auto* img = new TImage(f.get());
  img->SetParent(f.get());
  img->Picture()->LoadFromResource("SPLASH");
  img->SetBounds(0, 0, 700, 420);
  f->Show();
  ::HWND w = hwnd(f.get());
  ASSERT_TRUE(RunUntil([&] { return ::IsWindowVisible(w) != FALSE; }));
  const ::LONG style = ::GetWindowLongW(w, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_EQ(style & WS_THICKFRAME, 0);
  EXPECT_NE(::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  ::RECT window{};
  ::GetWindowRect(w, &window);
  EXPECT_EQ(window.right - window.left, dev(700));
  EXPECT_EQ(window.bottom - window.top, dev(420));
  if (dpi() != 96) GTEST_SKIP() << "the pixel comparison needs the picture unscaled (96 dots per inch)";
  ::UpdateWindow(w);
  Application->ProcessMessages();
  ::HWND pic = hwnd(img);
  ::HDC dc = ::GetDC(pic);
  const TPixels& px = img->Picture()->Graphic()->pixels();
  int matched = 0, points = 0;
  for (int y = 10; y < 420; y += 97) {
    for (int x = 10; x < 700; x += 131) {
      ++points;
      const ::COLORREF got = ::GetPixel(dc, x, y);
      const std::uint32_t want = px.Pixel(x, y);
      const int dr = static_cast<int>(GetRValue(got)) - static_cast<int>((want >> 16) & 0xFF);
      const int dg = static_cast<int>(GetGValue(got)) - static_cast<int>((want >> 8) & 0xFF);
      const int db = static_cast<int>(GetBValue(got)) - static_cast<int>(want & 0xFF);
      if (std::abs(dr) <= 2 && std::abs(dg) <= 2 && std::abs(db) <= 2) ++matched;
    }
  }
  ::ReleaseDC(pic, dc);
  EXPECT_EQ(matched, points);
}

// Text is measured in the font's real face: a font twice as high gives a
// text about twice as wide, and a narrow wrap width gives more lines.
TEST(Win32Backend, MeasuredTextFollowsTheFont) {
  TFont small, large;
  small.SetHeight(-11);
  large.SetHeight(-22);
  UIBackend& b = CurrentUIBackend();
  const std::string line = "Downloading Qorv.exe from the server";
  const TSize s = b.MeasureText_impl(line, small, -1);
  const TSize l = b.MeasureText_impl(line, large, -1);
  EXPECT_GT(s.cx, 100);
  EXPECT_GT(l.cx, s.cx * 3 / 2);
  EXPECT_LT(l.cx, s.cx * 3);
  EXPECT_GT(l.cy, s.cy * 3 / 2);
  // Wider than any word, narrower than the line: two lines or more.
  const int wrapAt = s.cx * 6 / 10;
  const TSize wrapped = b.MeasureText_impl(line, small, wrapAt);
  EXPECT_LE(wrapped.cx, wrapAt);
  EXPECT_GE(wrapped.cy, s.cy * 2);
  // A bold face is wider.
  TFont bold;
  bold.SetHeight(-11);
  bold.SetStyle(TFontStyles{fsBold});
  EXPECT_GT(b.MeasureText_impl(line, bold, -1).cx, s.cx);
}

}  // namespace

}  // namespace qorv::platform
