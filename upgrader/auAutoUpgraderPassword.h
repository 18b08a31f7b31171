// auAutoUpgraderPassword: the login dialog of a protected upgrade file.
//
// When the server asks for credentials during an upgrade download and no
// handler of the application supplied them, the upgrade component calls
// ShowPasswordDialog. The modal dialog names the protected file (the last
// path segment of the component's current URL), offers the component's
// current user name and an empty, masked password, and on OK stores both
// in the component's HTTPUsername and HTTPPassword, so that the request can
// be repeated with them. Cancel, Esc and the close box leave both as they
// were.
//
// Threads: main thread only (the component's handlers, inside the HTTP
// component's event delivery); the modal loop keeps delivering the
// worker's sent messages.
//
// Ownership: each call creates the form with the application object as its
// owner and keeps it in auAutoUpgraderPasswordForm; closing frees it
// (caFree), and the form's destructor clears the variable. The form does
// not own the component: it holds it in Upgrader and forgets it when the
// component is freed first.
//
// The form comes from the embedded description TAUAUTOUPGRADERPASSWORDFORM
// with its icon AUPASSWORDICON (qorv_upgrader_resources); a program without
// them gets EResNotFound from ShowPasswordDialog.
#pragma once

#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace qorv {

class TauAutoUpgrader;

class TauAutoUpgraderPasswordForm : public platform::TForm {
  QORV_DECLARE_CLASSINFO()
public:
  explicit TauAutoUpgraderPasswordForm(platform::TComponent* AOwner);
  ~TauAutoUpgraderPasswordForm() override;

  platform::TLabel* Label1 = nullptr;
  platform::TImage* Image1 = nullptr;
  platform::TPanel* BottomPanel = nullptr;
  platform::TLabel* UsernameLab = nullptr;
  platform::TLabel* PasswordLab = nullptr;
  platform::TEdit* UsernameEdit = nullptr;
  platform::TEdit* PasswordEdit = nullptr;
  platform::TButton* OKBtn = nullptr;
  platform::TButton* CancelBtn = nullptr;

  // The component asking; set on every call, not owned; cleared when the
  // component is freed while the dialog exists.
  TauAutoUpgrader* Upgrader = nullptr;

  void FormClose(platform::TObject* Sender, platform::TCloseAction& Action);
  void OKBtnClick(platform::TObject* Sender);

  void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;
};

// The live dialog, or nullptr.
extern TauAutoUpgraderPasswordForm* auAutoUpgraderPasswordForm;

// True when closed with OK (the entered login is then in Upgrader's
// HTTPUsername and HTTPPassword); False for Cancel, Esc, the close box or
// the application terminating meanwhile.
bool ShowPasswordDialog(TauAutoUpgrader* Upgrader);

}  // namespace qorv
