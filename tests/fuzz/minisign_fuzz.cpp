// Minisign public keys and signature files as configured and downloaded: strict Base64 (what
// decodes is exactly what encodes back), strict formats, and verification against a fixed key
// and file for whatever parses. The seeds are real signatures of that file by that key.

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/minisign.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark::host;

namespace {

// A key made for this target only (its secret half signed the seeds and is kept nowhere).
constexpr std::string_view kPublicKey = "RWSQx6cgZd9wme+PqJ3FSiW26IE+psLDrV9f097IVbpPqfs2AGkYgMWW";
constexpr std::string_view kFile = "gridlark fuzz file\n";

std::string encode(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const std::optional<std::string> bytes = decodeBase64(text)) {
        FUZZ_CHECK(encode(*bytes) == text);
    }
    (void)parseMinisignPublicKey(text);
    (void)trustedCommentVersions(text);

    static const MinisignPublicKey key = *parseMinisignPublicKey(kPublicKey).key;
    const SignatureParse parsed = parseMinisignSignature(text);
    FUZZ_CHECK(parsed.signature.has_value() == parsed.error.empty());
    if (parsed.signature) {
        const std::optional<std::string> problem = verifyMinisign(key, *parsed.signature, kFile);
        if (!problem) {
            // Only the one signature of the file verifies; its trusted comment is signed too.
            FUZZ_CHECK(parsed.signature->algorithm[0] == 'E' &&
                       parsed.signature->algorithm[1] == 'D');
            FUZZ_CHECK(parsed.signature->keyId == key.keyId);
        }
        (void)verifyMinisign(key, *parsed.signature, text);
    }
    return 0;
}
