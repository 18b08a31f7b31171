/*
 * Provides a UI backend that opens no windows and keeps a record of what a user would have seen.
 * All backends and the free functions at the end share one process-wide state: the responder, the
 * log and the screen size. Form visibility, the start and end of modal loops, and message boxes
 * each add an entry to the log. The responder answers message boxes directly. For a modal form it
 * is called from inside the modal loop, by way of a message posted to a hidden window whose
 * procedure passes the form back to respond. Text is measured with a fixed character width derived
 * from the font's height.
 */
#include "platform/ui/Backend.h"

#include <algorithm>
#include <memory>

#include "platform/messages/Messages.h"
#include "platform/messages/Windows.h"
#include "platform/ui/Forms.h"
#include "platform/ui/UIInternal.h"

namespace qorv::platform {

namespace {

// Reached only through headless(), so every HeadlessBackend instance and the Set/Get functions
// below read and write the same responder, log and screen size.
struct HeadlessState {
  HeadlessResponder responder;
  std::vector<HeadlessLogEntry> log;
  int screenWidth = 1024;
  int screenHeight = 768;
  // Receives the responder's turn: a posted message is delivered by every
  // loop of the main thread, the modal loop included, on both platforms.
  HWND window = nullptr;
};

// wParam: the modal form.
constexpr UINT kRespondMessage = WM_USER + 1;

// A function-local static, built on the first call and kept for the rest of the process.
HeadlessState& headless() {
  static HeadlessState state;
  return state;
}

// Searches Application->Forms() for the pointer. respond uses this before dereferencing a form
// pointer that arrived through a posted message, because the form may have been freed between the
// post and its delivery.
bool formAlive(TForm* form) {
  const auto& forms = Application->Forms();
  return std::find(forms.begin(), forms.end(), form) != forms.end();
}

class HeadlessBackend final : public UIBackend {
public:
  UIBackendKind Kind() const override { return UIBackendKind::Headless; }

  void CreatePeer_impl(TControl&) override {}
  void AdoptPeer_impl(TControl& Control, void*) override { SetNativeWidget(Control, nullptr); }
  void DestroyPeer_impl(TControl&) override {}

  // Only a form's Visible aspect produces a log entry: FormShown or FormHidden, depending on
  // Visible() at the time of the call. Other aspects, and all non-form controls, are ignored.
  void Update_impl(TControl& Control, ControlAspect Aspect) override {
    if (Aspect != ControlAspect::Visible) return;
    auto* form = dynamic_cast<TForm*>(&Control);
    if (!form) return;
    HeadlessLogEntry e;
    e.What = form->Visible() ? HeadlessLogEntry::FormShown : HeadlessLogEntry::FormHidden;
    e.Text = form->Name();
    e.Caption = form->Caption();
    headless().log.push_back(std::move(e));
  }

  void UpdateForm_impl(TForm& Form, FormAspect Aspect) override {
    if (Aspect == FormAspect::WindowState) {
      // Stands in for the window manager: a maximized window covers the
      // work area; restoring brings back the bounds it had before.
      switch (Form.WindowState()) {
        // With the default screen, a maximized form's bounds become {0, 0, 1024, 768}.
        case wsMaximized: Form.BoundsChangedByToolkit(WorkArea_impl()); break;
        case wsNormal: Form.BoundsChangedByToolkit(Form.RestoredBounds()); break;
        case wsMinimized: break;
      }
    } else if (Aspect == FormAspect::Modal && !Form.Modal()) {
      HeadlessLogEntry e;
      e.What = HeadlessLogEntry::ModalEnded;
      e.Text = Form.Name();
      e.Caption = Form.Caption();
      e.Answer = Form.ModalResult();
      headless().log.push_back(std::move(e));
    }
  }

  // Treats a negative Height as a pixel size and scales a positive Height by 3/4, with a minimum
  // of 1. For example, Height -12 gives h 12 and a charWidth of (12+1)/2 = 6, so "abc" is 18 wide.
  // The returned height is the number of lines times PixelHeight.
  TSize MeasureText_impl(const std::string& Text, const TFont& Font, int WrapWidth) override {
    const int lineHeight = Font.PixelHeight();
    const int h = Font.Height() < 0 ? -Font.Height() : std::max(Font.Height() * 3 / 4, 1);
    const int charWidth = std::max(1, (h + 1) / 2);
    auto width = [&](std::size_t n) { return static_cast<int>(n) * charWidth; };
    int lines = 0, maxWidth = 0;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = Text.find('\n', start);
      std::string line = Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A negative WrapWidth turns wrapping off, so every source line counts as one line at its
      // full width.
      if (WrapWidth < 0 || width(line.size()) <= WrapWidth) {
        ++lines;
        maxWidth = std::max(maxWidth, width(line.size()));
      } else {
        // Greedy wrapping at blanks; a word longer than the width is cut.
        std::size_t perLine = static_cast<std::size_t>(std::max(1, WrapWidth / charWidth));
        std::size_t pos = 0;
        while (pos < line.size()) {
          std::size_t take = std::min(perLine, line.size() - pos);
          if (pos + take < line.size()) {
            // Searches back from the cut position for a blank. A blank found exactly at pos is
            // ignored, which would otherwise give an empty line. Without a usable blank, the word
            // is cut at perLine characters.
            std::size_t blank = line.rfind(' ', pos + take);
            if (blank != std::string::npos && blank > pos) take = blank - pos;
          }
          ++lines;
          maxWidth = std::max(maxWidth, width(take));
          pos += take;
          while (pos < line.size() && line[pos] == ' ') ++pos;
        }
        if (line.empty()) ++lines;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Empty text still measures one line high.
    return TSize{maxWidth, std::max(lines, 1) * lineHeight};
  }

  // The whole screen counts as the work area. Its size comes from SetHeadlessScreen, with a
  // default of 1024 x 768.
  TRect WorkArea_impl() override { return TRect{0, 0, headless().screenWidth, headless().screenHeight}; }

  // The answer starts as the default for Flags. The responder's reply replaces it only when it is
  // one of the buttons that Flags offers, so a stray value such as IDYES on an OK-only box falls
  // back to the default. Each call is logged together with its answer.
  int MessageBox_impl(const std::string& Text, const std::string& Caption, unsigned Flags) override {
    int answer = MessageBoxDefaultAnswer(Flags);
    if (headless().responder.MessageBox) {
      int given = headless().responder.MessageBox(MessageBoxRequest{Text, Caption, Flags});
      std::vector<int> offered = MessageBoxButtons(Flags);
      if (std::find(offered.begin(), offered.end(), given) != offered.end()) answer = given;
    }
    HeadlessLogEntry e;
    e.What = HeadlessLogEntry::MessageBoxShown;
    e.Text = Text;
    e.Caption = Caption;
    e.Flags = Flags;
    e.Answer = answer;
    headless().log.push_back(std::move(e));
    return answer;
  }

  void ModalLoopStarted_impl(TForm& Form) override {
    HeadlessLogEntry e;
    e.What = HeadlessLogEntry::ModalShown;
    e.Text = Form.Name();
    e.Caption = Form.Caption();
    headless().log.push_back(std::move(e));
    // The responder acts from inside the modal loop, as a user would.
    // When no message can reach the loop the responder acts at once, before
    // the loop's first turn, rather than never.
    HeadlessState& state = headless();
    // The hidden window is created lazily and created again if it has been destroyed since the
    // last modal loop.
    if (state.window == nullptr || !IsWindow(state.window))
      state.window = AllocateHWnd(WindowProcedure(&HeadlessBackend::respondProc));
    const WPARAM form = reinterpret_cast<WPARAM>(&Form);
    // If there is no window, or the post fails, the responder runs at once instead.
    if (state.window == nullptr || !PostMessage(state.window, kRespondMessage, form, 0)) respond(&Form);
  }

private:
  // Handles only kRespondMessage. Every other message goes to DefWindowProc.
  static LRESULT respondProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kRespondMessage) return DefWindowProc(window, message, wParam, lParam);
    respond(reinterpret_cast<TForm*>(wParam));
    return 0;
  }

  static void respond(TForm* form) {
    // The form may have closed, or been destroyed, before the message is delivered. In either case
    // nothing is done.
    if (!formAlive(form) || !form->Modal()) return;
    try {
      // Without a Modal responder, a modal form is offered Escape as a user would press it. If the
      // form does not take Escape, it is closed.
      if (headless().responder.Modal) {
        headless().responder.Modal(*form);
      } else if (!form->DialogKey(VK_ESCAPE)) {
        form->Close();
      }
    } catch (const std::exception& ex) {
      Application->HandleException(ex);
    }
  }
};

}  // namespace

std::unique_ptr<UIBackend> detail::MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

// Replaces any earlier responder, for message boxes and modal forms alike.
void SetHeadlessResponder(HeadlessResponder Responder) { headless().responder = std::move(Responder); }

// Returns a copy, so the caller's vector does not change as new entries are logged.
std::vector<HeadlessLogEntry> HeadlessLog() { return headless().log; }

void ClearHeadlessLog() { headless().log.clear(); }

// Sizes below 1 are clamped to 1, so the work area is never empty.
void SetHeadlessScreen(int Width, int Height) {
  headless().screenWidth = std::max(Width, 1);
  headless().screenHeight = std::max(Height, 1);
}

}  // namespace qorv::platform
