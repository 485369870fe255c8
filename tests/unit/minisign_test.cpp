/*
 * Checks how minisign public keys and signature files are read and verified, and how damaged,
 * relabelled or foreign ones are refused. The tests make fresh key pairs through TestKey, sign a
 * short script and pass the text to check(), which parses, verifies and hands back the error as a
 * string. To spoil one detail, a good signature file is split into lines, one is changed and the
 * rest is joined again, so a refusal can be traced to that detail. The last tests run against the
 * minisign tool in both directions, so the fixture and the parser cannot merely agree with each
 * other.
 */
#include "host/minisign.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/unit/minisign_fixture.hpp"

namespace gridlark::host {
namespace {

using fixture::TestKey;
using fixture::toBase64;

constexpr std::string_view kFile = "#!/bin/sh\necho new version\n";

// ASSERT_TRUE cannot be used in a function that returns a value, so a key that fails to parse is
// reported here and the test goes on with an empty MinisignPublicKey instead of dereferencing
// nothing.
MinisignPublicKey keyOf(const TestKey& key) {
    const PublicKeyParse parsed = parseMinisignPublicKey(key.publicKeyLine());
    EXPECT_TRUE(parsed.key) << parsed.error;
    return parsed.key.value_or(MinisignPublicKey{});
}

// Parses and verifies; returns the first error, or "" when the signature holds.
std::string check(const TestKey& key, const std::string& sigFile, std::string_view file) {
    const SignatureParse parsed = parseMinisignSignature(sigFile);
    // The prefix tells a file that could not be read from one that was read but did not verify.
    if (!parsed.signature) return "parse: " + parsed.error;
    return verifyMinisign(keyOf(key), *parsed.signature, file).value_or("");
}

// getline drops the "\n" but keeps a "\r", and a final newline adds no empty last element. A
// signature file from the fixture therefore gives four lines: 0 untrusted comment, 1 signature, 2
// trusted comment, 3 global signature.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Ends each line with "\n", the last one too, so it undoes linesOf() for text that had a final
// newline.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Decodes Base64 line `index` of a signature file, changes its bytes, encodes it again.
std::string editLine(const std::string& sigFile, std::size_t index,
                     const std::function<void(std::string&)>& edit) {
    std::vector<std::string> lines = linesOf(sigFile);
    // value() throws if the line is not valid Base64, so index must name a Base64 line: 1 or 3 in
    // a signature file.
    std::string bytes = decodeBase64(lines[index]).value();
    edit(bytes);
    lines[index] = toBase64(bytes);
    return joinLines(lines);
}

TEST(Minisign, AcceptsAGoodPrehashedSignature) {
    const TestKey key = TestKey::generate();
    EXPECT_EQ(check(key, key.signatureFile(kFile, "timestamp:1 file:gridlark"), kFile), "");
    // An empty file still has a BLAKE2b-512 hash to sign, so zero bytes are a valid input and not
    // an error.
    EXPECT_EQ(check(key, key.signatureFile("", "empty file"), ""), "");
}

TEST(Minisign, ReadsThePublicKeyInEachConfiguredForm) {
    const TestKey key = TestKey::generate();
    // The forms are the bare key line, the two-line key file, that whole file wrapped once more in
    // Base64, and the bare line with white space around it.
    for (const std::string& text :
         {key.publicKeyLine(), key.publicKeyFile(), toBase64(key.publicKeyFile()),
          "  " + key.publicKeyLine() + "\n"}) {
        const PublicKeyParse parsed = parseMinisignPublicKey(text);
        ASSERT_TRUE(parsed.key) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.key->keyId, key.id);
        EXPECT_EQ(parsed.key->key, key.pk);
    }
}

TEST(Minisign, RefusesMalformedPublicKeys) {
    const TestKey key = TestKey::generate();
    const std::string line = key.publicKeyLine();
    const std::string raw = decodeBase64(line).value();
    for (const std::string& text : {
             // The key line is 42 bytes (2 + 8 + 32) in 56 characters without padding. Cutting 4
             // characters leaves well-formed Base64 for 39 bytes, so the length check has to
             // refuse it; cutting 1 leaves 55 characters, which is not whole Base64.
             std::string(), line.substr(0, line.size() - 4),  // truncated
             line.substr(1),                                  // broken padding
             toBase64(raw.substr(0, 41)),                     // 41 bytes
             toBase64(raw + "x"),                             // 43 bytes
             toBase64("ED" + raw.substr(2)),                  // not a signing-key algorithm
             "comment: minisign public key\n" + line,         // wrong first line
             "untrusted comment: x\n" + line + "\nextra",     // three lines
         }) {
        EXPECT_FALSE(parseMinisignPublicKey(text).key) << text;
    }
}

// libsodium alone would read the bytes 0x80..0xFF as '/': a key or signature line carrying one
// would decode as if it were valid.
TEST(Minisign, Base64IsRefusedOutsideItsAlphabet) {
    // The same text with a real '/' must decode, or the refusals below would prove nothing.
    ASSERT_TRUE(decodeBase64("ab/d"));
    // The counter is an int because an unsigned char could never exceed 0xFF and the loop would
    // not end.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        EXPECT_FALSE(decodeBase64("ab" + std::string(1, static_cast<char>(byte)) + "d")) << byte;
    }
    // The explicit length 4 keeps the zero byte inside the last string; without it the text would
    // end after "ab". The '-' and '_' belong to the URL-safe Base64 alphabet, not to this one.
    for (const std::string& text : std::vector<std::string>{"ab-d", "ab_d", "ab d", "ab\nd", "ab.d",
                                                            std::string("ab\0d", 4)}) {
        EXPECT_FALSE(decodeBase64(text)) << text;
    }

    // The key bytes are random and may encode without a '/', so new keys are drawn until there is
    // one to replace.
    TestKey key = TestKey::generate();
    while (key.publicKeyLine().find('/') == std::string::npos) key = TestKey::generate();
    std::string line = key.publicKeyLine();
    line[line.find('/')] = '\xbf';
    EXPECT_FALSE(parseMinisignPublicKey(line).key);

    // Signatures of different files until one's signature line holds a '/'.
    std::vector<std::string> l;
    // The counter goes into the signed file because Ed25519 signatures are deterministic: signing
    // the same bytes again with this key would give the same line for ever. The empty check comes
    // first so that l[1] is not read before the first pass.
    for (int i = 0; l.empty() || l[1].find('/') == std::string::npos; ++i) {
        l = linesOf(key.signatureFile(std::string(kFile) + std::to_string(i), "timestamp:1"));
    }
    l[1][l[1].find('/')] = '\xff';
    EXPECT_FALSE(parseMinisignSignature(joinLines(l)).signature);
}

TEST(Minisign, AnyChangedByteFails) {
    const TestKey key = TestKey::generate();
    const std::string good = key.signatureFile(kFile, "timestamp:1 version:0.2.5");
    std::string file(kFile);
    // Turns the 'b' of "/bin" into 'c', a single flipped bit.
    file[3] ^= 1;
    std::string comment = good;
    comment.replace(comment.find("0.2.5"), 5, "0.2.6");
    struct Case {
        const char* what;
        std::string sigFile;
        std::string file;
        const char* error;
    };
    const Case cases[] = {
        {"file", good, file, "does not match the file"},
        {"signature", editLine(good, 1, [](std::string& b) { b[40] ^= 0x10; }), std::string(kFile),
         "does not match the file"},
        {"trusted comment", comment, std::string(kFile), "trusted comment"},
        {"global signature", editLine(good, 3, [](std::string& b) { b[0] ^= 1; }),
         std::string(kFile), "trusted comment"},
        {"key id", editLine(good, 1, [](std::string& b) { b[2] ^= 1; }), std::string(kFile),
         "another key"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(check(key, c.sigFile, c.file).find(c.error), std::string::npos)
            << c.what << ": " << check(key, c.sigFile, c.file);
    }
}

TEST(Minisign, RefusesTheLegacyAlgorithmEvenWhenItsSignatureIsValid) {
    const TestKey key = TestKey::generate();
    // A true legacy signature over the file itself.
    EXPECT_NE(check(key, key.signatureFile(kFile, "c", "Ed"), kFile).find("unsupported"),
              std::string::npos);
    // A prehashed signature relabelled as legacy: must be refused before anything else.
    const std::string downgraded =
        editLine(key.signatureFile(kFile, "c"), 1, [](std::string& b) { b[1] = 'd'; });
    // The full text with the quoted algorithm is expected, so a failure of the signature check
    // itself cannot pass for this refusal.
    EXPECT_NE(check(key, downgraded, kFile).find("unsupported signature algorithm \"Ed\""),
              std::string::npos);
    const std::string unknown =
        editLine(key.signatureFile(kFile, "c"), 1, [](std::string& b) { b[0] = 'X'; });
    EXPECT_NE(check(key, unknown, kFile).find("unsupported"), std::string::npos);
}

TEST(Minisign, RefusesAnotherKey) {
    const TestKey signer = TestKey::generate();
    const TestKey other = TestKey::generate();
    const std::string sig = signer.signatureFile(kFile, "c");
    EXPECT_NE(check(other, sig, kFile).find("another key"), std::string::npos);
    // Another key that claims the right key id still fails on the signature itself.
    TestKey impostor = TestKey::generate();
    // With the ids equal the comparison of ids passes, and the signer's public key has to reject
    // the impostor's signature.
    impostor.id = signer.id;
    EXPECT_NE(check(signer, impostor.signatureFile(kFile, "c"), kFile).find("does not match"),
              std::string::npos);
}

TEST(Minisign, SignatureFilesParseStrictly) {
    const TestKey key = TestKey::generate();
    const std::string good = key.signatureFile(kFile, "timestamp:1");
    const std::vector<std::string> l = linesOf(good);
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // A signature line is 74 bytes in 100 characters, the last of them '='. Cutting to 96 leaves
    // clean Base64 of 72 bytes, cutting to 99 loses the padding, and "AAAA" puts data after it.
    // The global signature is 64 bytes in 88 characters, so 84 of them give 63 bytes. Blank lines
    // at the end are allowed, a fifth line with text is not.
    const Case cases[] = {
        {"as written", good, true},
        {"CRLF lines", l[0] + "\r\n" + l[1] + "\r\n" + l[2] + "\r\n" + l[3] + "\r\n", true},
        {"no final newline, blank lines after", joinLines(l) + "\n\n", true},
        {"no final newline", l[0] + "\n" + l[1] + "\n" + l[2] + "\n" + l[3], true},
        {"signature truncated by 4", joinLines({l[0], l[1].substr(0, 96), l[2], l[3]}), false},
        {"signature truncated by 1", joinLines({l[0], l[1].substr(0, 99), l[2], l[3]}), false},
        {"global truncated", joinLines({l[0], l[1], l[2], l[3].substr(0, 84)}), false},
        {"signature padded", joinLines({l[0], l[1] + "AAAA", l[2], l[3]}), false},
        {"global of 65 bytes",
         joinLines({l[0], l[1], l[2], toBase64(decodeBase64(l[3]).value() + "x")}), false},
        {"untrusted prefix without space", joinLines({"untrusted comment:x", l[1], l[2], l[3]}),
         false},
        {"capital Untrusted", joinLines({"U" + l[0].substr(1), l[1], l[2], l[3]}), false},
        {"trusted prefix missing", joinLines({l[0], l[1], "timestamp:1", l[3]}), false},
        {"lines swapped", joinLines({l[0], l[3], l[2], l[1]}), false},
        {"three lines", joinLines({l[0], l[1], l[2]}), false},
        {"a fifth line", joinLines({l[0], l[1], l[2], l[3], "x"}), false},
        {"space in Base64",
         joinLines({l[0], l[1].substr(0, 10) + " " + l[1].substr(10), l[2], l[3]}), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const SignatureParse parsed = parseMinisignSignature(c.text);
        EXPECT_EQ(parsed.signature.has_value(), c.ok) << c.what << ": " << parsed.error;
        if (c.ok) {
            // For the CRLF case this also shows that the "\r" is stripped from the comment.
            EXPECT_EQ(parsed.signature->trustedComment, "timestamp:1") << c.what;
        }
    }
}

TEST(Minisign, TrustedCommentVersionTokens) {
    struct Case {
        const char* comment;
        std::vector<std::string> versions;
    };
    // Tokens are split at spaces and tabs and count only if they begin with "version:" or
    // "version=", which rules out "myversion:" and "file:version:2". A leading 'v' is kept and
    // repeats are returned in order. In "version: 0.2.5" the space ends the token, so the result
    // is one empty version, not none.
    const Case cases[] = {
        {"timestamp:1700000000\tfile:gridlark\thashed", {}},
        {"version:0.2.5", {"0.2.5"}},
        {"file:gridlark-0.2.5 version=v0.2.5", {"v0.2.5"}},
        {"timestamp:1\tversion:1.0.0 version:1.0.1", {"1.0.0", "1.0.1"}},
        {"myversion:1.0.0 file:version:2", {}},
        {"version: 0.2.5", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trustedCommentVersions(c.comment), c.versions) << c.comment;
    }
}

// ---- against the minisign command-line tool ----
// (on Linux; the Windows build runs the rest of this file under Wine)
#ifndef _WIN32

class MinisignCli : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/minisign")) GTEST_SKIP() << "no minisign tool";
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // created.
        char pattern[] = "/tmp/gridlark-minisign-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // -W makes a secret key without a password, so neither this command nor the later signing
        // stops at a prompt.
        ASSERT_TRUE(run("minisign -G -W -p " + path("key.pub") + " -s " + path("key.sec")));
        write("artifact", std::string(kFile));
    }
    void TearDown() override {
        // dir_ is still empty when SetUp skipped or could not make the folder, and then there is
        // nothing to remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // True only for exit status 0. The command goes through a shell, so arguments with spaces need
    // their own quotes, as in sign().
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Leaves the signature in artifact.minisig next to the artifact, where the tests read it. The
    // trusted comment is fixed so they can compare it.
    bool sign(const std::string& options) const {
        return run("minisign -S " + options + " -s " + path("key.sec") + " -m " + path("artifact") +
                   " -t 'version:0.2.5'");
    }

    std::filesystem::path dir_;
};

TEST_F(MinisignCli, VerifiesWhatTheToolSigns) {
    ASSERT_TRUE(sign(""));
    const PublicKeyParse key = parseMinisignPublicKey(read("key.pub"));
    ASSERT_TRUE(key.key) << key.error;
    const SignatureParse sig = parseMinisignSignature(read("artifact.minisig"));
    ASSERT_TRUE(sig.signature) << sig.error;
    EXPECT_EQ(sig.signature->trustedComment, "version:0.2.5");
    EXPECT_EQ(verifyMinisign(*key.key, *sig.signature, kFile).value_or(""), "");
    // The same key and signature must fail for other content, so the success above depends on the
    // file.
    EXPECT_TRUE(verifyMinisign(*key.key, *sig.signature, "other bytes").has_value());
}

TEST_F(MinisignCli, RefusesTheToolsLegacySignatures) {
    ASSERT_TRUE(sign("-l"));
    const PublicKeyParse key = parseMinisignPublicKey(read("key.pub"));
    const SignatureParse sig = parseMinisignSignature(read("artifact.minisig"));
    // Both must parse: the refusal of the legacy algorithm is expected from verifyMinisign, not
    // from the parser.
    ASSERT_TRUE(key.key && sig.signature);
    EXPECT_NE(verifyMinisign(*key.key, *sig.signature, kFile).value_or("").find("unsupported"),
              std::string::npos);
}

TEST_F(MinisignCli, TheToolAcceptsOurTestSignatures) {
    const TestKey key = TestKey::generate();
    // The tool looks for the signature under the artifact's name plus ".minisig".
    write("artifact.minisig", key.signatureFile(kFile, "version:0.2.5"));
    EXPECT_TRUE(run("minisign -V -H -P " + key.publicKeyLine() + " -m " + path("artifact")));
    // The signature stays and the artifact changes, which shows that the command before did not
    // succeed for just any input.
    write("artifact", "changed");
    EXPECT_FALSE(run("minisign -V -H -P " + key.publicKeyLine() + " -m " + path("artifact")));
}

#endif  // _WIN32

}  // namespace
}  // namespace gridlark::host
