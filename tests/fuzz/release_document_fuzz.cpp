// A release document as an update endpoint answers: read (or refused with a reason), the
// download chosen, and the update record the page receives built and written out, through
// the updater's whole check.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/release_document.hpp"
#include "host/updater.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using namespace gridlark::host;

namespace {

// Answers every request with the fuzzer's document.
class OneAnswer : public Fetcher {
public:
    std::string body;
    FetchResponse fetch(const FetchRequest&) override {
        return FetchResponse{false, "", 200, body};
    }
};

// A key in the right form, so that the check goes as far as the network.
constexpr const char* kKey = "RWSQx6cgZd9wme+PqJ3FSiW26IE+psLDrV9f097IVbpPqfs2AGkYgMWW";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ReleaseParse parsed = parseReleaseDocument(text);
    FUZZ_CHECK(parsed.document.has_value() == (parsed.status == ReleaseParseStatus::ok));
    FUZZ_CHECK(parsed.status != ReleaseParseStatus::invalid || !parsed.error.empty());
    if (parsed.document) {
        const ReleaseDocument& doc = *parsed.document;
        FUZZ_CHECK(compareSemVer(*parseSemVer(formatSemVer(doc.version)), doc.version) == 0);
        if (doc.pubDate) FUZZ_CHECK(!rfc3339Problem(*doc.pubDate));
        (void)chooseDownload(doc, {"linux-x86_64-bin", "linux-x86_64"});
    }

    auto fetcher = std::make_shared<OneAnswer>();
    fetcher->body = std::string(text);
    UpdaterConfig config;
    config.endpoints = {"https://updates.test/linux.json"};
    config.pubkey = kKey;
    config.fetcher = fetcher;
    config.currentVersion = "0.0.1";
    // A program that may replace itself (the probe asks nothing), so the check reads the document.
    config.executablePath = "gridlark";
    Updater updater(config);
    const CheckOutcome outcome = updater.checkNow();
    FUZZ_CHECK(outcome.error.empty() || !outcome.update);
    if (outcome.update) {
        const std::string record = pluginResult(outcome).json;
        FUZZ_CHECK(!record.empty());
    }
    return 0;
}
