/*
 * Turns the text of a minisign key or signature file into fixed-size byte arrays and checks a file
 * against them with libsodium. Parsing splits the text into lines, decodes Base64 to an exact
 * length and only then copies fields at fixed offsets. Verification takes the two parsed structs
 * and the file's bytes, and returns a message on failure or nothing on success. No state is kept
 * between calls apart from libsodium's own initialisation, which the decoder and the verifier each
 * request first.
 */
#include "host/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace gridlark::host {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyBytes = 42;
constexpr std::size_t kSignatureBytes = 74;
constexpr std::size_t kGlobalBytes = 64;

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::string_view trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Splits into lines, dropping one "\r" before each "\n" and any empty lines at the end.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // When no "\n" is left, `end` is npos and substr takes the whole rest, so a last line
        // without a newline loses its "\r" too.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

template <std::size_t N>
void copyBytes(std::string_view from, std::size_t offset, std::array<unsigned char, N>& to) {
    // No bounds check here: the caller must know that offset + N fits in `from`. The callers get
    // that from decodeExact's length check.
    std::memcpy(to.data(), from.data() + offset, N);
}

std::optional<std::string> decodeExact(std::string_view text, std::size_t size) {
    std::optional<std::string> bytes = decodeBase64(text);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

PublicKeyParse keyFromBytes(std::string_view bytes) {
    PublicKeyParse result;
    if (bytes.substr(0, 2) != "Ed") {
        result.error = "the public key uses an unsupported algorithm";
        return result;
    }
    MinisignPublicKey key;
    copyBytes(bytes, 2, key.keyId);
    copyBytes(bytes, 10, key.key);
    result.key = key;
    return result;
}

PublicKeyParse keyFromLine(std::string_view line) {
    const std::optional<std::string> bytes = decodeExact(line, kKeyBytes);
    if (!bytes) return {std::nullopt, "the public key is not Base64 of a 42-byte minisign key"};
    return keyFromBytes(*bytes);
}

PublicKeyParse keyFromFileText(std::string_view text) {
    const std::vector<std::string_view> all = lines(text);
    if (all.size() != 2 || !startsWith(all[0], kUntrusted)) {
        return {std::nullopt,
                "the public key file must have two lines: an untrusted comment and the key"};
    }
    return keyFromLine(all[1]);
}

bool verifyEd25519(const std::array<unsigned char, 64>& signature, std::string_view message,
                   const MinisignPublicKey& key) {
    return crypto_sign_verify_detached(signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
}

std::string blake2b512(std::string_view file) {
    std::string hash(crypto_generichash_BYTES_MAX, '\0');
    // Unkeyed, with the full 64-byte output: another length would give a different hash, and a
    // signature over the 64-byte one would no longer match.
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr,
                       0);
    return hash;
}

std::string algorithmText(const std::array<unsigned char, 2>& algorithm) {
    std::string text;
    for (unsigned char c : algorithm) {
        // Printable ASCII stays as it is and any other byte becomes an escape, 0x07 giving \x07,
        // so bytes from a signature file cannot put control characters into the error message.
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            text += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        }
    }
    return text;
}

// The standard alphabet and the padding sign. libsodium's decoder is not to be trusted with
// anything else: it reads bytes 0x80..0xFF as if they were '/'.
bool base64Alphabet(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (!base64Alphabet(text)) return std::nullopt;
    if (sodium_init() < 0) return std::nullopt;
    // Room for the whole result: four characters give three bytes, and the extra 3 covers a length
    // that was rounded down. A 56-character key line gets 45 bytes here and is cut to its 42
    // below.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t size = 0;
    // With a null end pointer the decoder fails unless it has consumed the whole text, so
    // characters after the padding are an error.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

PublicKeyParse parseMinisignPublicKey(std::string_view text) {
    text = trim(text);
    // Trimming came first, so the newline that ends a lone key line does not make it look like a
    // file.
    if (text.find('\n') != std::string_view::npos) return keyFromFileText(text);
    const std::optional<std::string> bytes = decodeBase64(text);
    // A bare key line is valid Base64 as well; the decoded prefix tells the two apart, as a key's
    // bytes start with "Ed". Text that fits neither form goes on to keyFromLine, which words the
    // error.
    if (bytes && startsWith(*bytes, kUntrusted)) return keyFromFileText(*bytes);
    return keyFromLine(text);
}

SignatureParse parseMinisignSignature(std::string_view fileText) {
    const std::vector<std::string_view> all = lines(fileText);
    // An empty line before or between the four counts as a line and makes the file fail.
    if (all.size() != 4) return {std::nullopt, "the signature file must have four lines"};
    if (!startsWith(all[0], kUntrusted)) {
        return {std::nullopt, "the signature file must start with an untrusted comment"};
    }
    if (!startsWith(all[2], kTrusted)) {
        return {std::nullopt, "the signature file's third line must be the trusted comment"};
    }
    const std::optional<std::string> sig = decodeExact(all[1], kSignatureBytes);
    if (!sig) return {std::nullopt, "the signature line is not Base64 of 74 bytes"};
    const std::optional<std::string> global = decodeExact(all[3], kGlobalBytes);
    if (!global) return {std::nullopt, "the global signature line is not Base64 of 64 bytes"};
    MinisignSignature parsed;
    copyBytes(*sig, 0, parsed.algorithm);
    copyBytes(*sig, 2, parsed.keyId);
    copyBytes(*sig, 10, parsed.signature);
    // Kept byte for byte after the prefix, without trimming: the global signature covers this
    // text, so a changed space would make verification fail.
    parsed.trustedComment = std::string(all[2].substr(kTrusted.size()));
    copyBytes(*global, 0, parsed.globalSignature);
    return {parsed, {}};
}

std::optional<std::string> verifyMinisign(const MinisignPublicKey& key,
                                          const MinisignSignature& signature,
                                          std::string_view file) {
    if (sodium_init() < 0) return "the signature library could not start";
    if (signature.algorithm != std::array<unsigned char, 2>{'E', 'D'}) {
        return "unsupported signature algorithm \"" + algorithmText(signature.algorithm) +
               "\": only prehashed (ED) signatures are accepted";
    }
    // A signature by another key would fail the check below anyway; comparing ids first gives the
    // clearer message.
    if (signature.keyId != key.keyId) {
        return "the signature was made with another key (key id " + formatKeyId(signature.keyId) +
               ", expected " + formatKeyId(key.keyId) + ")";
    }
    if (!verifyEd25519(signature.signature, blake2b512(file), key)) {
        return std::string("the signature does not match the file");
    }
    // Putting the signature bytes before the comment ties the comment to this one signature: moved
    // to another file's signature, it no longer verifies.
    std::string signedComment(signature.signature.begin(), signature.signature.end());
    signedComment += signature.trustedComment;
    if (!verifyEd25519(signature.globalSignature, signedComment, key)) {
        return std::string("the signature of the trusted comment is invalid");
    }
    return std::nullopt;
}

std::string formatKeyId(const MinisignKeyId& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // Walks from the last byte to the first: an id stored as 01 02 03 04 05 06 07 08 prints as
    // 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        text += kHex[*it >> 4];
        text += kHex[*it & 15];
    }
    return text;
}

std::vector<std::string> trustedCommentVersions(std::string_view comment) {
    std::vector<std::string> versions;
    std::size_t pos = 0;
    while (pos < comment.size()) {
        const std::size_t start = comment.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
        const std::string_view token = comment.substr(start, end - start);
        // Both prefixes are 8 characters long, so one substr(8) serves both. "version:1.4.0" gives
        // "1.4.0", a bare "version:" gives an empty entry, and repeated versions are all kept in
        // order.
        if (startsWith(token, "version:") || startsWith(token, "version=")) {
            versions.emplace_back(token.substr(8));
        }
        pos = end;
    }
    return versions;
}

}  // namespace gridlark::host
