// Labels and constants of the end-to-end protection that the desktop program
// and the DAW plug-in must share byte for byte: the SFrame cipher suite, the
// labels of the key chain, the watch-link labels, the frame limits, and the
// labels of the service's signed records, the crash breadcrumb, the security
// code and the epoch check. Header only, so that the plug-in can include it
// without linking desktop code.
// Changing any value breaks interoperability with released builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hv::e2e_labels {

// SFrame cipher suite AES_128_GCM_SHA256_128.
inline constexpr uint16_t kSuite = 0x0004;
inline constexpr size_t kKeyLen = 16;
inline constexpr size_t kSaltLen = 12;
inline constexpr size_t kNonceLen = 12;
inline constexpr size_t kTagLen = 16;
inline constexpr size_t kMaxHeaderLen = 17;

// Labels of the SFrame key chain, from the epoch's exporter output down to one
// key slot.
inline constexpr std::string_view kExporterLabel = "halvern sframe 1";
inline constexpr std::string_view kClassLabel = "class";
inline constexpr std::string_view kSenderLabel = "sender";
inline constexpr std::string_view kSlotLabel = "slot";
inline constexpr std::string_view kCommitmentLabel = "commt";
// The published SFrame key and salt labels, trailing space included.
inline constexpr std::string_view kSframeKeyLabel = "SFrame 1.0 Secret key ";
inline constexpr std::string_view kSframeSaltLabel = "SFrame 1.0 Secret salt ";

// Stream classes: 1 is the plug-in's DAW sound, 2 the desktop's media messages.
inline constexpr uint8_t kClassDaw = 1;
inline constexpr uint8_t kClassMedia = 2;
// Slots hold 512 frames (shift 9), 256 for classes 3 and 4 (shift 8).
constexpr bool sframe_class_valid(unsigned cls) {
  return cls == 1 || cls == 2 || cls == 3 || cls == 4 || cls == 5 || cls == 7 || cls == 8;
}
constexpr unsigned sframe_slot_shift(unsigned cls) { return (cls == 3 || cls == 4) ? 8 : 9; }

// Counters and KIDs stay below 2^32.
inline constexpr uint64_t kMaxCounter = 0xFFFFFFFFull;

// Install id and manifests.
inline constexpr std::string_view kInstallLabel = "hv-install";
inline constexpr std::string_view kManifestMagic = "HVMF";
inline constexpr std::string_view kManifestContext = "halvern-e2e-manifest-v1";

// Watch link between the desktop program and the plug-in.
inline constexpr std::string_view kWatchAppProofLabel = "app";
inline constexpr std::string_view kWatchPluginProofLabel = "plugin";
inline constexpr std::string_view kWatchAppToPluginLabel = "a2p-line-key";
inline constexpr std::string_view kWatchPluginToAppLabel = "p2a-line-key";
inline constexpr std::string_view kWatchLineTag = "hv-watch-v1";
inline constexpr size_t kWatchNonceLen = 16;
inline constexpr size_t kWatchMaxHexLen = 131072;

// Signing labels of the service's records: each is the prefix of the signed
// message, in front of the record's base64url body text.
inline constexpr std::string_view kTicketSigningLabel = "halvern-e2e-ticket-v2:";
inline constexpr std::string_view kStatementSigningLabel = "halvern-e2e-stmt-v1:";
inline constexpr std::string_view kKeyLogSigningLabel = "halvern-e2e-keylog-v1:";
// Hashed in front of a handshake to name it in the crash breadcrumb.
inline constexpr std::string_view kHandshakeDigestLabel = "hv-hsdg1";
// HKDF info of the security code, ending in its version.
inline constexpr std::string_view kSecurityCodeLabel = "halvern-security-code-v1";
// Hashed in front of the MLS epoch authenticator in the members' check message.
inline constexpr std::string_view kEpochAuthLabel = "hv-epoch-auth";

static_assert(kTicketSigningLabel.size() == 22 && kStatementSigningLabel.size() == 20 &&
              kKeyLogSigningLabel.size() == 22);
static_assert(kHandshakeDigestLabel.size() == 8 && kSecurityCodeLabel.size() == 24 &&
              kEpochAuthLabel.size() == 13);
static_assert(kExporterLabel.size() == 16 && kClassLabel.size() == 5 && kSenderLabel.size() == 6 &&
              kSlotLabel.size() == 4 && kCommitmentLabel.size() == 5);
static_assert(kSframeKeyLabel.size() == 22 && kSframeSaltLabel.size() == 23);
static_assert(kInstallLabel.size() == 10 && kManifestContext.size() == 23);
static_assert(kWatchAppProofLabel.size() == 3 && kWatchPluginProofLabel.size() == 6 &&
              kWatchAppToPluginLabel.size() == 12 && kWatchPluginToAppLabel.size() == 12 &&
              kWatchLineTag.size() == 11);

}  // namespace hv::e2e_labels
