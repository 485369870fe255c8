// The Windows install of an update: the updater's flow with the Windows settings (target
// "windows", bundle type "nsis"), the installer written to a folder of its own and handed
// over, the PE check before anything is written, and the install-location questions.
#include "host/windows/installer_update.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/process_text.hpp"
#include "tests/unit/minisign_fixture.hpp"

namespace gridlark::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using fixture::TestKey;
using fixture::toBase64;

// Canned looks addresses up by exact match, so the configured endpoint and the "url" in the served
// document must be these very strings. No test here goes to the network through it.
constexpr const char* kEndpoint = "https://updates.test/updates/gridlark/windows.json";
constexpr const char* kArtifact = "https://dl.test/gridlark-0.9.0-x86_64-setup.exe";

// Answers fetches from a table filled by the test. A known address gives status 200 and its body;
// an unknown one gives the error "no route" with status 0, not a 404. The mutex guards the table
// in both methods, so a fetch may come from another thread.
class Canned : public Fetcher {
public:
    void answer(const std::string& url, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second answer for the same address replaces the first. The tampering case relies on
        // this to swap the artifact after it was signed.
        answers_[url] = std::move(body);
    }
    FetchResponse fetch(const FetchRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = answers_.find(request.url);
        if (found == answers_.end()) return {true, "no route", 0, ""};
        return {false, "", 200, found->second};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
};

// This test program's own bytes: a real PE32+ x86-64 executable.
std::string ownProgram() {
    std::string self;
    RunInstaller().runningProgram(self);
    return fileText(fs::u8path(self));
}

// Gives each test a fresh folder: "app" holds the made-up installed program and "temp" receives
// the installers. serve() sets up a release and a configuration that trusts key_, update() runs
// check and install on it, and started_ and written() show what was handed over and what reached
// the disk.
class WindowsUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests in one process
        // share the path, so leftovers are removed before the folders are made.
        dir_ = fs::temp_directory_path() /
               ("gridlark-update-test-" + std::to_string(::GetCurrentProcessId()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "app");
        fs::create_directories(dir_ / "temp");
        program_ = (dir_ / "app" / "gridlark.exe").string();
        // The temporary stream closes at the end of the statement, so the file is complete and no
        // longer held open when a test uses it.
        std::ofstream(program_, std::ios::binary) << "old";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A release document for 0.9.0 under `key`, the artifact `bytes`, signed for `signedAs`.
    UpdaterConfig serve(const std::string& key, const std::string& bytes,
                        const std::string& signedAs = "0.9.0") {
        // The signature covers `bytes` and its comment carries `signedAs`, while the document
        // itself says 0.9.0. Passing another `signedAs` therefore gives a valid signature made for
        // a different version.
        fetcher_->answer(kEndpoint,
                         Json{{"version", "0.9.0"},
                              {"platforms",
                               {{key,
                                 {{"url", kArtifact},
                                  {"signature",
                                   toBase64(key_.signatureFile(
                                       bytes, "timestamp:1 version:" + signedAs))}}}}}}
                             .dump());
        fetcher_->answer(kArtifact, bytes);
        UpdaterConfig config = defaultUpdaterConfig();
        config.endpoints = {kEndpoint};
        // Lower than the 0.9.0 on offer, so the release counts as newer.
        config.currentVersion = "0.2.4";
        config.fetcher = fetcher_;
        config.pubkey = key_.publicKeyFile();
        config.executablePath = program_;
        config.installProbe = {};
        config.installer = std::make_shared<RunInstaller>((dir_ / "temp").string());
        // Records the path and reports no error, so the hand-over looks successful without an
        // installer running. The hook captures the fixture, so a configuration must not be used
        // after its test.
        config.start = [this](const std::string& path) -> std::optional<std::string> {
            started_.push_back(path);
            return std::nullopt;
        };
        return config;
    }
    // Check, then install; the install's error.
    std::string update(const UpdaterConfig& config) {
        // The rid from the check is handed back to the same Updater, so both steps share one
        // object. An empty result means the install went through; a check without an update
        // returns a text of its own, so it can't pass for success.
        Updater updater(config);
        const CheckOutcome check = updater.checkNow();
        if (!check.update) return "no update: " + check.error;
        return updater.installNow(check.update->rid).error;
    }
    std::vector<fs::path> written() const {
        std::vector<fs::path> files;
        // Searches below "temp" because each installer is written to its own folder there. Only
        // regular files count; an empty folder left behind would not show.
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "temp")) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        return files;
    }

    TestKey key_ = TestKey::generate();
    std::shared_ptr<Canned> fetcher_ = std::make_shared<Canned>();
    fs::path dir_;
    std::string program_;
    std::vector<std::string> started_;
};

TEST_F(WindowsUpdate, AsksTheWindowsEndpointWithTheNsisKeys) {
    const UpdaterConfig config = defaultUpdaterConfig();
    ASSERT_EQ(config.endpoints.size(), 1u);
    EXPECT_TRUE(config.endpoints[0].ends_with("/updates/gridlark/windows.json"));
    EXPECT_EQ(config.target + "-" + config.arch + "-" + config.bundleType, "windows-x86_64-nsis");
    EXPECT_TRUE(config.installer);
    EXPECT_TRUE(config.fetcher);
}

TEST_F(WindowsUpdate, WritesTheVerifiedInstallerToAFolderOfItsOwnAndStartsIt) {
    const std::string installer = ownProgram();
    // The release is found under the key with the bundle type and also under the plain system and
    // processor key. started_ is cleared on each turn so that exactly one start is expected per
    // key.
    for (const char* key : {"windows-x86_64-nsis", "windows-x86_64"}) {
        started_.clear();
        EXPECT_EQ(update(serve(key, installer)), "") << key;
        ASSERT_EQ(started_.size(), 1u) << key;
        EXPECT_EQ(fileText(fs::u8path(started_[0])), installer);
        EXPECT_EQ(fs::u8path(started_[0]).filename(), "gridlark-update-setup.exe");
        EXPECT_EQ(fileText(program_), "old");  // the installer replaces it, not the updater
    }
}

TEST_F(WindowsUpdate, RefusesOtherBundlesTamperedReleasesAndNonPrograms) {
    const std::string installer = ownProgram();
    // A document whose only Windows entry is another bundle type offers nothing.
    Updater other(serve("windows-x86_64-msi", installer));
    const CheckOutcome check = other.checkNow();
    EXPECT_FALSE(check.update);
    EXPECT_FALSE(check.error.empty());

    // Flips the lowest bit of the middle byte. The length stays the same, so only the content
    // tells the two files apart.
    std::string tampered = installer;
    tampered[tampered.size() / 2] ^= 1;
    // The order matters: serve() signs and publishes the good installer, then the artifact alone
    // is replaced, leaving a signature that belongs to the other bytes.
    UpdaterConfig swapped = serve("windows-x86_64-nsis", installer);
    fetcher_->answer(kArtifact, tampered);
    EXPECT_NE(update(swapped), "");
    // The bytes match their signature here, but it was made for 0.9.1 while the document offers
    // 0.9.0.
    EXPECT_NE(update(serve("windows-x86_64-nsis", installer, "0.9.1")).find("version"),
              std::string::npos);
    // The script is properly signed for the right version, so the refusal has to come from the PE
    // check.
    EXPECT_NE(update(serve("windows-x86_64-nsis", "#!/bin/sh\necho linux\n"))
                  .find("not a program for this system"),
              std::string::npos);
    // Neither is reset between the cases, so this covers all the refusals above: no installer was
    // started and no file was written.
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(written().empty());
}

TEST_F(WindowsUpdate, TheInstallerStartsWithTheUpdateCommandLine) {
    // Without a start hook, the command line goes to CreateProcess: a missing installer fails
    // with the system's reason and nothing is left running.
    const auto problem = startProcess("\"" + (dir_ / "missing.exe").string() + "\" /P /UPDATE /D=C:\\g");
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("could not start"), std::string::npos);
    // A real program starts (this test program, listing no tests).
    std::string self;
    ASSERT_EQ(RunInstaller().runningProgram(self), std::nullopt);
    // The quotes keep a path with spaces in one piece. Listing instead of running keeps the child
    // from running this test again and starting further children.
    EXPECT_EQ(startProcess("\"" + self + "\" --gtest_list_tests --gtest_filter=None"), std::nullopt);
}

TEST_F(WindowsUpdate, RemovesFinishedInstallersAndKeepsARunningOne) {
    const fs::path temp = dir_ / "temp";
    std::string finished, running;
    // The same content is written twice into the same folder; the checks below need the two
    // installers to have separate parent folders.
    ASSERT_EQ(writeInstaller(temp.string(), "setup", finished), std::nullopt);
    ASSERT_EQ(writeInstaller(temp.string(), "setup", running), std::nullopt);
    // Not ours, though named alike: left alone.
    const fs::path others[] = {temp / "gridlark-update-notes", temp / "gridlark-update-1-2",
                               temp / "gridlark-update-1-2-3-4", temp / "other"};
    // Each folder holds a file with the real installer's name, so only the folder's name can save
    // it: three have the prefix but no number, two numbers or four, and the last lacks the prefix.
    for (const fs::path& other : others) {
        fs::create_directories(other);
        std::ofstream(other / "gridlark-update-setup.exe") << "keep";
    }
    std::ofstream(temp / "gridlark-update-9-9-9") << "a file, not a folder";
    // A running installer's file is open without leave to delete it.
    const HANDLE open = ::CreateFileW(fs::u8path(running).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // CreateFileW reports failure with this value, not with null. Without a valid handle nothing
    // would hold the file and the check below would prove nothing.
    ASSERT_NE(open, INVALID_HANDLE_VALUE);

    removeFinishedUpdateInstallers(temp.string());
    EXPECT_FALSE(fs::exists(fs::u8path(finished).parent_path()));
    // The handle shares reading, so the content can be compared while deletion is blocked.
    EXPECT_EQ(fileText(fs::u8path(running)), "setup");
    for (const fs::path& other : others) {
        EXPECT_EQ(fileText(other / "gridlark-update-setup.exe"), "keep") << other;
    }
    EXPECT_TRUE(fs::is_regular_file(temp / "gridlark-update-9-9-9"));

    // Once it has ended, the next start removes it.
    ::CloseHandle(open);
    // The same call as before; only the closed handle differs.
    removeFinishedUpdateInstallers(temp.string());
    EXPECT_FALSE(fs::exists(fs::u8path(running).parent_path()));
    EXPECT_TRUE(fs::exists(temp / "other"));
}

TEST_F(WindowsUpdate, OnlyTheUsersOwnCopyIsReplaceable) {
    EXPECT_TRUE(replaceableByUser(program_));
    EXPECT_FALSE(replaceableByUser((dir_ / "app" / "missing.exe").string()));
    EXPECT_FALSE(replaceableByUser((dir_ / "app").string()));
    ::SetFileAttributesW((dir_ / "app" / "gridlark.exe").c_str(), FILE_ATTRIBUTE_READONLY);
    // The file is still there, but read-only is enough to refuse it. The attribute is reset right
    // after, as mayReplaceItself must accept the same file further down.
    EXPECT_FALSE(replaceableByUser(program_));
    ::SetFileAttributesW((dir_ / "app" / "gridlark.exe").c_str(), FILE_ATTRIBUTE_NORMAL);

    const InstallProbe probe = systemInstallProbe();
    const std::vector<std::string> shared = sharedProgramFolders();
    // With an empty first entry the paths below would begin with a bare backslash and name no
    // shared folder.
    ASSERT_FALSE(shared[0].empty());
    // The test never creates this file; the answer follows from where the path lies.
    EXPECT_TRUE(probe.packaged(shared[0] + "\\gridlark\\gridlark.exe"));
    EXPECT_FALSE(probe.packaged(program_));
    EXPECT_TRUE(mayReplaceItself(program_, probe));
    EXPECT_FALSE(mayReplaceItself(shared[0] + "\\gridlark\\gridlark.exe", probe));
}

}  // namespace
}  // namespace gridlark::host
