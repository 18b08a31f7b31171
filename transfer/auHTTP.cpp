/*
 * Runs HTTP downloads and uploads through the WinINet library on a worker thread, with persistent
 * settings objects (proxy, byte range, timeouts, output file attributes) registered through
 * class-info builders and a login kept as an encoded binary property. StartTransfer,
 * StartTransferRange and StartUpload mark the component Busy, bump Generation and hand
 * ExecuteTransfer to the thread. That method handles "file" URLs by reading the local file and
 * otherwise opens a session and loops Connect, Send, ReadHeaders and ReceiveBody, retrying from
 * scratch whenever a step returns Restart. When the thread ends, FinishTransfer closes handles,
 * picks the outcome event and releases the output. Busy_, Generation_ and Destroying_ are atomics
 * because both threads read them; the handles and DataStream_ are shared fields that CloseHandles
 * and ReleaseOutput reset.
 */
#include "transfer/auHTTP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include "platform/core/FormStream.h"
#include "platform/core/SysUtils.h"
#include "platform/messages/Threads.h"
#include "platform/system/Errors.h"
#include "platform/system/Files.h"
#include "platform/system/Time.h"

namespace qorv {

using namespace platform;

namespace {

// Size of QueryText's stack buffer; HttpQueryInfo fails on a header value that does not fit, and
// QueryText then reports false.
constexpr DWORD kQueryBufferSize = 4096;
// A memory stream is sized in advance to the announced length, but not
// beyond this: a server's claim alone must not reserve unbounded memory.
constexpr DWORD kMaxPresize = 64U * 1024U * 1024U;

using FA = TauFileAttribute;

// Both conversions go through the same byte of bits, so a round trip keeps every attribute as it
// was.
TSet<TauFileAttribute> ToSet(TauFileAttributes a) { return TSet<TauFileAttribute>::FromBits(a.toByte()); }
TauFileAttributes FromSet(TSet<TauFileAttribute> s) {
  return TauFileAttributes::fromByte(static_cast<std::uint8_t>(s.Bits()));
}

}  // namespace

// Each info is a function-local static built on first call, so every property registration shares
// one instance.
const EnumTypeInfo& TauHTTPAccessTypeInfo() {
  static const EnumTypeInfo info{"TauHTTPAccessType", {"atPreconfig", "atDirect", "atUseProxy"}};
  return info;
}
const EnumTypeInfo& TauInternetOptionInfo() {
  static const EnumTypeInfo info{"TauInternetOption",
                                 {"ioIgnoreCertificateInvalid", "ioIgnoreCertificateDateInvalid",
                                  "ioIgnoreUnknownCertificateAuthority", "ioIgnoreRedirectToHTTP",
                                  "ioIgnoreRedirectToHTTPS", "ioKeepConnection", "ioNoAuthentication",
                                  "ioNoAutoRedirect", "ioNoCookies"}};
  return info;
}
const EnumTypeInfo& TauCacheOptionInfo() {
  static const EnumTypeInfo info{"TauCacheOption",
                                 {"coAlwaysReload", "coReloadIfNoExpireInformation", "coReloadUpdatedObjects",
                                  "coPragmaNoCache", "coNoCacheWrite", "coCreateTempFilesIfCantCache",
                                  "coUseCacheIfNetFail"}};
  return info;
}
const EnumTypeInfo& TauFileAttributeInfo() {
  static const EnumTypeInfo info{
      "TauFileAttribute", {"atrArchive", "atrHidden", "atrReadOnly", "atrSystem", "atrTemporary", "atrOffline"}};
  return info;
}

// --- Settings classes --------------------------------------------------------

const TClassInfo& TauHTTPProxy::StaticClassInfo() {
  // The defaults here (atPreconfig, port 8080, empty server) match the values Assign(nullptr)
  // restores; ProxyServer and ProxyBypass are streamed only when IsProxyServerStored says so.
  static const TClassInfo info =
      ClassInfoBuilder<TauHTTPProxy>("TauHTTPProxy", TPersistent::StaticClassInfo())
          .Enumeration("AccessType", TauHTTPAccessTypeInfo(), &TauHTTPProxy::AccessType, &TauHTTPProxy::AccessType,
                       atPreconfig)
          .Integer("ProxyPort", &TauHTTPProxy::ProxyPort, &TauHTTPProxy::ProxyPort, 8080)
          .String("ProxyServer", &TauHTTPProxy::ProxyServer, &TauHTTPProxy::ProxyServer, "",
                  [](const TauHTTPProxy& p) { return p.IsProxyServerStored(); })
          .String("ProxyBypass", &TauHTTPProxy::ProxyBypass, &TauHTTPProxy::ProxyBypass, NoDefault,
                  [](const TauHTTPProxy& p) { return p.IsProxyServerStored(); })
          .String("ProxyUsername", &TauHTTPProxy::ProxyUsername, &TauHTTPProxy::ProxyUsername)
          .String("ProxyPassword", &TauHTTPProxy::ProxyPassword, &TauHTTPProxy::ProxyPassword)
          .Build();
  return info;
}

TauHTTPProxy::TauHTTPProxy() : ProxyBypass("127.0.0.1;") {}

void TauHTTPProxy::Assign(TPersistent* Source) {
  // A null source resets every field to the construction defaults instead of copying.
  if (Source == nullptr) {
    AccessType = atPreconfig;
    ProxyPort = 8080;
    ProxyServer.clear();
    ProxyBypass = "127.0.0.1;";
    ProxyUsername.clear();
    ProxyPassword.clear();
    return;
  }
  // Another proxy has all six fields copied; any other source type goes to the base class, which
  // decides how to handle it.
  if (auto* other = dynamic_cast<TauHTTPProxy*>(Source)) {
    AccessType = other->AccessType;
    ProxyPort = other->ProxyPort;
    ProxyServer = other->ProxyServer;
    ProxyBypass = other->ProxyBypass;
    ProxyUsername = other->ProxyUsername;
    ProxyPassword = other->ProxyPassword;
    return;
  }
  TPersistent::Assign(Source);
}

const TClassInfo& TauHTTPRange::StaticClassInfo() {
  static const TClassInfo info = ClassInfoBuilder<TauHTTPRange>("TauHTTPRange", TPersistent::StaticClassInfo())
                                     .Integer("StartRange", &TauHTTPRange::StartRange, &TauHTTPRange::StartRange, 0)
                                     .Integer("EndRange", &TauHTTPRange::EndRange, &TauHTTPRange::EndRange, 0)
                                     .Build();
  return info;
}

// Null resets both ends to 0, the value that means no range in AddRequestHeaders.
void TauHTTPRange::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    StartRange = EndRange = 0;
    return;
  }
  if (auto* other = dynamic_cast<TauHTTPRange*>(Source)) {
    StartRange = other->StartRange;
    EndRange = other->EndRange;
    return;
  }
  TPersistent::Assign(Source);
}

const TClassInfo& TauHTTPTimeouts::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauHTTPTimeouts>("TauHTTPTimeouts", TPersistent::StaticClassInfo())
          .Integer("ConnectTimeout", &TauHTTPTimeouts::ConnectTimeout, &TauHTTPTimeouts::ConnectTimeout, 0)
          .Integer("ReceiveTimeout", &TauHTTPTimeouts::ReceiveTimeout, &TauHTTPTimeouts::ReceiveTimeout, 0)
          .Integer("SendTimeout", &TauHTTPTimeouts::SendTimeout, &TauHTTPTimeouts::SendTimeout, 0)
          .Build();
  return info;
}

// Null resets all three timeouts to 0, which Connect takes as leaving the library's own timeout
// alone.
void TauHTTPTimeouts::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    ConnectTimeout = ReceiveTimeout = SendTimeout = 0;
    return;
  }
  if (auto* other = dynamic_cast<TauHTTPTimeouts*>(Source)) {
    ConnectTimeout = other->ConnectTimeout;
    ReceiveTimeout = other->ReceiveTimeout;
    SendTimeout = other->SendTimeout;
    return;
  }
  TPersistent::Assign(Source);
}

// Defaults: a finished file gets only the archive attribute, an unfinished one archive plus
// temporary; Assign(nullptr) restores the same pair.
const TClassInfo& TauOutputFileAttributes::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauOutputFileAttributes>("TauOutputFileAttributes", TPersistent::StaticClassInfo())
          .Set(
              "Complete", TauFileAttributeInfo(), [](const TauOutputFileAttributes& a) { return ToSet(a.Complete()); },
              [](TauOutputFileAttributes& a, TSet<TauFileAttribute> v) { a.SetComplete(FromSet(v)); },
              TSet<TauFileAttribute>{FA::atrArchive})
          .Set(
              "Incomplete", TauFileAttributeInfo(),
              [](const TauOutputFileAttributes& a) { return ToSet(a.Incomplete()); },
              [](TauOutputFileAttributes& a, TSet<TauFileAttribute> v) { a.SetIncomplete(FromSet(v)); },
              TSet<TauFileAttribute>{FA::atrArchive, FA::atrTemporary})
          .Build();
  return info;
}

void TauOutputFileAttributes::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    Complete_ = TauFileAttributes{FA::atrArchive};
    Incomplete_ = TauFileAttributes{FA::atrArchive, FA::atrTemporary};
    return;
  }
  if (auto* other = dynamic_cast<TauOutputFileAttributes*>(Source)) {
    Complete_ = other->Complete_;
    Incomplete_ = other->Incomplete_;
    return;
  }
  TPersistent::Assign(Source);
}

// Changed fires only on a real change, so setting the current value notifies nobody.
void TauOutputFileAttributes::SetComplete(TauFileAttributes Value) {
  if (Value == Complete_) return;
  Complete_ = Value;
  Changed();
}

void TauOutputFileAttributes::SetIncomplete(TauFileAttributes Value) {
  if (Value == Incomplete_) return;
  Incomplete_ = Value;
  Changed();
}

// --- TauFileStream -------------------------------------------------------------

namespace {

// Opens the download target for reading and writing. CreateNew selects CREATE_ALWAYS, which
// empties the file for a fresh download; otherwise OPEN_ALWAYS keeps the existing bytes for a
// resume. With KeepAttributes, a hidden or read-only file is first set to plain archive so the
// write access can be granted, and its old attributes are put back whether or not the open
// succeeds.
HANDLE OpenOutputFile(const std::string& FileName, bool CreateNew, bool KeepAttributes) {
  DWORD kept = INVALID_FILE_ATTRIBUTES;
  if (KeepAttributes) {
    kept = GetFileAttributes(FileName.c_str());
    if (kept != INVALID_FILE_ATTRIBUTES && (kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY)) != 0)
      SetFileAttributes(FileName.c_str(), FILE_ATTRIBUTE_ARCHIVE);
  }
  HANDLE handle = CreateFile(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, CreateNew ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    // Read before SetFileAttributes runs, since that call can replace the thread's last error.
    const DWORD error = GetLastError();
    if (kept != INVALID_FILE_ATTRIBUTES) SetFileAttributes(FileName.c_str(), kept);
    throw EFCreateError(Format("Cannot create file \"%s\". %s",
                               {ExpandFileName(FileName), platform::SysErrorMessage(error)}));
  }
  // Restores the hidden or read-only attributes that were cleared before the open.
  if (kept != INVALID_FILE_ATTRIBUTES) SetFileAttributes(FileName.c_str(), kept);
  return handle;
}

}  // namespace

const TClassInfo& TauFileStream::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauFileStream>("TauFileStream", THandleStream::StaticClassInfo()).Build();
  return info;
}

TauFileStream::TauFileStream(const std::string& FileName, bool CreateNew, bool KeepAttributes)
    : THandleStream(OpenOutputFile(FileName, CreateNew, KeepAttributes)) {}

// Closes the handle OpenOutputFile gave the base class and clears it so the handle is never closed
// twice.
TauFileStream::~TauFileStream() {
  if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = nullptr;
}

// --- TauLoginComponent -----------------------------------------------------------

const TClassInfo& TauLoginComponent::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauLoginComponent>("TauLoginComponent", TComponent::StaticClassInfo()).Build();
  return info;
}

// Builds a record of n+1 bytes: n itself, then the user length and every user and password
// character, each XORed with key = n ^ LoginInfoKey. The user is cut to 126 characters and the
// password to what is left of 126, so n stays at most 127, the bound DecodeLoginInfo checks.
// Example: user "ab", password "xyz" gives n = 2+3+1 = 6 and a 7-byte record.
std::string TauLoginComponent::EncodeLoginInfo(const std::string& Username, const std::string& Password) {
  const std::string user = Username.substr(0, 126);
  const std::string password = Password.substr(0, 126 - user.size());
  const auto n = static_cast<std::uint8_t>(user.size() + password.size() + 1);
  const auto key = static_cast<std::uint8_t>(n ^ LoginInfoKey);
  std::string record;
  record.push_back(static_cast<char>(n));
  record.push_back(static_cast<char>(static_cast<std::uint8_t>(user.size()) ^ key));
  for (char c : user + password) record.push_back(static_cast<char>(static_cast<std::uint8_t>(c) ^ key));
  return record;
}

// Reverses EncodeLoginInfo. It rejects an empty record, n of 0 or above 127, a size other than
// n+1, and a user length larger than the n-1 characters that follow. On any rejection Username and
// Password are left untouched. After the XOR, plain[0] is the user length l, the next l characters
// are the user and the rest is the password.
bool TauLoginComponent::DecodeLoginInfo(const std::string& Record, std::string& Username, std::string& Password) {
  if (Record.empty()) return false;
  const auto n = static_cast<std::uint8_t>(Record[0]);
  if (n == 0 || n > 127 || Record.size() != static_cast<std::size_t>(n) + 1) return false;
  const auto key = static_cast<std::uint8_t>(n ^ LoginInfoKey);
  std::string plain;
  for (std::size_t i = 1; i < Record.size(); ++i)
    plain.push_back(static_cast<char>(static_cast<std::uint8_t>(Record[i]) ^ key));
  const auto l = static_cast<std::uint8_t>(plain[0]);
  if (l > n - 1) return false;
  Username = plain.substr(1, l);
  Password = plain.substr(1 + l);
  return true;
}

void TauLoginComponent::DefineProperties(TFiler& Filer) {
  TComponent::DefineProperties(Filer);
  // The "LInfo" property is written only when a username or password is set, so an empty login
  // leaves nothing in the stream.
  Filer.DefineBinaryProperty(
      "LInfo", [this](TStream& s) { ReadLoginInfo(s); }, [this](TStream& s) { WriteLoginInfo(s); },
      !HTTPUsername.empty() || !HTTPPassword.empty());
}

void TauLoginComponent::ReadLoginInfo(TStream& Stream) {
  std::uint8_t n = 0;
  // A stream that ends early leaves the current login unchanged.
  if (Stream.Read(&n, 1) != 1) return;
  std::string record(static_cast<std::size_t>(n) + 1, '\0');
  record[0] = static_cast<char>(n);
  if (n > 0 && Stream.Read(&record[1], n) != n) return;
  // Bytes beyond the length mean the length is wrong: decoding the front
  // with a key made from it would give a login nobody stored.
  std::uint8_t beyond = 0;
  if (Stream.Read(&beyond, 1) != 0) return;
  // A malformed record makes DecodeLoginInfo return false, which is ignored here; the login then
  // stays as it was before the read.
  DecodeLoginInfo(record, HTTPUsername, HTTPPassword);
}

void TauLoginComponent::WriteLoginInfo(TStream& Stream) {
  // Writes the whole record, length byte included, in the layout ReadLoginInfo expects.
  const std::string record = EncodeLoginInfo(HTTPUsername, HTTPPassword);
  Stream.WriteBuffer(record.data(), static_cast<std::int32_t>(record.size()));
}

// --- URL helpers -----------------------------------------------------------------

bool CrackURL(const std::string& URL, std::string& Scheme, std::string& HostName, std::uint16_t& Port,
              std::string& UserName, std::string& Password, std::string& UrlPath, std::string& ExtraInfo) {
  std::string url = URL;
  // A URL with no scheme separator is taken as http, so a bare host with a path still splits.
  if (url.find("://") == std::string::npos) url = "http://" + url;
  // Each buffer's size is handed to the library as that part's limit; a part too long for its
  // buffer makes InternetCrackUrl fail.
  std::vector<char> scheme(33), host(257), user(129), password(129), path(2049), extra(2049);
  URL_COMPONENTS parts;
  InitSizedRecord(&parts, static_cast<int>(sizeof parts));
  parts.lpszScheme = scheme.data();
  parts.dwSchemeLength = static_cast<DWORD>(scheme.size());
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = static_cast<DWORD>(host.size());
  parts.lpszUserName = user.data();
  parts.dwUserNameLength = static_cast<DWORD>(user.size());
  parts.lpszPassword = password.data();
  parts.dwPasswordLength = static_cast<DWORD>(password.size());
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = static_cast<DWORD>(path.size());
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = static_cast<DWORD>(extra.size());
  // On failure every output parameter keeps its previous value. On success each length field holds
  // the number of characters written, which the assign calls below use.
  if (!InternetCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), ICU_ESCAPE, &parts)) return false;
  Scheme.assign(scheme.data(), parts.dwSchemeLength);
  HostName.assign(host.data(), parts.dwHostNameLength);
  Port = parts.nPort;
  UserName.assign(user.data(), parts.dwUserNameLength);
  Password.assign(password.data(), parts.dwPasswordLength);
  UrlPath.assign(path.data(), parts.dwUrlPathLength);
  ExtraInfo.assign(extra.data(), parts.dwExtraInfoLength);
  return true;
}

// Returns the lower-cased scheme, host and port joined with "://" and ":". For example, scheme
// "HTTP", host "Srv" and the library's default port 80 give "http", "srv" and "80". Returns empty
// when the URL does not split or has no host, and AskedByOwnOrigin treats an empty result as no
// match.
std::string URLOrigin(const std::string& URL) {
  std::string scheme, host, user, password, path, extra;
  std::uint16_t port = 0;
  if (!CrackURL(URL, scheme, host, port, user, password, path, extra) || host.empty()) return {};
  return LowerCase(scheme) + "://" + LowerCase(host) + ":" + std::to_string(port);
}

// Percent-encodes control bytes, bytes 0x80 and up, and the characters space # % * + < >, using
// upper-case hex. A space becomes "%20", byte 0xE9 becomes "%E9", and "%" itself becomes "%25".
std::string EncodeURLExtra(const std::string& Text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || std::strchr(" #%*+<>", c) != nullptr) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Parses a header value as an unsigned decimal after trimming spaces and tabs. An empty value, any
// non-digit, or a value above 0xFFFFFFFF gives 0. Examples: " 1234 " gives 1234, "12a" gives 0,
// "4294967296" gives 0. The 64-bit accumulator is checked after every digit, so it cannot wrap
// before the limit test.
DWORD ParseHeaderNumber(const std::string& Text) {
  std::size_t first = 0;
  std::size_t last = Text.size();
  while (first < last && (Text[first] == ' ' || Text[first] == '\t')) ++first;
  while (last > first && (Text[last - 1] == ' ' || Text[last - 1] == '\t')) --last;
  if (first == last) return 0;
  std::uint64_t value = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (Text[i] < '0' || Text[i] > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(Text[i] - '0');
    if (value > 0xFFFFFFFFULL) return 0;
  }
  return static_cast<DWORD>(value);
}

// Text that StatusCallback passes to OnStatusChange along with the raw status; any code not listed
// gives "Unknown status".
const char* StatusText(DWORD Status) {
  switch (Status) {
    case 10: return "Resolving name";
    case 11: return "Name resolved";
    case 20: return "Connecting to server";
    case 21: return "Connected";
    case 30: return "Sending Request";
    case 31: return "Request sent";
    case 40: return "Receiving response";
    case 41: return "Response received";
    case 42: return "CTL Response received";
    case 43: return "Prefetch";
    case 50: return "Closing connection";
    case 51: return "Connection closed";
    case 60: return "Handle created";
    case 70: return "Handle closing";
    case 100: return "Request complete";
    case 110: return "Redirect";
    case 120: return "Intermediate response";
    case 200: return "State change";
    default: return "Unknown status";
  }
}

// --- TauCustomHTTP -----------------------------------------------------------------

const TClassInfo& TauCustomHTTP::StaticClassInfo() {
  static const TClassInfo info =
      ClassInfoBuilder<TauCustomHTTP>("TauCustomHTTP", TauLoginComponent::StaticClassInfo()).Build();
  return info;
}

// The thread runs ExecuteTransfer as its body, reports exceptions through HandleException, calls
// FinishTransfer when it ends and asks HandleWaitTimeout when a wait runs out; the settings
// objects created here are owned and freed by the destructor.
TauCustomHTTP::TauCustomHTTP(TComponent* AOwner) : TauLoginComponent(AOwner) {
  OutputFileAttributes_ = new TauOutputFileAttributes;
  Thread_ = new TauCustomThread(this);
  Thread_->SetOnExecute(TNotifyEvent::Of(this, &TauCustomHTTP::ExecuteTransfer));
  Thread_->SetOnException(TNotifyEvent::Of(this, &TauCustomHTTP::HandleException));
  Thread_->SetOnTerminate(TNotifyEvent::Of(this, &TauCustomHTTP::FinishTransfer));
  Thread_->OnWaitTimeoutExpired = TauThreadWaitTimeoutEvent::Of(this, &TauCustomHTTP::HandleWaitTimeout);
  RequestHeaders_ = new TStringList;
  Proxy_ = new TauHTTPProxy;
  Range_ = new TauHTTPRange;
  Timeouts_ = new TauHTTPTimeouts;
}

TauCustomHTTP::~TauCustomHTTP() {
  // The worker reads this flag, never the component state that Destroying
  // writes.
  Destroying_.store(true);
  // A plain delete has not marked the tree yet; no event may fire from here on.
  Destroying();
  Thread_->Suspend();
  // The worker is gone before the settings it reads are freed: a suspend
  // of the layer only takes effect at the worker's next call into it.
  // Not FreeAndNil: a killed worker may still look at Thread_ on its way
  // out, while the thread component's destruction waits for it to leave.
  Thread_->Free();
  Thread_ = nullptr;
  // The settings go only after the thread is freed, because until then the worker may still read
  // them.
  FreeAndNil(Timeouts_);
  FreeAndNil(Range_);
  FreeAndNil(Proxy_);
  FreeAndNil(RequestHeaders_);
  // Closing reports through the status callback; nothing fires any more.
  if (SessionHandle_ != nullptr) InternetSetStatusCallback(SessionHandle_, nullptr);
  // Handles close after the callback is removed, so their closing raises no status event.
  CloseHandles();
  // ReleaseOutput frees the stream and may set file attributes, so it needs OutputFileAttributes_,
  // which is freed last.
  ReleaseOutput();
  FreeAndNil(OutputFileAttributes_);
}

// Clamps to the allowed range. ExecuteTransfer copies the value into BlockSize_ when it starts, so
// a change made during a transfer takes effect with the next one.
void TauCustomHTTP::SetTransferBufferSize(TauBufferSize Value) {
  if (Value < kMinBufferSize) Value = kMinBufferSize;
  if (Value > kMaxBufferSize) Value = kMaxBufferSize;
  TransferBufferSize_ = Value;
}

// A range of 0 to 0 means no range header, so the whole resource is asked for.
bool TauCustomHTTP::StartTransfer(bool Wait) { return StartTransferRange(0, 0, Wait); }

// Returns false without side effects when a transfer is already busy. Bumping Generation_ lets a
// FinishTransfer still running for an older transfer see that it has been superseded.
bool TauCustomHTTP::StartTransferRange(std::uint32_t StartPos, std::uint32_t EndPos, bool Wait) {
  if (Busy_.load()) return false;
  Busy_.store(true);
  Generation_.fetch_add(1);
  StartPos_ = StartPos;
  EndPos_ = EndPos;
  UploadMode_ = false;
  return RunTransfer(Wait);
}

// Clears the failure state of the previous run. When Wait is set, WaitThread is forced on only for
// this Execute call and then put back to its old value.
bool TauCustomHTTP::RunTransfer(bool Wait) {
  FailureText_.clear();
  OutputFailed_ = false;
  BodyTooLarge_ = false;
  const bool keptWait = Thread_->WaitThread;
  if (Wait) Thread_->WaitThread = true;
  const bool result = Thread_->Execute();
  if (Wait) Thread_->WaitThread = keptWait;
  if (!result && Thread_->Thread()->Handle() == nullptr) {
    // No thread to run on: the transfer never started, so it has no outcome;
    // the output (an upload's body) goes and the component is free again.
    FailureText_ = "No thread could be created for the transfer.";
    ReleaseOutput();
  }
  return result;
}

// Takes ownership of Body in every case: it is freed at once when the component is busy, and
// otherwise becomes DataStream_, which ReleaseOutput frees. A stream left from a previous transfer
// is freed first.
bool TauCustomHTTP::StartUpload(TMemoryStream* Body, bool Wait) {
  if (Busy_.load() || Body == nullptr) {
    if (Body != nullptr) Body->Free();
    return false;
  }
  Busy_.store(true);
  Generation_.fetch_add(1);
  StartPos_ = 0;
  EndPos_ = 0;
  FreeDataStream();
  DataStream_ = Body;
  UploadMode_ = true;
  return RunTransfer(Wait);
}

// Outside a running transfer this does nothing. Without Immediately, the worker notices the
// request at its next CheckTerminated and cleans up itself; with it, the caller's thread cleans up
// here.
void TauCustomHTTP::AbortTransfer(bool DeleteOutputFile, bool Immediately) {
  if (!Running()) return;
  DeleteOnAbort_ = DeleteOutputFile;
  Thread_->Terminate(Immediately);
  if (Immediately) HandleAbort(AbortSite::Caller);
}

void TauCustomHTTP::HandleAbort(AbortSite Site) {
  // On the worker, everything is read before ReleaseOutput clears Busy: from
  // then on the main thread may set up and start the next transfer.
  const bool deleteOutput = OutputCreated_ && DeleteOnAbort_;
  const std::string outputName = deleteOutput ? OutputFileName : std::string();
  // Read before ReleaseOutput as well, for the reason given above.
  const bool report = static_cast<bool>(OnTransferAborted);
  CloseHandles();
  ReleaseOutput();
  // Deleting uses the saved name, because OutputFileName may already have been changed for the
  // next transfer.
  if (deleteOutput) DeleteFile(outputName.c_str());
  // FinishTransfer, when it runs after this, sees the new generation and leaves the new owner's
  // state alone.
  Generation_.fetch_add(1);
  if (Destroying_.load() || !report) return;
  // On the caller's own thread the handler is called directly; from the worker it goes through
  // Synchronize.
  if (Site == AbortSite::Caller) OnTransferAborted(this);
  else Thread_->Synchronize([this] { OnTransferAborted(this); });
}

// Called by the worker between steps and before each block. Once termination is requested it runs
// the abort cleanup, so a step that returns from this call can go on.
void TauCustomHTTP::CheckTerminated() {
  if (!Thread_->Terminated()) return;
  HandleAbort(AbortSite::Worker);
  // Ends this worker thread here.
  Thread_->Terminate(true);
}

void TauCustomHTTP::FreeDataStream() {
  // The member is cleared before Free, so nothing reached during the free sees a stream that is
  // being destroyed.
  if (DataStream_ != nullptr) {
    TStream* stream = DataStream_;
    DataStream_ = nullptr;
    stream->Free();
  }
}

// Drops the read buffer and the stream. For a created output file, the Incomplete attributes are
// applied unless they are only the archive attribute, which the file presumably has already. Busy
// clears last, so the next transfer can start only after the output is let go.
void TauCustomHTTP::ReleaseOutput() {
  ReadBuffer_.reset();
  if (DataStream_ != nullptr) {
    FreeDataStream();
    if (OutputCreated_ && !(OutputFileAttributes_->Incomplete() == TauFileAttributes{FA::atrArchive}))
      ApplyFileAttributes(OutputFileName, OutputFileAttributes_->Incomplete());
    OutputCreated_ = false;
  }
  Busy_.store(false);
}

// Closes the request, connection and session handles in that order, each before the handle it was
// opened from.
void TauCustomHTTP::CloseHandles() {
  if (LocalFileHandle_ != nullptr) {
    CloseHandle(LocalFileHandle_);
    LocalFileHandle_ = nullptr;
  }
  for (HINTERNET* handle : {&RequestHandle_, &ConnectionHandle_, &SessionHandle_}) {
    if (*handle != nullptr) {
      InternetCloseHandle(*handle);
      *handle = nullptr;
    }
  }
}

// Returns the last segment of the URL path after '/', '\\' or ':'. "/dir/file.zip" gives
// "file.zip", a path ending in '/' gives "", and a URL that does not split gives "".
std::string TauCustomHTTP::GetURLFileName() const {
  std::string scheme, host, user, password, path, extra;
  std::uint16_t port = 0;
  CrackURL(URL, scheme, host, port, user, password, path, extra);
  const std::size_t at = path.find_last_of("/\\:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string TauCustomHTTP::GetURLHostName() const {
  std::string scheme, host, user, password, path, extra;
  std::uint16_t port = 0;
  CrackURL(URL, scheme, host, port, user, password, path, extra);
  return host;
}

void TauCustomHTTP::HandleException(TObject*) {
  // The body did not get to its verdict; what Succeeded held then was the
  // result of some earlier step, and must not make the outcome a success.
  // The worker waits in the hand-over while this runs.
  Succeeded_ = false;
  if (OnTransferFailed) OnTransferFailed(this);
}

// The user's handler decides through TerminateThread whether the worker is killed; if no handler
// clears it, the value set by the caller stands.
void TauCustomHTTP::HandleWaitTimeout(TObject*, bool& TerminateThread) {
  if (OnWaitTimeoutExpired) OnWaitTimeoutExpired(this, TerminateThread);
  if (TerminateThread) {
    // The worker is stopped before its stream and handles go: it could
    // still be using them otherwise. The thread component's own kill that
    // follows then only replaces the fresh successor.
    Thread_->Terminate(true);
    CloseHandles();
    ReleaseOutput();
  }
}

// --- The transfer ---------------------------------------------------------------

void TauCustomHTTP::SetOption(HINTERNET Handle, DWORD Option, DWORD Value) {
  // The library reads Value through its address, so the size passed is that of a DWORD.
  InternetSetOption(Handle, Option, &Value, sizeof Value);
}

void TauCustomHTTP::SetOption(HINTERNET Handle, DWORD Option, const std::string& Value) {
  // The length passed counts the characters only, not the terminating null.
  InternetSetOption(Handle, Option, Value.c_str(), static_cast<DWORD>(Value.size()));
}

bool TauCustomHTTP::QueryText(DWORD Level, std::string& Text) {
  char buffer[kQueryBufferSize];
  DWORD length = kQueryBufferSize;
  DWORD index = 0;
  // Index 0 asks for the first occurrence of the header.
  if (!HttpQueryInfo(RequestHandle_, Level, buffer, &length, &index)) return false;
  // The text is cut at the first null and at most at kQueryBufferSize-1 characters, whichever
  // comes first.
  Text.assign(buffer, strnlen(buffer, std::min<DWORD>(length, kQueryBufferSize - 1)));
  return true;
}

void TauCustomHTTP::NoteLibraryFailure() {
  // Read first, since the calls below can change the thread's last error.
  const DWORD error = GetLastError();
  // The first reason is the cause; what fails after it follows from it.
  if (!FailureText_.empty()) return;
  char text[1024];
  DWORD length = sizeof text;
  DWORD code = 0;
  std::string reason;
  if (InternetGetLastResponseInfo(&code, text, &length)) reason.assign(text, strnlen(text, sizeof text));
  // The server's last response text, when there is one, is kept together with the error number;
  // otherwise the system's message for the error is used.
  FailureText_ = reason.empty() ? platform::SysErrorMessage(error) : reason + " (error " + std::to_string(error) + ")";
}

// True only when the connected-state query succeeds and its state has the disconnected-by-user bit
// set.
bool TauCustomHTTP::IsOfflineMode() {
  DWORD state = 0;
  DWORD length = sizeof state;
  return InternetQueryOption(nullptr, INTERNET_OPTION_CONNECTED_STATE, &state, &length) &&
         (state & INTERNET_STATE_DISCONNECTED_BY_USER) != 0;
}

// rmGET and rmPOST force the verb. Any other method gives POST when there is post data or an
// upload and GET otherwise. The strings are static so the returned reference stays valid.
const std::string& TauCustomHTTP::Verb() const {
  static const std::string get = "GET";
  static const std::string post = "POST";
  switch (RequestMethod) {
    case rmGET: return get;
    case rmPOST: return post;
    default: return (!PostData.empty() || UploadMode_) ? post : get;
  }
}

// (100, 0) gives "RANGE: bytes=100-" and (100, 199) gives "RANGE: bytes=100-199", each ending in
// CRLF. An End of 0 leaves the range open to the end of the resource.
std::string TauCustomHTTP::RangeLine(std::uint32_t Start, std::uint32_t End) {
  std::string line = "RANGE: bytes=" + std::to_string(Start) + "-";
  if (End != 0) line += std::to_string(End);
  return line + "\r\n";
}

// With a range, StartPos_ and EndPos_ from StartTransferRange win over the Range_ property.
// Without one, "bytes=0-" is sent, which QueryEntityLength uses to get the whole length.
bool TauCustomHTTP::AddRequestHeaders(bool WithRange) {
  std::string text = RequestHeaders_->Text();
  if (WithRange) {
    if (StartPos_ != 0 || EndPos_ != 0) text += RangeLine(StartPos_, EndPos_);
    else if (Range_->StartRange != 0 || Range_->EndRange != 0) text += RangeLine(Range_->StartRange, Range_->EndRange);
  } else {
    text += RangeLine(0, 0);
  }
  // No custom headers and no range: nothing to add, which counts as success.
  if (text.empty()) return true;
  return HttpAddRequestHeaders(RequestHandle_, text.c_str(), static_cast<DWORD>(text.size()),
                               StatusCode_ == 416 ? HTTP_ADDREQ_FLAG_REPLACE : HTTP_ADDREQ_FLAG_ADD) != 0;
}

// Resends on the current request handle with "bytes=0-". Returns the Content-Length of a 200 or
// 206 answer, and 0 on any failure or other status; StatusCode_ is left at what this answer gave.
DWORD TauCustomHTTP::QueryEntityLength() {
  if (!AddRequestHeaders(false)) return 0;
  CheckTerminated();
  if (!HttpSendRequest(RequestHandle_, nullptr, 0, nullptr, 0)) return 0;
  std::string text;
  if (!QueryText(HTTP_QUERY_STATUS_CODE, text)) return 0;
  StatusCode_ = static_cast<std::int32_t>(ParseHeaderNumber(text));
  if (StatusCode_ != 200 && StatusCode_ != 206) return 0;
  const DWORD length = QueryText(HTTP_QUERY_CONTENT_LENGTH, text) ? ParseHeaderNumber(text) : 0;
  CheckTerminated();
  return length;
}

void TauCustomHTTP::StatusCallback(HINTERNET, DWORD_PTR Context, DWORD Status, void* Info, DWORD InfoLength) {
  // Context is the this pointer given to InternetConnect and HttpOpenRequest; a null context
  // reports nothing.
  auto* self = reinterpret_cast<TauCustomHTTP*>(Context);
  // A killed worker on its way out, and a component going away, report
  // nothing. The destructor's flag comes first: its suspend of the worker
  // takes effect only at the worker's next call into the layer, and the
  // thread component says it is being destroyed later still, so a report
  // in between would reach the handlers of a component already freed by
  // its owner.
  if (self == nullptr || self->Destroying_.load() || CurrentThreadKilled() || self->Thread_ == nullptr ||
      self->Thread_->BeingDestroyed())
    return;
  if (self->OnStatusChange) self->OnStatusChange(self, Status, StatusText(Status));
  if (Status == INTERNET_STATUS_REDIRECT) {
    std::string newURL;
    // The last byte of Info is dropped as the string's terminator.
    if (InfoLength > 0 && Info != nullptr) newURL.assign(static_cast<const char*>(Info), InfoLength - 1);
    if (self->OnRedirect) self->OnRedirect(self, newURL);
  }
}

// Compares the origin of the URL the request finally reached, after any redirects, with the origin
// of the configured URL. A 401 from another origin is then left unanswered, so the handler's login
// is sent only to the origin that was asked for. A buffer too small is grown to the reported
// length plus one.
bool TauCustomHTTP::AskedByOwnOrigin() {
  std::vector<char> answered(2049);
  DWORD length = static_cast<DWORD>(answered.size());
  if (!InternetQueryOption(RequestHandle_, INTERNET_OPTION_URL, answered.data(), &length)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    answered.resize(length + 1);
    length = static_cast<DWORD>(answered.size());
    if (!InternetQueryOption(RequestHandle_, INTERNET_OPTION_URL, answered.data(), &length)) return false;
  }
  const std::string origin = URLOrigin(URL);
  return !origin.empty() && URLOrigin(std::string(answered.data(), strnlen(answered.data(), answered.size()))) == origin;
}

// Unlike CloseHandles, this keeps the session and its callback, which the next attempt after a
// Restart reuses.
void TauCustomHTTP::CloseAttempt() {
  for (HINTERNET* handle : {&RequestHandle_, &ConnectionHandle_}) {
    if (*handle != nullptr) {
      InternetCloseHandle(*handle);
      *handle = nullptr;
    }
  }
}

TauCustomHTTP::Step TauCustomHTTP::Connect(const std::string& Scheme, const std::string& HostName,
                                           std::uint16_t Port, const std::string& UserName,
                                           const std::string& Password, const std::string& Object) {
  CheckTerminated();
  // User and password here come from the URL itself; the library sends them only once the server
  // asks.
  ConnectionHandle_ = InternetConnect(SessionHandle_, HostName.c_str(), Port, UserName.c_str(), Password.c_str(),
                                      INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
  Succeeded_ = ConnectionHandle_ != nullptr;
  if (!Succeeded_) {
    NoteLibraryFailure();
    return Step::EndBody;
  }
  CheckTerminated();

  DWORD flags = 0;
  // NEED_FILE is added only for requests that are not https.
  if (Scheme == "https") flags |= INTERNET_FLAG_SECURE;
  else if (CacheOptions.Contains(coCreateTempFilesIfCantCache)) flags |= INTERNET_FLAG_NEED_FILE;
  static const std::pair<TauCacheOption, DWORD> cacheFlags[] = {
      {coAlwaysReload, INTERNET_FLAG_RELOAD},
      {coReloadIfNoExpireInformation, INTERNET_FLAG_HYPERLINK},
      {coReloadUpdatedObjects, INTERNET_FLAG_RESYNCHRONIZE},
      {coPragmaNoCache, INTERNET_FLAG_PRAGMA_NOCACHE},
      {coNoCacheWrite, INTERNET_FLAG_NO_CACHE_WRITE},
      {coUseCacheIfNetFail, INTERNET_FLAG_CACHE_IF_NET_FAIL}};
  for (const auto& [option, flag] : cacheFlags)
    if (CacheOptions.Contains(option)) flags |= flag;
  static const std::pair<TauInternetOption, DWORD> internetFlags[] = {
      {ioIgnoreCertificateInvalid, INTERNET_FLAG_IGNORE_CERT_CN_INVALID},
      {ioIgnoreCertificateDateInvalid, INTERNET_FLAG_IGNORE_CERT_DATE_INVALID},
      {ioIgnoreRedirectToHTTP, INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP},
      {ioIgnoreRedirectToHTTPS, INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS},
      {ioKeepConnection, INTERNET_FLAG_KEEP_CONNECTION},
      {ioNoAuthentication, INTERNET_FLAG_NO_AUTH},
      {ioNoAutoRedirect, INTERNET_FLAG_NO_AUTO_REDIRECT},
      {ioNoCookies, INTERNET_FLAG_NO_COOKIES}};
  for (const auto& [option, flag] : internetFlags)
    if (InternetOptions.Contains(option)) flags |= flag;

  // The accept list the library expects ends in a null pointer.
  const char* acceptTypes[] = {AcceptTypes.c_str(), nullptr};
  RequestHandle_ = HttpOpenRequest(ConnectionHandle_, Verb().c_str(), Object.c_str(), nullptr, Referer.c_str(),
                                   acceptTypes, flags, reinterpret_cast<DWORD_PTR>(this));
  Succeeded_ = RequestHandle_ != nullptr;
  if (!Succeeded_) {
    NoteLibraryFailure();
    return Step::EndBody;
  }
  CheckTerminated();

  // A timeout of 0 leaves the library's default in place.
  if (Timeouts_->ConnectTimeout != 0)
    SetOption(RequestHandle_, INTERNET_OPTION_CONNECT_TIMEOUT, Timeouts_->ConnectTimeout);
  if (Timeouts_->ReceiveTimeout != 0)
    SetOption(RequestHandle_, INTERNET_OPTION_RECEIVE_TIMEOUT, Timeouts_->ReceiveTimeout);
  if (Timeouts_->SendTimeout != 0) SetOption(RequestHandle_, INTERNET_OPTION_SEND_TIMEOUT, Timeouts_->SendTimeout);
  if (InternetOptions.Contains(ioIgnoreUnknownCertificateAuthority))
    SetOption(RequestHandle_, INTERNET_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA);
  // Proxy credentials are set only when the proxy is not bypassed and both user and password are
  // given.
  if (Proxy_->AccessType != atDirect && !Proxy_->ProxyUsername.empty() && !Proxy_->ProxyPassword.empty()) {
    SetOption(RequestHandle_, INTERNET_OPTION_PROXY_USERNAME, Proxy_->ProxyUsername);
    SetOption(RequestHandle_, INTERNET_OPTION_PROXY_PASSWORD, Proxy_->ProxyPassword);
  }
  // The layer has no desktop window to offer; the system asks nobody here.
  if (AutoGoOnline && IsOfflineMode()) InternetGoOnline(URL.c_str(), nullptr, 0);
  if (OnBeforeSendRequest) OnBeforeSendRequest(this, RequestHandle_);
  if (!AddRequestHeaders(true)) {
    NoteLibraryFailure();
    Succeeded_ = false;
    return Step::EndBody;
  }
  (void)Scheme;
  return Step::Continue;
}

// Sends the request and deals with the answer's status. It repeats while TryAgainFlag_ is set,
// either by a forced retry of an upload or by an authentication handler that asks to try again.
// Returns EndBody on a send failure, Restart when a resume must start over, and Continue
// otherwise.
TauCustomHTTP::Step TauCustomHTTP::Send() {
  do {
    CheckTerminated();
    TryAgainFlag_ = false;
    bool resend = false;
    if (Verb() == "GET") {
      Succeeded_ = HttpSendRequest(RequestHandle_, nullptr, 0, nullptr, 0) != 0;
    } else if (!UploadMode_) {
      static const char kFormHeader[] = "Content-Type: application/x-www-form-urlencoded";
      // 47 is the length of kFormHeader without its terminating null.
      Succeeded_ = HttpSendRequest(RequestHandle_, kFormHeader, 47, PostData.data(),
                                   static_cast<DWORD>(PostData.size())) != 0;
    } else {
      auto* body = dynamic_cast<TMemoryStream*>(DataStream_);
      ContentLength_ = body != nullptr ? static_cast<DWORD>(body->Size()) : 0;
      INTERNET_BUFFERS buffers;
      InitSizedRecord(&buffers, static_cast<int>(sizeof buffers));
      buffers.lpcszHeader = UploadHeaders.c_str();
      buffers.dwHeadersLength = static_cast<DWORD>(UploadHeaders.size());
      buffers.dwHeadersTotal = static_cast<DWORD>(UploadHeaders.size());
      buffers.dwBufferTotal = ContentLength_;
      // The body's total size is announced up front; it is then written in blocks of at most
      // BlockSize_ bytes.
      Succeeded_ = body != nullptr && HttpSendRequestEx(RequestHandle_, &buffers, nullptr, HSR_INITIATE, 0) != 0;
      if (Succeeded_) {
        body->SetPosition(0);
        BytesTransferred_ = 0;
        while (BytesTransferred_ < ContentLength_) {
          CheckTerminated();
          const DWORD count = std::min<DWORD>(BlockSize_, ContentLength_ - BytesTransferred_);
          DWORD written = 0;
          // A failed write or one that takes no bytes ends the loop, and HttpEndRequest decides
          // the result.
          if (!InternetWriteFile(RequestHandle_, body->Memory() + BytesTransferred_, count, &written) ||
              written == 0)
            break;
          BytesTransferred_ += written;
          if (OnUploadProgress) {
            Thread_->Synchronize([this] {
              UpdateProgressFigures();
              OnUploadProgress(this, ContentLength_, BytesTransferred_, ElapsedTime_, EstimatedTimeLeft_,
                               PercentDone_, TransferRate_);
            });
          }
        }
        if (!HttpEndRequest(RequestHandle_, nullptr, 0, 0)) {
          if (GetLastError() == ERROR_INTERNET_FORCE_RETRY) {
            TryAgainFlag_ = true;
            resend = true;
          } else {
            Succeeded_ = false;
          }
        }
      }
    }
    // In a do-while, continue jumps to the condition; TryAgainFlag_ is true here, so the whole
    // send runs again.
    if (resend) continue;
    if (!Succeeded_) {
      NoteLibraryFailure();
      FreeDataStream();
      return Step::EndBody;
    }
    CheckTerminated();
    std::string text;
    Succeeded_ = QueryText(HTTP_QUERY_STATUS_CODE, text);
    if (Succeeded_) StatusCode_ = static_cast<std::int32_t>(ParseHeaderNumber(text));
    // A 416 on a resume: when the full length equals StartPos_, the file is already complete and
    // the body ends with no stream. Otherwise the download restarts from byte 0.
    if (StatusCode_ == 416 && StartPos_ != 0) {
      const DWORD length = QueryEntityLength();
      if (length == StartPos_) return Step::EndBody;
      StatusCode_ = -1;
      StartPos_ = 0;
      return Step::Restart;
    }
    if (StatusCode_ == 401 && OnAuthenticationRequest && AskedByOwnOrigin()) {
      std::string realm;
      Succeeded_ = QueryText(HTTP_QUERY_WWW_AUTHENTICATE, realm);
      if (Succeeded_) {
        // The realm is the text after the first `="`, minus its last character: `Basic
        // realm="files"` gives `files`.
        const std::size_t at = realm.find("=\"");
        if (at != std::string::npos) {
          realm = realm.substr(at + 2);
          if (!realm.empty()) realm.pop_back();
        }
      } else {
        realm.clear();
      }
      // ContentType_ carries the realm to the handler; ReadHeaders sets the content type again
      // later.
      ContentType_ = realm;
      Thread_->Synchronize([this] { OnAuthenticationRequest(this, ContentType_, TryAgainFlag_); });
      // The handler may change HTTPUsername and HTTPPassword and set TryAgainFlag_; the new values
      // go on the request before the loop resends.
      SetOption(RequestHandle_, INTERNET_OPTION_USERNAME, HTTPUsername);
      SetOption(RequestHandle_, INTERNET_OPTION_PASSWORD, HTTPPassword);
    } else if (StatusCode_ == 407 && OnProxyAuthenticationRequest) {
      Thread_->Synchronize([this] {
        // The proxy fields are passed by reference, so the handler's changes reach the options set
        // below.
        OnProxyAuthenticationRequest(this, Proxy_->ProxyUsername, Proxy_->ProxyPassword, TryAgainFlag_);
      });
      SetOption(RequestHandle_, INTERNET_OPTION_PROXY_USERNAME, Proxy_->ProxyUsername);
      SetOption(RequestHandle_, INTERNET_OPTION_PROXY_PASSWORD, Proxy_->ProxyPassword);
    }
  } while (TryAgainFlag_);
  return Step::Continue;
}

TauCustomHTTP::Step TauCustomHTTP::ReadHeaders() {
  // Frees the upload body, if any, before the answer is received.
  FreeDataStream();
  CheckTerminated();
  std::string text;
  if (QueryText(HTTP_QUERY_CONTENT_TYPE, text)) ContentType_ = text;
  // Without a Content-Length the length is 0 and the body is not counted as announced, which turns
  // off presizing, the size check and the completeness test.
  Succeeded_ = QueryText(HTTP_QUERY_CONTENT_LENGTH, text);
  ContentLength_ = Succeeded_ ? ParseHeaderNumber(text) : 0;
  // No Content-Range means the server sent the whole resource, not the requested part, so writing
  // and progress start over from 0.
  if (!QueryText(HTTP_QUERY_CONTENT_RANGE, text)) StartPos_ = 0;
  const bool announced = Succeeded_;
  // The extra headers are queried only when someone handles the event.
  if (OnHeadersReceived) {
    auto textOf = [this](DWORD level) {
      std::string value;
      return QueryText(level, value) ? value : std::string();
    };
    auto dateOf = [this](DWORD level) {
      std::string value;
      return QueryText(level, value) ? ParseHTTPDate(value) : TDateTime(0);
    };
    RawHeaders_ = textOf(HTTP_QUERY_RAW_HEADERS_CRLF);
    ContentLanguage_ = textOf(HTTP_QUERY_CONTENT_LANGUAGE);
    ContentEncoding_ = textOf(HTTP_QUERY_CONTENT_ENCODING);
    Location_ = textOf(HTTP_QUERY_LOCATION);
    ETag_ = textOf(HTTP_QUERY_ETAG);
    Date_ = dateOf(HTTP_QUERY_DATE);
    LastModifiedText_ = textOf(HTTP_QUERY_LAST_MODIFIED);
    LastModified_ = ParseHTTPDate(LastModifiedText_);
    Expires_ = dateOf(HTTP_QUERY_EXPIRES);
    Thread_->Synchronize([this] {
      OnHeadersReceived(this, StatusCode_, RawHeaders_, ContentType_, ContentLanguage_, ContentEncoding_,
                        ContentLength_ + StartPos_, Location_, Date_, LastModified_, Expires_, ETag_,
                        ContinueDownload_);
    });
    // A handler that clears ContinueDownload_ ends the body; FinishTransfer then reports the
    // transfer as skipped.
    if (!ContinueDownload_) return Step::EndBody;
  }
  if (RefuseAnnouncedBody(announced)) return Step::EndBody;
  return Step::Continue;
}

void TauCustomHTTP::NoteBodyTooLarge() {
  BodyTooLarge_ = true;
  // Also set as the failure reason, which replaces any earlier one.
  FailureText_ = "The answer is larger than the " + std::to_string(MaxBodySize) + " bytes allowed for it.";
}

// Refuses only when a limit is set, the length was announced, and the status is 200 or 206.
// Example: MaxBodySize 1000, StartPos_ 600, length 500 gives 1100 > 1000, so the body is refused.
// The sum is taken in 64 bits so it cannot wrap.
bool TauCustomHTTP::RefuseAnnouncedBody(bool Announced) {
  if (MaxBodySize == 0 || !Announced || (StatusCode_ != 200 && StatusCode_ != 206)) return false;
  if (static_cast<std::uint64_t>(StartPos_) + ContentLength_ <= MaxBodySize) return false;
  NoteBodyTooLarge();
  // Incomplete, with nothing read: no stream, no output.
  Succeeded_ = false;
  BytesTransferred_ = 0;
  return true;
}

TauCustomHTTP::Step TauCustomHTTP::ReceiveBody(bool IsLocalFile) {
  CheckTerminated();
  // A 200 or 206 body is the resource; any other is an error page, kept
  // only up to kMaxErrorBodySize.
  const bool resourceBody = StatusCode_ == 200 || StatusCode_ == 206;
  if (resourceBody && !OutputFileName.empty()) {
    try {
      // CreateNew only at StartPos_ 0; a resume opens the existing file and keeps its bytes.
      DataStream_ = new TauFileStream(OutputFileName, StartPos_ == 0, true);
    } catch (const platform::Exception& error) {
      DataStream_ = nullptr;
      FailureText_ = error.Message();
      OutputFailed_ = true;
    }
    if (DataStream_ == nullptr) {
      // Whether or not the length was announced, nothing can be stored: the
      // transfer ends without a stream, which FinishTransfer reports as a
      // failure (OnTransferFailed, then OnDoneWithoutData). Reading the body
      // into memory instead would pass a download that wrote nothing off as
      // complete.
      Succeeded_ = true;
      return Step::EndBody;
    } else {
      // A file shorter than the resume position cannot be sought to, so the download starts again
      // from 0.
      if (StartPos_ != 0 && DataStream_->Seek(StartPos_, soBeginning) != static_cast<std::int64_t>(StartPos_)) {
        FreeDataStream();
        StatusCode_ = -1;
        StartPos_ = 0;
        return Step::Restart;
      }
      if (!(OutputFileAttributes_->Incomplete() == TauFileAttributes{FA::atrArchive}))
        ApplyFileAttributes(OutputFileName, OutputFileAttributes_->Incomplete());
      OutputCreated_ = true;
    }
  } else {
    // Memory receives the body when there is no output file or the answer is an error page.
    auto* memory = new TMemoryStream;
    DataStream_ = memory;
    // Succeeded_ still holds whether ReadHeaders found a Content-Length (or true for a local
    // file), so only an announced length presizes the stream.
    if (Succeeded_ && ContentLength_ <= kMaxPresize)
      memory->SetSize(resourceBody ? ContentLength_ : std::min(ContentLength_, kMaxErrorBodySize));
  }
  // How many body bytes the resource may still bring: a compare per block.
  std::uint64_t room = ~std::uint64_t{0};
  // Example: MaxBodySize 1000 and StartPos_ 600 leave 400; when StartPos_ is already at or past
  // the limit, room is 0 and the first non-empty block is refused.
  if (resourceBody && MaxBodySize != 0) room = MaxBodySize > StartPos_ ? MaxBodySize - StartPos_ : 0;

  // On a resume into an existing file, the first block is checked against the stored bytes to
  // confirm the server is sending the same content.
  bool verifyFirstBlock = StartPos_ != 0 && OutputCreated_;
  BytesTransferred_ = 0;
  BodyFailed_ = false;
  ReadBuffer_.reset(new std::uint8_t[BlockSize_]);
  for (;;) {
    CheckTerminated();
    DWORD want = BlockSize_;
    if (!resourceBody) {
      // The rest of an error page is left unread.
      if (BytesTransferred_ >= kMaxErrorBodySize) break;
      want = std::min<DWORD>(want, kMaxErrorBodySize - BytesTransferred_);
    }
    DWORD count = 0;
    BOOL ok = IsLocalFile ? ReadFile(LocalFileHandle_, ReadBuffer_.get(), want, &count, nullptr)
                          : InternetReadFile(RequestHandle_, ReadBuffer_.get(), want, &count);
    if (!ok) {
      NoteLibraryFailure();
      BodyFailed_ = true;
      break;
    }
    // Zero bytes from a successful read is the end of the body.
    if (count == 0) break;
    if (static_cast<std::uint64_t>(BytesTransferred_) + count > room) {
      // Not one byte beyond the limit is stored.
      NoteBodyTooLarge();
      BodyFailed_ = true;
      break;
    }
    BytesTransferred_ += count;
    DWORD written = 0;
    if (verifyFirstBlock) {
      verifyFirstBlock = false;
      // The block is compared with what the file holds from the start
      // position on; a block larger than that part goes on past the file's
      // end, and its rest is written as new.
      const std::int64_t held = std::max<std::int64_t>(DataStream_->Size() - static_cast<std::int64_t>(StartPos_), 0);
      const DWORD compared = static_cast<DWORD>(std::min<std::int64_t>(count, held));
      std::vector<std::uint8_t> stored(compared);
      // After the seek to StartPos_, this read also moves the position past the compared part, so
      // the write below continues right after it.
      const std::int32_t got = DataStream_->Read(stored.data(), static_cast<std::int32_t>(compared));
      if (compared == 0 || got != static_cast<std::int32_t>(compared) ||
          std::memcmp(stored.data(), ReadBuffer_.get(), compared) != 0) {
        ReadBuffer_.reset();
        FreeDataStream();
        OutputCreated_ = false;
        StatusCode_ = -1;
        StartPos_ = 0;
        return Step::Restart;
      }
      written = compared;
      // The whole block already matched what is stored; nothing needs writing.
      if (written == count) continue;
    }
    if (DataStream_->Write(ReadBuffer_.get() + written, static_cast<std::int32_t>(count - written)) !=
        static_cast<std::int32_t>(count - written)) {
      // The block is lost (a full disk, say): the file must not pass for
      // complete.
      FailureText_ = Format("Cannot write the output \"%s\". %s",
                            {OutputFileName, platform::SysErrorMessage(GetLastError())});
      BodyFailed_ = true;
      OutputFailed_ = true;
      break;
    }
    if (OnDownloadProgress) {
      Thread_->Synchronize([this] {
        UpdateProgressFigures();
        OnDownloadProgress(this, ContentType_, ContentLength_ + StartPos_, BytesTransferred_ + StartPos_,
                           ElapsedTime_, EstimatedTimeLeft_, PercentDone_, TransferRate_, DataStream_);
      });
    }
  }
  ReadBuffer_.reset();
  // What arrived, not what was announced, is the memory stream's content.
  if (auto* memory = dynamic_cast<TMemoryStream*>(DataStream_); memory != nullptr && !OutputCreated_) {
    // Trims a presized memory stream down to the bytes that actually arrived; a file stream is
    // left as it is.
    if (memory->Size() > static_cast<std::int64_t>(BytesTransferred_)) memory->SetSize(BytesTransferred_);
  }
  Succeeded_ = resourceBody && !BodyFailed_;
  // With an announced length, exactly that many bytes must arrive. On a resume ContentLength_
  // counts only the rest, the same span as BytesTransferred_.
  if (Succeeded_ && ContentLength_ != 0 && DataStream_ != nullptr) Succeeded_ = ContentLength_ == BytesTransferred_;
  return Step::EndBody;
}

// Worker body: resets the per-transfer state, splits the URL, then either reads a local file or
// runs the network attempts until one ends without Restart.
void TauCustomHTTP::ExecuteTransfer(TObject*) {
  StatusCode_ = -1;
  ContentType_.clear();
  OutputCreated_ = false;
  BodyFailed_ = false;
  BlockSize_ = TransferBufferSize_;
  StartTick_ = GetTickCount();
  ContinueDownload_ = true;

  std::string scheme, host, user, password, path, extra;
  std::uint16_t port = 0;
  // A URL that does not split leaves the parts empty, and a later library
  // step fails; the reason is kept for whoever reports that failure.
  if (!CrackURL(URL, scheme, host, port, user, password, path, extra))
    FailureText_ = Format("The URL \"%s\" is not valid.", {URL});
  // Only the query part is encoded; the path is used as the library split it.
  extra = EncodeURLExtra(extra);
  // Only a login written in the URL goes with the connection; the library
  // sends it once this server has asked. HTTPUsername and HTTPPassword
  // answer a 401 through OnAuthenticationRequest.
  CheckTerminated();

  if (scheme == "file") {
    // Loops only when ReceiveBody asks for a restart; the local handle stays open across passes.
    for (;;) {
      if (LocalFileHandle_ == nullptr) {
        LocalFileHandle_ = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (LocalFileHandle_ == INVALID_HANDLE_VALUE) LocalFileHandle_ = nullptr;
      }
      if (LocalFileHandle_ == nullptr) {
        StatusCode_ = 404;
        ContentLength_ = 0;
        Succeeded_ = false;
      } else {
        // The length is what this read will deliver, so that the
        // completeness test compares like with like; progress adds StartPos.
        StatusCode_ = 200;
        const DWORD size = GetFileSize(LocalFileHandle_, nullptr);
        const std::uint32_t from = StartPos_ != 0 ? StartPos_ : Range_->StartRange;
        // The start is clamped to the file size: a 500-byte file with a start of 800 gives
        // position 500 and a length of 0.
        const DWORD position = from <= size ? from : size;
        SetFilePointer(LocalFileHandle_, static_cast<LONG>(position), nullptr, FILE_BEGIN);
        ContentLength_ = size - position;
        Succeeded_ = true;
        // A refused body returns before any stream exists.
        if (RefuseAnnouncedBody(true)) return;
      }
      // A missing file still goes to ReceiveBody, with a 404 status and a memory stream for its
      // body.
      if (ReceiveBody(true) != Step::Restart) return;
    }
  }

  const DWORD sessionFlags = WorkOffline ? INTERNET_FLAG_OFFLINE : 0;
  if (Proxy_->AccessType == atUseProxy) {
    const std::string proxy = Proxy_->ProxyServer + ":" + std::to_string(Proxy_->ProxyPort);
    SessionHandle_ = InternetOpen(UserAgent.c_str(), INTERNET_OPEN_TYPE_PROXY, proxy.c_str(),
                                  Proxy_->ProxyBypass.empty() ? nullptr : Proxy_->ProxyBypass.c_str(), sessionFlags);
  } else {
    SessionHandle_ =
        InternetOpen(UserAgent.c_str(),
                     Proxy_->AccessType == atDirect ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PRECONFIG,
                     nullptr, nullptr, sessionFlags);
  }
  // The callback is set on the session, and the connection and request handles opened from it pass
  // this as their context.
  if (SessionHandle_ != nullptr) InternetSetStatusCallback(SessionHandle_, &TauCustomHTTP::StatusCallback);
  Succeeded_ = SessionHandle_ != nullptr;
  if (!Succeeded_) {
    NoteLibraryFailure();
    return;
  }

  const std::string object = path + extra;
  // Each pass uses new connection and request handles; CloseAttempt drops the old ones before a
  // retry.
  for (;;) {
    Step step = Connect(scheme, host, port, user, password, object);
    if (step == Step::Continue) step = Send();
    if (step == Step::Continue) step = ReadHeaders();
    if (step == Step::Continue) step = ReceiveBody(false);
    if (step != Step::Restart) return;
    CloseAttempt();
  }
}

// Example: length 1000, StartPos_ 0, 250 bytes after 10 s give an estimate of round(1000/250*10) =
// 40 s, 30 s left, and a rate of 250/1024/10 ≈ 0.024 KB/s. The tick difference is taken in
// unsigned 32-bit arithmetic, so it stays right when the tick count wraps.
void TauCustomHTTP::UpdateProgressFigures() {
  PercentDone_ = CalcPercent(static_cast<double>(ContentLength_) + StartPos_,
                             static_cast<double>(BytesTransferred_) + StartPos_);
  ElapsedTime_ = (GetTickCount() - StartTick_) / 1000;
  if (BytesTransferred_ != 0) {
    const double estimate = std::nearbyint(static_cast<double>(ContentLength_) / BytesTransferred_ * ElapsedTime_);
    // The announced length comes from the server: a large one read slowly
    // gives an estimate beyond the figure's range, which is held at its end.
    const double left = estimate - static_cast<double>(ElapsedTime_);
    EstimatedTimeLeft_ = static_cast<std::int32_t>(
        std::clamp(left, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
  } else {
    // With nothing read yet there is no estimate, so the elapsed time is given as a negative
    // figure.
    EstimatedTimeLeft_ = -static_cast<std::int32_t>(ElapsedTime_);
  }
  TransferRate_ = static_cast<float>(BytesTransferred_) / 1024.0F;
  if (ElapsedTime_ != 0) TransferRate_ /= static_cast<float>(ElapsedTime_);
}

// Runs when the worker ends. It closes the handles, rewinds the stream for the handlers, picks the
// outcome event and releases the output. After each handler it checks superseded(), because a
// handler that starts or aborts a transfer owns all state from then on, and this method must then
// touch nothing more.
void TauCustomHTTP::FinishTransfer(TObject*) {
  const std::uint32_t generation = Generation_.load();
  // A handler that started or aborted a transfer owns everything from then on.
  auto superseded = [this, generation] { return Generation_.load() != generation; };
  // A handler that raises leaves the steps below undone; the output is
  // released all the same (unless the handler started the next transfer),
  // and the exception goes on to the thread component, which reports it.
  struct ReleaseOnException {
    TauCustomHTTP& http;
    const std::function<bool()> superseded;
    const int pending = std::uncaught_exceptions();
    ~ReleaseOnException() {
      // Releases only while an exception is unwinding and only if no handler has started the next
      // transfer.
      if (std::uncaught_exceptions() > pending && !superseded()) http.ReleaseOutput();
    }
  } releaseOnException{*this, superseded};
  CloseHandles();
  // Rewound so handlers read the stream from its first byte.
  if (DataStream_ != nullptr) DataStream_->SetPosition(0);
  bool deleteOutput = false;
  const std::string outputName = OutputFileName;
  const bool continued = ContinueDownload_;
  if (continued) {
    if (Succeeded_) {
      // Success with no stream, such as an output file that could not be opened, is reported as a
      // failure; Busy is cleared directly because there is no output to release.
      if (DataStream_ == nullptr) {
        if (OnTransferFailed) OnTransferFailed(this);
        if (superseded()) return;
        if (OnDoneWithoutData) OnDoneWithoutData(this);
        if (superseded()) return;
        Busy_.store(false);
        return;
      }
      if (OutputCreated_) {
        // Releasing first applies the Incomplete attributes, so the Complete ones set next are the
        // file's final attributes; Busy also clears before OnDone, so that handler may start the
        // next transfer.
        ReleaseOutput();
        if (!(OutputFileAttributes_->Incomplete() == OutputFileAttributes_->Complete()))
          ApplyFileAttributes(outputName, OutputFileAttributes_->Complete());
      }
      // A memory stream given to OnDone is freed by the ReleaseOutput at the end, so a handler
      // that needs the data must copy it there.
      if (OnDone) OnDone(this, ContentType_, BytesTransferred_ + StartPos_, DataStream_);
      if (superseded()) return;
    } else {
      if (StatusCode_ == 200 || StatusCode_ == 206) {
        if (OnTransferIncomplete)
          OnTransferIncomplete(this, ContentType_, ContentLength_, BytesTransferred_, DataStream_);
      } else if (StatusCode_ == -1) {
        if (OnNoResponse) OnNoResponse(this);
      } else {
        // An output file that holds an error answer is deleted after the handlers run.
        deleteOutput = OutputCreated_;
        if (OnHTTPError) OnHTTPError(this, StatusCode_, DataStream_);
      }
      if (superseded()) {
        // The new transfer has taken over; the old file is deleted only when its name differs from
        // the new output's.
        if (deleteOutput && outputName != OutputFileName) DeleteFile(outputName.c_str());
        return;
      }
      if (OnTransferFailed) OnTransferFailed(this);
      if (superseded()) return;
    }
  }
  ReleaseOutput();
  if (deleteOutput) DeleteFile(outputName.c_str());
  // A download the headers handler declined reports only OnTransferSkipped, after its output has
  // been released.
  if (!continued && OnTransferSkipped) OnTransferSkipped(this);
}

}  // namespace qorv
