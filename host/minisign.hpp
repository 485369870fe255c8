#pragma once
// Verification of minisign signatures (Ed25519 over libsodium).
//
// Public key: Base64 of "Ed" + 8-byte key id + 32-byte Ed25519 public key (42 bytes).
// Signature file, four lines:
//   untrusted comment: <text>
//   Base64 of algorithm (2 bytes) + key id (8) + Ed25519 signature (64)   (74 bytes)
//   trusted comment: <text>
//   Base64 of the Ed25519 signature over (signature bytes || trusted comment text) (64 bytes)
// Only the prehashed algorithm "ED" (signature over the BLAKE2b-512 hash of the file) is
// accepted. The legacy "Ed" (signature over the file itself) is refused: accepting both would
// let an attacker holding a prehashed signature present it as a legacy one of another file.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gridlark::host {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    std::array<unsigned char, 2> algorithm{};
    MinisignKeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> globalSignature{};
};

struct PublicKeyParse {
    std::optional<MinisignPublicKey> key;
    std::string error;
};

struct SignatureParse {
    std::optional<MinisignSignature> signature;
    std::string error;
};

// Accepts the key line alone, the whole public-key file text (comment line, then the key
// line), or Base64 of that file text (the form release tools put in configuration).
PublicKeyParse parseMinisignPublicKey(std::string_view text);

// Parses the text of a signature file with exact line prefixes and exact decoded lengths.
// Lines may end in "\n" or "\r\n"; empty lines after the fourth are ignored.
SignatureParse parseMinisignSignature(std::string_view fileText);

// Checks, in this order: algorithm, key id, the signature over the file, the global
// signature over the trusted comment. Returns the first failure, or nothing when verified.
std::optional<std::string> verifyMinisign(const MinisignPublicKey& key,
                                          const MinisignSignature& signature,
                                          std::string_view file);

// Key ids are shown as minisign shows them: 16 upper-case hex digits, last byte first.
std::string formatKeyId(const MinisignKeyId& id);

// The versions a trusted comment states: every whitespace-separated token of the form
// "version:<v>" or "version=<v>" gives <v>. Minisign's default trusted comment
// ("timestamp:... file:... hashed") states none.
std::vector<std::string> trustedCommentVersions(std::string_view comment);

// Standard Base64 with padding, nothing else allowed; nothing for malformed text.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace gridlark::host
