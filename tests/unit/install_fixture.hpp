#pragma once
// What the updater's tests share: canned answers for the fetcher, and a temporary folder
// holding a stand-in for the installed program with a signed release of the release stand-in
// (a real program for this machine that notes beside itself each time it runs; see
// release_stand_in.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/self_replace.hpp"
#include "host/updater.hpp"
#include "tests/unit/minisign_fixture.hpp"

namespace gridlark::host::fixture {

using Json = nlohmann::ordered_json;

inline constexpr const char* kEndpoint = "https://updates.test/linux.json";

// Answers by address; unknown addresses fail as a network error. Records every request.
class FakeFetcher : public Fetcher {
public:
    void answer(const std::string& url, long status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[url] = FetchResponse{false, "", status, std::move(body)};
    }
    void fail(const std::string& url, std::string error) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[url] = FetchResponse{true, std::move(error), 0, ""};
    }
    FetchResponse fetch(const FetchRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        const auto it = answers_.find(request.url);
        if (it == answers_.end()) return FetchResponse{true, "could not resolve host", 0, ""};
        return it->second;
    }
    std::vector<FetchRequest> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, FetchResponse> answers_;
    std::vector<FetchRequest> requests_;
};

// A key the configurations carry unless a test says otherwise: without one nothing is checked.
inline const TestKey& someKey() {
    static const TestKey key = TestKey::generate();
    return key;
}

inline UpdaterConfig configWith(std::shared_ptr<Fetcher> fetcher,
                                std::vector<std::string> endpoints = {kEndpoint}) {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.fetcher = std::move(fetcher);
    config.pubkey = someKey().publicKeyFile();
    config.installer = std::make_shared<ReplaceInPlace>();
    return config;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether process `pid` has ended (gone, or a zombie nobody has reaped yet).
inline bool processEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
           stat[close + 2] == 'X';
}

// One run of the release stand-in, as it noted it.
struct StandInRun {
    std::string path;
    pid_t pid = 0;
};

// A temporary folder holding a stand-in for the installed program (a shell script that ends at
// once) and a signed release 0.2.5 of the release stand-in.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gridlark-install-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        program_ = dir_ / "gridlark";
        writeFile(program_, kOldProgram);
        std::filesystem::permissions(program_, std::filesystem::perms(0755));
        newProgram_ = readFile(GRIDLARK_RELEASE_STAND_IN);
        ASSERT_EQ(newProgram_.substr(0, 4),
                  "\x7f"
                  "ELF");
    }
    void TearDown() override {
        // Stand-ins still running (a test that failed half-way) go before their folder.
        for (const StandInRun& run : runs()) {
            if (!processEnded(run.pid)) ::kill(run.pid, SIGKILL);
        }
        std::filesystem::remove_all(dir_);
    }

    static void writeFile(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Serves a release document for 0.2.5 whose artifact is `served`, signed as `signed`.
    UpdaterConfig serve(const std::string& served, const std::string& sigFile,
                        const std::string& url = "https://dl.test/gridlark-0.2.5") {
        fetcher_->answer(
            kEndpoint, 200,
            Json{{"version", "0.2.5"},
                 {"platforms",
                  {{"linux-x86_64-bin", {{"url", url}, {"signature", toBase64(sigFile)}}}}}}
                .dump());
        fetcher_->answer(url, 200, served);
        UpdaterConfig config = configWith(fetcher_);
        config.pubkey = key_.publicKeyFile();
        config.executablePath = program_.string();
        return config;
    }
    std::string signedNew(const std::string& comment = "timestamp:1 version:0.2.5") const {
        return key_.signatureFile(newProgram_, comment);
    }
    // The release stand-in playing `role` (see release_stand_in.cpp), served signed.
    UpdaterConfig serveRole(const std::string& role) {
        const std::string release = newProgram_ + "\n#stand-in:" + role + "\n";
        return serve(release, key_.signatureFile(release, "version:0.2.5"));
    }
    // Runs check and install; returns the install error.
    std::string install(const UpdaterConfig& config) {
        Updater updater(config);
        const CheckOutcome check = updater.checkNow();
        if (!check.update) return "no update: " + check.error;
        return updater.installNow(check.update->rid).error;
    }
    void expectUntouched(const std::string& what) {
        EXPECT_EQ(readFile(program_), kOldProgram) << what;
        EXPECT_EQ(folder(), std::vector<std::string>{"gridlark"}) << what;
    }

    // The stand-in's runs so far, as it noted them.
    std::vector<StandInRun> runs() const {
        std::vector<StandInRun> out;
        std::istringstream lines(readFile(dir_ / "new-release-ran"));
        StandInRun run;
        while (lines >> run.path >> run.pid) out.push_back(run);
        return out;
    }
    // Waits until the stand-in has run `count` times and every run has ended (a run settles
    // its update as it ends); the runs.
    std::vector<StandInRun> waitForRuns(std::size_t count) const {
        for (int i = 0; i < 400; ++i) {
            const std::vector<StandInRun> got = runs();
            if (got.size() >= count && std::all_of(got.begin(), got.end(), [](const StandInRun& r) {
                    return processEnded(r.pid);
                })) {
                return got;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return runs();
    }
    // Starts the program file as the player would, and waits for its end: its exit status.
    int startAgain() const {
        const std::string path = program_.string();
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static constexpr const char* kOldProgram = "#!/bin/sh\nexit 0\n";
    std::filesystem::path dir_;
    std::filesystem::path program_;
    std::string newProgram_;
    TestKey key_ = TestKey::generate();
    std::shared_ptr<FakeFetcher> fetcher_ = std::make_shared<FakeFetcher>();
};

}  // namespace gridlark::host::fixture
