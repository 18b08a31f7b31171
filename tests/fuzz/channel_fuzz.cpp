// Fuzz target for the information file reader and the channel verifier.
// Each input is read as a whole information file and verified against a
// fixed key; an input that ends a line is also signed with that key and
// verified again, so that the checks behind the signature see the
// fuzzer's bytes too. Besides the sanitizers, it holds the reader to its
// rules and the verifier to its promise: a trusted file reads exactly as
// its signed bytes do, its staging, halt and patches included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/crypto/Crypto.h"
#include "support/auChannel.h"
#include "support/auRollout.h"
#include "tests/support/ChannelReading.h"

namespace {

using namespace qorv;
using namespace qorv::platform;

void Check(bool condition) {
  if (!condition) std::abort();
}

using channeltest::Reading;

// What a launcher that ignores the new entries reads, held to the reader's
// rules.
Reading Read(const std::string& text) {
  const Reading r = channeltest::Read(text);
  Check(r.list.size() <= static_cast<std::size_t>(kMaxInfoURLs));
  for (const std::string& url : r.list) {
    Check(!url.empty() && url.size() <= kMaxInfoValue);
    for (char c : url) Check(static_cast<unsigned char>(c) >= 32);
  }
  Check(r.message.find('}') == std::string::npos);
  return r;
}

struct Keys {
  Ed25519PrivateKey secret{};
  Ed25519PublicKey pub{};
  Keys() {
    Check(FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", secret));
    Check(Ed25519PublicOf(secret, pub));
  }
};

void VerifyAndHold(const std::string& text, const Keys& keys, TDateTime now) {
  const TChannelVerdict verdict = VerifyChannel(text, keys.pub, now);
  Check(verdict.Trusted == verdict.Reason.empty());
  if (!verdict.Trusted) {
    Check(verdict.Files.empty());
    return;
  }
  Check(now < verdict.Expires);
  const std::string body = text.substr(0, text.rfind('#'));
  Check(Read(body) == Read(text));
  // The staging a launcher acts on is the signed body's, and in range.
  const TInfoEntries entries(body);
  TChannelRollout rollout{-1, false};
  Check(ParseRollout(entries.Value("rollout", false), entries.Value("halt", false), rollout).empty());
  Check(rollout.Percent == verdict.Rollout.Percent && rollout.Halted == verdict.Rollout.Halted);
  Check(verdict.Rollout.Percent >= 0 && verdict.Rollout.Percent <= 100);
  for (const TChannelFile& file : verdict.Files) {
    Check(file.Patches.size() <= static_cast<std::size_t>(kMaxPatchesPerFile));
    for (const TChannelPatch& patch : file.Patches) Check(!patch.URL.empty() && patch.Size >= 0);
  }
  Check(verdict.Files.size() <= Read(text).list.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Keys keys;
  static const TDateTime now = EncodeDate(2026, 6, 1) + EncodeTime(12, 0, 0, 0);
  const std::string text(reinterpret_cast<const char*>(data), size);
  Read(text);
  VerifyAndHold(text, keys, now);
  if (!text.empty() && text.back() == '\n') {
    Ed25519Signature signature{};
    Check(Ed25519Sign(keys.secret, text, signature));
    VerifyAndHold(text + "#signature=" + ToHex(signature) + "\r\n", keys, now);
  }
  return 0;
}
