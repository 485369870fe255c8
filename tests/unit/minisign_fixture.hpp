#pragma once
// Minisign key pairs and signature files made at test time with libsodium, written in the
// minisign text formats, so tests can sign (and mis-sign) whatever they need.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace gridlark::host::fixture {

inline std::string toBase64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

inline std::string bytesOf(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

struct TestKey {
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

    static TestKey generate() {
        if (sodium_init() < 0) return {};
        TestKey key;
        randombytes_buf(key.id.data(), key.id.size());
        crypto_sign_keypair(key.pk.data(), key.sk.data());
        return key;
    }

    // The key line: Base64 of "Ed" + key id + public key.
    std::string publicKeyLine() const {
        return toBase64("Ed" + bytesOf(id.data(), id.size()) + bytesOf(pk.data(), pk.size()));
    }
    std::string publicKeyFile() const {
        return "untrusted comment: minisign public key\n" + publicKeyLine() + "\n";
    }

    std::string sign(std::string_view message) const {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             sk.data());
        return bytesOf(sig.data(), sig.size());
    }

    // A whole signature file; "ED" signs the BLAKE2b-512 hash of the file, "Ed" the file.
    std::string signatureFile(std::string_view file, std::string_view trustedComment,
                              std::string_view algorithm = "ED") const {
        std::string message(file);
        if (algorithm == "ED") {
            std::string hash(crypto_generichash_BYTES_MAX, '\0');
            crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                               reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                               nullptr, 0);
            message = hash;
        }
        const std::string sig = sign(message);
        const std::string global = sign(sig + std::string(trustedComment));
        return "untrusted comment: signature from test key\n" +
               toBase64(std::string(algorithm) + bytesOf(id.data(), id.size()) + sig) +
               "\ntrusted comment: " + std::string(trustedComment) + "\n" + toBase64(global) + "\n";
    }
};

}  // namespace gridlark::host::fixture
