/*
 * Checks the updater from the first request to the started program, with fake fetchers in place of
 * the network. A check walks the endpoints, reads a release document and offers an update under a
 * handle; an install takes that handle, downloads, verifies the signature and the program header,
 * swaps the file and starts it. Most tests are tables of cases that compare the error text and
 * then what was requested or what lies in the folder. The later tests cover the threading: answers
 * may come from a worker, one piece of work runs at a time, and cancelling drops the answer.
 */
#include "host/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "host/linux/self_replace.hpp"
#include "host/minisign.hpp"
#include "tests/unit/install_fixture.hpp"
#include "tests/unit/minisign_fixture.hpp"

namespace gridlark::host {
namespace {

using Json = nlohmann::ordered_json;
using fixture::configWith;
using fixture::FakeFetcher;
using fixture::InstallTest;
using fixture::kEndpoint;
using fixture::readFile;
using fixture::StandInRun;
using fixture::TestKey;
using fixture::toBase64;

// The general error when no endpoint gave a usable document. A more telling failure, such as a
// timeout or a bad date, is reported in its place.
constexpr const char* kNoRelease = "Could not fetch a valid release JSON from the remote";

// Collects bridge answers from any thread; a test waits for the number it expects.
class Answers {
public:
    // The callback keeps a pointer to this object, so the object has to outlive the work it was
    // handed to. The lock is needed because a worker may answer while the test thread reads.
    PluginDone add() {
        return [this](PluginResult result) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_.push_back(std::move(result));
            arrived_.notify_all();
        };
    }
    // The answers once there are `count` (fewer after 30 s).
    std::vector<PluginResult> wait(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition looks at the total number of results, so answers that came before the call
        // count as well and a spurious wake-up does no harm. After a timeout the list is short,
        // which is why callers check its size first.
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return results_.size() >= count; });
        return results_;
    }
    // Does not wait, for tests that expect no answer to have come.
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<PluginResult> results_;
};

// The form for a single platform, with address and signature at the top level. The checks here
// need the signature only to be present; installs get a real one from the fixture.
std::string singleDocument(const std::string& version) {
    return Json{{"version", version}, {"url", "https://dl.test/a"}, {"signature", "c2ln"}}.dump();
}

// ---- the check ----

TEST(UpdaterCheck, OffersOnlyNewerVersions) {
    struct Case {
        const char* running;
        const char* released;
        const char* offered;  // nullptr: none
    };
    // A pre-release comes before its release, and a leading `v` is dropped from the offer. Build
    // metadata counts too, though Semantic Versioning ignores it for precedence: `+build.10` is
    // newer than `+build.2`, so the parts compare as numbers, and a version without metadata is
    // older than the same one with it.
    const Case cases[] = {
        {"0.2.4", "0.2.4", nullptr},
        {"0.2.4", "0.2.5", "0.2.5"},
        {"0.2.4", "0.2.3", nullptr},
        {"0.2.4", "0.1.9", nullptr},
        {"0.2.4", "v0.2.5", "0.2.5"},
        {"0.2.4", "0.3.0-rc.1", "0.3.0-rc.1"},
        {"0.3.0-rc.1", "0.3.0", "0.3.0"},
        {"0.3.0-rc.1", "0.3.0-rc.2", "0.3.0-rc.2"},
        {"0.3.0", "0.3.0-rc.1", nullptr},
        {"0.2.4", "0.2.4+build.1", "0.2.4+build.1"},
        {"0.2.4+build.2", "0.2.4+build.10", "0.2.4+build.10"},
        {"0.2.4+build.2", "0.2.4+build.2", nullptr},
        {"0.2.4+build.2", "0.2.4", nullptr},
    };
    for (const Case& c : cases) {
        // A new fetcher and a new updater for each row, so no answer or offer carries over.
        auto fetcher = std::make_shared<FakeFetcher>();
        fetcher->answer(kEndpoint, 200, singleDocument(c.released));
        UpdaterConfig config = configWith(fetcher);
        config.currentVersion = c.running;
        const CheckOutcome outcome = Updater(config).checkNow();
        ASSERT_EQ(outcome.error, "") << c.running << " / " << c.released;
        // An ASSERT, because the block below dereferences the update and must not run when none
        // was offered.
        ASSERT_EQ(outcome.update.has_value(), c.offered != nullptr)
            << c.running << " / " << c.released;
        if (c.offered) {
            EXPECT_EQ(outcome.update->version, c.offered);
            EXPECT_EQ(outcome.update->currentVersion, c.running);
        }
    }
}

TEST(UpdaterCheck, ReadsReleaseDocuments) {
    const Json entry = {{"url", "https://dl.test/plain"}, {"signature", "c2ln"}};
    const Json bin = {{"url", "https://dl.test/bin"}, {"signature", "c2ln"}};
    struct Case {
        const char* what;
        Json doc;
        const char* error;  // "" when the check works
    };
    // With `platforms`, the plain target-and-arch key is enough by itself, but a key for another
    // bundle is not. Without it, address and signature are read from the top level. The row called
    // `single` has no `version` and still works, so `name` is accepted in its place.
    const Case cases[] = {
        {"both keys",
         {{"version", "0.2.5"},
          {"platforms", {{"linux-x86_64", entry}, {"linux-x86_64-bin", bin}}}},
         ""},
        {"target and arch only",
         {{"version", "0.2.5"}, {"platforms", {{"linux-x86_64", entry}}}},
         ""},
        {"other bundle only",
         {{"version", "0.2.5"},
          {"platforms", {{"linux-x86_64-appimage", entry}, {"windows-x86_64", entry}}}},
         "none of the platform keys `linux-x86_64-bin`, `linux-x86_64` was found"},
        {"entry without signature",
         {{"version", "0.2.5"}, {"platforms", {{"linux-x86_64", {{"url", "https://x"}}}}}},
         "the `signature` field was not set on the updater response"},
        {"single",
         {{"name", "v0.2.5"}, {"url", "https://dl.test/plain"}, {"signature", "c2ln"}},
         ""},
        {"single without url",
         {{"version", "0.2.5"}, {"signature", "c2ln"}},
         "the `url` field was not set on the updater response"},
        {"single without signature",
         {{"version", "0.2.5"}, {"url", "https://x"}},
         "the `signature` field was not set on the updater response"},
        {"no version",
         {{"url", "https://x"}, {"signature", "c2ln"}},
         "the `version` field was not set on the updater response"},
        {"bad version",
         {{"version", "0.2"}, {"url", "https://x"}, {"signature", "c2ln"}},
         "invalid value for `version`"},
        {"bad pub_date",
         {{"version", "0.2.5"},
          {"pub_date", "2024-13-01T00:00:00Z"},
          {"url", "https://x"},
          {"signature", "c2ln"}},
         "invalid value for `pub_date`: month 13 is out of range"},
        {"platforms not an object",
         {{"version", "0.2.5"}, {"platforms", Json::array()}},
         "invalid value for `platforms`"},
        {"notes not text",
         {{"version", "0.2.5"}, {"notes", 5}, {"url", "https://x"}, {"signature", "c2ln"}},
         "invalid value for `notes`"},
    };
    for (const Case& c : cases) {
        auto fetcher = std::make_shared<FakeFetcher>();
        fetcher->answer(kEndpoint, 200, c.doc.dump());
        const CheckOutcome outcome = Updater(configWith(fetcher)).checkNow();
        if (*c.error == '\0') {
            EXPECT_EQ(outcome.error, "") << c.what;
            EXPECT_TRUE(outcome.update) << c.what;
        } else {
            // Looks for the reason anywhere in the message, so the updater may put words around
            // it.
            EXPECT_NE(outcome.error.find(c.error), std::string::npos)
                << c.what << ": " << outcome.error;
            EXPECT_FALSE(outcome.update) << c.what;
        }
    }
}

TEST(UpdaterCheck, HandsThePageTheUpdateRecord) {
    auto fetcher = std::make_shared<FakeFetcher>();
    // `extra` is a field the updater has no use for, and the version has a leading `v`. The record
    // must give the cleaned version, 0.2.5, yet pass on the raw document unchanged, with both of
    // these as they were.
    const Json doc = {
        {"version", "v0.2.5"}, {"notes", "Faster drops"},    {"pub_date", "2024-05-01T12:00:00Z"},
        {"extra", {1, 2}},     {"url", "https://dl.test/a"}, {"signature", "c2ln"}};
    fetcher->answer(kEndpoint, 200, doc.dump());
    Updater updater(configWith(fetcher));
    const CheckOutcome first = updater.checkNow();
    ASSERT_TRUE(first.update) << first.error;
    const Json record = updateRecord(*first.update);
    EXPECT_EQ(record["version"], "0.2.5");
    EXPECT_EQ(record["currentVersion"], "0.2.4");
    EXPECT_EQ(record["date"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(record["body"], "Faster drops");
    // An ordered_json object compares its members in sequence, so this also requires the raw
    // document to keep the order of its keys.
    EXPECT_EQ(record["rawJson"], doc);
    EXPECT_TRUE(record["rid"].is_number_unsigned());
    // Each offer gets its own handle; absent notes and date become null.
    fetcher->answer(kEndpoint, 200, singleDocument("0.2.5"));
    const CheckOutcome second = updater.checkNow();
    ASSERT_TRUE(second.update);
    // The same updater gave both offers. If handles were used again, an install asked for by an
    // old page could pick up a later offer.
    EXPECT_NE(second.update->rid, first.update->rid);
    EXPECT_TRUE(updateRecord(*second.update)["date"].is_null());
    EXPECT_TRUE(updateRecord(*second.update)["body"].is_null());
}

// What ends the walk is a good document or a 204. Text that is not JSON, a failure status, a
// network error and an invalid document all move on to the next endpoint, and the reason is
// remembered for the case that none of them works.
TEST(UpdaterCheck, WalksTheEndpointsInOrder) {
    const std::string a = "https://a.test/u.json";
    const std::string b = "https://b.test/u.json";
    struct Case {
        const char* what;
        std::function<void(FakeFetcher&)> setUp;
        const char* error;  // "" with an update offered, "none" with none
        std::size_t requests;
    };
    // Where all endpoints fail, a specific reason wins over the general text: `timed out` from the
    // first is reported although the second answered 503 after it. Statuses and unreadable text
    // alone give kNoRelease.
    const Case cases[] = {
        {"non-JSON, then good",
         [&](FakeFetcher& f) {
             f.answer(a, 200, "<html>"), f.answer(b, 200, singleDocument("0.2.5"));
         },
         "", 2},
        {"failure status, then good",
         [&](FakeFetcher& f) { f.answer(a, 500, ""), f.answer(b, 200, singleDocument("0.2.5")); },
         "", 2},
        {"network error, then good",
         [&](FakeFetcher& f) { f.fail(a, "timed out"), f.answer(b, 200, singleDocument("0.2.5")); },
         "", 2},
        {"204 ends the check without reading the body",
         [&](FakeFetcher& f) {
             f.answer(a, 204, "not json"), f.answer(b, 200, singleDocument("0.2.5"));
         },
         "none", 1},
        {"good first: the second is not asked",
         [&](FakeFetcher& f) { f.answer(a, 200, singleDocument("0.2.5")); }, "", 1},
        {"failure statuses only",
         [&](FakeFetcher& f) { f.answer(a, 404, ""), f.answer(b, 500, ""); }, kNoRelease, 2},
        {"non-JSON only", [&](FakeFetcher& f) { f.answer(a, 200, "{"), f.answer(b, 200, "[1]"); },
         kNoRelease, 2},
        {"the last outright failure is reported",
         [&](FakeFetcher& f) { f.fail(a, "timed out"), f.answer(b, 503, ""); }, "timed out", 2},
        {"an invalid document's reason is reported",
         [&](FakeFetcher& f) {
             f.answer(a, 200, R"({"version":"0.2.5","pub_date":"soon"})"), f.answer(b, 404, "");
         },
         "invalid value for `pub_date`: expected a date and time", 2},
    };
    for (const Case& c : cases) {
        auto fetcher = std::make_shared<FakeFetcher>();
        c.setUp(*fetcher);
        const CheckOutcome outcome = Updater(configWith(fetcher, {a, b})).checkNow();
        if (std::string(c.error) == "none") {
            EXPECT_EQ(outcome.error, "") << c.what;
            EXPECT_FALSE(outcome.update) << c.what;
        } else if (*c.error == '\0') {
            EXPECT_EQ(outcome.error, "") << c.what;
            EXPECT_TRUE(outcome.update) << c.what;
        } else {
            // Compares only the start of the message, so detail may follow it.
            EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << c.what << ": " << outcome.error;
        }
        const auto requests = fetcher->requests();
        // The count shows what the outcome alone cannot: whether the second endpoint was left
        // alone after a good document or a 204.
        EXPECT_EQ(requests.size(), c.requests) << c.what;
        for (const FetchRequest& r : requests) {
            // decltype builds the expected list in the request's own header type. The comparison
            // is with the full list, so an additional header would fail it too.
            EXPECT_EQ(r.headers, (decltype(r.headers){{"Accept", "application/json"}}));
        }
    }
}

TEST(UpdaterCheck, RefusesMissingOrInsecureEndpointsWithoutAsking) {
    struct Case {
        std::vector<std::string> endpoints;
        const char* error;
    };
    const char* insecure =
        "The configured updater endpoint must use a secure protocol like `https`.";
    // The third row has a good endpoint in first place and is refused all the same, without a
    // request. The whole list is therefore checked before the first fetch, and not each address as
    // its turn comes.
    const Case cases[] = {
        {{}, "Updater does not have any endpoints set."},
        {{"http://updates.test/linux.json"}, insecure},
        {{kEndpoint, "http://updates.test/linux.json"}, insecure},
        {{"ftp://updates.test/linux.json"}, insecure},
        {{"updates.test/linux.json"}, insecure},
    };
    for (const Case& c : cases) {
        auto fetcher = std::make_shared<FakeFetcher>();
        const CheckOutcome outcome = Updater(configWith(fetcher, c.endpoints)).checkNow();
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_TRUE(fetcher->requests().empty());
    }
    // The scheme is compared without regard to case. The 204 makes the check end with no update
    // and no error, so an error here could come only from refusing the address.
    auto fetcher = std::make_shared<FakeFetcher>();
    fetcher->answer("HTTPS://updates.test/x", 204, "");
    EXPECT_EQ(Updater(configWith(fetcher, {"HTTPS://updates.test/x"})).checkNow().error, "");
}

// An install would be refused for want of a usable key, so no release is even looked for:
// the page never announces an update that cannot come.
TEST(UpdaterCheck, WithoutAUsableKeyNothingIsLookedFor) {
    struct Case {
        const char* pubkey;
        const char* error;
    };
    // A key of nothing but white space counts as not configured. The last one is not blank but is
    // no complete key, and gets a different message.
    const Case cases[] = {
        {"", "no update public key is configured"},
        {" \n", "no update public key is configured"},
        {"RWQ=", "the update public key is invalid"},
    };
    for (const Case& c : cases) {
        auto fetcher = std::make_shared<FakeFetcher>();
        // A newer version is ready to be offered, so the row would fail visibly if the release
        // were looked up before the key is checked.
        fetcher->answer(kEndpoint, 200, singleDocument("0.2.5"));
        UpdaterConfig config = configWith(fetcher);
        config.pubkey = c.pubkey;
        const CheckOutcome outcome = Updater(config).checkNow();
        EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << c.pubkey << ": " << outcome.error;
        EXPECT_FALSE(outcome.update);
        EXPECT_TRUE(fetcher->requests().empty());
    }
}

// Copying the raw document of this one into the update record would overflow the worker's
// stack; it is refused while parsed, like text that is not JSON.
TEST(UpdaterCheck, ADeeplyNestedDocumentIsNoReleaseDocument) {
    // Apart from the 100000 nested arrays under a key the updater does not know, this is a
    // complete and valid release document. The depth is thus the one thing that can get it
    // refused.
    const std::string deep = R"({"version":"0.2.5","url":"https://dl.test/a","signature":"c2ln",)"
                             R"("unknown":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}";
    auto fetcher = std::make_shared<FakeFetcher>();
    fetcher->answer(kEndpoint, 200, deep);
    Updater updater(configWith(fetcher));
    Answers answers;
    // Uses check() and not checkNow(), so the document is handled on the worker, whose stack is
    // the one at stake.
    updater.check(answers.add());
    const std::vector<PluginResult> results = answers.wait(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].error, kNoRelease);
}

TEST(UpdaterCheck, FillsPlaceholders) {
    auto fetcher = std::make_shared<FakeFetcher>();
    // The second address writes the braces percent-encoded, as `%7B%7B` and `%7D%7D`, and must be
    // filled like the plain form. It also repeats one placeholder, which must be replaced at both
    // places and gives `linuxlinux`.
    UpdaterConfig config = configWith(
        fetcher, {"https://u.test/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}",
                  "https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D"
                  "&b=%7B%7Bbundle_type%7D%7D&t={{target}}{{target}}"});
    // The outcome does not matter here. Neither endpoint has been given a release, so the check
    // walks on and both filled addresses are recorded.
    Updater(config).checkNow();
    const auto requests = fetcher->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "https://u.test/linux/x86_64/0.2.4/bin");
    EXPECT_EQ(requests[1].url, "https://u.test/linux-x86_64?v=0.2.4&b=bin&t=linuxlinux");
}

TEST(ReleaseDocument, PublicationDatesAreRfc3339) {
    struct Case {
        const char* text;
        const char* problem;  // nullptr: parses
    };
    // Second 60 is accepted as a leap second and 61 is not. The day is checked against the month
    // and year: 29 February is fine in 2024 and out of range in 2023. A fraction needs at least
    // one digit, an offset needs its colon, and a trailing space spoils the whole text.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", nullptr},
        {"2024-02-29t23:59:60.123456+05:30", nullptr},
        {"2024-05-01T12:00:00-00:00", nullptr},
        {"2024-05-01T12:00:00.5z", nullptr},
        {"2024-05-01", "expected a date and time"},
        {"2024-05-01T12:00:00", "expected a date and time"},
        {"2024-05-01 12:00:00Z", "expected a date and time"},
        {"2024-05-01T12:00:00+0200", "expected a date and time"},
        {"2024-05-01T12:00:00.Z", "expected a date and time"},
        {"2024-05-01T12:00:00Z ", "expected a date and time"},
        {"2024-13-01T00:00:00Z", "month 13 is out of range"},
        {"2023-02-29T00:00:00Z", "day 29 is out of range"},
        {"2024-04-31T00:00:00Z", "day 31 is out of range"},
        {"2024-05-01T24:00:00Z", "hour 24 is out of range"},
        {"2024-05-01T12:60:00Z", "minute 60 is out of range"},
        {"2024-05-01T12:00:61Z", "second 61 is out of range"},
        {"2024-05-01T12:00:00+24:00", "offset hour 24 is out of range"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> problem = rfc3339Problem(c.text);
        if (!c.problem) {
            // The text after << is evaluated only when the expectation fails, and then `problem`
            // holds a value, so the dereference is not reached with an empty one.
            EXPECT_FALSE(problem) << c.text << ": " << *problem;
        } else {
            // A missing problem becomes an empty string, in which the expected text is not found,
            // so a date that is wrongly accepted fails here.
            EXPECT_EQ(problem.value_or("").rfind(c.problem, 0), 0u) << c.text;
        }
    }
}

// ---- download and install ----
// Collects posted completions so the test runs them on its own thread, as a main loop would.
class PostQueue {
public:
    // Called from the updater's worker, while runNext() takes the tasks out on the test thread.
    void post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_all();
    }
    // Waits up to 30 seconds for a task and returns false if none came, so a lost completion fails
    // the test and does not hang it.
    bool runNext() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !tasks_.empty(); })) {
            return false;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // The task runs without the lock. It may post another task itself, and locking a
        // std::mutex twice on one thread would deadlock; it would also keep the worker waiting for
        // as long as the task takes.
        lock.unlock();
        task();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

TEST_F(InstallTest, ReplacesTheProgramStartsItAndExits) {
    UpdaterConfig config = serve(newProgram_, signedNew());
    PostQueue queue;
    std::vector<int> exits;
    bool done = false;
    // With `post` set, completions wait in the queue until runNext() is called, so `checked`,
    // `done` and `exits` are touched on the test thread alone and need no lock.
    config.post = [&](std::function<void()> task) { queue.post(std::move(task)); };
    // Records the code where the real program would end, so the test can go on and look at the
    // folder.
    config.exit = [&](int code) { exits.push_back(code); };
    const auto mainThread = std::this_thread::get_id();
    {
        // The updater lives in its own block and is gone before the files are checked, while the
        // queue declared above outlives it.
        Updater updater(config);
        std::optional<PluginResult> checked;
        updater.check([&](PluginResult result) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            checked = std::move(result);
        });
        ASSERT_TRUE(queue.runNext());
        ASSERT_TRUE(checked && checked->ok) << (checked ? checked->error : "");
        const Json record = Json::parse(checked->json);
        EXPECT_EQ(record["version"], "0.2.5");
        ASSERT_TRUE(record["rid"].is_number_unsigned());
        // The page hands the handle back as decimal text, so the number from the record is turned
        // into a string here.
        updater.downloadAndInstall(std::to_string(record["rid"].get<std::uint32_t>()),
                                   [&](PluginResult) { done = true; });
        // This completion calls the exit function and not the page's callback: after a successful
        // install there is no page left to answer, so `done` stays false.
        ASSERT_TRUE(queue.runNext());
    }
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(done);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two program files.
    EXPECT_TRUE(readFile(program_) == newProgram_) << "the new version is in place";
    EXPECT_EQ(std::filesystem::status(program_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));
    const std::vector<StandInRun> ran = waitForRuns(1);
    ASSERT_EQ(ran.size(), 1u);
    // The path the new program was started by. It must be the program's own path and not that of
    // the downloaded file, which no longer exists under its first name.
    EXPECT_EQ(ran[0].path, program_.string());
    // The previous program stays until the new one has proved itself.
    EXPECT_EQ(folder(), (std::vector<std::string>{".gridlark.previous", ".gridlark.update-state",
                                                  "gridlark", "new-release-ran"}));
    const auto requests = fetcher_->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request is the check and the second the download, which must carry the configured
    // size limit.
    EXPECT_EQ(requests[1].maxBytes, config.maxDownloadBytes);
    // The page covers the window while it downloads: a download that trickles just above
    // the stall rule must still end within a minute.
    EXPECT_LE(requests[1].timeoutSeconds, 60);
}

TEST_F(InstallTest, ThePreviousProgramStaysBesideTheNewOneUntilItHasStarted) {
    UpdaterConfig config = serve(newProgram_, signedNew());
    std::vector<std::string> atStart;
    std::string keptThen;
    // Hooks into the moment between the swap and the start, then starts the program for real. What
    // is on disk here is what would be left if starting went wrong.
    config.start = [&](const std::string& path) {
        atStart = folder();
        keptThen = readFile(previousPath(path));
        return startDetached(path);
    };
    EXPECT_EQ(install(config), "");
    // The lock file is part of the list because the install is still going on. In the test above,
    // where the install is over, the folder no longer has it.
    EXPECT_EQ(atStart, (std::vector<std::string>{".gridlark.previous", ".gridlark.update-lock",
                                                 ".gridlark.update-state", "gridlark"}));
    EXPECT_EQ(keptThen, kOldProgram);
    EXPECT_EQ(waitForRuns(1).at(0).path, program_.string());
    EXPECT_EQ(readFile(previousPath(program_.string())), kOldProgram);
}

TEST_F(InstallTest, AStartThatFailsPutsThePreviousProgramBack) {
    // An ELF header of this machine with nothing behind it: the system refuses to run it.
    std::string headerOnly = newProgram_.substr(0, 64);
    // Bytes 56 and 57 hold the number of program headers in a 64-bit ELF header, which is 64 bytes
    // long. With 0 there the header still looks like a program for this machine, so the file
    // passes the updater's check and fails only when the system is asked to run it.
    headerOnly[56] = headerOnly[57] = '\0';  // no program headers
    // Signed after the change, so that the signature is valid and the start is the step that
    // fails.
    std::string error = install(serve(headerOnly, key_.signatureFile(headerOnly, "version:0.2.5")));
    EXPECT_EQ(error.rfind("the new version could not start: ", 0), 0u) << error;
    expectUntouched("header only");

    UpdaterConfig config = serve(newProgram_, signedNew());
    // The install must hand on the reason of a failed start word for word, and put the old program
    // back as before.
    config.start = [](const std::string&) {
        return std::optional<std::string>("the new version could not start: refused");
    };
    EXPECT_EQ(install(config), "the new version could not start: refused");
    expectUntouched("refused start");
}

TEST_F(InstallTest, ASignedReleaseThatCannotStartLeavesThePreviousProgram) {
    // Releases that are signed and runnable by their headers, but broken: the system cannot
    // start one (a library it needs is missing: status 127), one crashes at start (status
    // 139), one never opens its window. The previous program stays in place and this one
    // goes on, to tell the player.
    struct Case {
        const char* what;
        const char* file;
        int deadlineMs;
        const char* error;
    };
    // A missing library and a crash both end the process before it reports, so they share one
    // message. The hanging release gets a deadline of 1000 ms, which is the 1 s in its message and
    // keeps the test short; the others end long before the usual deadline.
    const Case cases[] = {
        {"a library missing", GRIDLARK_RELEASE_NEEDS_LIBRARY, kStartDeadlineMs,
         "the new version could not start: it ended at once"},
        {"a crash at start", GRIDLARK_RELEASE_CRASHES, kStartDeadlineMs,
         "the new version could not start: it ended at once"},
        {"no window in time", GRIDLARK_RELEASE_HANGS, 1000,
         "the new version could not start: it did not open its window within 1 s"},
    };
    for (const Case& c : cases) {
        const std::string broken = readFile(c.file);
        // Makes sure the built release was read at all. The literal is split because `E` is a
        // hexadecimal digit and would otherwise be taken into the `\x7f` escape.
        ASSERT_EQ(broken.substr(0, 4), "\x7f" "ELF") << c.what;
        UpdaterConfig config = serve(broken, key_.signatureFile(broken, "version:0.2.5"));
        config.installer = std::make_shared<ReplaceInPlace>(c.deadlineMs);
        std::vector<int> exits;
        config.exit = [&](int code) { exits.push_back(code); };
        EXPECT_EQ(install(config), c.error) << c.what;
        // A failed start must not end the running program, which is still needed to show the
        // error.
        EXPECT_TRUE(exits.empty()) << c.what;
        EXPECT_EQ(readFile(program_), kOldProgram) << c.what << ": the previous program is back";
        // The hanging release records a run, so this makes sure that it was ended when its time
        // was up.
        for (const StandInRun& run : runs()) EXPECT_TRUE(fixture::processEnded(run.pid)) << c.what;
        std::filesystem::remove(dir_ / "new-release-ran");
        EXPECT_EQ(folder(), std::vector<std::string>{"gridlark"}) << c.what;
    }
}

TEST(StartConfirmed, AProgramThatReportsHasStarted) {
    // A returned text is the error and an empty optional means success. value_or("") turns an
    // unexpected success into an empty string, which fails the comparison.
    EXPECT_EQ(startConfirmed("/nonexistent/gridlark", 1000)
                  .value_or("")
                  .rfind("the new version could not start: ", 0),
              0u);
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/gridlark-start-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    std::filesystem::copy_file(GRIDLARK_RELEASE_STAND_IN, dir / "gridlark");
    EXPECT_EQ(startConfirmed((dir / "gridlark").string(), kStartDeadlineMs), std::nullopt);
    std::filesystem::remove_all(dir);
}

TEST_F(InstallTest, RefusesASignedFileThatIsNoProgramForThisMachine) {
    const std::string elf = newProgram_;
    // Byte 5 of an ELF file gives the byte order, and 1 means little-endian. Two-byte fields below
    // are written with the low byte first, which is right only then.
    ASSERT_EQ(elf[5], 1) << "the cases below are written for a little-endian machine";
    // Returns a copy of the real program with a few bytes replaced at the given offset, so each
    // row is wrong in one respect only. Values holding a zero byte need a std::string with a
    // length, since a plain literal would end at the zero.
    const auto changed = [&](std::size_t at, std::string bytes) {
        std::string copy = elf;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    // Offset 18 is the low byte of the processor field. The cast is needed because 183 does not
    // fit a signed char and would come out negative.
    const unsigned machine = static_cast<unsigned char>(elf[18]);
    const char otherMachine = static_cast<char>(machine == 62 ? 183 : 62);  // x86-64, AArch64
    struct Case {
        const char* what;
        std::string served;
        const char* reason;
    };
    // The offsets follow the ELF header: 4 is the word size, 5 the byte order, 7 the operating
    // system, 16 the file type and 18 the processor. The cut header ends after 19 bytes, in the
    // middle of the processor field, so the length has to be checked before that field is read.
    const Case cases[] = {
        {"a text file", "release notes\n", "not an ELF executable"},
        {"a script", "#!/bin/sh\necho hello\n", "not an ELF executable"},
        {"an installer for another system", std::string("MZ\x90\0\3\0\0\0\4\0\0\0\xff\xff", 14),
         "not an ELF executable"},
        {"nothing", "", "not an ELF executable"},
        {"a cut header", elf.substr(0, 19), "not an ELF executable"},
        {"32-bit", changed(4, "\1"), "made for another word size"},
        {"big-endian", changed(5, "\2"), "made for another byte order"},
        {"FreeBSD", changed(7, "\x09"), "made for another operating system"},
        {"an object file", changed(16, std::string("\1\0", 2)), "not an executable"},
        {"a core dump", changed(16, std::string("\4\0", 2)), "not an executable"},
        {"another processor", changed(18, std::string(1, otherMachine) + '\0'),
         "made for another processor"},
    };
    for (const Case& c : cases) {
        // Each file is signed as it is served, so the signature holds and the refusal comes from
        // looking at the file itself.
        const std::string error =
            install(serve(c.served, key_.signatureFile(c.served, "version:0.2.5")));
        EXPECT_EQ(error, std::string("the update is not a program for this system: ") + c.reason)
            << c.what;
        expectUntouched(c.what);
    }
    // Fixed-address executables are programs too.
    EXPECT_FALSE(checkRunnable(changed(16, std::string("\2\0", 2)), elf));
    // An empty result means there is no objection to running the file.
    EXPECT_FALSE(checkRunnable(changed(7, "\3"), elf));  // GNU/Linux
}

TEST_F(InstallTest, AFailedInstallReportsAndKeepsTheProgram) {
    UpdaterConfig config = serve(newProgram_, signedNew("version:0.2.6"));
    // Atomic because without `post` the exit function would be called on the worker while this
    // thread reads the count.
    std::atomic<int> exits{0};
    config.exit = [&](int) { ++exits; };  // no `post`: runs on the worker
    Updater updater(config);
    const CheckOutcome check = updater.checkNow();
    ASSERT_TRUE(check.update);
    // Answers arrive from the worker and, for handles never offered, at once on this thread.
    Answers answers;
    updater.downloadAndInstall(std::to_string(check.update->rid), answers.add());
    // Handles that were not offered: empty, with a letter before or after the digit, negative, and
    // 4294967296, which is 2 to the 32nd and would become 0 if it were cut to 32 bits. 999 is well
    // formed but unknown. The install may still be running, so the handle has to be judged before
    // the updater answers that it is busy.
    for (const char* rid : {"", "x1", "1x", "-1", "4294967296", "999"}) {
        updater.downloadAndInstall(rid, answers.add());
    }
    // One answer from the install and six from the handles above.
    const std::vector<PluginResult> results = answers.wait(7);
    ASSERT_EQ(results.size(), 7u);
    for (const PluginResult& r : results) EXPECT_FALSE(r.ok);
    // Counted and not looked up by position, because the worker's answer may arrive before,
    // between or after the others.
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const PluginResult& r) {
                                return r.error == "the signature is for version 0.2.6, not 0.2.5";
                            }),
              1);
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const PluginResult& r) {
                                return r.error.rfind("no update with handle", 0) == 0;
                            }),
              6);
    EXPECT_EQ(exits, 0);
    expectUntouched("version mismatch");
}

TEST_F(InstallTest, RefusesAnythingThatDoesNotVerify) {
    const TestKey other = TestKey::generate();
    std::string tampered = newProgram_;
    // Flips a single bit in the middle of the program; the length and the header stay as they
    // were.
    tampered[tampered.size() / 2] ^= 1;
    struct Case {
        const char* what;
        std::string served;
        std::string sigFile;
        const char* error;
    };
    // Each row pairs a served file with a signature file that fails at another step. The version
    // is read from the trusted comment both as `version:` and as `version=`, and one that cannot
    // be read is refused and not ignored.
    const Case cases[] = {
        {"changed artifact", tampered, signedNew(), "the signature does not match the file"},
        {"another key", newProgram_, other.signatureFile(newProgram_, "version:0.2.5"),
         "the signature was made with another key"},
        {"legacy algorithm", newProgram_, key_.signatureFile(newProgram_, "version:0.2.5", "Ed"),
         "unsupported signature algorithm"},
        {"other version", newProgram_, signedNew("timestamp:1 file:gridlark version=0.2.6"),
         "the signature is for version 0.2.6, not 0.2.5"},
        {"unreadable version", newProgram_, signedNew("version:soon"),
         "the signature is for version soon"},
        {"truncated signature file", newProgram_, signedNew().substr(0, 120),
         "the release signature is invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install(serve(c.served, c.sigFile)).rfind(c.error, 0), 0u) << c.what;
        expectUntouched(c.what);
    }
    // Without a version in the trusted comment the signature alone decides.
    EXPECT_EQ(install(serve(newProgram_, signedNew("timestamp:1\tfile:gridlark\thashed"))), "");
    // Shows that the accepted release was really started, and from the program's own path.
    EXPECT_EQ(waitForRuns(1).at(0).path, program_.string());
}

TEST_F(InstallTest, OtherFailuresKeepTheProgram) {
    struct Case {
        const char* what;
        // Spoils one thing in a setup that would otherwise install: what the fetcher answers for
        // the download, or the path of the program.
        std::function<void(UpdaterConfig&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"download status",
         [&](UpdaterConfig&) { fetcher_->answer("https://dl.test/gridlark-0.2.5", 404, ""); },
         "the download failed with HTTP status 404"},
        {"download error",
         [&](UpdaterConfig&) { fetcher_->fail("https://dl.test/gridlark-0.2.5", "reset"); },
         "the download failed: reset"},
        {"folder gone",
         [&](UpdaterConfig& c) { c.executablePath = (dir_ / "no/gridlark").string(); },
         "the new version could not be written"},
    };
    for (const Case& c : cases) {
        UpdaterConfig config = serve(newProgram_, signedNew());
        // Runs after serve(), so the failing answer is set last and replaces the good one.
        c.change(config);
        EXPECT_EQ(install(config).rfind(c.error, 0), 0u) << c.what;
        expectUntouched(c.what);
    }
    // The address comes from the release document and not from the configured endpoints, so it
    // needs a check of its own. The update is offered here, and it is the install that refuses.
    UpdaterConfig insecure = serve(newProgram_, signedNew(), "http://dl.test/gridlark-0.2.5");
    EXPECT_EQ(install(insecure), "the download address must use https");
    expectUntouched("http download");
    // This updater has made no check yet, so it has no offers and must refuse any handle before it
    // downloads anything.
    EXPECT_EQ(Updater(serve(newProgram_, signedNew())).installNow(99).error,
              "no update with handle 99 was offered");
}

TEST_F(InstallTest, AFailedReplacementLeavesNoExtraFile) {
    struct Case {
        const char* what;
        const char* program;
        const char* error;
    };
    const Case cases[] = {
        // A folder where the program should be: the previous version cannot be kept.
        {"a folder", "occupied", "the previous version could not be kept"},
        {"nothing there", "missing", "the previous version could not be kept"},
    };
    // The folder has something in it, so it cannot be replaced or removed the way an empty one
    // could.
    std::filesystem::create_directories(dir_ / "occupied" / "inside");
    for (const Case& c : cases) {
        UpdaterConfig config = serve(newProgram_, signedNew());
        config.executablePath = (dir_ / c.program).string();
        EXPECT_EQ(install(config).rfind(c.error, 0), 0u) << c.what;
        // Neither the downloaded file nor the lock or the state may stay behind, and no file
        // called `missing` may have been created.
        EXPECT_EQ(folder(), (std::vector<std::string>{"gridlark", "occupied"})) << c.what;
    }
}

// ---- one piece of work at a time ----

// Holds every fetch until the test lets go (or the updater cancels it).
class HeldFetcher : public Fetcher {
public:
    // Keeps the caller waiting until open() is called or the request is cancelled. Setting the
    // cancel flag does not notify the condition variable, so the loop wakes every 10 ms to look at
    // it. Once open, the fetcher stays open and later fetches return at once.
    FetchResponse fetch(const FetchRequest& request) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        while (!open_ && !(request.cancel != nullptr && *request.cancel)) {
            changed_.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (!open_) return FetchResponse{true, "the transfer was cancelled", 0, ""};
        // Status 204 with no body is a successful check without an update, which needs no release
        // document.
        return FetchResponse{false, "", 204, ""};
    }
    // Counts all fetches so far and not just those still waiting. False means that the worker did
    // not get here within 30 seconds.
    bool waitEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(UpdaterWork, OneCheckOrInstallRunsAtATime) {
    auto held = std::make_shared<HeldFetcher>();
    Updater updater(configWith(held));
    Answers first;
    updater.check(first.add());
    // Makes sure the worker is inside the fetch. Before that, a second check might not yet be the
    // one that has to be refused.
    ASSERT_TRUE(held->waitEntered(1));
    // Calls while it runs are answered at once, and start nothing.
    Answers refused;
    for (int i = 0; i < 2000; ++i) updater.check(refused.add());
    const std::vector<PluginResult> busy = refused.wait(2000);
    ASSERT_EQ(busy.size(), 2000u);
    // ASSERT stops at the first wrong answer, where EXPECT could report up to 2000 of them.
    for (const PluginResult& r : busy) ASSERT_EQ(r.error, Updater::kBusy);

    held->open();
    const std::vector<PluginResult> done = first.wait(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].ok);
    // No update is answered as JSON null and counts as a success, not as an error.
    EXPECT_EQ(done[0].json, "null");
    // Once it has ended the next one runs.
    Answers again;
    // Each new check starts as soon as the previous answer has arrived. The updater must therefore
    // count as free before it delivers the answer; if it did so afterwards, some of the 50 rounds
    // could be told that it is busy.
    for (int i = 0; i < 50; ++i) {
        updater.check(again.add());
        const std::vector<PluginResult> answer = again.wait(static_cast<std::size_t>(i) + 1);
        ASSERT_EQ(answer.size(), static_cast<std::size_t>(i) + 1);
        EXPECT_EQ(answer.back().json, "null") << answer.back().error;
    }
}

TEST(UpdaterWork, CancellingStopsTheTransferAndDropsItsAnswer) {
    auto held = std::make_shared<HeldFetcher>();
    // Declared outside the block so that it outlives the updater, whose worker holds a callback
    // into it until the end.
    Answers answers;
    {
        Updater updater(configWith(held));
        updater.check(answers.add());
        ASSERT_TRUE(held->waitEntered(1));
        updater.cancel();
        Answers late;
        // After cancel() the updater takes no more work. The new call is still answered, with its
        // own error, so that the caller is not left waiting.
        updater.check(late.add());
        ASSERT_EQ(late.wait(1).at(0).error, Updater::kCancelled);
    }  // returns once the worker has seen the cancel
    // Checked once the updater is gone, so an answer can no longer be on its way. The cancelled
    // check must have been dropped without even an error.
    EXPECT_EQ(answers.size(), 0u);
}

TEST(StartDetached, ReportsAProgramThatCannotRun) {
    // The program is started detached, yet a failure to run it has to come back to the caller as
    // text. An empty result would mean that it started, and fails here.
    EXPECT_EQ(startDetached("/nonexistent/gridlark")
                  .value_or("")
                  .rfind("the new version could not start", 0),
              0u);
}

}  // namespace
}  // namespace gridlark::host
