// auAutoUpgrader: the upgrade component, the upgrade module's process-wide
// values and the message catalogue.
//
// TauAutoUpgrader keeps the program up to date. It is the HTTP component
// itself (TauCustomHTTP): every transfer it makes runs on that component's
// worker and reports back through the HTTP events, which the constructor
// hooks. CheckUpdate fetches the upgrade information file into memory and
// ProcessInfoFile decides: nothing, a redirect to a web page, or a session
// that downloads every announced URL next to the program as a pending file
// ("<name>.uTMP"), feeds the download wizard, and ends by handing over to the
// applier program, which replaces the files after the program has exited
// and starts it again ("/afterupgrade").
//
// Every text the upgrade shows comes from one catalogue of 35 entries held
// in 28 languages in the executable's string table (ids 41000 + 50*(k-1) + N
// for entry N of language k, and 40997/40998 for the title placeholder and
// marker word). One process-wide block base, CatalogueBase, selects the
// language; it follows the system's default language unless a language is
// fixed through ApplyCatalogueLanguage (the upgrade component's Wizard.Language
// setting).
//
// A restarted program proves itself: the applier keeps every file it
// replaced until the program started with the restart parameters calls
// ReportHealthy (the portal window calls it once it has been shown and the
// loop has run for a while), and puts the old files back when the program
// ends before that or stays silent past the applier's bound. Before the
// hand-over the component writes the announced version to
// "<program>.uVERSION"; an undo turns that into "<program>.uREFUSED", which
// makes an information file announcing exactly that version count as no
// update, and leaves "<program>.uREVERTED", which the next start turns into
// OnUpgradeReverted and catalogue entry 34 (applier/ApplierKeep.h holds the
// applier's side). A program restarted after an upgrade whose own version
// number is not the one in "<program>.uVERSION" (a release published with a
// program file built as another version) would find that version newer at
// every start: it keeps it in "<program>.uMISMATCH", which refuses it as
// ".uREFUSED" does and which the applier leaves alone, and says so once
// (OnUpgradeMismatch).
//
// A session that the program's folder refuses (this user cannot write it)
// fires OnUpgradeFailed at every start, but shows its message once per
// announced version: the user's state folder (GetStateFolder) keeps the
// version last told, per program file.
//
// Start-up: the module's initialisation, which the program's entry runs
// before any form exists, chooses the language from the system and computes
// UpgraderPath, the place the applier is written to (the temporary folder
// followed by "Upgrader3.exe"); the module's end clears it.
//
// Threads: everything here runs on the main thread, the component's
// handlers inside the HTTP component's event delivery. Two places run a
// nested message loop on a signal wait (WaitSignal): CheckUpdate(True) and
// the end of a session, which waits for the wizard to close; every way out
// of a check or a session (the end of the information file's handling,
// StopTransfer, the wizard's closing) ends such a wait. The end of a session
// never starts its wait inside the loop of the wizard's close question: when
// the last file comes in (or the last one is lost and skipped) while the
// question is open, the end waits for the answer; Yes aborts the session
// (the pending files go, OnAborted), No has the end run from the message
// loop once the question has closed (QuestionClosed), with its finished
// page. No other wait of the main thread here stops the loop.
//
// Ownership: the form that owns the component stores its settings; the
// component owns InfoFile, Wizard, DownloadList and its hidden window. The
// dialogs are created on demand and free themselves.
//
// Failures: no failure of a check or a session reaches the caller. Each
// ends in one of the component's events (OnNoInfoFile, OnHostUnreachable,
// OnConnLost, OnLostFile, OnAborted, OnUpgradeFailed), with a message when
// the matching ShowMessages element is set. The only exception the
// component raises is the platform's "Not enough timers available" from
// the AutoCheck setter. A missing catalogue text is an empty string;
// formatting with arguments that do not fit the entry raises the platform's
// EConvertError, which cannot happen with the shipped tables, whose
// placeholders are checked at build time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Strings.h"
#include "platform/core/SysUtils.h"
#include "platform/crypto/Crypto.h"
#include "platform/messages/Windows.h"
#include "platform/ui/Graphics.h"
#include "support/auChannel.h"
#include "transfer/auHTTP.h"

namespace qorv {

enum class TauAutoUpgraderLanguage : std::uint8_t {
  wlAuto = 0,
  wlEnglish,
  wlRussian,
  wlGerman,
  wlFrench,
  wlSpanish,
  wlPortuguese,
  wlPortugueseBrazilian,
  wlItalian,
  wlDutch,
  wlDanish,
  wlSwedish,
  wlFinnish,
  wlEstonian,
  wlUkrainian,
  wlPolish,
  wlCzech,
  wlHungarian,
  wlRomanian,
  wlCatalan,
  wlBasque,
  wlAfrikaans,
  wlChineseTraditional,
  wlChineseSimplified,
  wlIndonesian,
  wlMalay,
  wlIcelandic,
  wlTurkish,
  wlNorwegian,
};

inline constexpr int kCatalogueLanguageCount = 28;
inline constexpr int kCatalogueEntryCount = 35;
inline constexpr unsigned kCatalogueFirstBase = 41000;
inline constexpr unsigned kCatalogueBlockSize = 50;
inline constexpr unsigned kTitlePlaceholderId = 40997;  // "<AppTitle>"
inline constexpr unsigned kTitleMarkerId = 40998;       // "Zeltra"

// Primary language id (low 10 bits of a language id) of each language,
// indexed by ordinal 1..28; index 0 is unused.
extern const std::int32_t LanguagePrimaryIds[kCatalogueLanguageCount + 1];

// Resource id of entry 0 of the selected language.
extern std::uint16_t CatalogueBase;
// Where the applier program is written before it is started.
extern std::string UpgraderPath;
// The public key of the signed channel this program trusts; none: the
// information file and the downloads are taken as they come. Set by the
// program's entry before any form exists.
extern std::optional<platform::Ed25519PublicKey> ChannelKey;
// 64 hexadecimal digits, or empty for none; false (unchanged) otherwise.
bool SetChannelKey(const std::string& Hex);

// The block base of a language ordinal (1..28), in 16-bit arithmetic.
std::uint16_t CatalogueBaseOf(TauAutoUpgraderLanguage language);
// The language a system default language id selects (never wlAuto).
TauAutoUpgraderLanguage CatalogueLanguageForLangId(std::uint16_t langId);
// Chooses the language from the system's default language, stores its block
// in CatalogueBase and returns it.
TauAutoUpgraderLanguage DetectCatalogueLanguage();
// What a change of the language setting does: wlAuto detects again; any
// other language fixes the block whatever the system language. The setting's
// owner skips a value equal to the one it holds.
void ApplyCatalogueLanguage(TauAutoUpgraderLanguage language);

// The module's start-up and end, called by the program's entry in module
// order (this module before the portal window's).
void AutoUpgraderInitialization();
void AutoUpgraderFinalization();

std::string GetCatalogueText(int N);
std::string FormatCatalogueText(int N, std::initializer_list<platform::FormatArg> Args);
// The application's modal message box with Text, the caption of entry 0 and
// the given style flags; the answer is not returned.
void ShowCatalogueMessageText(const std::string& Text, unsigned Flags);
void ShowCatalogueMessage(std::uint8_t N, unsigned Flags);

// --- The upgrade component -------------------------------------------------

enum TacUpgradeMethod : std::uint8_t { umSelfUpgrade, umUseExternalSetup, umRedirectToURL };
enum TacMiscFilesUpgradeBehavior : std::uint8_t { mfuAlwaysDownload, mfuOnlyIfSizeDifferent };
enum TauAutoUpgraderVersionControl : std::uint8_t { byDate, byNumber };
// Elements of ShowMessages; bit n of the one-byte set for ordinal n.
enum TauAutoUpgraderShowMessage : std::uint8_t {
  mAskUpgrade,
  mConnLost,
  mHostUnreachable,
  mLostFile,
  mNoInfoFile,
  mNoUpdateAvailable,
  mPasswordRequest,
};
using TauAutoUpgraderShowMessages = platform::TSet<TauAutoUpgraderShowMessage>;

const platform::EnumTypeInfo& TacUpgradeMethodInfo();
const platform::EnumTypeInfo& TacMiscFilesUpgradeBehaviorInfo();
const platform::EnumTypeInfo& TauAutoUpgraderVersionControlInfo();
const platform::EnumTypeInfo& TauAutoUpgraderShowMessageInfo();
const platform::EnumTypeInfo& TauAutoUpgraderLanguageInfo();
const platform::EnumTypeInfo& TThreadPriorityInfo();

inline const TauAutoUpgraderShowMessages kDefaultShowMessages{mAskUpgrade, mConnLost, mLostFile, mPasswordRequest};
inline constexpr const char* kDefaultRestartParams = "/afterupgrade";
inline constexpr const char* kPendingSuffix = ".uTMP";

// The information file is read into memory whole; a response larger than
// this is no information file (real ones hold a few lines) and ends as a
// missing one.
inline constexpr std::uint32_t kMaxInfoFileSize = 1024 * 1024;

// Codes of OnLostFile beyond the HTTP status codes, for files the session
// refuses itself. A URL whose last segment is no plain file name of the
// program's folder (empty, "." or "..", a separator or a control character
// in it) is never downloaded; neither is one that is no web address: a
// session downloads "http://" and "https://" URLs only (any case), so a
// "file://" URL (or any other scheme) in the list copies nothing.
inline constexpr std::int32_t kLostFileBadName = -1;
// A second URL of one list that would land on a pending file an earlier URL
// of the same session already wrote.
inline constexpr std::int32_t kLostFileDuplicateName = -2;
// With a signed channel: a file whose size or SHA-256 differs from its
// entry (it is deleted at once), or a URL the channel has no entry for.
inline constexpr std::int32_t kLostFileBadDigest = -3;

// Why a session ended without its files (OnUpgradeFailed).
enum TauUpgradeFailure : std::uint8_t {
  ufNone,
  // A pending file could not be created or written in the program's folder
  // (no permission, disk full, a folder in the way).
  ufCannotWriteFile,
  // The transfer of a file could not be started (no worker thread could be
  // made): the message gives the HTTP component's reason.
  ufCannotStart,
  // The applier could not be written whole or started (or the program's
  // path holds a "+", which its command line cannot carry): the program
  // stays open and the pending files stay where they are.
  ufCannotHandOver,
  // Found before the first file is requested, or as a file's headers
  // arrive: the program's folder cannot be written by this user (an
  // installation owned by someone else), the temporary folder cannot take
  // the applier, or the file system lacks room for a file and the margin.
  ufFolderNotWritable,
  ufTempNotWritable,
  ufNoRoom,
};

// Room kept free beyond each file on the program's file system, so that the
// applier and the program itself still find some: a file announced larger
// than the room is refused as its headers arrive, and one without a length
// (or beyond it) is stopped before it would use the margin up, and deleted.
inline constexpr std::uint64_t kFreeSpaceMargin = 4 * 1024 * 1024;
// While a file arrives, the free space is looked at again after every
// this many bytes (one system call per MiB, none per block).
inline constexpr DWORD kRoomCheckBytes = 1024 * 1024;
// The download wizard's figures change at most this often (milliseconds),
// besides at a file's first and last block.
inline constexpr DWORD kWizardRefreshMs = 100;
// A continued download asks again for this much of what it holds, which
// must arrive unchanged.
inline constexpr std::uint32_t kResumeOverlap = 4096;
// A check queued behind a stopping transfer (CheckUpdate) looks this often
// (milliseconds) whether that transfer has let go, and gives up after
// kQueuedCheckLimit.
inline constexpr DWORD kQueuedCheckPoll = 20;
inline constexpr DWORD kQueuedCheckLimit = 5000;

class TauAutoUpgrader;

// Version: the refused version's text (empty when the applier did not know
// it).
using TAUUpgradeRevertedEvent = platform::Method<void(platform::TObject* Sender, const std::string& Version)>;
// Version: the announced version the program was upgraded to.
using TAUUpgradeMismatchEvent = platform::Method<void(platform::TObject* Sender, const std::string& Version)>;
using TAUBeginUpgradeEvent =
    platform::Method<void(platform::TObject* Sender, const std::string& UpgradeMsg, TacUpgradeMethod UpgradeMethod,
                          platform::TStringList* Files, bool& CanUpgrade)>;
using TAUEndUpgradeEvent = platform::Method<void(platform::TObject* Sender, bool& RestartImediately)>;
using TAUFileStartEvent = platform::Method<void(platform::TObject* Sender, const std::string& FileURL,
                                                std::int32_t FileSize, const TDateTime& FileTime, bool& CanUpgrade)>;
using TAUFileDoneEvent = platform::Method<void(platform::TObject* Sender, const std::string& FileName)>;
using TAUHostUnreachableEvent =
    platform::Method<void(platform::TObject* Sender, const std::string& URL, const std::string& Hostname)>;
using TAULostFileEvent = platform::Method<void(platform::TObject* Sender, const std::string& FileURL,
                                               std::int32_t ErrorCode, bool& ContinueUpgrade)>;
using TAUProgressEvent = platform::Method<void(
    platform::TObject* Sender, const std::string& FileURL, std::int32_t FileSize, std::int32_t BytesRead,
    std::int32_t ElapsedTime, std::int32_t EstimatedTimeLeft, std::uint8_t PercentsDone,
    std::uint8_t TotalPercentsDone, float TransferRate)>;
// Reason and the file (pending-file path) concerned.
using TAUUpgradeFailedEvent = platform::Method<void(platform::TObject* Sender, TauUpgradeFailure Reason,
                                                    const std::string& FileName)>;

// What an information file for this program should hold. Stored with the
// form; the check never reads it (the file on the server counts).
class TauAutoUpgraderInfo : public platform::TPersistent {
  QORV_DECLARE_CLASSINFO()
public:
  TauAutoUpgraderInfo();
  ~TauAutoUpgraderInfo() override;
  void Assign(platform::TPersistent* Source) override;

  platform::TStringList* Files() const { return Files_; }
  // Copies the lines.
  void SetFiles(platform::TStrings* Value);
  TacUpgradeMethod UpgradeMethod = umSelfUpgrade;
  std::string UpgradeMsg;

private:
  platform::TStringList* Files_ = nullptr;
};

// Settings of the download wizard.
class TauAutoUpgraderWizard : public platform::TPersistent {
  QORV_DECLARE_CLASSINFO()
public:
  TauAutoUpgraderWizard();
  ~TauAutoUpgraderWizard() override;
  void Assign(platform::TPersistent* Source) override;

  bool Enabled = true;
  bool HideFileLocation = false;
  bool StayOnTop = true;
  platform::TPicture* Pic118x218() const { return Pic118x218_; }
  // Copies the picture.
  void SetPic118x218(platform::TPicture* Value);
  TauAutoUpgraderLanguage Language() const { return Language_; }
  // A changed value selects the catalogue language (ApplyCatalogueLanguage).
  void SetLanguage(TauAutoUpgraderLanguage Value);

private:
  platform::TPicture* Pic118x218_ = nullptr;
  TauAutoUpgraderLanguage Language_ = TauAutoUpgraderLanguage::wlAuto;
};

class TauAutoUpgrader : public TauCustomHTTP {
  QORV_DECLARE_CLASSINFO()
public:
  explicit TauAutoUpgrader(platform::TComponent* AOwner);
  ~TauAutoUpgrader() override;
  void Loaded() override;
  // The hidden window's procedure: timer 1 is the automatic check; the
  // component also posts itself the news of an undo from Loaded.
  virtual void WndProc(platform::TMessage& Message);

  // Starts the information file's fetch unless a transfer runs. With
  // CheckOnly, waits (the user interface alive) until the file was handled
  // or the fetch failed, and never starts a session. The result is the
  // outcome of the last information file handled.
  //  - A transfer whose outcome has been handled (its worker only ending,
  //    or ended by an abort) is no running transfer: the check starts at
  //    once.
  //  - The transfer of a stopped or aborted session that is still on its
  //    way out (a worker in a read that the stop waits for): the check is
  //    queued and starts from the message loop as soon as that transfer has
  //    let go (looked at every kQueuedCheckPoll ms); after kQueuedCheckLimit
  //    ms it ends as not started. A check that cannot start (that, or no
  //    worker thread to be had) ends with OnNoInfoFile, InfoRefusal() saying
  //    why, and entry 25 when mNoInfoFile is set.
  //  - A live transfer of the component (a session, another check) or a
  //    session at its end: nothing starts and the call returns at once.
  // Aborted is cleared when a check starts.
  bool CheckUpdate(bool CheckOnly);
  // Stops the session, deletes the pending files, fires OnAborted. Nothing
  // of the aborted session (progress, a file's start, an outcome, the end)
  // fires after OnAborted.
  void AbortUpgrade();
  // Releases a signal wait, asks a running transfer to end (its output
  // stays), frees an open wizard.
  void StopTransfer();
  // Writes out and starts the applier, then closes the program. Empty
  // Params: RestartParams and the method digit. When the applier cannot be
  // written whole (the file is checked: every byte written and the size on
  // disk) or cannot be started, the program stays open (OnUpgradeFailed,
  // ufCannotHandOver, the reason as the message); a partly written applier
  // is deleted, never started.
  void RestartApplication(const std::string& Params);
  // Removes every pending file of the program's folder. Files the applier
  // keeps beside the program are never touched: while a ".uOLD" is the
  // only copy of an old file, it must stay.
  void DeleteTempFiles();
  // Tells a waiting applier that this program works ("<program>.uOK"),
  // when it was started with RestartParams and an applier keeps files for
  // it (ReportAwaited); otherwise does nothing. RestartApplication reports
  // too, and so does the program when its user or the session closes it
  // before it has reported: a program that ends on request works.
  void ReportHealthy();
  bool ReportAwaited() const;

  // Information file reading, public for the administrators' check tool
  // and tests.
  void ProcessInfoFile(platform::TStream* Data);
  static std::string GetInfoValue(const std::string& Text, const std::string& Key, bool Braced);
  bool IsNewerVersion() const;
  // The pending file of a URL in the program's folder; empty when the URL's
  // last segment is no plain file name.
  std::string PendingFileName(const std::string& URL) const;
  // The applier's command line for Params (as RestartApplication composes
  // it).
  std::string ApplierCommandLine(const std::string& Params) const;
  // Called by the wizard once its close question was answered No: a
  // session end that came while the question was open runs now, posted to
  // the component's window so that it starts from the message loop.
  // Nothing otherwise.
  void QuestionClosed();

  // Published settings.
  bool AutoCheck() const { return AutoCheck_; }
  void SetAutoCheck(bool Value);
  std::int32_t AutoCheckDelay = 10000;
  // The upgrader's own cache options; each fetch gives them to the HTTP
  // component's (TauCustomHTTP::CacheOptions), with coPragmaNoCache for the
  // information file.
  TauCacheOptions CacheOptions = kDefaultCacheOptions;
  TauAutoUpgraderInfo* InfoFile() const { return InfoFile_; }
  void SetInfoFile(TauAutoUpgraderInfo* Value) { InfoFile_->Assign(Value); }
  std::string InfoFileURL = "http://";
  const std::string& RestartParams() const { return RestartParams_; }
  // An empty value becomes one blank.
  void SetRestartParams(const std::string& Value);
  TacMiscFilesUpgradeBehavior MiscFilesUpgrade = mfuAlwaysDownload;
  TauAutoUpgraderVersionControl VersionControl = byDate;
  std::string VersionDate;
  bool VersionDateAutoSet() const { return VersionDateAutoSet_; }
  void SetVersionDateAutoSet(bool Value);
  std::string VersionNumber;
  TauAutoUpgraderShowMessages ShowMessages = kDefaultShowMessages;
  TauAutoUpgraderWizard* Wizard() const { return Wizard_; }
  void SetWizard(TauAutoUpgraderWizard* Value) { Wizard_->Assign(Value); }

  // Events.
  TAUBeginUpgradeEvent OnBeginUpgrade;
  TAUEndUpgradeEvent OnEndUpgrade;
  platform::TNotifyEvent OnLaterUpgrade;
  TAUProgressEvent OnProgress;
  TAUFileStartEvent OnFileStart;
  TAUFileDoneEvent OnFileDone;
  platform::TNotifyEvent OnDoOwnCloseAppMethod;
  platform::TNotifyEvent OnAfterRestart;
  platform::TNotifyEvent OnAborted;
  platform::TNotifyEvent OnConnLost;
  TAUHostUnreachableEvent OnHostUnreachable;
  platform::TNotifyEvent OnNoUpdateAvailable;
  platform::TNotifyEvent OnNoInfoFile;
  TAULostFileEvent OnLostFile;
  TauHTTPPasswordRequestEvent OnPasswordRequest;
  // A session that cannot store its files ends here (not published).
  TAUUpgradeFailedEvent OnUpgradeFailed;
  // At the start after the applier put the old files back because the new
  // version did not report (not published), from the loop once Loaded has
  // run; the message of entry 34 follows when ShowMessages holds mLostFile.
  // Once per undo.
  TAUUpgradeRevertedEvent OnUpgradeReverted;
  // At the start by the applier after an upgrade to Version whose program
  // calls itself another version (not published), from the loop once
  // Loaded has run: that version is refused from then on, as an undone
  // one is. An English sentence and the second paragraph of entry 34
  // follow when ShowMessages holds mLostFile. Once per such version.
  TAUUpgradeMismatchEvent OnUpgradeMismatch;

  // Run-time state.
  platform::HWND WindowHandle = nullptr;
  bool Aborted = false;
  bool UpdateAvailable = false;
  bool CheckOnly = false;
  bool AutoChecked = false;
  bool AutoCheckRunning = false;
  bool InfoPhase = false;
  bool Finished = false;
  std::uint8_t InfoUpgradeMethod = 0;
  platform::TStringList* DownloadList = nullptr;
  std::string CurrentFile;
  TDateTime FileTime = 0;
  std::int32_t FileIndex = 0;
  HANDLE WaitSignal = nullptr;
  // The session's failure, when one ended it (ufNone otherwise).
  TauUpgradeFailure LastFailure = ufNone;

  // What the last information file announced (empty when absent).
  const std::string& AnnouncedVersion() const { return AnnouncedVersion_; }
  const std::string& AnnouncedDate() const { return AnnouncedDate_; }
  const std::string& AnnouncedMessage() const { return AnnouncedMessage_; }
  // Why the last information file was refused (a signed channel's check, or
  // its size); empty when it was read.
  const std::string& InfoRefusal() const { return InfoRefusal_; }
  // The staging and halt of the last signed information file (everybody,
  // not halted, without a channel key).
  const TChannelRollout& ChannelRollout() const { return ChannelRollout_; }
  // When set, the installation number that staged releases are decided by,
  // instead of the one kept beside the program; nothing is then written
  // there. For a tool that plays a given installation.
  std::optional<std::uint64_t> InstallationNumber;
  // The signed entries of the last check's download list, and the patch a
  // session would take for one of them: the one that starts from the file
  // in place (the running program for the program file), or nullptr.
  const std::vector<TChannelFile>& ChannelFiles() const { return ChannelFiles_; }
  const TChannelPatch* PatchToTake(const TChannelFile& File) const;

  void SetInfoPhase(bool Value);
  void ArmAutoCheckTimer();
  // FirstFile starts the session's downloads (pre-flight, wizard) at the
  // list's start; NextFile goes on with the file after the current one.
  enum class DownloadStep { FirstFile, NextFile };
  void DownloadNextFile(DownloadStep Which);
  void LaunchApplier(const std::string& Params);

private:
  void DoFileStart(platform::TObject* Sender, std::int32_t StatusCode, const std::string& RawHeaders,
                   const std::string& ContentType, const std::string& ContentLanguage,
                   const std::string& ContentEncoding, DWORD ContentLength, const std::string& Location,
                   TDateTime Date, TDateTime LastModified, TDateTime Expires, const std::string& ETag,
                   bool& ContinueDownload);
  void DoProgress(platform::TObject* Sender, const std::string& ContentType, DWORD TotalSize, DWORD BytesRead,
                  DWORD ElapsedTime, std::int32_t EstimatedTimeLeft, std::uint8_t PercentDone, float TransferRate,
                  platform::TStream* Data);
  void DoTransferDone(platform::TObject* Sender, const std::string& ContentType, DWORD DataSize,
                      platform::TStream* Data);
  void DoTransferSkipped(platform::TObject* Sender);
  void DoHTTPError(platform::TObject* Sender, std::int32_t StatusCode, platform::TStream* Data);
  void DoConnLost(platform::TObject* Sender, const std::string& ContentType, DWORD TotalSize, DWORD BytesRead,
                  platform::TStream* Data);
  void DoHostUnreachable(platform::TObject* Sender);
  void DoPasswordRequest(platform::TObject* Sender, const std::string& Realm, bool& TryAgain);
  void DoDoneWithoutData(platform::TObject* Sender);
  void DoTransferAborted(platform::TObject* Sender);
  void LostFile(std::int32_t ErrorCode);
  // The fetch of the information file, at once; false when no worker
  // thread could be made (the check has then ended, CheckNotStarted).
  bool StartCheck();
  // The check waits for a stopping transfer from the loop (timer 2).
  bool QueueCheck();
  // Ends a check that could not start as a failed fetch: OnNoInfoFile with
  // Reason as InfoRefusal().
  void CheckNotStarted(const std::string& Reason);
  // The end of a session after its last file: the wizard's finished page
  // and the wait for it, OnEndUpgrade, the restart; deferred while the
  // wizard's close question is open.
  void CompleteSession();
  void FailSession(TauUpgradeFailure Reason, const std::string& Detail);
  void FailHandOver(const std::string& Detail);
  // The checks before a session's first request; false when the session
  // must not start (the failure has been reported). A program file name
  // that leaves no room for the applier's files beside it
  // (QORV_MAX_PROGRAM_NAME) ends it as ufCannotHandOver, naming the
  // program; a folder that cannot be written names the folder.
  bool Preflight();
  // A pending file left unfinished by an earlier session for the current
  // URL: where its transfer goes on, and the server's name for the version
  // the part came from.
  bool ResumePoint(const std::string& Pending, std::uint32_t& From, std::string& Validator) const;
  void SetResumeValidator(const std::string& Validator);
  // Keeps the URL and the version's name with the pending file, once its
  // first bytes are there.
  void TagSource();
  // Stops the session for Reason: OnUpgradeFailed, and Text as the message
  // when mLostFile is set and Text is not empty. FailSession words a file's
  // system error first.
  void EndSession(TauUpgradeFailure Reason, const std::string& Text);
  // Fires OnUpgradeReverted once for an undo the applier left a notice of.
  void TakeRevertNotice();
  // At a start by the applier: refuses the version just installed when the
  // program is not that version, to be told by TellVersionMismatch.
  void TakeVersionMismatch();
  void TellVersionMismatch();
  // Whether the user has yet to hear of this Refusal for the announced
  // release (always, when no message is shown or nothing can be kept);
  // remembers that they have.
  bool FirstNotice(const char* Refusal);
  // The announced version, or its date when it has none.
  std::string AnnouncedRelease() const;
  // Whether the applier refused the announced release.
  bool IsRefusedRelease() const;
  // Whether a signed channel holds the announced release back from this
  // installation: halted, or staged to a share it is not in.
  bool IsHeldBackRelease() const;
  // The file to download for the current URL: its patch's own pending name
  // when a patch is taken (URL then names the patch), Pending otherwise.
  std::string ChoosePatch(const std::string& Pending);
  // Builds the pending file from the arrived patch and checks it against
  // the file's signed entry; false when anything fails.
  bool BuildPendingFromPatch();
  // Drops the patch (or what it built) and downloads the file whole.
  void FallBackToWholeFile();
  bool TrustInfoFile(platform::TStream* Data);
  // The signed channel's entry of the current URL, or nullptr.
  const TChannelFile* ChannelEntry() const;
  bool FileMatchesChannel();
  void NoInfoFile();
  // Ends a signal wait and remembers that it was ended, so that a wait that
  // has not begun yet is not started for an outcome that already came.
  void Signal();
  // False once the component is being destroyed: no handler acts then.
  bool Acting() const;
  // Whether Path names the running program's file.
  bool IsProgramFile(const std::string& Path) const;
  // Bounds the next file's transfer (MaxBodySize): by its signed size, and
  // by the room its file system has beyond kFreeSpaceMargin (what a resumed
  // pending file holds counted in). False when there is no room at all:
  // the session has then ended with ufNoRoom.
  bool BoundTransfer(const std::string& Pending, std::uint32_t ResumeFrom);
  // The free-space message (entry 33) for the program's folder.
  std::string NoRoomMessage(std::uint64_t Needed, std::uint64_t Available) const;
  // Another writer ate into the margin while a file arrives: the session
  // ends with ufNoRoom and the partial file goes with its transfer.
  bool RoomRanOut(DWORD BytesRead);

  bool AutoCheck_ = false;
  bool VersionDateAutoSet_ = true;
  std::string RestartParams_ = kDefaultRestartParams;
  TauAutoUpgraderInfo* InfoFile_ = nullptr;
  TauAutoUpgraderWizard* Wizard_ = nullptr;
  // Pending files this session has written, so that no URL overwrites
  // another's.
  std::vector<std::string> SessionFiles_;
  bool Signalled_ = false;
  // A session is at its end (CompleteSession), or its end waits for the
  // answer to the wizard's close question (EndDeferred_).
  bool SessionEnding_ = false;
  bool EndDeferred_ = false;
  // A check waits for a stopping transfer, since this tick count.
  bool CheckQueued_ = false;
  DWORD CheckQueuedAt_ = 0;
  // The information file's response was larger than kMaxInfoFileSize.
  bool InfoTooLarge_ = false;
  // The current file does not fit on the program's file system.
  bool NoRoom_ = false;
  bool SourceTagged_ = false;
  // When the wizard's figures were last shown (tick count), and for which
  // file of the session (FileIndex).
  DWORD WizardShownAt_ = 0;
  int WizardShownFile_ = -1;
  std::string NoRoomText_;
  // The running file's bound: MaxBodySize is the room left (not the signed
  // size); the free space and the pending file's bytes when it started;
  // BytesRead at the last look at the free space.
  bool BoundByRoom_ = false;
  std::uint64_t RoomFree_ = 0;
  std::uint64_t RoomHeld_ = 0;
  DWORD RoomCheckedAt_ = 0;
  // The origin (scheme, host and port) of the server that the login in
  // HTTPUsername and HTTPPassword was given for (through the dialog or
  // OnPasswordRequest), empty before one was; and whether the current
  // transfer has had its one answer with it.
  std::string LoginFor_;
  bool LoginReused_ = false;
  std::string AnnouncedVersion_;
  std::string AnnouncedDate_;
  std::string AnnouncedMessage_;
  std::string InfoRefusal_;
  // The version TakeVersionMismatch refused, until it is told.
  std::string MismatchVersion_;
  // The signed channel's entries of the current check's download list.
  std::vector<TChannelFile> ChannelFiles_;
  TChannelRollout ChannelRollout_;
  // While a patch downloads: its entry (what ChannelEntry answers for its
  // URL), the file's own entry, the file it starts from and the pending
  // file it makes. A file whose patch failed once this session comes whole.
  bool Patching_ = false;
  TChannelFile PatchEntry_;
  TChannelFile WholeEntry_;
  std::string PatchBase_;
  std::string PatchTarget_;
  int PatchRefused_ = -1;
};

// The progress of a whole session: the files before the current one and
// the current one's share.
std::uint8_t TotalPercentsDone(int FileCount, int FileIndex, std::uint8_t PercentsDone);
// Catalogue entry 8 for a time left in seconds, as hours:minutes:seconds.
std::string TimeLeftText(std::int32_t Seconds);

// MM/DD/YYYY, whatever the user's locale.
std::string FormatVersionDate(TDateTime Date);
// Month/day/year; today's date when the text is no such date.
TDateTime ParseVersionDate(const std::string& Text);

}  // namespace qorv
