// The upgrade dialogs on the system's own windows, photographed: a
// maximized stand-in of the portal window, over it the dialog the first
// argument names, in the language of the second; a moment after the dialog
// is up, the screen's pixels under its window go to the BMP file of the
// third, and the program ends.
//
//   ui_win32_dialogs_shot prompt|password|wizard|splash en|de OUT.bmp
//
// "splash" is a borderless window with the program's splash picture, as
// the launcher shows it first.
//
// Exit code 0 once the picture is written, 1 when the dialog never showed.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/Backend.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "support/auUtils.h"
#include "upgrader/auAutoUpgrader.h"
#include "upgrader/auAutoUpgraderPassword.h"
#include "upgrader/auAutoUpgraderUpgradeMsg.h"
#include "upgrader/auAutoUpgraderWizard.h"
// Last, after the layer's headers.
#include "platform/system/win32/WinApi.h"

namespace qorv::platform {

namespace {

std::string g_scenario;
std::string g_out;
TauAutoUpgrader* g_upgrader = nullptr;
TForm* g_splash = nullptr;
int g_result = 1;

// The screen under Window, as a 24-bit bottom-up BMP file.
bool Photograph(::HWND window, const std::string& path) {
  ::RECT r{};
  ::GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  ::HDC screen = ::GetDC(nullptr);
  ::HDC mem = ::CreateCompatibleDC(screen);
  ::BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  ::HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::HGDIOBJ old = ::SelectObject(mem, bmp);
  ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  ::GdiFlush();
  const std::size_t stride = (static_cast<std::size_t>(w) * 3 + 3) & ~std::size_t{3};
  const std::size_t size = stride * static_cast<std::size_t>(h);
  ::BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof(fh) + sizeof(bi.bmiHeader);
  fh.bfSize = static_cast<::DWORD>(fh.bfOffBits + size);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&fh), sizeof(fh));
  out.write(reinterpret_cast<const char*>(&bi.bmiHeader), sizeof(bi.bmiHeader));
  out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(size));
  ::SelectObject(mem, old);
  ::DeleteObject(bmp);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
  return out.good();
}

// Once the dialog has been up a while: its picture, then its end.
void Shoot(TObject* Sender) {
  static_cast<TTimer*>(Sender)->SetEnabled(false);
  TForm* dialog = g_scenario == "wizard"   ? auAutoUpgraderWizardForm
                  : g_scenario == "splash" ? g_splash
                                           : Application->DialogOwner();
  if (dialog == nullptr || dialog == Application->MainForm() || dialog->NativeWidget() == nullptr) {
    std::fprintf(stderr, "no dialog to photograph\n");
    Application->Terminate();
    return;
  }
  if (Photograph(static_cast<::HWND>(dialog->NativeWidget()), g_out)) g_result = 0;
  if (dialog->Modal()) dialog->SetModalResult(mrCancel);
  Application->Terminate();
}

void RunScenario(TObject* Sender) {
  static_cast<TTimer*>(Sender)->SetEnabled(false);
  auto* shot = new TTimer(Application->MainForm());
  shot->SetInterval(2500);
  shot->SetOnTimer(TNotifyEvent(nullptr, Shoot));
  if (g_scenario == "prompt") {
    ShowUpgradeMessage("Version 1.0.0.7 starts faster\nand opens the portal in one step.");
  } else if (g_scenario == "password") {
    g_upgrader->URL = "http://portal.example/download/Qorv.exe";
    g_upgrader->HTTPUsername = "alice";
    ShowPasswordDialog(g_upgrader);
  } else if (g_scenario == "splash") {
    g_splash = new TForm(Application->MainForm());
    g_splash->SetBorderStyle(bsNone);
    g_splash->SetFormStyle(fsStayOnTop);
    g_splash->SetPosition(poScreenCenter);
    g_splash->SetBounds(0, 0, 700, 420);
    auto* picture = new TImage(g_splash);
    picture->SetParent(g_splash);
    picture->Picture()->LoadFromResource("SPLASH");
    picture->SetAlign(alClient);
    g_splash->Show();
  } else if (g_scenario == "wizard") {
    ShowUpgradeWizard(g_upgrader);
    TauAutoUpgraderWizardForm* w = auAutoUpgraderWizardForm;
    w->FileURL->SetText("http://portal.example/download/Qorv.exe");
    w->AllDownloading->SetCaption(FormatCatalogueText(9, {2, 2}));
    w->LFileSize->SetCaption(FormatCatalogueText(6, {2883584.0 / 1024.0}));
    w->ProgressCurrentFile->SetPosition(42);
    w->ProgressAllFiles->SetPosition(CalcPercent(2, 1) + 21);
    w->LTransferRate->SetCaption(FormatCatalogueText(7, {412.5}));
    w->LEstimatedTime->SetCaption(FormatCatalogueText(8, {0, 0, 52}));
  }
}

}  // namespace

int ShotMain(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s prompt|password|wizard|splash en|de OUT.bmp\n", argv[0]);
    return 2;
  }
  g_scenario = argv[1];
  g_out = argv[3];
  SetUIBackend(UIBackendKind::Windows);
  Application->Initialize();
  Application->SetTitle("Qorv");
  ApplyCatalogueLanguage(std::string(argv[2]) == "de" ? TauAutoUpgraderLanguage::wlGerman
                                                      : TauAutoUpgraderLanguage::wlEnglish);

  // The portal window's stand-in: maximized, with the portal's name.
  TForm* main = nullptr;
  Application->CreateForm(main);
  main->SetCaption("Qorv");
  main->SetWindowState(wsMaximized);
  auto* name = new TLabel(main);
  name->SetParent(main);
  name->SetLeft(24);
  name->SetTop(16);
  name->Font()->SetHeight(-24);
  name->Font()->SetColor(static_cast<TColor>(0x736F2F));
  name->Font()->SetStyle(TFontStyles{fsBold});
  name->SetCaption("Qorv portal");

  g_upgrader = new TauAutoUpgrader(main);
  auto* start = new TTimer(main);
  start->SetInterval(1500);
  start->SetOnTimer(TNotifyEvent(nullptr, RunScenario));
  Application->Run();
  DoneApplication();
  return g_result;
}

}  // namespace qorv::platform

int main(int argc, char** argv) { return qorv::platform::ShotMain(argc, argv); }
