/*
 * Shows a modal login dialog for an upgrade component and writes the entered user name and
 * password back into it. ShowPasswordDialog reuses the form held in the global or creates one
 * owned by Application, binds it to the component, and registers for free notification so that
 * Notification can clear Upgrader. It then fills the captions from the catalogue and sizes the
 * window before ShowModal. OKBtnClick copies the edits only while Upgrader is set, and FormClose
 * and the destructor both clear the global.
 */
#include "upgrader/auAutoUpgraderPassword.h"

#include "upgrader/DialogInternal.h"
#include "upgrader/auAutoUpgrader.h"

namespace qorv {

using namespace platform;

TauAutoUpgraderPasswordForm* auAutoUpgraderPasswordForm = nullptr;

const TClassInfo& TauAutoUpgraderPasswordForm::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauAutoUpgraderPasswordForm>("TauAutoUpgraderPasswordForm", TForm::StaticClassInfo())
          .PublishedMethod("FormClose", &TauAutoUpgraderPasswordForm::FormClose)
          .PublishedMethod("OKBtnClick", &TauAutoUpgraderPasswordForm::OKBtnClick)
          .Build();
  return info;
}

TauAutoUpgraderPasswordForm::TauAutoUpgraderPasswordForm(TComponent* AOwner) : TForm(AOwner) {
  InitFormResource("TAUAUTOUPGRADERPASSWORDFORM", [this] {
    Label1 = Field<TLabel>("Label1");
    Image1 = Field<TImage>("Image1");
    BottomPanel = Field<TPanel>("BottomPanel");
    UsernameLab = Field<TLabel>("UsernameLab");
    PasswordLab = Field<TLabel>("PasswordLab");
    UsernameEdit = Field<TEdit>("UsernameEdit");
    PasswordEdit = Field<TEdit>("PasswordEdit");
    OKBtn = Field<TButton>("OKBtn");
    CancelBtn = Field<TButton>("CancelBtn");
  });
}

TauAutoUpgraderPasswordForm::~TauAutoUpgraderPasswordForm() {
  // The check against this keeps a destructor from clearing a different form that the variable may
  // already hold.
  if (auAutoUpgraderPasswordForm == this) auAutoUpgraderPasswordForm = nullptr;
}

void TauAutoUpgraderPasswordForm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  // Without this, a component freed while the form lives would leave Upgrader dangling, and
  // OKBtnClick would write into freed memory.
  if (Operation == opRemove && AComponent == Upgrader) Upgrader = nullptr;
}

void TauAutoUpgraderPasswordForm::FormClose(TObject*, TCloseAction& Action) {
  // caFree has the form freed after it closes; the variable is cleared at once, so the next call
  // builds a new form.
  Action = caFree;
  auAutoUpgraderPasswordForm = nullptr;
}

void TauAutoUpgraderPasswordForm::OKBtnClick(TObject*) {
  // Upgrader is null when none was passed or the component has gone; the typed login is then
  // dropped.
  if (!Upgrader) return;
  Upgrader->HTTPUsername = UsernameEdit->Text();
  Upgrader->HTTPPassword = PasswordEdit->Text();
}

bool ShowPasswordDialog(TauAutoUpgrader* Upgrader) {
  if (!auAutoUpgraderPasswordForm) {
    FreeClosedForm("auAutoUpgraderPasswordForm");
    auAutoUpgraderPasswordForm = new TauAutoUpgraderPasswordForm(Application);
  }
  TauAutoUpgraderPasswordForm* form = auAutoUpgraderPasswordForm;
  form->Upgrader = Upgrader;
  // Registration is what lets Notification learn of the component's freeing during the modal loop.
  if (Upgrader) Upgrader->FreeNotification(form);

  // The width is set before the caption, so the label height read below fits the text at this
  // width.
  form->Label1->SetWidth(form->ClientWidth() - form->Label1->Left() - 18);
  form->Label1->SetCaption(FormatCatalogueText(29, {Upgrader ? Upgrader->GetURLFileName() : std::string()}));
  form->SetCaption(GetCatalogueText(11));
  form->UsernameLab->SetCaption(GetCatalogueText(12));
  form->UsernameEdit->SetText(Upgrader ? Upgrader->HTTPUsername : std::string());
  form->PasswordLab->SetCaption(GetCatalogueText(13));
  form->OKBtn->SetCaption(GetCatalogueText(16));
  form->CancelBtn->SetCaption(GetCatalogueText(17));
  // The client height is the label's bottom plus the bottom panel; for example, Top 12, Height 40
  // and a panel of 80 give 132.
  form->SetClientHeight(form->Label1->Top() + form->Label1->Height() + form->BottomPanel->Height());

  return form->ShowModal() == mrOk;
}

}  // namespace qorv
