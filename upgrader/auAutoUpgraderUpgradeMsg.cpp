/*
 * Asks in a modal, top-most dialog whether to upgrade now, and returns true only for Yes.
 * ShowUpgradeMessage puts a placeholder in place of the application title when the title contains
 * the marker text, and frames the upgrade message with line feeds. It then reuses or creates the
 * form held in the global, sets the captions, sizes the window to the label and shows it modally.
 * CreateParams makes the window top-most at creation, FormShow raises it again on each show, and
 * FormClose and the destructor both clear the global.
 */
#include "upgrader/auAutoUpgraderUpgradeMsg.h"

#include "platform/system/Resources.h"
#include "upgrader/DialogInternal.h"
#include "upgrader/auAutoUpgrader.h"

namespace qorv {

using namespace platform;

TauAutoUpgraderUpgradeMessageForm* auAutoUpgraderUpgradeMessageForm = nullptr;

const TClassInfo& TauAutoUpgraderUpgradeMessageForm::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauAutoUpgraderUpgradeMessageForm>("TauAutoUpgraderUpgradeMessageForm",
                                                          TForm::StaticClassInfo())
          .PublishedMethod("FormClose", &TauAutoUpgraderUpgradeMessageForm::FormClose)
          .PublishedMethod("FormShow", &TauAutoUpgraderUpgradeMessageForm::FormShow)
          .Build();
  return info;
}

TauAutoUpgraderUpgradeMessageForm::TauAutoUpgraderUpgradeMessageForm(TComponent* AOwner) : TForm(AOwner) {
  InitFormResource("TAUAUTOUPGRADERUPGRADEMESSAGEFORM", [this] {
    BottomPanel = Field<TPanel>("BottomPanel");
    YesBtn = Field<TButton>("YesBtn");
    LaterBtn = Field<TButton>("LaterBtn");
    Label1 = Field<TLabel>("Label1");
    Icon = Field<TImage>("Icon");
  });
}

TauAutoUpgraderUpgradeMessageForm::~TauAutoUpgraderUpgradeMessageForm() {
  // Whoever frees the prompt (its own close, the application at exit), the
  // next call must not find a dangling instance.
  if (auAutoUpgraderUpgradeMessageForm == this) auAutoUpgraderUpgradeMessageForm = nullptr;
}

void TauAutoUpgraderUpgradeMessageForm::CreateParams(TCreateParams& Params) {
  // The base parameters are filled first, so the extra style is added to them rather than
  // replacing them.
  TForm::CreateParams(Params);
  Params.ExStyle |= WS_EX_TOPMOST;
}

void TauAutoUpgraderUpgradeMessageForm::FormShow(TObject*) {
  // Zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE, so only the z-order
  // changes.
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TauAutoUpgraderUpgradeMessageForm::FormClose(TObject*, TCloseAction& Action) {
  // The variable is cleared before caFree frees the form, so a later call never reuses a closing
  // instance.
  Action = caFree;
  auAutoUpgraderUpgradeMessageForm = nullptr;
}

bool ShowUpgradeMessage(const std::string& UpgradeMsg) {
  std::string title = Application->Title();
  const std::string marker = LoadStr(kTitleMarkerId);
  // An absent marker text would match every title.
  if (!marker.empty() && title.find(marker) != std::string::npos) title = LoadStr(kTitlePlaceholderId);

  // A form still held in the variable is reused; otherwise a new one is created with Application
  // as its owner.
  if (!auAutoUpgraderUpgradeMessageForm) {
    FreeClosedForm("auAutoUpgraderUpgradeMessageForm");
    auAutoUpgraderUpgradeMessageForm = new TauAutoUpgraderUpgradeMessageForm(Application);
  }
  TauAutoUpgraderUpgradeMessageForm* form = auAutoUpgraderUpgradeMessageForm;

  std::string message = UpgradeMsg;
  // An empty message gets no line feeds; for example, "v2" becomes "\nv2\n", which sets it apart
  // from the question.
  if (!message.empty()) message = "\n" + message + "\n";

  // This uses the outer Width, not ClientWidth, and sets it before the caption so the height read
  // below follows the wrapped text.
  form->Label1->SetWidth(form->Width() - form->Label1->Left() - 11);
  form->Label1->SetCaption(FormatCatalogueText(23, {title, message}));
  form->SetCaption(GetCatalogueText(0));
  form->YesBtn->SetCaption(GetCatalogueText(14));
  form->LaterBtn->SetCaption(GetCatalogueText(19));
  // The client height is the label's bottom plus the bottom panel; for example, Top 8, Height 52
  // and a panel of 41 give 101.
  form->SetClientHeight(form->Label1->Top() + form->Label1->Height() + form->BottomPanel->Height());

  return form->ShowModal() == mrYes;
}

}  // namespace qorv
