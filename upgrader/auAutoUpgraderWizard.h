// auAutoUpgraderWizard: the download wizard of an upgrade session.
//
// A non-modal window with a side picture, a title, the current file's URL,
// size, transfer rate and time left, a bar for the file and one for all
// files, and the buttons Next/OK and Cancel. The upgrade component opens it
// when a download run begins (ShowUpgradeWizard), writes its labels and
// bars through auAutoUpgraderWizardForm while it is open, and switches it
// to its closing page after the last file (ShowUpgradeCompleted). The
// wizard calls back only three things: Upgrader->AbortUpgrade() when the
// user confirms the close question, Upgrader->QuestionClosed() when the
// user answers it No, and SetSignal(Upgrader->WaitSignal) when it closes,
// which ends the component's wait for the closing page.
//
// Every close request (Cancel, Esc or Enter on Cancel, the caption bar's
// close box, Alt+F4) arrives as WM_SYSCOMMAND SC_CLOSE and asks catalogue
// entry 27 first: No leaves everything as it was; Yes closes the wizard and
// then aborts the upgrade. OK on the closing page closes without asking.
//
// Threads: main thread only. The question is a message box whose loop keeps
// delivering the component's events, so the component may free the wizard
// while the question is up; the answer is then dropped, since the run it
// was about has ended. The session's last file may also come in inside that
// loop: the component then leaves the wizard as it is and starts no wait
// (Asking), and the answer decides: Yes aborts, No has the component end
// the session with the closing page, from the loop after the question.
//
// Ownership: one instance at most, owned by the application object and
// kept in auAutoUpgraderWizardForm. A wizard closed through its window
// frees itself (caFree) after FormClose cleared the variable. The component
// may instead free an open wizard directly (delete or FreeAndNil on the
// variable) when it stops a run: then FormClose does not run, and the
// destructor clears the variable. The wizard does not own the component;
// it forgets it when the component is freed first.
//
// The form comes from the embedded description TAUAUTOUPGRADERWIZARDFORM
// with its side picture AUWIZARDPICTURE (qorv_upgrader_resources); a program
// without them gets EResNotFound from ShowUpgradeWizard.
#pragma once

#include <memory>

#include "platform/ui/ComCtrls.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

namespace qorv {

class TauAutoUpgrader;

class TauAutoUpgraderWizardForm : public platform::TForm {
  QORV_DECLARE_CLASSINFO()
public:
  explicit TauAutoUpgraderWizardForm(platform::TComponent* AOwner);
  ~TauAutoUpgraderWizardForm() override;

  platform::TPanel* Panel1 = nullptr;
  platform::TImage* Image1 = nullptr;
  platform::TBevel* Bevel1 = nullptr;
  platform::TLabel* WizardTitle = nullptr;
  platform::TGroupBox* LCurrentFile = nullptr;
  platform::TGroupBox* LAllFiles = nullptr;
  platform::TLabel* LDownloadingFileFrom = nullptr;
  platform::TLabel* LEstimatedTime = nullptr;
  platform::TLabel* LTransferRate = nullptr;
  platform::TProgressBar* ProgressCurrentFile = nullptr;
  platform::TProgressBar* ProgressAllFiles = nullptr;
  platform::TButton* FinishBtn = nullptr;
  platform::TButton* CancelBtn = nullptr;
  platform::TLabel* AllDownloading = nullptr;
  platform::TEdit* FileURL = nullptr;
  platform::TLabel* AfterNote = nullptr;
  platform::TLabel* LFileSize = nullptr;

  // The component this wizard serves; set when the wizard is opened, not
  // owned; cleared when the component is freed while the wizard exists.
  TauAutoUpgrader* Upgrader = nullptr;

  // Turns the wizard into its closing page: title and note of completion,
  // the groups hidden, Cancel disabled, OK enabled and focused.
  void ShowUpgradeCompleted();
  // Whether the close question is open (its loop is on the stack).
  bool Asking() const { return asking_; }

  void FormClose(platform::TObject* Sender, platform::TCloseAction& Action);
  void FileURLKeyPress(platform::TObject* Sender, char& Key);
  void FinishBtnClick(platform::TObject* Sender);
  void CancelBtnClick(platform::TObject* Sender);

  void WndProc(platform::TMessage& Message) override;
  void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

private:
  friend void ShowUpgradeWizard(TauAutoUpgrader* Upgrader);
  void WMSysCommand(platform::TMessage& Message);
  // Moves the information lines up into the place of the URL; once per
  // form, however often the wizard is shown.
  void HideFileLocation();

  bool fileLocationHidden_ = false;
  bool asking_ = false;
  // False once the destructor ran; the close question holds a copy to learn
  // whether the wizard outlived the question's loop.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The open wizard, or nullptr.
extern TauAutoUpgraderWizardForm* auAutoUpgraderWizardForm;

// Opens the wizard for Upgrader without waiting (creating it when none is
// open), with Upgrader's Wizard settings: StayOnTop, HideFileLocation,
// Pic118x218. A null Upgrader opens nothing.
void ShowUpgradeWizard(TauAutoUpgrader* Upgrader);

}  // namespace qorv
