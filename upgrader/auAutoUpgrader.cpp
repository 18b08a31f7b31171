// The upgrade component, in the order of a session:
//  - type information of the settings and events; version dates, progress
//    figures;
//  - the information file: GetInfoValue, ProcessInfoFile, IsNewerVersion;
//  - the settings classes (TauAutoUpgraderInfo, TauAutoUpgraderWizard);
//  - the component: construction, Loaded, the auto-check timer and WndProc,
//    CheckUpdate, AbortUpgrade and StopTransfer;
//  - transfer outcomes: the Do* handlers of the HTTP component's events,
//    TrustInfoFile, Preflight, FailSession and EndSession;
//  - the session: resume points and DownloadNextFile, which walks the
//    download list;
//  - hand-over to the applier: DeleteTempFiles, the health report and the
//    refused-release notice, ApplierCommandLine, RestartApplication.
#include "upgrader/auAutoUpgrader.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/messages/Messages.h"
#include "platform/messages/Threads.h"
#include "platform/system/Environment.h"
#include "platform/system/Errors.h"
#include "platform/system/Files.h"
#include "platform/system/Process.h"
#include "platform/system/Resources.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"
#include "applier/ApplierNames.h"
#include "platform/crypto/Crypto.h"
#include "support/auChannel.h"
#include "support/auPatch.h"
#include "support/auUtils.h"
#include "upgrader/auAutoUpgraderPassword.h"
#include "upgrader/auAutoUpgraderUpgradeMsg.h"
#include "upgrader/auAutoUpgraderWizard.h"

namespace qorv {

const std::int32_t LanguagePrimaryIds[kCatalogueLanguageCount + 1] = {
    0,     // unused: ordinals start at 1
    0x09,  // English
    0x19,  // Russian
    0x07,  // German
    0x0C,  // French
    0x0A,  // Spanish
    0x16,  // Portuguese
    0x16,  // Portuguese (Brazil)
    0x10,  // Italian
    0x13,  // Dutch
    0x06,  // Danish
    0x1D,  // Swedish
    0x0B,  // Finnish
    0x25,  // Estonian
    0x22,  // Ukrainian
    0x15,  // Polish
    0x05,  // Czech
    0x0E,  // Hungarian
    0x18,  // Romanian
    0x03,  // Catalan
    0x2D,  // Basque
    0x36,  // Afrikaans
    0x04,  // Chinese (Traditional)
    0x04,  // Chinese (Simplified)
    0x21,  // Indonesian
    0x3E,  // Malay
    0x0F,  // Icelandic
    0x1F,  // Turkish
    0x14,  // Norwegian
};

std::uint16_t CatalogueBase = kCatalogueFirstBase;
std::string UpgraderPath;
std::optional<platform::Ed25519PublicKey> ChannelKey;

bool SetChannelKey(const std::string& Hex) {
  if (Hex.empty()) {
    ChannelKey.reset();
    return true;
  }
  platform::Ed25519PublicKey key{};
  if (!platform::FromHex(Hex, key)) return false;
  ChannelKey = key;
  return true;
}

std::uint16_t CatalogueBaseOf(TauAutoUpgraderLanguage language) {
  const auto k = static_cast<std::uint16_t>(language);
  return static_cast<std::uint16_t>((k - 1) * kCatalogueBlockSize + kCatalogueFirstBase);
}

TauAutoUpgraderLanguage CatalogueLanguageForLangId(std::uint16_t langId) {
  const int primary = langId % 1024;
  const int sub = langId >> 10;
  if (primary == 0x16)
    return sub == 1 ? TauAutoUpgraderLanguage::wlPortugueseBrazilian : TauAutoUpgraderLanguage::wlPortuguese;
  if (primary == 0x04)
    return sub == 2 ? TauAutoUpgraderLanguage::wlChineseSimplified : TauAutoUpgraderLanguage::wlChineseTraditional;
  for (int k = 1; k <= kCatalogueLanguageCount; ++k)
    if (LanguagePrimaryIds[k] == primary) return static_cast<TauAutoUpgraderLanguage>(k);
  return TauAutoUpgraderLanguage::wlEnglish;
}

TauAutoUpgraderLanguage DetectCatalogueLanguage() {
  const TauAutoUpgraderLanguage language = CatalogueLanguageForLangId(platform::GetSystemDefaultLangID());
  CatalogueBase = CatalogueBaseOf(language);
  return language;
}

void ApplyCatalogueLanguage(TauAutoUpgraderLanguage language) {
  if (language == TauAutoUpgraderLanguage::wlAuto)
    DetectCatalogueLanguage();
  else
    CatalogueBase = CatalogueBaseOf(language);
}

std::string GetCatalogueText(int N) {
  return platform::LoadStr(static_cast<unsigned>(static_cast<int>(CatalogueBase) + N));
}

std::string FormatCatalogueText(int N, std::initializer_list<platform::FormatArg> Args) {
  return platform::Format(GetCatalogueText(N), Args);
}

void ShowCatalogueMessageText(const std::string& Text, unsigned Flags) {
  platform::Application->MessageBox(Text, GetCatalogueText(0), Flags);
}

void ShowCatalogueMessage(std::uint8_t N, unsigned Flags) { ShowCatalogueMessageText(GetCatalogueText(N), Flags); }

void AutoUpgraderInitialization() {
  DetectCatalogueLanguage();
  std::string folder;
  GetTempFolder(folder);
  UpgraderPath = folder + "Upgrader3.exe";
}

void AutoUpgraderFinalization() { UpgraderPath.clear(); }

using namespace platform;

// --- Type information --------------------------------------------------------

const EnumTypeInfo& TacUpgradeMethodInfo() {
  static const EnumTypeInfo info{"TacUpgradeMethod", {"umSelfUpgrade", "umUseExternalSetup", "umRedirectToURL"}};
  return info;
}

const EnumTypeInfo& TacMiscFilesUpgradeBehaviorInfo() {
  static const EnumTypeInfo info{"TacMiscFilesUpgradeBehavior", {"mfuAlwaysDownload", "mfuOnlyIfSizeDifferent"}};
  return info;
}

const EnumTypeInfo& TauAutoUpgraderVersionControlInfo() {
  static const EnumTypeInfo info{"TauAutoUpgraderVersionControl", {"byDate", "byNumber"}};
  return info;
}

const EnumTypeInfo& TauAutoUpgraderShowMessageInfo() {
  static const EnumTypeInfo info{"TauAutoUpgraderShowMessage",
                                 {"mAskUpgrade", "mConnLost", "mHostUnreachable", "mLostFile", "mNoInfoFile",
                                  "mNoUpdateAvailable", "mPasswordRequest"}};
  return info;
}

const EnumTypeInfo& TauAutoUpgraderLanguageInfo() {
  static const EnumTypeInfo info{
      "TauAutoUpgraderLanguage",
      {"wlAuto",      "wlEnglish",   "wlRussian",  "wlGerman",   "wlFrench",
       "wlSpanish",   "wlPortuguese", "wlPortugueseBrazilian", "wlItalian", "wlDutch",
       "wlDanish",    "wlSwedish",   "wlFinnish",  "wlEstonian", "wlUkrainian",
       "wlPolish",    "wlCzech",     "wlHungarian", "wlRomanian", "wlCatalan",
       "wlBasque",    "wlAfrikaans", "wlChineseTraditional", "wlChineseSimplified", "wlIndonesian",
       "wlMalay",     "wlIcelandic", "wlTurkish",  "wlNorwegian"}};
  return info;
}

const EnumTypeInfo& TThreadPriorityInfo() {
  static const EnumTypeInfo info{"TThreadPriority",
                                 {"tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest",
                                  "tpTimeCritical"}};
  return info;
}

// --- Version dates -----------------------------------------------------------

std::string FormatVersionDate(TDateTime Date) {
  int year = 0, month = 0, day = 0;
  if (!DecodeDate(Date, year, month, day)) return {};
  return Format("%.2d/%.2d/%.4d", {month, day, year});
}

TDateTime ParseVersionDate(const std::string& Text) {
  const auto p1 = Text.find('/');
  if (p1 != std::string::npos) {
    const auto p2 = Text.find('/', p1 + 1);
    if (p2 != std::string::npos) {
      std::int32_t month = 0, day = 0, year = 0;
      TDateTime result = 0;
      if (TryStrToInt(Text.substr(0, p1), month) && TryStrToInt(Text.substr(p1 + 1, p2 - p1 - 1), day) &&
          TryStrToInt(Text.substr(p2 + 1), year) && TryEncodeDate(year, month, day, result))
        return result;
    }
  }
  return Date();
}

// --- Progress figures ----------------------------------------------------------

std::uint8_t TotalPercentsDone(int FileCount, int FileIndex, std::uint8_t PercentsDone) {
  const int n = std::max(1, FileCount);
  return static_cast<std::uint8_t>(CalcPercent(n, FileIndex) + PercentsDone / n);
}

std::string TimeLeftText(std::int32_t Seconds) {
  return FormatCatalogueText(8, {(Seconds / 60) / 60, (Seconds / 60) % 60, Seconds % 60});
}

// --- Information file ----------------------------------------------------------

namespace {

bool IsPlainFileName(const std::string& Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return std::none_of(Name.begin(), Name.end(), [](char c) {
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127;
  });
}

// A name ending like one of the files the applier keeps beside the program
// (its journal, a kept old file, the report, a pending file ...): a file
// downloaded under it would be renamed over the applier's own bookkeeping.
// Letters compared without case, as on a file system that ignores it.
bool IsBookkeepingName(const std::string& Name) {
  const std::string name = UpperCase(Name);
  for (const char* suffix : QORV_BOOKKEEPING_SUFFIXES) {
    const std::string end = UpperCase(suffix);
    if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

std::string ProgramFolder() { return ExtractFilePath(Application->ExeName()); }

// Whether a download list entry is a web address ("http://" or "https://",
// in any case), the only kind a session downloads.
bool IsWebURL(const std::string& URL) {
  const std::string lower = LowerCase(URL.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The whole information file as bytes, at most kMaxInfoFileSize of them;
// the stream is left at its start for the next reader.
std::string InfoText(TStream* Data) {
  std::string text;
  if (Data == nullptr) return text;
  const std::int64_t size = std::clamp<std::int64_t>(Data->Size(), 0, kMaxInfoFileSize);
  text.resize(static_cast<std::size_t>(size));
  Data->SetPosition(0);
  if (!text.empty())
    text.resize(static_cast<std::size_t>(std::max(0, Data->Read(text.data(), static_cast<std::int32_t>(text.size())))));
  Data->SetPosition(0);
  return text;
}

// Whether this user may create File: made and removed again. On failure the
// last error says why.
bool CanCreate(const std::string& File) {
  DeleteFile(File.c_str());
  const HANDLE probe = CreateFile(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  DeleteFile(File.c_str());
  return true;
}

}  // namespace

std::string TauAutoUpgrader::GetInfoValue(const std::string& Text, const std::string& Key, bool Braced) {
  return TInfoEntries(Text).Value(Key, Braced);
}

void TauAutoUpgrader::ProcessInfoFile(TStream* Data) {
  const std::string text = InfoText(Data);
  const TInfoEntries index(text);
  DownloadList->Clear();
  for (const std::string& url : InfoDownloadList(index)) DownloadList->Add(url);
  AnnouncedVersion_ = index.Value("version", false);
  AnnouncedDate_ = index.Value("date", false);
  UpdateAvailable = IsNewerVersion() && DownloadList->Count() > 0 && !IsRefusedRelease() && !IsHeldBackRelease();

  if (UpdateAvailable) {
    const std::string msg = index.Value("message", true);
    InfoUpgradeMethod = 0;
    const std::string method = index.Value("method", false);
    if (!method.empty() && method[0] == '1') InfoUpgradeMethod = 1;
    if (!method.empty() && method[0] == '2') InfoUpgradeMethod = 2;
    AnnouncedMessage_ = msg;
    if (OnBeginUpgrade)
      OnBeginUpgrade(this, msg, static_cast<TacUpgradeMethod>(InfoUpgradeMethod), DownloadList, UpdateAvailable);
    if (!CheckOnly) {
      if (!UpdateAvailable) {
        if (OnLaterUpgrade) OnLaterUpgrade(this);
      } else if (ShowMessages.Contains(mAskUpgrade) && !ShowUpgradeMessage(msg)) {
        if (OnLaterUpgrade) OnLaterUpgrade(this);
      } else if (DownloadList->Count() == 0) {
        // A handler emptied the list: there is nothing to open or download.
        if (OnLaterUpgrade) OnLaterUpgrade(this);
      } else if (InfoUpgradeMethod == 2) {
        OpenURL(DownloadList->Strings(0), true);
      } else {
        DownloadNextFile(DownloadStep::FirstFile);
      }
    }
  } else {
    if (OnNoUpdateAvailable) OnNoUpdateAvailable(this);
    if (!AutoCheckRunning && ShowMessages.Contains(mNoUpdateAvailable)) ShowCatalogueMessage(24, 0x40);
  }
  Signal();
}

bool TauAutoUpgrader::IsNewerVersion() const {
  if (VersionControl == byNumber) return CompareVersions(AnnouncedVersion_, VersionNumber) > 0;
  return ParseVersionDate(VersionDate) < ParseVersionDate(AnnouncedDate_);
}

// --- Settings classes ----------------------------------------------------------

const TClassInfo& TauAutoUpgraderInfo::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauAutoUpgraderInfo>("TauAutoUpgraderInfo", TPersistent::StaticClassInfo())
          .Object("Files", [](const TauAutoUpgraderInfo& i) { return i.Files(); })
          .Enumeration("UpgradeMethod", TacUpgradeMethodInfo(), &TauAutoUpgraderInfo::UpgradeMethod,
                       &TauAutoUpgraderInfo::UpgradeMethod, umSelfUpgrade)
          .String("UpgradeMsg", &TauAutoUpgraderInfo::UpgradeMsg, &TauAutoUpgraderInfo::UpgradeMsg, "")
          .Build();
  return info;
}

TauAutoUpgraderInfo::TauAutoUpgraderInfo() : Files_(new TStringList) {}

TauAutoUpgraderInfo::~TauAutoUpgraderInfo() { FreeAndNil(Files_); }

void TauAutoUpgraderInfo::SetFiles(TStrings* Value) { Files_->Assign(Value); }

void TauAutoUpgraderInfo::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TauAutoUpgraderInfo*>(Source)) {
    Files_->Assign(other->Files_);
    UpgradeMethod = other->UpgradeMethod;
    UpgradeMsg = other->UpgradeMsg;
    return;
  }
  TPersistent::Assign(Source);
}

const TClassInfo& TauAutoUpgraderWizard::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauAutoUpgraderWizard>("TauAutoUpgraderWizard", TPersistent::StaticClassInfo())
          .Boolean("Enabled", &TauAutoUpgraderWizard::Enabled, &TauAutoUpgraderWizard::Enabled, true)
          .Boolean("HideFileLocation", &TauAutoUpgraderWizard::HideFileLocation,
                   &TauAutoUpgraderWizard::HideFileLocation, false)
          .Object("Pic118x218", [](const TauAutoUpgraderWizard& w) { return w.Pic118x218(); })
          .Enumeration("Language", TauAutoUpgraderLanguageInfo(), &TauAutoUpgraderWizard::Language,
                       &TauAutoUpgraderWizard::SetLanguage, static_cast<std::int64_t>(TauAutoUpgraderLanguage::wlAuto))
          .Boolean("StayOnTop", &TauAutoUpgraderWizard::StayOnTop, &TauAutoUpgraderWizard::StayOnTop, true)
          .Build();
  return info;
}

TauAutoUpgraderWizard::TauAutoUpgraderWizard() : Pic118x218_(new TPicture) {}

TauAutoUpgraderWizard::~TauAutoUpgraderWizard() { FreeAndNil(Pic118x218_); }

void TauAutoUpgraderWizard::SetPic118x218(TPicture* Value) { Pic118x218_->Assign(Value); }

void TauAutoUpgraderWizard::SetLanguage(TauAutoUpgraderLanguage Value) {
  if (Value == Language_) return;
  Language_ = Value;
  ApplyCatalogueLanguage(Value);
}

void TauAutoUpgraderWizard::Assign(TPersistent* Source) {
  if (auto* other = dynamic_cast<TauAutoUpgraderWizard*>(Source)) {
    Enabled = other->Enabled;
    HideFileLocation = other->HideFileLocation;
    StayOnTop = other->StayOnTop;
    Pic118x218_->Assign(other->Pic118x218_);
    SetLanguage(other->Language_);
    return;
  }
  TPersistent::Assign(Source);
}

// --- The component -------------------------------------------------------------

const TClassInfo& TauAutoUpgrader::StaticClassInfo() {
  using U = TauAutoUpgrader;
  static const TClassInfo info =
      ClassInfoBuilder<U>("TauAutoUpgrader", TauCustomHTTP::StaticClassInfo())
          .Object("Proxy", [](const U& u) { return u.Proxy(); })
          .Set(
              "InternetOptions", TauInternetOptionInfo(), [](const U& u) { return u.InternetOptions; },
              [](U& u, TauInternetOptions v) { u.InternetOptions = v; }, kDefaultInternetOptions)
          .Enumeration(
              "ThreadPriority", TThreadPriorityInfo(), [](const U& u) { return u.ThreadPriority(); },
              [](U& u, TThreadPriority v) { u.SetThreadPriority(v); }, tpNormal)
          .Integer(
              "TransferBufferSize", [](const U& u) { return u.TransferBufferSize(); },
              [](U& u, TauBufferSize v) { u.SetTransferBufferSize(v); }, 4096)
          .String(
              "HTTPUsername", [](const U& u) { return u.HTTPUsername; },
              [](U& u, const std::string& v) { u.HTTPUsername = v; }, "", StoredRule::Never())
          .String(
              "HTTPPassword", [](const U& u) { return u.HTTPPassword; },
              [](U& u, const std::string& v) { u.HTTPPassword = v; }, "", StoredRule::Never())
          .Event(
              "OnProxyAuthenticationRequest",
              [](const U& u) -> const TauHTTPProxyAuthenticationEvent& { return u.OnProxyAuthenticationRequest; },
              [](U& u, TauHTTPProxyAuthenticationEvent e) { u.OnProxyAuthenticationRequest = std::move(e); })
          .Boolean("AutoCheck", &U::AutoCheck, &U::SetAutoCheck, false)
          .Integer("AutoCheckDelay", &U::AutoCheckDelay, &U::AutoCheckDelay, 10000)
          .Set(
              "CacheOptions", TauCacheOptionInfo(), [](const U& u) { return u.CacheOptions; },
              [](U& u, TauCacheOptions v) { u.CacheOptions = v; }, kDefaultCacheOptions)
          .Object("InfoFile", [](const U& u) { return u.InfoFile(); })
          .String("InfoFileURL", &U::InfoFileURL, &U::InfoFileURL, NoDefault)
          .String("RestartParams", &U::RestartParams, &U::SetRestartParams, kDefaultRestartParams)
          .Enumeration("MiscFilesUpgrade", TacMiscFilesUpgradeBehaviorInfo(), &U::MiscFilesUpgrade,
                       &U::MiscFilesUpgrade, mfuAlwaysDownload)
          .Enumeration("VersionControl", TauAutoUpgraderVersionControlInfo(), &U::VersionControl,
                       &U::VersionControl, byDate)
          .String("VersionDate", &U::VersionDate, &U::VersionDate, NoDefault)
          .Boolean("VersionDateAutoSet", &U::VersionDateAutoSet, &U::SetVersionDateAutoSet, NoDefault)
          .String("VersionNumber", &U::VersionNumber, &U::VersionNumber, "")
          .Set("ShowMessages", TauAutoUpgraderShowMessageInfo(), &U::ShowMessages, &U::ShowMessages,
               kDefaultShowMessages)
          .Object("Wizard", [](const U& u) { return u.Wizard(); })
          .Event("OnBeginUpgrade", &U::OnBeginUpgrade)
          .Event("OnEndUpgrade", &U::OnEndUpgrade)
          .Event("OnLaterUpgrade", &U::OnLaterUpgrade)
          .Event("OnProgress", &U::OnProgress)
          .Event("OnFileStart", &U::OnFileStart)
          .Event("OnFileDone", &U::OnFileDone)
          .Event("OnDoOwnCloseAppMethod", &U::OnDoOwnCloseAppMethod)
          .Event("OnAfterRestart", &U::OnAfterRestart)
          .Event("OnAborted", &U::OnAborted)
          .Event("OnConnLost", &U::OnConnLost)
          .Event("OnHostUnreachable", &U::OnHostUnreachable)
          .Event("OnNoUpdateAvailable", &U::OnNoUpdateAvailable)
          .Event("OnNoInfoFile", &U::OnNoInfoFile)
          .Event("OnLostFile", &U::OnLostFile)
          .Event("OnPasswordRequest", &U::OnPasswordRequest)
          .Creatable()
          .Build();
  return info;
}

namespace {
// Posted by the component to itself when the wizard's close question was
// answered No after the session's last file came in while it was open: the
// session's end runs from the loop, outside the question's.
constexpr UINT kSessionEndMessage = WM_USER + 2;
// The timer of a check queued behind a stopping transfer (timer 1 is the
// automatic check).
constexpr UINT_PTR kQueuedCheckTimer = 2;
}  // namespace

TauAutoUpgrader::TauAutoUpgrader(TComponent* AOwner) : TauCustomHTTP(AOwner) {
  OutputFileAttributes()->SetIncomplete(
      TauFileAttributes{TauFileAttribute::atrArchive, TauFileAttribute::atrHidden, TauFileAttribute::atrTemporary});
  // With a signed channel a downloaded file counts as complete only once its
  // digest is checked: until then it keeps the attributes the applier
  // refuses to move.
  if (ChannelKey) OutputFileAttributes()->SetComplete(OutputFileAttributes()->Incomplete());
  OnHeadersReceived = TauHTTPHeadersEvent::Of(this, &TauAutoUpgrader::DoFileStart);
  OnDone = TauHTTPDoneEvent::Of(this, &TauAutoUpgrader::DoTransferDone);
  OnTransferSkipped = TNotifyEvent::Of(this, &TauAutoUpgrader::DoTransferSkipped);
  OnDownloadProgress = TauHTTPProgressEvent::Of(this, &TauAutoUpgrader::DoProgress);
  OnTransferIncomplete = TauHTTPIncompleteEvent::Of(this, &TauAutoUpgrader::DoConnLost);
  OnNoResponse = TNotifyEvent::Of(this, &TauAutoUpgrader::DoHostUnreachable);
  OnHTTPError = TauHTTPErrorEvent::Of(this, &TauAutoUpgrader::DoHTTPError);
  OnAuthenticationRequest = TauHTTPPasswordRequestEvent::Of(this, &TauAutoUpgrader::DoPasswordRequest);
  OnDoneWithoutData = TNotifyEvent::Of(this, &TauAutoUpgrader::DoDoneWithoutData);
  OnTransferAborted = TNotifyEvent::Of(this, &TauAutoUpgrader::DoTransferAborted);
  if (!UpgraderPath.empty()) DeleteFile(UpgraderPath.c_str());
  AutoCheckDelay = 10000;
  CacheOptions = kDefaultCacheOptions;
  InfoFile_ = new TauAutoUpgraderInfo;
  InfoFileURL = "http://";
  RestartParams_ = kDefaultRestartParams;
  VersionDate = FormatVersionDate(Date());
  VersionDateAutoSet_ = true;
  ShowMessages = kDefaultShowMessages;
  Wizard_ = new TauAutoUpgraderWizard;
  Wizard_->SetLanguage(TauAutoUpgraderLanguage::wlAuto);
  DownloadList = new TStringList;
  WindowHandle = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
}

TauAutoUpgrader::~TauAutoUpgrader() {
  // From here on no handler of this component acts: the HTTP component's
  // own destruction may still deliver a worker's last event.
  Destroying();
  if (WindowHandle != nullptr) KillTimer(WindowHandle, 1);
  if (WindowHandle != nullptr) KillTimer(WindowHandle, kQueuedCheckTimer);
  AutoCheck_ = false;
  if (auAutoUpgraderWizardForm != nullptr && auAutoUpgraderWizardForm->Upgrader == this)
    FreeAndNil(auAutoUpgraderWizardForm);
  if (WindowHandle != nullptr) DeallocateHWnd(WindowHandle);
  WindowHandle = nullptr;
  FreeAndNil(DownloadList);
  FreeAndNil(Wizard_);
  FreeAndNil(InfoFile_);
}

bool TauAutoUpgrader::Acting() const { return !ComponentState().Contains(csDestroying); }

namespace {
// Posted by the component to its own hidden window on the main thread, so
// that an undo, or an upgrade to a program of another version, is told
// from the running loop, once the program's window is made, rather than in
// the middle of loading it.
constexpr UINT kStartNoticeMessage = WM_USER + 1;
}  // namespace

void TauAutoUpgrader::Loaded() {
  TauCustomHTTP::Loaded();
  // The setter armed the timer while the stored delay may not have been
  // read yet; arm it again with the stored one.
  if (AutoCheck_) ArmAutoCheckTimer();
  if (!ComponentState().Contains(csDesigning)) {
    // Before the program's first check, which must find that version refused.
    TakeVersionMismatch();
    if (WindowHandle != nullptr) PostMessage(WindowHandle, kStartNoticeMessage, 0, 0);
  }
  if (!OnAfterRestart) return;
  if (ParamStr(1) == RestartParams_) OnAfterRestart(this);
}

void TauAutoUpgrader::SetAutoCheck(bool Value) {
  if (Value == AutoCheck_) return;
  AutoCheck_ = Value;
  ArmAutoCheckTimer();
}

void TauAutoUpgrader::SetRestartParams(const std::string& Value) {
  if (Value == RestartParams_) return;
  RestartParams_ = Value.empty() ? std::string(" ") : Value;
}

void TauAutoUpgrader::SetVersionDateAutoSet(bool Value) {
  VersionDateAutoSet_ = Value;
  if (Value && ComponentState().Contains(csDesigning)) VersionDate = FormatVersionDate(Date());
}

void TauAutoUpgrader::SetInfoPhase(bool Value) {
  InfoPhase = Value;
  // The information file has no signed size; kMaxInfoFileSize bounds it.
  if (Value) MaxBodySize = 0;
  TauCustomHTTP::CacheOptions = Value ? CacheOptions + TauCacheOptions{coPragmaNoCache} : CacheOptions;
}

void TauAutoUpgrader::ArmAutoCheckTimer() {
  if (ComponentState().Contains(csDesigning)) return;
  if (WindowHandle == nullptr) return;
  KillTimer(WindowHandle, 1);
  if (AutoCheck_ && !AutoChecked && AutoCheckDelay > 0) {
    if (SetTimer(WindowHandle, 1, static_cast<UINT>(AutoCheckDelay), nullptr) == 0)
      throw EOutOfResources("Not enough timers available");
  }
}

void TauAutoUpgrader::WndProc(TMessage& Message) {
  if (Message.Msg == kStartNoticeMessage) {
    if (Acting()) TakeRevertNotice();
    if (Acting()) TellVersionMismatch();
    return;
  }
  if (Message.Msg == kSessionEndMessage) {
    if (Acting() && EndDeferred_ && !Aborted) CompleteSession();
    return;
  }
  if (Message.Msg == WM_TIMER && Message.WParam == kQueuedCheckTimer) {
    if (!Acting() || !CheckQueued_) {
      KillTimer(WindowHandle, kQueuedCheckTimer);
    } else if (!Busy()) {
      KillTimer(WindowHandle, kQueuedCheckTimer);
      CheckQueued_ = false;
      StartCheck();
    } else if (GetTickCount() - CheckQueuedAt_ >= kQueuedCheckLimit) {
      KillTimer(WindowHandle, kQueuedCheckTimer);
      CheckQueued_ = false;
      CheckNotStarted("The previous transfer has not ended yet.");
    }
    return;
  }
  if (Message.Msg == WM_TIMER && Message.WParam == 1) {
    try {
      if (IsOnline() && AutoCheck_) {
        AutoChecked = true;
        ArmAutoCheckTimer();
        CheckUpdate(false);
        AutoCheckRunning = true;
      }
    } catch (const std::exception& e) {
      Application->HandleException(e);
    }
    return;
  }
  if (Message.Msg == WM_QUERYENDSESSION) {
    Message.Result = 1;
    return;
  }
  Message.Result = DefWindowProc(WindowHandle, Message.Msg, Message.WParam, Message.LParam);
}

void TauAutoUpgrader::Signal() {
  Signalled_ = true;
  SetSignal(WaitSignal);
}

bool TauAutoUpgrader::CheckUpdate(bool CheckOnlyArg) {
  if (CheckOnlyArg) CheckOnly = true;
  AutoCheckRunning = false;
  bool pending = false;
  if (SessionEnding_ || CheckQueued_) {
    // A session at its end (the wizard's finished page, or a close question
    // the end waits for) still runs; a queued check is on its way.
    pending = CheckQueued_;
  } else if (!Busy()) {
    // A worker whose transfer has been handled (or that ended itself after
    // an abort) has only its ending steps left: the start replaces it.
    pending = StartCheck();
  } else if (Thread()->Terminated()) {
    // The transfer of a stopped session is on its way out: the check starts
    // from the loop once it has let go, or ends as not started after
    // kQueuedCheckLimit. Nothing waits here without the loop.
    pending = QueueCheck();
  }
  // A check that started nothing has nothing to wait for: the transfer that
  // runs may belong to a session, which never signals a check.
  if (CheckOnlyArg && pending && !Signalled_) {
    try {
      WaitForSignal(WaitSignal, 0, true);
    } catch (...) {
      CheckOnly = false;
      throw;
    }
  }
  CheckOnly = false;
  return UpdateAvailable;
}

bool TauAutoUpgrader::StartCheck() {
  Aborted = false;
  SetInfoPhase(true);
  URL = InfoFileURL;
  OutputFileName.clear();
  InfoTooLarge_ = false;
  InfoRefusal_.clear();
  Signalled_ = false;
  if (StartTransfer(false)) return true;
  // No worker thread could be made: the check ends as a failed fetch, with
  // the HTTP component's reason.
  CheckNotStarted(FailureText());
  return false;
}

bool TauAutoUpgrader::QueueCheck() {
  Signalled_ = false;
  CheckQueuedAt_ = GetTickCount();
  CheckQueued_ = WindowHandle != nullptr && SetTimer(WindowHandle, kQueuedCheckTimer, kQueuedCheckPoll, nullptr) != 0;
  if (!CheckQueued_) CheckNotStarted("The previous transfer has not ended yet.");
  return CheckQueued_;
}

void TauAutoUpgrader::CheckNotStarted(const std::string& Reason) {
  InfoRefusal_ = Reason.empty() ? std::string("The check could not be started.") : Reason;
  NoInfoFile();
}

void TauAutoUpgrader::AbortUpgrade() {
  Aborted = true;
  StopTransfer();
  DeleteTempFiles();
  if (OnAborted) OnAborted(this);
}

void TauAutoUpgrader::StopTransfer() {
  // A session's end that waited for the wizard's question ends with it.
  SessionEnding_ = false;
  EndDeferred_ = false;
  Signal();
  AbortTransfer(false, false);
  if (auAutoUpgraderWizardForm != nullptr) FreeAndNil(auAutoUpgraderWizardForm);
}

// --- Transfer outcomes -----------------------------------------------------------

void TauAutoUpgrader::NoInfoFile() {
  if (InfoTooLarge_) InfoRefusal_ = "the information file is larger than a channel's";
  Signal();
  if (OnNoInfoFile) OnNoInfoFile(this);
  if (ShowMessages.Contains(mNoInfoFile)) ShowCatalogueMessage(25, 0x10);
}

void TauAutoUpgrader::DoFileStart(TObject*, std::int32_t StatusCode, const std::string&, const std::string&,
                                  const std::string&, const std::string&, DWORD ContentLength, const std::string&,
                                  TDateTime, TDateTime LastModified, TDateTime, const std::string&,
                                  bool& ContinueDownload) {
  // Nothing of an aborted session fires after OnAborted.
  if (!Acting() || Aborted) return;
  if (InfoPhase) {
    if (ContentLength > kMaxInfoFileSize) {
      InfoTooLarge_ = true;
      ContinueDownload = false;
    }
    return;
  }
  FileTime = LastModified;
  // Only a response that brings the file is the file's start; an error page
  // or a login challenge is reported by its own outcome.
  if (StatusCode != 200 && StatusCode != 206) return;
  if (auAutoUpgraderWizardForm != nullptr)
    auAutoUpgraderWizardForm->LFileSize->SetCaption(
        FormatCatalogueText(6, {static_cast<double>(ContentLength) / 1024.0}));
  // The file must fit where it lands, with room to spare; what a resumed
  // transfer already holds is counted in the announced length.
  {
    const std::string folder = ProgramFolder();
    std::uint64_t available = 0;
    const std::uint64_t needed = static_cast<std::uint64_t>(ContentLength) + kFreeSpaceMargin;
    if (ContentLength != 0 && GetDiskFreeSpaceEx(folder.c_str(), &available, nullptr, nullptr) && available < needed) {
      NoRoom_ = true;
      NoRoomText_ = FormatCatalogueText(33, {folder, static_cast<double>(needed) / 1048576.0,
                                             static_cast<double>(available) / 1048576.0});
      ContinueDownload = false;
      return;
    }
  }
  if (MiscFilesUpgrade == mfuOnlyIfSizeDifferent && ContentLength != 0 && DownloadList->Count() > 1) {
    const std::string local = CurrentFile.substr(0, CurrentFile.size() - std::string(kPendingSuffix).size());
    if (!IsProgramFile(local) && FileExists(local))
      ContinueDownload = static_cast<std::int64_t>(ContentLength) != GetFileSize64(local);
  }
  if (OnFileStart) OnFileStart(this, URL, static_cast<std::int32_t>(ContentLength), FileTime, ContinueDownload);
}

bool TauAutoUpgrader::IsProgramFile(const std::string& Path) const {
  const std::string name = UpperCase(ExtractFileName(Path));
  const std::string program = UpperCase(ExtractFileName(Application->ExeName()));
  // The channel may name the program with the Windows suffix while the
  // running file has none.
  return name == program || name == program + ".EXE";
}

void TauAutoUpgrader::DoProgress(TObject*, const std::string&, DWORD TotalSize, DWORD BytesRead, DWORD ElapsedTime,
                                 std::int32_t EstimatedTimeLeft, std::uint8_t PercentDone, float TransferRate,
                                 TStream*) {
  // A soft abort lets the worker report a block it had already read.
  if (!Acting() || Aborted) return;
  if (InfoPhase) {
    if (BytesRead > kMaxInfoFileSize && !InfoTooLarge_) {
      InfoTooLarge_ = true;
      AbortTransfer(false, false);
    }
    return;
  }
  // An error page's body is no progress of the file.
  if (StatusCode() != 200 && StatusCode() != 206) return;
  if (!SourceTagged_) TagSource();
  // The transfer is bounded by the room there was as it started; a look at
  // the free space every kRoomCheckBytes catches another writer eating into
  // the margin meanwhile.
  if (BytesRead - RoomCheckedAt_ >= kRoomCheckBytes && RoomRanOut(BytesRead)) return;
  const std::uint8_t total = TotalPercentsDone(DownloadList->Count(), FileIndex, PercentDone);
  if (OnProgress)
    OnProgress(this, URL, static_cast<std::int32_t>(TotalSize), static_cast<std::int32_t>(BytesRead),
               static_cast<std::int32_t>(ElapsedTime), EstimatedTimeLeft, PercentDone, total, TransferRate);
  // The wizard shows the figures at a file's first and last block and
  // otherwise at most every kWizardRefreshMs. Each change is laid out and
  // drawn on this thread while the worker waits for the block's answer:
  // shown at every new percentage as well, a fast download's hundred
  // percentages came within a few milliseconds of each other and cost the
  // session a fifth of its speed, for changes no one could see.
  const DWORD now = GetTickCount();
  const bool last = TotalSize != 0 && BytesRead >= TotalSize;
  if (auAutoUpgraderWizardForm != nullptr &&
      (last || FileIndex != WizardShownFile_ || now - WizardShownAt_ >= kWizardRefreshMs)) {
    WizardShownAt_ = now;
    WizardShownFile_ = FileIndex;
    auto* wizard = auAutoUpgraderWizardForm;
    wizard->ProgressCurrentFile->SetPosition(PercentDone);
    wizard->ProgressAllFiles->SetPosition(total);
    wizard->LTransferRate->SetCaption(FormatCatalogueText(7, {static_cast<double>(TransferRate)}));
    wizard->LEstimatedTime->SetCaption(TimeLeftText(EstimatedTimeLeft));
  }
}

void TauAutoUpgrader::DoTransferDone(TObject*, const std::string&, DWORD, TStream* Data) {
  if (!Acting() || Aborted) return;
  if (InfoPhase) {
    InfoRefusal_.clear();
    if (InfoTooLarge_ || (Data != nullptr && Data->Size() > kMaxInfoFileSize)) {
      InfoTooLarge_ = true;
      NoInfoFile();
      return;
    }
    if (ChannelKey && !TrustInfoFile(Data)) {
      NoInfoFile();
      return;
    }
    ProcessInfoFile(Data);
    return;
  }
  if (Patching_ && !BuildPendingFromPatch()) {
    FallBackToWholeFile();
    return;
  }
  if (ChannelKey && !FileMatchesChannel()) {
    // A wrong byte never reaches the applier: the file goes at once.
    DeleteFile(CurrentFile.c_str());
    LostFile(kLostFileBadDigest);
    return;
  }
  if (ChannelKey)
    ApplyFileAttributes(CurrentFile, TauFileAttributes{TauFileAttribute::atrArchive});
  if (FileTime != 0) SetFileTimes(CurrentFile, FileTime, FileTime, -1);
  SessionFiles_.push_back(CurrentFile);
  if (OnFileDone) OnFileDone(this, CurrentFile);
  DownloadNextFile(DownloadStep::NextFile);
}

bool TauAutoUpgrader::TrustInfoFile(TStream* Data) {
  const TChannelVerdict verdict = VerifyChannel(InfoText(Data), *ChannelKey, Now() + GetTimeZoneBias());
  ChannelFiles_.clear();
  ChannelRollout_ = TChannelRollout{};
  if (!verdict.Trusted) {
    InfoRefusal_ = verdict.Reason;
    return false;
  }
  for (const TChannelFile& f : verdict.Files) ChannelFiles_.push_back(f);
  ChannelRollout_ = verdict.Rollout;
  return true;
}

const TChannelFile* TauAutoUpgrader::ChannelEntry() const {
  if (Patching_ && URL == PatchEntry_.URL) return &PatchEntry_;
  const auto it = std::find_if(ChannelFiles_.begin(), ChannelFiles_.end(),
                               [this](const TChannelFile& f) { return f.URL == URL; });
  return it == ChannelFiles_.end() ? nullptr : &*it;
}

const TChannelPatch* TauAutoUpgrader::PatchToTake(const TChannelFile& File) const {
  if (!ChannelKey || File.Patches.empty()) return nullptr;
  const std::string pending = PendingFileName(File.URL);
  if (pending.empty()) return nullptr;
  const std::string target = pending.substr(0, pending.size() - std::string(kPendingSuffix).size());
  return PatchFor(File, IsProgramFile(target) ? Application->ExeName() : target);
}

std::string TauAutoUpgrader::ChoosePatch(const std::string& Pending) {
  Patching_ = false;
  const TChannelFile* entry = ChannelKey ? ChannelEntry() : nullptr;
  if (entry == nullptr || PatchRefused_ == FileIndex) return Pending;
  const TChannelPatch* patch = PatchToTake(*entry);
  if (patch == nullptr) return Pending;
  const std::string target = Pending.substr(0, Pending.size() - std::string(kPendingSuffix).size());
  WholeEntry_ = *entry;
  PatchEntry_ = TChannelFile{};
  PatchEntry_.URL = patch->URL;
  PatchEntry_.Size = patch->Size;
  PatchEntry_.Digest = patch->Digest;
  PatchBase_ = IsProgramFile(target) ? Application->ExeName() : target;
  PatchTarget_ = Pending;
  Patching_ = true;
  URL = patch->URL;
  // A name of its own, so that a patch cut short is resumed as any pending
  // part is, and never taken for the file it makes.
  return target + QORV_PATCH_SUFFIX + kPendingSuffix;
}

bool TauAutoUpgrader::BuildPendingFromPatch() {
  const std::string patchFile = CurrentFile;
  const bool built =
      FileMatchesChannel() && BuildFromPatch(PatchBase_, patchFile, PatchTarget_, WholeEntry_.Size);
  DeleteFile(patchFile.c_str());
  Patching_ = false;
  URL = WholeEntry_.URL;
  CurrentFile = PatchTarget_;
  return built && FileMatchesChannel();
}

void TauAutoUpgrader::FallBackToWholeFile() {
  DeleteFile(CurrentFile.c_str());
  Patching_ = false;
  PatchRefused_ = FileIndex;
  --FileIndex;
  DownloadNextFile(DownloadStep::NextFile);
}

bool TauAutoUpgrader::FileMatchesChannel() {
  const TChannelFile* entry = ChannelEntry();
  if (entry == nullptr) return false;
  platform::Sha256Digest digest{};
  std::int64_t size = -1;
  return platform::Sha256OfFile(CurrentFile, digest, size) && size == entry->Size && digest == entry->Digest;
}

void TauAutoUpgrader::DoTransferSkipped(TObject*) {
  if (!Acting() || Aborted) return;
  if (InfoPhase) {
    NoInfoFile();
    return;
  }
  if (NoRoom_) {
    NoRoom_ = false;
    EndSession(ufNoRoom, NoRoomText_);
    return;
  }
  DownloadNextFile(DownloadStep::NextFile);
}

void TauAutoUpgrader::DoTransferAborted(TObject*) {
  if (!Acting()) return;
  // The only abort of an information-file fetch that this component asks
  // for itself is that of a response too large to be one.
  if (InfoPhase && InfoTooLarge_ && !Aborted) NoInfoFile();
}

void TauAutoUpgrader::DoHTTPError(TObject*, std::int32_t StatusCode, TStream*) {
  if (!Acting() || Aborted) return;
  if (InfoPhase) {
    NoInfoFile();
    return;
  }
  LostFile(StatusCode);
}

void TauAutoUpgrader::LostFile(std::int32_t ErrorCode) {
  // A patch that cannot be had is no lost file: the whole file can.
  if (Patching_) {
    FallBackToWholeFile();
    return;
  }
  bool continueUpgrade = false;
  if (OnLostFile) OnLostFile(this, URL, ErrorCode, continueUpgrade);
  if (ShowMessages.Contains(mLostFile)) {
    const int answer = Application->MessageBox(FormatCatalogueText(28, {GetURLFileName()}),
                                               GetCatalogueText(21) + " #" + IntToStr(ErrorCode), 0x1034);
    continueUpgrade = answer == IDYES;
  }
  // The question's loop (or the handler) may have aborted the session.
  if (!Acting() || Aborted) return;
  if (continueUpgrade)
    DownloadNextFile(DownloadStep::NextFile);
  else
    AbortUpgrade();
}

void TauAutoUpgrader::DoConnLost(TObject*, const std::string&, DWORD, DWORD, TStream*) {
  if (!Acting() || Aborted) return;
  if (!InfoPhase && BodyTooLarge()) {
    // The file would have gone beyond its bound. What part of it arrived
    // goes at once: kept, it could fill the file system again.
    DeleteFile(CurrentFile.c_str());
    if (BoundByRoom_) {
      const std::uint64_t end = ContentLength() != 0 ? static_cast<std::uint64_t>(StartPos()) + ContentLength()
                                                     : MaxBodySize + 1;
      EndSession(ufNoRoom, NoRoomMessage(end - std::min(end, RoomHeld_) + kFreeSpaceMargin, RoomFree_));
    } else {
      // Larger than its signed size: not the file that was signed.
      LostFile(kLostFileBadDigest);
    }
    return;
  }
  // A pending file that could not be written (a full disk) is no lost
  // connection, and trying again later would not help.
  if (!InfoPhase && OutputFailed()) {
    // Kept, the part that arrived would hold the file system full.
    DeleteFile(CurrentFile.c_str());
    FailSession(ufCannotWriteFile, FailureText());
    return;
  }
  if (OnConnLost) OnConnLost(this);
  if (ShowMessages.Contains(mConnLost)) ShowCatalogueMessage(30, 0x10);
  StopTransfer();
}

void TauAutoUpgrader::DoHostUnreachable(TObject*) {
  if (!Acting() || Aborted) return;
  if (OnHostUnreachable) OnHostUnreachable(this, URL, GetURLHostName());
  if (AutoCheckRunning) {
    AutoChecked = false;
    ArmAutoCheckTimer();
  } else if (ShowMessages.Contains(mHostUnreachable)) {
    const std::string arg = "'http://" + GetURLHostName() + "'";
    ShowCatalogueMessageText(FormatCatalogueText(26, {arg}), 0x10);
  }
  StopTransfer();
}

void TauAutoUpgrader::DoPasswordRequest(TObject*, const std::string& Realm, bool& TryAgain) {
  if (!Acting() || Aborted) return;
  // The HTTP component asks only for a 401 of URL's own origin, and sends
  // a login only to it.
  const std::string origin = URLOrigin(URL);
  const bool heldForIt =
      !LoginFor_.empty() && origin == LoginFor_ && (!HTTPUsername.empty() || !HTTPPassword.empty());
  if (heldForIt && !LoginReused_) {
    // The login held was given for this very server: it answers the
    // server's first question for another file without asking twice.
    LoginReused_ = true;
    TryAgain = true;
    return;
  }
  // A password given for another server is not offered to this one; the
  // user name stays, to be shown.
  if (!LoginFor_.empty() && LoginFor_ != origin) HTTPPassword.clear();
  if (OnPasswordRequest) OnPasswordRequest(this, Realm, TryAgain);
  if (!TryAgain && ShowMessages.Contains(mPasswordRequest)) {
    TryAgain = ShowPasswordDialog(this);
    if (!TryAgain) AbortUpgrade();
  }
  if (TryAgain) {
    LoginFor_ = origin;
    // A refusal of this answer asks again rather than repeat it.
    LoginReused_ = true;
  }
}

bool TauAutoUpgrader::BoundTransfer(const std::string& Pending, std::uint32_t ResumeFrom) {
  LoginReused_ = false;
  RoomCheckedAt_ = 0;
  const TChannelFile* entry = ChannelKey ? ChannelEntry() : nullptr;
  const std::uint64_t signedSize = entry != nullptr && entry->Size > 0 ? static_cast<std::uint64_t>(entry->Size) : 0;
  MaxBodySize = signedSize;
  BoundByRoom_ = false;
  std::uint64_t available = 0;
  if (!GetDiskFreeSpaceEx(ProgramFolder().c_str(), &available, nullptr, nullptr)) return true;
  const std::int64_t held = ResumeFrom != 0 ? GetFileSize64(Pending) : 0;
  RoomHeld_ = held > 0 ? static_cast<std::uint64_t>(held) : 0;
  RoomFree_ = available;
  if (available <= kFreeSpaceMargin) {
    EndSession(ufNoRoom, NoRoomMessage(kFreeSpaceMargin, available));
    return false;
  }
  const std::uint64_t room = RoomHeld_ + available - kFreeSpaceMargin;
  if (signedSize == 0 || room < signedSize) {
    MaxBodySize = room;
    BoundByRoom_ = true;
  }
  return true;
}

std::string TauAutoUpgrader::NoRoomMessage(std::uint64_t Needed, std::uint64_t Available) const {
  return FormatCatalogueText(33, {ProgramFolder(), static_cast<double>(Needed) / 1048576.0,
                                  static_cast<double>(Available) / 1048576.0});
}

bool TauAutoUpgrader::RoomRanOut(DWORD BytesRead) {
  RoomCheckedAt_ = BytesRead;
  std::uint64_t available = 0;
  // Half the margin: the file system's own bookkeeping of the file's
  // blocks may take a little of it.
  if (!GetDiskFreeSpaceEx(ProgramFolder().c_str(), &available, nullptr, nullptr) ||
      available >= kFreeSpaceMargin / 2)
    return false;
  EndSession(ufNoRoom, NoRoomMessage(kFreeSpaceMargin, available));
  // After EndSession's own stop, which keeps the output: the partial file
  // goes as the worker stops.
  AbortTransfer(true, false);
  return true;
}

void TauAutoUpgrader::DoDoneWithoutData(TObject*) {
  if (!Acting() || Aborted) return;
  if (InfoPhase) {
    NoInfoFile();
    return;
  }
  FailSession(ufCannotWriteFile, FailureText());
}

void TauAutoUpgrader::FailSession(TauUpgradeFailure Reason, const std::string& Detail) {
  // The system's own reason, which names the file.
  EndSession(Reason, Detail.rfind("Cannot ", 0) == 0 ? Detail
                                                      : Format("Cannot create file \"%s\". %s", {CurrentFile, Detail}));
}

bool TauAutoUpgrader::Preflight() {
  NoRoom_ = false;
  // The applier's files beside the program are named after it; a name that
  // leaves no room for them would let it replace what it cannot put back.
  if (ExtractFileName(Application->ExeName()).size() > QORV_MAX_PROGRAM_NAME) {
    CurrentFile = Application->ExeName();
    EndSession(ufCannotHandOver, Format("The program's file name is longer than %d bytes, too long for the "
                                        "upgrade's files beside it: %s",
                                        {QORV_MAX_PROGRAM_NAME, Application->ExeName()}));
    return false;
  }
  // A file made and removed in each folder proves that this user may
  // write there; the name ends like a pending file, so a leftover of a
  // program stopped here goes with the next clean-up, and is no longer
  // than the applier's names, so that any name passed above can be probed.
  // A refusal concerns the folder itself.
  const std::string folder = ProgramFolder();
  if (!CanCreate(folder + ExtractFileName(Application->ExeName()) + ".p" + kPendingSuffix)) {
    CurrentFile = folder;
    // Nobody who runs the program can change that: the user hears of it
    // once per announced version, the program at every start.
    EndSession(ufFolderNotWritable, FirstNotice("folder-not-writable") ? FormatCatalogueText(31, {folder}) : "");
    return false;
  }
  // The applier is written to the temporary folder at the end: it must be
  // able to take it now.
  const std::string temp = ExtractFilePath(UpgraderPath);
  const std::uint64_t applierSize = FindResource("AUUPG", "AUUPG").size();
  std::uint64_t available = 0;
  if (temp.empty() || !CanCreate(UpgraderPath + ".probe") ||
      (GetDiskFreeSpaceEx(temp.c_str(), &available, nullptr, nullptr) && available < applierSize + kFreeSpaceMargin)) {
    CurrentFile = temp;
    EndSession(ufTempNotWritable, FormatCatalogueText(32, {temp}));
    return false;
  }
  return true;
}

void TauAutoUpgrader::EndSession(TauUpgradeFailure Reason, const std::string& Text) {
  LastFailure = Reason;
  const std::string file = CurrentFile;
  StopTransfer();
  if (OnUpgradeFailed) OnUpgradeFailed(this, Reason, file);
  if (!Text.empty() && ShowMessages.Contains(mLostFile)) ShowCatalogueMessageText(Text, 0x10);
}

void TauAutoUpgrader::FailHandOver(const std::string& Detail) {
  LastFailure = ufCannotHandOver;
  if (OnUpgradeFailed) OnUpgradeFailed(this, ufCannotHandOver, UpgraderPath);
  if (ShowMessages.Contains(mLostFile)) ShowCatalogueMessageText(Detail, 0x10);
}

// --- The session -----------------------------------------------------------------

namespace {

constexpr const char* kSourceTag = "source";
constexpr const char* kIfRange = "If-Range: ";

}  // namespace

bool TauAutoUpgrader::ResumePoint(const std::string& Pending, std::uint32_t& From, std::string& Validator) const {
  From = 0;
  std::string tag;
  // Only a pending file of this URL that a download left unfinished, and
  // whose server named the version it sent, can be continued. A link has
  // no tag and is never continued.
  if (!GetFileTag(Pending.c_str(), kSourceTag, tag)) return false;
  const auto line = tag.find('\n');
  if (line == std::string::npos || tag.substr(0, line) != URL) return false;
  Validator = tag.substr(line + 1);
  if (Validator.empty() || Validator.find_first_of("\r\n") != std::string::npos) return false;
  const DWORD attributes = GetFileAttributes(Pending.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_TEMPORARY) == 0) return false;
  const std::int64_t size = GetFileSize64(Pending);
  if (size <= static_cast<std::int64_t>(kResumeOverlap) || size >= 0xFFFFFFFFLL) return false;
  // The transfer compares the overlap with what it holds and starts over
  // when they differ.
  From = static_cast<std::uint32_t>(size - static_cast<std::int64_t>(kResumeOverlap));
  return true;
}

void TauAutoUpgrader::SetResumeValidator(const std::string& Validator) {
  TStringList* headers = RequestHeaders();
  for (int i = headers->Count() - 1; i >= 0; --i)
    if (headers->Strings(i).rfind(kIfRange, 0) == 0) headers->Delete(i);
  if (!Validator.empty()) headers->Add(kIfRange + Validator);
}

void TauAutoUpgrader::TagSource() {
  SourceTagged_ = true;
  // A strong entity tag names this very version of the file; without one
  // the last-modified date stands in. A weak tag cannot ask for a part.
  std::string validator = ETag();
  if (validator.rfind("W/", 0) == 0) validator.clear();
  if (validator.empty()) validator = LastModifiedText();
  if (!validator.empty()) SetFileTag(CurrentFile.c_str(), kSourceTag, URL + "\n" + validator);
}

std::string TauAutoUpgrader::PendingFileName(const std::string& FileURL) const {
  std::string name;
  URLToFileName(FileURL, name);
  if (!IsPlainFileName(name) || IsBookkeepingName(name)) return {};
  return ProgramFolder() + name + kPendingSuffix;
}

void TauAutoUpgrader::DownloadNextFile(DownloadStep Which) {
  if (Which == DownloadStep::FirstFile) {
    SetInfoPhase(false);
    FileIndex = 0;
    Finished = false;
    LastFailure = ufNone;
    SessionEnding_ = false;
    EndDeferred_ = false;
    SessionFiles_.clear();
    PatchRefused_ = -1;
    WizardShownFile_ = -1;
    if (!Preflight()) return;
    if (Wizard_->Enabled) ShowUpgradeWizard(this);
  } else {
    ++FileIndex;
  }
  if (FileIndex < DownloadList->Count()) {
    Patching_ = false;
    CurrentFile = DownloadList->Strings(FileIndex);
    if (auAutoUpgraderWizardForm != nullptr) {
      auAutoUpgraderWizardForm->FileURL->SetText(CurrentFile);
      auAutoUpgraderWizardForm->AllDownloading->SetCaption(
          FormatCatalogueText(9, {FileIndex + 1, DownloadList->Count()}));
    }
    URL = CurrentFile;
    // Only the web is downloaded from: a local file or any other scheme
    // the HTTP component may read is never copied into the program's
    // folder.
    if (!IsWebURL(URL)) {
      LostFile(kLostFileBadName);
      return;
    }
    const std::string pending = PendingFileName(URL);
    if (pending.empty()) {
      LostFile(kLostFileBadName);
      return;
    }
    if (std::find(SessionFiles_.begin(), SessionFiles_.end(), pending) != SessionFiles_.end()) {
      LostFile(kLostFileDuplicateName);
      return;
    }
    if (ChannelKey && ChannelEntry() == nullptr) {
      LostFile(kLostFileBadDigest);
      return;
    }
    const std::string download = ChoosePatch(pending);
    CurrentFile = download;
    OutputFileName = download;
    SetResumeValidator("");
    SourceTagged_ = false;
    std::uint32_t resumeFrom = 0;
    std::string validator;
    if (ResumePoint(download, resumeFrom, validator)) {
      // The server sends the rest only while the file is still the one the
      // pending part came from; otherwise it sends the whole file, which
      // replaces the part.
      SetResumeValidator(validator);
    } else {
      // A new pending file replaces whatever lies at its name; removing
      // that first means a link placed there is never written through.
      // Creating (and removing) it here finds a folder the user cannot
      // write before anything is requested.
      if (!CanCreate(download)) {
        FailSession(ufCannotWriteFile, SysErrorMessage(GetLastError()));
        return;
      }
    }
    if (!BoundTransfer(download, resumeFrom)) return;
    ReleaseOutput();
    const bool started = resumeFrom != 0 ? StartTransferRange(resumeFrom, 0, false) : StartTransfer(false);
    if (!started) {
      // The HTTP component's reason (no worker thread could be made).
      const std::string reason = FailureText().empty() ? std::string("The transfer could not be started.") : FailureText();
      EndSession(ufCannotStart, Format("Cannot start the download of \"%s\". %s", {URL, reason}));
    }
    return;
  }

  // Every file is in.
  CompleteSession();
}

void TauAutoUpgrader::CompleteSession() {
  SessionEnding_ = true;
  // The user's answer to the wizard's close question comes first: no wait
  // starts inside the question's loop. A Yes aborts; a No brings the end
  // back through the loop (QuestionClosed).
  EndDeferred_ = auAutoUpgraderWizardForm != nullptr && auAutoUpgraderWizardForm->Asking();
  if (EndDeferred_) return;
  if (auAutoUpgraderWizardForm != nullptr) {
    auAutoUpgraderWizardForm->ShowUpgradeCompleted();
    Signalled_ = false;
    WaitForSignal(WaitSignal, 0, true);
    if (Aborted) return;
  }
  SessionEnding_ = false;
  Finished = true;
  bool restartImmediately = true;
  if (OnEndUpgrade) OnEndUpgrade(this, restartImmediately);
  if (restartImmediately) RestartApplication("");
}

void TauAutoUpgrader::QuestionClosed() {
  if (!EndDeferred_ || Aborted || WindowHandle == nullptr) return;
  PostMessage(WindowHandle, kSessionEndMessage, 0, 0);
}

// --- Hand-over to the applier ------------------------------------------------------

void TauAutoUpgrader::DeleteTempFiles() {
  const std::string folder = ProgramFolder();
  const std::string pattern = folder + "*" + kPendingSuffix;
  WIN32_FIND_DATA data{};
  const HANDLE search = FindFirstFile(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    DeleteFile((folder + data.cFileName).c_str());
  } while (FindNextFile(search, &data));
  FindClose(search);
}

namespace {

// The files the applier and the program share beside the program
// (applier/ApplierKeep.h).
constexpr const char* kVersionSuffix = QORV_VERSION_SUFFIX;
constexpr const char* kRefusedSuffix = QORV_REFUSED_SUFFIX;
constexpr const char* kNoticeSuffix = QORV_NOTICE_SUFFIX;
constexpr const char* kReportSuffix = QORV_REPORT_SUFFIX;
constexpr const char* kKeptSuffix = QORV_KEPT_SUFFIX;
// The launcher's own: the announced version whose program file called
// itself another version (TakeVersionMismatch). The applier never touches
// it, so that the refusal outlives the applier's clean-up of a working
// upgrade, which removes its own refusal.
constexpr const char* kMismatchSuffix = ".uMISMATCH";
// A version's text is short; anything longer is no file of ours.
constexpr DWORD kMaxSmallFileSize = 256;

std::string ReadSmallFile(const std::string& Path) {
  const HANDLE file = CreateFile(Path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text(kMaxSmallFileSize, '\0');
  DWORD read = 0;
  if (!ReadFile(file, text.data(), kMaxSmallFileSize, &read, nullptr)) read = 0;
  CloseHandle(file);
  text.resize(read);
  return text;
}

void WriteSmallFile(const std::string& Path, const std::string& Text) {
  // A new file, never whatever (or wherever a link) lies at that name.
  DeleteFile(Path.c_str());
  const HANDLE file = CreateFile(Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, Text.data(), static_cast<DWORD>(Text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadBesideProgram(const char* Suffix) { return ReadSmallFile(Application->ExeName() + Suffix); }

void WriteBesideProgram(const char* Suffix, const std::string& Text) {
  WriteSmallFile(Application->ExeName() + Suffix, Text);
}

}  // namespace

bool TauAutoUpgrader::ReportAwaited() const {
  // Only a start by the applier is awaited, and only while it keeps files.
  return ParamStr(1) == RestartParams_ && FileExists(Application->ExeName() + kKeptSuffix);
}

void TauAutoUpgrader::ReportHealthy() {
  if (ReportAwaited()) WriteBesideProgram(kReportSuffix, "");
}

std::string TauAutoUpgrader::AnnouncedRelease() const {
  return AnnouncedVersion_.empty() ? AnnouncedDate_ : AnnouncedVersion_;
}

bool TauAutoUpgrader::IsHeldBackRelease() const {
  // Only signed entries stage or halt: a launcher without a key reads the
  // channel as it always has.
  if (!ChannelKey) return false;
  if (ChannelRollout_.Halted) return true;
  if (ChannelRollout_.Percent >= 100) return false;
  std::uint64_t id = 0;
  if (InstallationNumber) id = *InstallationNumber;
  // Without a number that lasts, this installation would drift in and out
  // of the share from check to check: it waits for everybody's turn.
  else if (!InstallationID(Application->ExeName(), TIDMaking::MakeWhenAbsent, id)) return true;
  return !TakesRelease(ChannelRollout_, id, AnnouncedRelease());
}

bool TauAutoUpgrader::IsRefusedRelease() const {
  const std::string release = AnnouncedRelease();
  return !release.empty() &&
         (ReadBesideProgram(kRefusedSuffix) == release || ReadBesideProgram(kMismatchSuffix) == release);
}

void TauAutoUpgrader::TakeVersionMismatch() {
  // Only a start by the applier comes right after an upgrade, and only a
  // version number tells what a program file is.
  if (ParamStr(1) != RestartParams_ || VersionControl != byNumber) return;
  const std::string installed = ReadBesideProgram(kVersionSuffix);
  if (installed.empty()) return;
  if (CompareVersions(installed, VersionNumber) == 0) {
    // A release that is what it says ends the refusal of an earlier one.
    DeleteFile((Application->ExeName() + kMismatchSuffix).c_str());
    return;
  }
  // Told at the start that refused it, and at no later one.
  if (ReadBesideProgram(kMismatchSuffix) == installed) return;
  WriteBesideProgram(kMismatchSuffix, installed);
  MismatchVersion_ = installed;
}

void TauAutoUpgrader::TellVersionMismatch() {
  if (MismatchVersion_.empty()) return;
  const std::string version = std::exchange(MismatchVersion_, std::string());
  if (OnUpgradeMismatch) OnUpgradeMismatch(this, version);
  if (!ShowMessages.Contains(mLostFile)) return;
  // No catalogue entry says what happened, so that sentence is English; the
  // consequence is the second paragraph of entry 34, a paragraph of its own
  // in every language.
  const std::string refused = GetCatalogueText(34);
  const std::size_t paragraph = refused.find("\n\n");
  ShowCatalogueMessageText(Format("The program file published as version %s calls itself version %s.",
                                  {version, VersionNumber}) +
                               (paragraph == std::string::npos ? std::string() : refused.substr(paragraph)),
                           0x30);
}

bool TauAutoUpgrader::FirstNotice(const char* Refusal) {
  // Nothing shown, nothing to remember.
  if (!ShowMessages.Contains(mLostFile)) return true;
  const std::string release = AnnouncedRelease();
  const std::string folder = GetStateFolder();
  if (release.empty() || folder.empty()) return true;
  // One record per refusal and program, in the user's own folder: the
  // program's folder is the one that may not be written.
  const std::string record = folder + Refusal + "-" + ToHex(Sha256(Application->ExeName())).substr(0, 16);
  if (ReadSmallFile(record) == release) return false;
  WriteSmallFile(record, release);
  return true;
}

void TauAutoUpgrader::TakeRevertNotice() {
  const std::string notice = Application->ExeName() + kNoticeSuffix;
  if (!FileExists(notice)) return;
  const std::string version = ReadBesideProgram(kNoticeSuffix);
  // Gone before anyone is told, so that no later start tells it again.
  if (!DeleteFile(notice.c_str())) return;
  if (OnUpgradeReverted) OnUpgradeReverted(this, version);
  if (ShowMessages.Contains(mLostFile)) ShowCatalogueMessageText(FormatCatalogueText(34, {version}), 0x30);
}

std::string TauAutoUpgrader::ApplierCommandLine(const std::string& Params) const {
  // The applier ignores its own word, so quoting it (only when the
  // temporary folder holds a blank) changes nothing it reads. The program's
  // path and the "+" with the parameters arrive as one word each, whatever
  // blanks, tabs or quotes they hold: the applier rejoins its words with
  // single blanks, which gives the path back whole, and reads the
  // parameters as they are written here.
  return QuoteCommandLineWord(UpgraderPath) + " " + QuoteCommandLineWord(Application->ExeName()) + " " +
         QuoteCommandLineWord("+" + Params);
}

void TauAutoUpgrader::RestartApplication(const std::string& Params) {
  // A program that got as far as handing over works: an applier still
  // waiting for this start's report must let go before the next one runs.
  ReportHealthy();
  if (!Finished) DeleteTempFiles();
  // What the applier refuses if this version does not report.
  if (Finished) WriteBesideProgram(kVersionSuffix, AnnouncedRelease());
  // The applier starts the program with the words of the parameters; the
  // restart switch is one word, blanks and all, or an empty one.
  std::string params = Params;
  if (params.empty())
    params = QuoteCommandLineWord(RestartParams_) + static_cast<char>('0' + InfoUpgradeMethod);
  LaunchApplier(params);
}

void TauAutoUpgrader::LaunchApplier(const std::string& Params) {
  // The applier finds the program's path before the first "+" of its
  // command line; a path with one would send it to another file.
  if (Application->ExeName().find('+') != std::string::npos) {
    FailHandOver("The program's path holds a \"+\": " + Application->ExeName());
    return;
  }
  // A new file, never whatever (or wherever a link) lies at that name.
  DeleteFile(UpgraderPath.c_str());
  const HANDLE file = CreateFile(UpgraderPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    FailHandOver(Format("Cannot create file \"%s\". %s", {UpgraderPath, SysErrorMessage(GetLastError())}));
    return;
  }
  // Only the whole applier is started: a temporary folder that filled up
  // since the pre-flight must not leave a truncated one to run while the
  // program closes.
  std::string shortfall;
  auto* stream = new TMemoryStream;
  const bool loaded = SaveResourceToStream("AUUPG", "AUUPG", stream);
  const std::int64_t size = loaded ? stream->Size() : 0;
  if (!loaded || size <= 0) {
    shortfall = "The applier is missing from the program.";
  } else {
    DWORD written = 0;
    const bool wrote = WriteFile(file, stream->Memory(), static_cast<DWORD>(size), &written, nullptr) != 0;
    const DWORD error = GetLastError();
    if (!wrote || written != static_cast<DWORD>(size))
      shortfall = Format("Cannot write file \"%s\": %u of %u bytes written. %s",
                         {UpgraderPath, static_cast<std::uint32_t>(written), static_cast<std::uint32_t>(size),
                          SysErrorMessage(wrote ? ERROR_DISK_FULL : error)});
  }
  stream->Free();
  if (!CloseHandle(file) && shortfall.empty())
    shortfall = Format("Cannot write file \"%s\". %s", {UpgraderPath, SysErrorMessage(GetLastError())});
  // What the file system holds, not what the calls said, is what would run.
  if (shortfall.empty() && GetFileSize64(UpgraderPath) != size)
    shortfall = Format("Cannot write file \"%s\": %d of %d bytes stored.",
                       {UpgraderPath, GetFileSize64(UpgraderPath), size});
  if (!shortfall.empty()) {
    DeleteFile(UpgraderPath.c_str());
    FailHandOver(shortfall);
    return;
  }
  RestrictToOwner(UpgraderPath.c_str());
  // A program that closed without its applier would not come back.
  if (WinExec(ApplierCommandLine(Params).c_str(), SW_SHOWNORMAL) <= 31) {
    FailHandOver(Format("Cannot run \"%s\". %s", {UpgraderPath, SysErrorMessage(GetLastError())}));
    return;
  }
  if (OnDoOwnCloseAppMethod)
    OnDoOwnCloseAppMethod(this);
  else
    CloseApplication();
}

}  // namespace qorv
