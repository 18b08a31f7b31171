/*
 * Implements forms, the application object and the message-box answer rules on top of the current
 * UI backend. A form keeps its own state (bounds, border style, window state, modal flag) and
 * passes each change to the backend through UpdateForm_impl only once it has a peer. Showing runs
 * SetVisible, doShow and then placeOnScreen; ShowModal spins HandleMessage until a ModalResult
 * gets past OnCloseQuery and OnClose; Release defers freeing through a posted CM_RELEASE that
 * WndProc handles. Each form adds itself to Application's list on construction and leaves it on
 * destruction, which DialogOwner and SetWindowPos rely on.
 */
#include "platform/ui/Forms.h"

#include <algorithm>

#include "platform/core/FormStream.h"
#include "platform/core/SysUtils.h"
#include "platform/messages/Messages.h"
#include "platform/system/Process.h"
#include "platform/system/Resources.h"
#include "platform/ui/Backend.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"

namespace qorv::platform {

namespace {

// Posted to a form's own window by Release: free the form once the
// handler that asked has returned.
constexpr UINT CM_RELEASE = 0xB021;

}  // namespace

// ---------------------------------------------------------------------------
// Message boxes.

std::vector<int> MessageBoxButtons(unsigned Flags) {
  // MB_TYPEMASK keeps the low four bits; MB_OK and every unlisted type from 6 to 15 fall to the
  // OK-only box.
  switch (Flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int MessageBoxDefaultAnswer(unsigned Flags) {
  std::vector<int> buttons = MessageBoxButtons(Flags);
  // The default-button field sits in bits 8 to 11, so MB_DEFBUTTON2 (0x100) gives index 1, which
  // is IDNO on MB_YESNO. An index past the last button, such as MB_DEFBUTTON3 on MB_OKCANCEL,
  // falls back to the first button.
  std::size_t index = (Flags & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons[0];
}

int MessageBoxEscapeAnswer(unsigned Flags) {
  std::vector<int> buttons = MessageBoxButtons(Flags);
  // A Cancel button wins over the default button: MB_YESNOCANCEL | MB_DEFBUTTON1 still escapes
  // with IDCANCEL. Only Yes/No and Abort/Retry/Ignore boxes reach the default answer below.
  if (std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end()) return IDCANCEL;
  if (buttons.size() == 1) return IDOK;
  return MessageBoxDefaultAnswer(Flags);
}

// ---------------------------------------------------------------------------

const EnumTypeInfo& PositionTypeInfo() {
  // The names are in enum order, so each string's index is its TPosition value; the static is
  // built once, on the first call.
  static const EnumTypeInfo info{"TPosition",
                                 {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
                                  "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"}};
  return info;
}
const EnumTypeInfo& WindowStateTypeInfo() {
  static const EnumTypeInfo info{"TWindowState", {"wsNormal", "wsMinimized", "wsMaximized"}};
  return info;
}
const EnumTypeInfo& FormStyleTypeInfo() {
  static const EnumTypeInfo info{"TFormStyle", {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop"}};
  return info;
}
const EnumTypeInfo& BorderIconTypeInfo() {
  static const EnumTypeInfo info{"TBorderIcon", {"biSystemMenu", "biMinimize", "biMaximize", "biHelp"}};
  return info;
}

// Border is per side and Caption is the bar above the client area. For example, bsSizeable (4, 19)
// turns a 320x240 client into a 328x267 outer frame. A style outside the switch gets no frame.
TFrameMetrics FrameMetrics(TBorderStyle Style) {
  switch (Style) {
    case bsNone: return {0, 0};
    case bsSingle:
    case bsDialog: return {3, 19};
    case bsSizeable: return {4, 19};
    case bsToolWindow: return {3, 16};
    case bsSizeToolWin: return {4, 16};
  }
  return {0, 0};
}

// ---------------------------------------------------------------------------

const TClassInfo& TForm::StaticClassInfo() {
  // Each default given here equals the initial value of the matching field in the class, so a
  // fresh form's properties match their declared defaults.
  static const TClassInfo info =
      ClassInfoBuilder<TForm>("TForm", TWinControl::StaticClassInfo())
          .Enumeration("BorderStyle", BorderStyleTypeInfo(), &TForm::BorderStyle, &TForm::SetBorderStyle, bsSizeable)
          .Set("BorderIcons", BorderIconTypeInfo(), &TForm::BorderIcons, &TForm::SetBorderIcons,
               TBorderIcons{biSystemMenu, biMinimize, biMaximize})
          .Enumeration("Position", PositionTypeInfo(), &TForm::Position, &TForm::SetPosition, poDesigned)
          .Enumeration("WindowState", WindowStateTypeInfo(), &TForm::WindowState, &TForm::SetWindowState, wsNormal)
          .Enumeration("FormStyle", FormStyleTypeInfo(), &TForm::FormStyle, &TForm::SetFormStyle, fsNormal)
          .Boolean("KeyPreview", &TForm::KeyPreview, &TForm::SetKeyPreview, false)
          .Object("Icon", [](const TForm& f) { return f.Icon(); })
          .Event("OnCreate", &TForm::OnCreate)
          .Event("OnShow", &TForm::OnShow)
          .Event("OnHide", &TForm::OnHide)
          .Event("OnClose", &TForm::OnClose)
          .Event("OnCloseQuery", &TForm::OnCloseQuery)
          .Event("OnDestroy", &TForm::OnDestroy)
          .Event("OnResize", &TForm::OnResize)
          .Event("OnActivate", &TForm::OnActivate)
          .Build();
  return info;
}

// Forms start hidden and do not take their parent's font. The outer size 328x267 is a 320x240
// client inside the bsSizeable frame (4 per side, 19 for the caption). Adding the form to
// Application's list makes it visible to DialogOwner and SetWindowPos.
TForm::TForm(TComponent* AOwner) : TWinControl(AOwner), icon_(std::make_unique<TIcon>()) {
  visible_ = false;
  SetParentFont(false);
  bounds_ = {0, 0, 320 + 2 * 4, 240 + 19 + 2 * 4};
  // An icon change reaches the backend only while the window exists; before that, CreatePeer
  // applies the icon with the rest of the state.
  icon_->OnChange = [this] {
    if (HasPeer()) CurrentUIBackend().UpdateForm_impl(*this, FormAspect::Icon);
  };
  Application->addForm(this);
}

TForm::~TForm() {
  // The owned components go while the window still exists, so that their
  // toolkit objects leave it in order.
  DestroyComponents();
  // The peer goes after the owned components. The icon's callback is then cleared because it
  // captures this, and removeForm also clears MainForm when it pointed here.
  if (HasPeer()) dropPeer();
  icon_->OnChange = nullptr;
  Application->removeForm(this);
}

void TForm::DefineProperties(TFiler& Filer) {
  TWinControl::DefineProperties(Filer);
  // Design-time values of the class library's descriptions; this system
  // lays forms out in pixels as stored.
  for (const char* name : {"PixelsPerInch", "TextHeight", "OldCreateOrder", "Scaled"})
    Filer.DefineProperty(name, [](const FormValue&) {}, [] { return FormValue::Integer(0); }, false);
  // The client size is what descriptions store; it is written here, after
  // BorderStyle, so reading it back gives the same outer size.
  Filer.DefineProperty(
      "ClientWidth", [this](const FormValue& v) { SetClientWidth(static_cast<int>(v.integer)); },
      [this] { return FormValue::Integer(ClientWidth()); }, true);
  Filer.DefineProperty(
      "ClientHeight", [this](const FormValue& v) { SetClientHeight(static_cast<int>(v.integer)); },
      [this] { return FormValue::Integer(ClientHeight()); }, true);
}

// OnDestroy exceptions deriving from std::exception go to Application->HandleException instead of
// leaving the destruction path.
void TForm::BeforeDestruction() {
  TWinControl::BeforeDestruction();
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (const std::exception& e) {
      Application->HandleException(e);
    }
  }
}

// Outer width minus both side borders, clamped at zero: a width of 5 under bsSizeable gives 0, not
// -3.
int TForm::ClientWidth() const {
  TFrameMetrics m = FrameMetrics(borderStyle_);
  return std::max(0, Width() - 2 * m.Border);
}
// The caption bar is subtracted as well: 267 under bsSizeable gives 267 - 8 - 19 = 240.
int TForm::ClientHeight() const {
  TFrameMetrics m = FrameMetrics(borderStyle_);
  return std::max(0, Height() - 2 * m.Border - m.Caption);
}
// These setters invert the getters under the current border style, so SetClientHeight(240) on
// bsSizeable sets Height to 267.
void TForm::SetClientWidth(int Value) {
  TFrameMetrics m = FrameMetrics(borderStyle_);
  SetWidth(Value + 2 * m.Border);
}
void TForm::SetClientHeight(int Value) {
  TFrameMetrics m = FrameMetrics(borderStyle_);
  SetHeight(Value + 2 * m.Border + m.Caption);
}

// The client size is read before borderStyle_ changes, because ClientWidth depends on it. For
// example, going from bsSizeable to bsDialog keeps the 320x240 client, and the outer frame goes
// from 328x267 to 326x265.
void TForm::SetBorderStyle(TBorderStyle Value) {
  if (Value == borderStyle_) return;
  // The client area keeps its size; the frame grows or shrinks around it.
  int cw = ClientWidth(), ch = ClientHeight();
  borderStyle_ = Value;
  TFrameMetrics m = FrameMetrics(Value);
  // A maximized or minimized form keeps its bounds; only the style changes.
  if (windowState_ == wsNormal) {
    SetBounds(Left(), Top(), cw + 2 * m.Border, ch + 2 * m.Border + m.Caption);
  }
  if (HasPeer()) CurrentUIBackend().UpdateForm_impl(*this, FormAspect::BorderStyle);
  AlignControls();
}

// There is no aspect of its own for the icons; the backend is told under BorderStyle.
void TForm::SetBorderIcons(TBorderIcons Value) {
  borderIcons_ = Value;
  if (HasPeer()) CurrentUIBackend().UpdateForm_impl(*this, FormAspect::BorderStyle);
}

// Only a shown form with a window moves now; a hidden one is placed by doShow when shown.
void TForm::SetPosition(TPosition Value) {
  position_ = Value;
  if (Visible() && HasPeer()) placeOnScreen();
}

// restored_ is saved only when leaving wsNormal, so going from maximized to minimized keeps the
// normal bounds. A hidden form gets its state applied later by doShow.
void TForm::SetWindowState(TWindowState Value) {
  if (Value == windowState_) return;
  if (windowState_ == wsNormal) restored_ = bounds_;
  windowState_ = Value;
  if (HasPeer() && Visible()) applyWindowState();
}

void TForm::applyWindowState() {
  CurrentUIBackend().UpdateForm_impl(*this, FormAspect::WindowState);
}

// Same bookkeeping as SetWindowState, but the backend is not called back, since the toolkit has
// already made the change.
void TForm::WindowStateChangedByToolkit(TWindowState State) {
  if (State == windowState_) return;
  if (windowState_ == wsNormal) restored_ = bounds_;
  windowState_ = State;
}

void TForm::SetFormStyle(TFormStyle Value) {
  formStyle_ = Value;
  if (HasPeer()) CurrentUIBackend().UpdateForm_impl(*this, FormAspect::StayOnTop);
}

void TForm::SetTopMost(bool Value) {
  topMost_ = Value;
  if (HasPeer()) CurrentUIBackend().UpdateForm_impl(*this, FormAspect::StayOnTop);
}

// Any one of the three sources makes the form stay on top; the ExStyle part reflects only the
// parameters of the last CreatePeer.
bool TForm::StayOnTop() const {
  return formStyle_ == fsStayOnTop || topMost_ || (params_.ExStyle & WS_EX_TOPMOST) != 0;
}

void TForm::CreateParams(TCreateParams& Params) {
  Params.Caption = Caption();
  Params.X = Left();
  Params.Y = Top();
  Params.Width = Width();
  Params.Height = Height();
  Params.Style = 0;
  // Style is always zero here; only the stay-on-top style maps to an extended style.
  Params.ExStyle = formStyle_ == fsStayOnTop ? WS_EX_TOPMOST : 0;
}

void TForm::CreatePeer() {
  // The parameters are reset before each peer creation, so overrides of CreateParams start from
  // defaults and see the current state.
  params_ = TCreateParams();
  CreateParams(params_);
  TWinControl::CreatePeer();
}

void TForm::DestroyPeer() { TWinControl::DestroyPeer(); }

void TForm::Resized() {
  TWinControl::Resized();
  // OnResize is held back while a description is loading or the form is being destroyed.
  if (OnResize && !ComponentState().Contains(csLoading) && !ComponentState().Contains(csDestroying)) OnResize(this);
}

// Only the centring positions move the form. For a maximized or minimized form, the size it will
// return to (restored_) is centred. Example: a 1024x768 work area at 0,0 and a 328x267 form give x
// = 696/2 = 348 and y = 501/2 = 250.
void TForm::placeOnScreen() {
  TRect area = ScreenWorkArea();
  TRect target = windowState_ == wsNormal ? bounds_ : restored_;
  int w = target.Width(), h = target.Height();
  int x = target.Left, y = target.Top;
  switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
      x = area.Left + (area.Width() - w) / 2;
      y = area.Top + (area.Height() - h) / 2;
      break;
    case poMainFormCenter:
    // Both cases centre on Application's main form. They fall back to screen centring when there
    // is none, it is hidden, or it is this form.
    case poOwnerFormCenter: {
      TForm* main = Application->MainForm();
      if (main && main != this && main->Visible()) {
        x = main->Left() + (main->Width() - w) / 2;
        y = main->Top() + (main->Height() - h) / 2;
      } else {
        x = area.Left + (area.Width() - w) / 2;
        y = area.Top + (area.Height() - h) / 2;
      }
      break;
    }
    default:
      return;
  }
  // Outside wsNormal only restored_ moves, so the change shows when the form is restored.
  if (windowState_ == wsNormal) SetBounds(x, y, w, h);
  else restored_ = TRect{x, y, x + w, y + h};
}

void TForm::SetVisible(bool Value) {
  // During loading the last value wins and is kept in showAfterLoad_; finishInit shows the form
  // after OnCreate when it is true.
  if (ComponentState().Contains(csLoading)) {
    // Shown once loading and OnCreate are over.
    showAfterLoad_ = Value;
    return;
  }
  // Setting an unchanged state fires no OnShow or OnHide.
  if (Value == Visible()) return;
  if (Value) {
    doShow();
  } else {
    // visible_ is cleared before Changed so the backend sees the new state; OnHide runs last.
    visible_ = false;
    Changed(ControlAspect::Visible);
    if (OnHide) OnHide(this);
  }
}

// The form is placed before visible_ is set, so the window appears at its final position. A
// non-normal state is applied only once visible, and OnShow comes after everything else.
void TForm::doShow() {
  if (!HasPeer()) ensurePeer();
  placeOnScreen();
  visible_ = true;
  Changed(ControlAspect::Visible);
  if (windowState_ != wsNormal) applyWindowState();
  if (OnShow) OnShow(this);
}

void TForm::Show() {
  SetVisible(true);
  BringToFrontAndActivate();
}

void TForm::Hide() { SetVisible(false); }

void TForm::BringToFrontAndActivate() {
  if (HasPeer() && Visible()) CurrentUIBackend().UpdateForm_impl(*this, FormAspect::Activate);
}

void TForm::SetActiveControl(TWinControl* Control) {
  // The control must sit on this form; nullptr clears the active control.
  if (Control && Control->ParentForm() != this) throw EInvalidOperation("Invalid control for the active control");
  activeControl_ = Control;
}

void TForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

// A modal form only records mrCancel and leaves any result already set; ShowModal's loop then runs
// OnCloseQuery and OnClose. For the main form, any action other than caNone terminates the
// application instead of hiding or freeing.
void TForm::Close() {
  if (modal_) {
    if (modalResult_ == mrNone) modalResult_ = mrCancel;
    return;
  }
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (!canClose) return;
  TCloseAction action = caHide;
  DoClose(action);
  if (action == caNone) return;
  if (Application->MainForm() == this) {
    Application->Terminate();
    return;
  }
  switch (action) {
    case caHide: Hide(); break;
    case caMinimize: SetWindowState(wsMinimized); break;
    case caFree:
      Hide();
      Release();
      break;
    case caNone: break;
  }
}

// releasing_ is never reset, so CM_RELEASE is posted at most once. The form stays valid until
// WndProc receives it and calls Free.
void TForm::Release() {
  if (releasing_) return;
  releasing_ = true;
  PostMessage(Handle(), CM_RELEASE, 0, 0);
}

TModalResult TForm::ShowModal() {
  // The same check rejects a nested ShowModal on a form that is already modal.
  if (Visible() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  UIBackend& backend = CurrentUIBackend();
  modal_ = true;
  modalResult_ = mrNone;
  Show();
  backend.UpdateForm_impl(*this, FormAspect::Modal);
  // The headless responder acts here, before the loop. A ModalResult it sets is seen on the first
  // pass.
  backend.ModalLoopStarted_impl(*this);
  TCloseAction action = caHide;
  // Termination is checked first and forces mrCancel. A result refused by OnCloseQuery, or met
  // with caNone from OnClose, is reset to mrNone and the dialog stays. Each pass handles one
  // message.
  for (;;) {
    if (Application->Terminated()) {
      modalResult_ = mrCancel;
      break;
    }
    if (modalResult_ != mrNone) {
      bool canClose = true;
      if (OnCloseQuery) OnCloseQuery(this, canClose);
      if (canClose) {
        action = caHide;
        DoClose(action);
        if (action != caNone) break;
      }
      modalResult_ = mrNone;
    }
    HandleMessage();
  }
  TModalResult result = modalResult_;
  // modal_ is cleared before the backend is told, so it sees modality ending. A form closed by
  // termination keeps action caHide and is only hidden.
  modal_ = false;
  backend.UpdateForm_impl(*this, FormAspect::Modal);
  Hide();
  if (action == caFree) Release();
  return result;
}

bool TForm::DialogKey(std::uint16_t Key) {
  // Return presses the default button, Escape the cancel button.
  enum class ButtonRole { Default, Cancel };
  // The lambda is held in std::function so it can call itself. The walk is depth-first in child
  // order and skips invisible controls and everything inside them; the first enabled button with
  // the requested role wins.
  std::function<TButton*(TWinControl*, ButtonRole)> find = [&](TWinControl* w, ButtonRole role) -> TButton* {
    for (int i = 0; i < w->ControlCount(); ++i) {
      TControl* c = w->Controls(i);
      if (!c->Visible()) continue;
      if (auto* b = dynamic_cast<TButton*>(c)) {
        if (b->Enabled() && (role == ButtonRole::Default ? b->Default() : b->Cancel())) return b;
      } else if (auto* inner = dynamic_cast<TWinControl*>(c)) {
        if (TButton* found = find(inner, role)) return found;
      }
    }
    return nullptr;
  };
  if (Key == VK_RETURN) {
    // A focused, enabled, showing button takes Enter before any Default button.
    if (auto* focused = dynamic_cast<TButton*>(activeControl_)) {
      if (focused->Enabled() && focused->Showing()) {
        focused->Click();
        return true;
      }
    }
    if (TButton* b = find(this, ButtonRole::Default)) {
      b->Click();
      return true;
    }
    return false;
  }
  if (Key == VK_ESCAPE) {
    if (TButton* b = find(this, ButtonRole::Cancel)) {
      b->Click();
      return true;
    }
    return false;
  }
  return false;
}

void TForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SYSCOMMAND:
      // The low four bits of the command carry other data and are masked off before matching.
      switch (Message.WParam & 0xFFF0) {
        case SC_CLOSE: Close(); break;
        case SC_MINIMIZE: SetWindowState(wsMinimized); break;
        case SC_MAXIMIZE: SetWindowState(wsMaximized); break;
        case SC_RESTORE: SetWindowState(wsNormal); break;
        default: break;
      }
      Message.Result = 0;
      return;
    case WM_CLOSE:
      Close();
      Message.Result = 0;
      return;
    case CM_RELEASE:
      // Free destroys this form, so nothing may touch it after this line.
      Free();
      return;
    default:
      TWinControl::WndProc(Message);
  }
}

void TForm::InitForm(std::string_view Text, const std::function<void()>& BindFields) {
  // Classes are registered first so the reader can create the nested components by class name.
  RegisterUIClasses();
  ReadComponentFromText(Text, *this);
  finishInit(BindFields);
}

void TForm::finishInit(const std::function<void()>& BindFields) {
  // The binder runs before AlignControls and OnCreate so handlers can use the bound fields; a
  // Visible = true stored during loading is acted on last.
  if (BindFields) BindFields();
  AlignControls();
  if (OnCreate) OnCreate(this);
  if (showAfterLoad_) {
    showAfterLoad_ = false;
    Show();
  }
}

void TForm::InitFormResource(const std::string& Name, const std::function<void()>& BindFields) {
  RegisterUIClasses();
  // RCDATA is tried before DFM, and the first non-empty result is used; an empty resource counts
  // as absent.
  for (const char* type : {"RCDATA", "DFM"}) {
    auto bytes = FindResource(Name, type);
    if (!bytes.empty()) {
      InitForm(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), BindFields);
      return;
    }
  }
  // The program may serve its descriptions from a source of its own.
  if (!ReadComponentResource(Name, *this)) throw EResNotFound("Resource " + Name + " not found");
  finishInit(BindFields);
}

void TForm::fieldError(const std::string& Name) const {
  throw EComponentError("Component " + Name + " of " + ClassName() + " is missing or of another class");
}

// ---------------------------------------------------------------------------

TApplication* Application = new TApplication(nullptr);

const TClassInfo& TApplication::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TApplication>("TApplication", TComponent::StaticClassInfo()).Build();
  return info;
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() { DestroyComponents(); }

void TApplication::Initialize() {
  // A second call returns at once.
  if (initialized_) return;
  // The message loop starts first so this thread becomes the main thread; then the backend is
  // chosen, which may throw. initialized_ is set only at the end, so a failed start can be
  // retried.
  InitMessageLoop();
  CurrentUIBackend();
  RegisterUIClasses();
  initialized_ = true;
}

void TApplication::Run() {
  if (!initialized_) Initialize();
  if (mainForm_ && showMainForm_ && !Terminated()) {
    // A minimized main form is made visible without BringToFrontAndActivate.
    if (mainForm_->WindowState() == wsMinimized) mainForm_->SetVisible(true);
    else mainForm_->Show();
  }
  // After a handler's exception is reported, RunMessageLoop is entered again until Terminated.
  while (!Terminated()) {
    try {
      RunMessageLoop();
    } catch (const std::exception& e) {
      // A handler's exception ends up here; the loop goes on.
      HandleException(e);
    }
  }
}

void TApplication::Terminate() { TerminateApplication(); }
bool TApplication::Terminated() const { return ApplicationTerminated(); }
void TApplication::ProcessMessages() { platform::ProcessMessages(); }
void TApplication::HandleMessage() { platform::HandleMessage(); }

// Example: a path ending in QORV.SETUP.EXE gives "QORV.SETUP.EXE", cut at the first dot to "QORV",
// then "Qorv". A one-character or empty name is returned unchanged.
std::string TApplication::DefaultTitle(const std::string& ExePath) {
  std::string name = ExtractFileName(ExePath);
  std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 1) name = name.substr(0, 1) + LowerCase(name.substr(1));
  return name;
}

// The title is computed on first read and cached through mutable fields.
const std::string& TApplication::Title() const {
  if (!titleSet_) {
    title_ = DefaultTitle(ExeName());
    titleSet_ = true;
  }
  return title_;
}

void TApplication::SetTitle(const std::string& Value) {
  title_ = Value;
  titleSet_ = true;
}

const std::string& TApplication::ExeName() const {
  // An empty name means not yet known, so GetModuleFileName is asked again on each call until it
  // returns something.
  if (exeName_.empty()) exeName_ = GetModuleFileName();
  return exeName_;
}

void TApplication::SetExeName(const std::string& Value) {
  exeName_ = Value;
  // The title is recomputed from the new path on the next read, which also discards an earlier
  // SetTitle.
  titleSet_ = false;
}

// One pass in creation order over shown forms with a window, skipping Except. A later match
// overwrites an earlier one, so the latest-created modal form, or stay-on-top form, is chosen.
TForm* TApplication::DialogOwner(const TForm* Except) const {
  TForm* modal = nullptr;
  TForm* onTop = nullptr;
  TForm* last = nullptr;
  for (TForm* f : forms_) {
    if (f == Except || !f->Visible() || !f->HasPeer()) continue;
    last = f;
    if (f->Modal()) modal = f;
    if (f->StayOnTop()) onTop = f;
  }
  if (modal != nullptr) return modal;
  if (onTop != nullptr) return onTop;
  if (mainForm_ != nullptr && mainForm_ != Except && mainForm_->Visible() && mainForm_->HasPeer()) return mainForm_;
  return last;
}

int TApplication::MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  // An empty caption is replaced by the application title.
  return CurrentUIBackend().MessageBox_impl(Text, Caption.empty() ? Title() : Caption, Flags);
}

void TApplication::HandleException(const std::exception& E) {
  if (OnException) {
    OnException(this, E);
    return;
  }
  ShowException(E);
}

void TApplication::ShowException(const std::exception& E) {
  std::string msg = E.what();
  // An Exception's Message is used in place of what().
  if (auto* ex = dynamic_cast<const Exception*>(&E)) msg = ex->Message();
  // A period is added when the last character's code is above '.': "Disk full" and "Error 5" gain
  // one. Text ending in '.', '!', ')' or a space does not.
  if (!msg.empty() && msg.back() > '.') msg += '.';
  MessageBox(msg, Title(), MB_OK | MB_ICONSTOP);
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // MainForm is cleared when that form is freed, so Run and Close never see a dangling pointer.
  if (Operation == opRemove && AComponent == mainForm_) mainForm_ = nullptr;
}

void TApplication::addForm(TForm* f) { forms_.push_back(f); }

void TApplication::removeForm(TForm* f) {
  // Erase-remove drops every occurrence of the form.
  forms_.erase(std::remove(forms_.begin(), forms_.end(), f), forms_.end());
  if (mainForm_ == f) mainForm_ = nullptr;
}

// Only the forms and other components Application owns are freed; the Application object itself
// stays.
void DoneApplication() { Application->DestroyComponents(); }

TRect ScreenWorkArea() { return CurrentUIBackend().WorkArea_impl(); }

BOOL SetWindowPos(HWND Window, HWND InsertAfter, int X, int Y, int CX, int CY, UINT Flags) {
  // The handle is mapped back to its control, and anything that is not a form returns 0.
  auto* form = dynamic_cast<TForm*>(TWinControl::FindControl(Window));
  if (!form) return 0;
  // HWND_TOP and every other insert-after value leave the keep-above state as it is.
  if (InsertAfter == HWND_TOPMOST) form->SetTopMost(true);
  else if (InsertAfter == HWND_NOTOPMOST) form->SetTopMost(false);
  int x = (Flags & SWP_NOMOVE) ? form->Left() : X;
  int y = (Flags & SWP_NOMOVE) ? form->Top() : Y;
  int w = (Flags & SWP_NOSIZE) ? form->Width() : CX;
  int h = (Flags & SWP_NOSIZE) ? form->Height() : CY;
  form->SetBounds(x, y, w, h);
  // When both show and hide flags are given, the hide is applied last and wins.
  if (Flags & SWP_SHOWWINDOW) form->SetVisible(true);
  if (Flags & SWP_HIDEWINDOW) form->SetVisible(false);
  return 1;
}

// ---------------------------------------------------------------------------

void RegisterUIClasses() {
  // The static local runs the registration only once per process, however often InitForm or
  // Initialize call this.
  static const bool done = [] {
    RegisterClasses({&TControl::StaticClassInfo(), &TWinControl::StaticClassInfo(), &TForm::StaticClassInfo(),
                     &TLabel::StaticClassInfo(), &TButton::StaticClassInfo(), &TEdit::StaticClassInfo(),
                     &TGroupBox::StaticClassInfo(), &TPanel::StaticClassInfo(), &TImage::StaticClassInfo(),
                     &TBevel::StaticClassInfo(), &TTimer::StaticClassInfo(), &TProgressBar::StaticClassInfo(),
                     &TFont::StaticClassInfo(), &TPicture::StaticClassInfo()});
    return true;
  }();
  (void)done;
}

}  // namespace qorv::platform
