// The bridge: message and argument checks, and which plug-in each command reaches.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/bridge.hpp"

namespace gridlark::host {
namespace {

// Records what reaches the updater and answers as told.
class RecordingUpdater : public UpdaterPlugin {
public:
    // Holds the calls in the order they arrived. Tests compare the whole list, so a missing, extra
    // or reordered call fails as well as a wrong one.
    std::vector<std::string> calls;
    void check(PluginDone done) override {
        calls.push_back("check");
        // Answers before check() returns. BridgeTest::send relies on this, because its callback
        // writes to local variables.
        done(PluginResult::value(R"({"rid":"r1","version":"0.3.0"})"));
    }
    void downloadAndInstall(std::string rid, PluginDone done) override {
        calls.push_back("install " + rid);
        // Always fails, so a test can see that the updater's own error text comes back through the
        // bridge unchanged.
        done(PluginResult::failure("signature does not match"));
    }
};

class BridgeTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The bridge's opener uses `opened`
    // and `openError`, and its constructor takes `updater`, so all three must stay declared above
    // `bridge`.
    RecordingUpdater updater;
    std::vector<std::string> opened;
    // What the opener returns: empty means the address was opened, any other text is the reason it
    // was refused.
    std::string openError;
    // The lambda reads openError when it is called, not when the bridge is built, so a test can
    // set a refusal at any time before send().
    Bridge bridge{[this](std::string_view url) {
                      opened.emplace_back(url);
                      return openError;
                  },
                  updater};

    // Turns the callback into a return value. The callback captures locals by reference, so the
    // answer must arrive before dispatch() returns; a later one would write to variables that no
    // longer exist.
    PluginResult send(const std::string& message) {
        std::optional<PluginResult> answer;
        int answers = 0;
        bridge.dispatch(message, [&](PluginResult r) {
            answer = std::move(r);
            ++answers;
        });
        // No answer and a double answer both fail here. A missing answer then becomes a "no
        // answer" failure, so the calling test can go on without reading an empty optional.
        EXPECT_EQ(answers, 1) << message;
        return answer.value_or(PluginResult::failure("no answer"));
    }
};

TEST_F(BridgeTest, OpensAnAddressAndAnswersNull) {
    PluginResult r =
        send(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x.example/"}})");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
    EXPECT_EQ(opened, std::vector<std::string>{"https://x.example/"});
}

TEST_F(BridgeTest, PassesTheOpenersRefusalOn) {
    // The stub opener has no address rules, and only it returns this text. Getting it back for a
    // file: address shows that the bridge left the decision to the opener.
    openError = "not allowed to open this address";
    PluginResult r = send(R"({"cmd":"plugin:opener|open_url","args":{"url":"file:///etc"}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, openError);
}

TEST_F(BridgeTest, ReachesTheUpdater) {
    PluginResult checked = send(R"({"cmd":"plugin:updater|check","args":{}})");
    EXPECT_TRUE(checked.ok);
    EXPECT_EQ(checked.json, R"({"rid":"r1","version":"0.3.0"})");
    PluginResult installed =
        send(R"({"cmd":"plugin:updater|download_and_install","args":{"rid":"r1"}})");
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.error, "signature does not match");
    // The numeric id 7 is accepted and reaches the updater as the text "7", which the call list
    // below confirms. A non-zero error length counts as true.
    EXPECT_TRUE(
        send(R"({"cmd":"plugin:updater|download_and_install","args":{"rid":7}})").error.size());
    EXPECT_EQ(updater.calls, (std::vector<std::string>{"check", "install r1", "install 7"}));
}

TEST_F(BridgeTest, RefusesMalformedMessagesAndArguments) {
    struct Case {
        const char* message;
        const char* error;  // a part of the expected message
    };
    // The rows go from text that yields no command, through args of the wrong shape and bad single
    // arguments, to unknown commands. The refused ids -1 and 1.5 mark the other side of the rule
    // that accepts 7 above.
    const Case cases[] = {
        {"", "malformed"},
        {"not json", "malformed"},
        {"[1,2]", "malformed"},
        {R"({"args":{}})", "malformed"},
        {R"({"cmd":42})", "malformed"},
        {R"({"cmd":"plugin:opener|open_url","args":[]})", "must be an object"},
        {R"({"cmd":"plugin:opener|open_url","args":"https://x"})", "must be an object"},
        {R"({"cmd":"plugin:opener|open_url","args":{}})", "`url`"},
        {R"({"cmd":"plugin:opener|open_url","args":{"url":7}})", "`url`"},
        {R"({"cmd":"plugin:opener|open_url","args":{"url":""}})", "`url`"},
        {R"({"cmd":"plugin:opener|open_url","args":{"url":null}})", "`url`"},
        {R"({"cmd":"plugin:updater|download_and_install","args":{}})", "`rid`"},
        {R"({"cmd":"plugin:updater|download_and_install","args":{"rid":["r1"]}})", "`rid`"},
        {R"({"cmd":"plugin:updater|download_and_install","args":{"rid":-1}})", "`rid`"},
        {R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1.5}})", "`rid`"},
        {R"({"cmd":"plugin:shell|execute","args":{}})", "unknown command: plugin:shell|execute"},
        {R"({"cmd":"plugin:opener|open_path","args":{"path":"/"}})", "unknown command"},
    };
    for (const auto& c : cases) {
        PluginResult r = send(c.message);
        EXPECT_FALSE(r.ok) << c.message;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.message << " → " << r.error;
    }
    // Checked once after the loop, because both lists keep growing across the rows: a single call
    // let through by any row would still be there.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(updater.calls.empty());
}

TEST_F(BridgeTest, RefusesOverlongArguments) {
    // The address is 18 + 9000 = 9018 characters long and otherwise plain, so its length is the
    // reason for refusal.
    std::string url = "https://x.example/" + std::string(9000, 'a');
    EXPECT_FALSE(send(R"({"cmd":"plugin:opener|open_url","args":{"url":")" + url + "\"}}").ok);
    EXPECT_TRUE(opened.empty());
}

TEST_F(BridgeTest, RefusesDeeplyNestedMessages) {
    // 200000 arrays inside each other. Had the text been parsed, args would be an array and the
    // error would say "must be an object"; "malformed" shows that the message was refused earlier.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const PluginResult r = send(R"({"cmd":"plugin:updater|check","args":)" + deep + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("malformed"), std::string::npos);
    EXPECT_TRUE(updater.calls.empty());
}

// Whether `text` is well-formed UTF-8 (what the page receives as a message).
bool wellFormedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is
        // 14, so 3; 0xF0 >> 3 is 30, so 4. A continuation byte such as 0xA9 matches none and gives
        // 0.
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3
                                                : lead >> 3 == 30 ? 4 : 0;
        // Must come before the inner loop, which reads up to text[i + length - 1]. A character cut
        // off by the end of the text fails here.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

TEST_F(BridgeTest, ErrorsNameLongCommandsInWholeCharacters) {
    // Characters of 2, 3 and 4 bytes, each placed across the 80-byte cut at every offset.
    for (const std::string character : {"\u00e9", "\u20ac", "\U0001F600"}) {
        // For the 4-byte character, 76 makes it end exactly at the cut, 77 to 79 leave 3, 2 or 1
        // of its bytes before the cut, and 80 puts it wholly behind.
        for (std::size_t lead = 76; lead <= 80; ++lead) {
            std::string cmd = std::string(lead, 'a') + character + character + "tail";
            for (const std::string& message :
                 {R"({"cmd":")" + cmd + R"("})", R"({"cmd":")" + cmd + R"(","args":1})"}) {
                const PluginResult r = send(message);
                ASSERT_FALSE(r.ok);
                EXPECT_TRUE(wellFormedUtf8(r.error)) << r.error;
                EXPECT_LE(r.error.size(), 120u) << r.error;
                // All the leading letters must survive, up to 80 of them, so shortening may drop
                // only what follows them.
                EXPECT_NE(r.error.find(std::string(lead, 'a')), std::string::npos) << r.error;
            }
        }
    }
}

TEST_F(BridgeTest, TakesMissingArgumentsAsAnEmptyRecord) {
    EXPECT_TRUE(send(R"({"cmd":"plugin:updater|check"})").ok);
}

// Does not use the fixture, whose bridge is tied to the recording updater. `error` starts empty,
// so a missing answer fails the comparison too.
TEST(NoUpdater, FailsEveryCommandClearly) {
    NoUpdater updater;
    Bridge bridge([](std::string_view) { return std::string(); }, updater);
    std::string error;
    bridge.dispatch(R"({"cmd":"plugin:updater|check","args":{}})",
                    [&](PluginResult r) { error = r.error; });
    EXPECT_EQ(error, "the updater is not available in this build");
}

}  // namespace
}  // namespace gridlark::host
