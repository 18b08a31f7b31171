#include "upgrader/auAutoUpgraderWizard.h"

#include "platform/messages/Messages.h"
#include "support/auUtils.h"
#include "upgrader/DialogInternal.h"
#include "upgrader/auAutoUpgrader.h"

namespace qorv {

using namespace platform;

TauAutoUpgraderWizardForm* auAutoUpgraderWizardForm = nullptr;

const TClassInfo& TauAutoUpgraderWizardForm::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauAutoUpgraderWizardForm>("TauAutoUpgraderWizardForm", TForm::StaticClassInfo())
          .PublishedMethod("FormClose", &TauAutoUpgraderWizardForm::FormClose)
          .PublishedMethod("FileURLKeyPress", &TauAutoUpgraderWizardForm::FileURLKeyPress)
          .PublishedMethod("FinishBtnClick", &TauAutoUpgraderWizardForm::FinishBtnClick)
          .PublishedMethod("CancelBtnClick", &TauAutoUpgraderWizardForm::CancelBtnClick)
          .Build();
  return info;
}

TauAutoUpgraderWizardForm::TauAutoUpgraderWizardForm(TComponent* AOwner) : TForm(AOwner) {
  InitFormResource("TAUAUTOUPGRADERWIZARDFORM", [this] {
    Panel1 = Field<TPanel>("Panel1");
    Image1 = Field<TImage>("Image1");
    Bevel1 = Field<TBevel>("Bevel1");
    WizardTitle = Field<TLabel>("WizardTitle");
    LCurrentFile = Field<TGroupBox>("LCurrentFile");
    LAllFiles = Field<TGroupBox>("LAllFiles");
    LDownloadingFileFrom = Field<TLabel>("LDownloadingFileFrom");
    LEstimatedTime = Field<TLabel>("LEstimatedTime");
    LTransferRate = Field<TLabel>("LTransferRate");
    ProgressCurrentFile = Field<TProgressBar>("ProgressCurrentFile");
    ProgressAllFiles = Field<TProgressBar>("ProgressAllFiles");
    FinishBtn = Field<TButton>("FinishBtn");
    CancelBtn = Field<TButton>("CancelBtn");
    AllDownloading = Field<TLabel>("AllDownloading");
    FileURL = Field<TEdit>("FileURL");
    AfterNote = Field<TLabel>("AfterNote");
    LFileSize = Field<TLabel>("LFileSize");
  });
}

TauAutoUpgraderWizardForm::~TauAutoUpgraderWizardForm() {
  *alive_ = false;
  // The component frees an open wizard directly, without FormClose; the
  // variable it tests before every write must not outlive the form.
  if (auAutoUpgraderWizardForm == this) auAutoUpgraderWizardForm = nullptr;
}

void TauAutoUpgraderWizardForm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == Upgrader) Upgrader = nullptr;
}

void TauAutoUpgraderWizardForm::HideFileLocation() {
  if (fileLocationHidden_) return;
  fileLocationHidden_ = true;
  FileURL->SetVisible(false);
  LDownloadingFileFrom->SetVisible(false);
  LFileSize->SetTop(LDownloadingFileFrom->Top());
  LTransferRate->SetTop(LFileSize->Top() + 16);
  LEstimatedTime->SetTop(LTransferRate->Top() + 16);
  ProgressCurrentFile->SetTop(LEstimatedTime->Top() + 20);
  LCurrentFile->SetTop(LCurrentFile->Top() + 10);
  LCurrentFile->SetHeight(LCurrentFile->Height() - 30);
}

void TauAutoUpgraderWizardForm::ShowUpgradeCompleted() {
  WizardTitle->SetCaption(GetCatalogueText(2));
  AfterNote->SetCaption(FormatCatalogueText(10, {Application->Title()}));
  AfterNote->SetAutoSize(true);
  LCurrentFile->SetVisible(false);
  LAllFiles->SetVisible(false);
  CancelBtn->SetEnabled(false);
  FinishBtn->SetCaption(GetCatalogueText(16));
  FinishBtn->SetEnabled(true);
  FinishBtn->SetFocus();
}

void TauAutoUpgraderWizardForm::WndProc(TMessage& Message) {
  if (Message.Msg == WM_SYSCOMMAND) {
    WMSysCommand(Message);
    return;
  }
  TForm::WndProc(Message);
}

void TauAutoUpgraderWizardForm::WMSysCommand(TMessage& Message) {
  if (Message.WParam != SC_CLOSE) {
    TForm::WndProc(Message);
    return;
  }
  // A second request while the question is up (the close box clicked
  // again) would stack a second question on the first.
  if (asking_) return;
  asking_ = true;
  std::shared_ptr<bool> alive = alive_;
  int answer = Application->MessageBox(GetCatalogueText(27), Application->Title(), MB_YESNO | MB_ICONQUESTION);
  if (!*alive) return;
  asking_ = false;
  if (answer != IDYES) {
    // A session end that came while the question was up runs now, from the
    // loop.
    if (Upgrader) Upgrader->QuestionClosed();
    return;
  }
  // Closing runs FormClose, which clears the variable; the abort that
  // follows therefore finds no wizard to free, and the form goes later by
  // its own caFree.
  TauAutoUpgrader* upgrader = Upgrader;
  TForm::WndProc(Message);
  if (upgrader && *alive && Upgrader == upgrader) upgrader->AbortUpgrade();
}

void TauAutoUpgraderWizardForm::CancelBtnClick(TObject*) { PostMessage(Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }

void TauAutoUpgraderWizardForm::FinishBtnClick(TObject*) { Close(); }

void TauAutoUpgraderWizardForm::FormClose(TObject*, TCloseAction& Action) {
  Action = caFree;
  auAutoUpgraderWizardForm = nullptr;
  if (Upgrader) SetSignal(Upgrader->WaitSignal);
}

void TauAutoUpgraderWizardForm::FileURLKeyPress(TObject*, char& Key) { Key = 0; }

void ShowUpgradeWizard(TauAutoUpgrader* Upgrader) {
  if (!Upgrader) return;
  if (!auAutoUpgraderWizardForm) {
    FreeClosedForm("auAutoUpgraderWizardForm");
    auAutoUpgraderWizardForm = new TauAutoUpgraderWizardForm(Application);
  }
  TauAutoUpgraderWizardForm* form = auAutoUpgraderWizardForm;
  form->Upgrader = Upgrader;
  Upgrader->FreeNotification(form);

  TauAutoUpgraderWizard* settings = Upgrader->Wizard();
  if (settings->StayOnTop)
    SetWindowPos(form->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (settings->HideFileLocation) form->HideFileLocation();
  if (TPicture* picture = settings->Pic118x218(); picture && !picture->Empty()) form->Image1->SetPicture(picture);

  form->LEstimatedTime->SetCaption(GetCatalogueText(22));
  form->SetCaption(GetCatalogueText(0));
  form->WizardTitle->SetCaption(GetCatalogueText(1));
  form->LCurrentFile->SetCaption(" " + GetCatalogueText(3) + " ");
  form->LAllFiles->SetCaption(" " + GetCatalogueText(4) + " ");
  form->LDownloadingFileFrom->SetCaption(GetCatalogueText(5));
  form->FinishBtn->SetCaption(GetCatalogueText(18));
  form->CancelBtn->SetCaption(GetCatalogueText(17));

  form->Show();
  // The first tab stop takes the focus, as the window's tab order gives it:
  // the URL field is no tab stop and Next is disabled, so that is Cancel.
  if (form->CancelBtn->CanFocus() && !form->FinishBtn->Enabled()) form->CancelBtn->SetFocus();
}

}  // namespace qorv
