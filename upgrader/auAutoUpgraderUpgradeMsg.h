// auAutoUpgraderUpgradeMsg: the question whether to upgrade now.
//
// ShowUpgradeMessage shows a small modal, top-most dialog: an icon, the
// catalogue's question naming the application and the upgrade message of
// the information file, and the buttons Yes (Enter) and Later (Esc). It
// returns the user's choice only; the upgrade component decides what
// follows. The dialog keeps above every ordinary window, the maximized
// portal window included, without taking the focus when it is raised there.
//
// Threads: main thread only (the upgrade component's handlers).
//
// Ownership: each call creates the form with the application object as its
// owner and keeps it in auAutoUpgraderUpgradeMessageForm; closing frees it
// (caFree), and the form's destructor clears the variable, however it
// goes. No instance lives between calls, so every call shows the texts of
// the catalogue language selected at that moment.
//
// The form comes from the embedded description
// TAUAUTOUPGRADERUPGRADEMESSAGEFORM with its icon AUUPGRADEMSGICON (see
// qorv_upgrader_resources); a program without them gets EResNotFound from
// ShowUpgradeMessage. Nothing else fails: a missing catalogue text shows as
// an empty caption.
#pragma once

#include <string>

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace qorv {

class TauAutoUpgraderUpgradeMessageForm : public platform::TForm {
  QORV_DECLARE_CLASSINFO()
public:
  explicit TauAutoUpgraderUpgradeMessageForm(platform::TComponent* AOwner);
  ~TauAutoUpgraderUpgradeMessageForm() override;

  platform::TPanel* BottomPanel = nullptr;
  platform::TButton* YesBtn = nullptr;
  platform::TButton* LaterBtn = nullptr;
  platform::TLabel* Label1 = nullptr;
  // Hides TForm::Icon (the window icon) inside this class: the dialog's
  // picture keeps the name its description gives it.
  platform::TImage* Icon = nullptr;

  void FormClose(platform::TObject* Sender, platform::TCloseAction& Action);
  void FormShow(platform::TObject* Sender);

protected:
  // Adds WS_EX_TOPMOST, so the window is made above the others.
  void CreateParams(platform::TCreateParams& Params) override;
};

// The live prompt, or nullptr.
extern TauAutoUpgraderUpgradeMessageForm* auAutoUpgraderUpgradeMessageForm;

// UpgradeMsg may be empty or hold line feeds. True for Yes; False for
// Later, Esc, the close box, or the application terminating meanwhile.
bool ShowUpgradeMessage(const std::string& UpgradeMsg);

}  // namespace qorv
