#include "host/install_location.hpp"
#include "host/linux/install_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "host/updater.hpp"
#include "tests/unit/minisign_fixture.hpp"

namespace gridlark::host {
namespace {

constexpr const char* kEndpoint = "https://updates.test/linux.json";
// A file every Debian system has, owned by the dpkg package.
constexpr const char* kPackagedFile = "/usr/bin/dpkg-query";

// Offers 0.2.5 to anyone who asks, and counts the asking.
class OfferingFetcher : public Fetcher {
public:
    FetchResponse fetch(const FetchRequest&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requests_;
        return FetchResponse{false, "", 200,
                             R"({"version":"0.2.5","url":"https://dl.test/a","signature":"c2ln"})"};
    }
    int requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    int requests_ = 0;
};

// A folder of our own holding a stand-in for the program.
class InstallLocation : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gridlark-location-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        program_ = (dir_ / "gridlark").string();
        std::ofstream(program_) << "#!/bin/sh\n";
        ::chmod(program_.c_str(), 0755);
    }
    void TearDown() override {
        ::chmod(dir_.c_str(), 0755);
        std::filesystem::remove_all(dir_);
    }

    UpdaterConfig config(const std::string& executable, InstallProbe probe) {
        UpdaterConfig config;
        config.endpoints = {kEndpoint};
        config.fetcher = fetcher_;
        config.executablePath = executable;
        config.installProbe = std::move(probe);
        // A usable key: without one the updater looks for nothing.
        config.pubkey = key_.publicKeyFile();
        return config;
    }

    fixture::TestKey key_ = fixture::TestKey::generate();
    std::filesystem::path dir_;
    std::string program_;
    std::shared_ptr<OfferingFetcher> fetcher_ = std::make_shared<OfferingFetcher>();
};

TEST_F(InstallLocation, OnlyAReplaceableUnpackagedCopyIsOfferedUpdates) {
    struct Case {
        bool replaceable;
        bool packaged;
        bool offered;
    };
    const Case cases[] = {
        {true, false, true},
        {false, false, false},
        {true, true, false},
        {false, true, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        InstallProbe probe{[&](const std::string& path) {
                               asked.push_back(path);
                               return c.replaceable;
                           },
                           [&](const std::string&) { return c.packaged; }};
        const int before = fetcher_->requests();
        Updater updater(config(program_, probe));
        for (int check = 0; check < 2; ++check) {
            const CheckOutcome outcome = updater.checkNow();
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.update.has_value(), c.offered)
                << "replaceable " << c.replaceable << ", packaged " << c.packaged;
        }
        // Decided once, about the program's file; a kept copy asks no endpoint at all.
        EXPECT_EQ(asked, std::vector<std::string>{program_});
        EXPECT_EQ(fetcher_->requests() - before, c.offered ? 2 : 0);
    }
}

TEST_F(InstallLocation, TheSystemsAnswerForAPerUserCopyAndAPackagedOne) {
    if (::access(kPackagedFile, F_OK) != 0) GTEST_SKIP() << "no dpkg on this system";
    // A copy in a folder of our own updates itself.
    EXPECT_TRUE(Updater(config(program_, systemInstallProbe())).checkNow().update);
    // A program of a package is left alone, also for root, who could write over it.
    Updater packaged(config(kPackagedFile, systemInstallProbe()));
    const int before = fetcher_->requests();
    const CheckOutcome outcome = packaged.checkNow();
    EXPECT_EQ(outcome.error, "");
    EXPECT_FALSE(outcome.update);
    EXPECT_EQ(fetcher_->requests(), before);
}

TEST_F(InstallLocation, ReplaceableOnlyWhenTheFileAndItsFolderAreOurs) {
    EXPECT_TRUE(replaceableByUser(program_));
    EXPECT_FALSE(replaceableByUser((dir_ / "missing").string()));
    EXPECT_FALSE(replaceableByUser(dir_.string()));  // a folder, not a program
    const std::string link = (dir_ / "link").string();
    ASSERT_EQ(::symlink(program_.c_str(), link.c_str()), 0);
    EXPECT_FALSE(replaceableByUser(link));
    // A program file made read-only, in a folder we may write to (root too would replace it).
    ASSERT_EQ(::chmod(program_.c_str(), 0555), 0);
    EXPECT_FALSE(replaceableByUser(program_));
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    if (::geteuid() == 0) {
        // Root may write anywhere: a program another user owns is still not root's to replace.
        ASSERT_EQ(::chown(program_.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(replaceableByUser(program_));
    } else {
        // A folder we cannot write to.
        ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
        EXPECT_FALSE(replaceableByUser(program_));
        // A program of root's.
        EXPECT_FALSE(replaceableByUser(kPackagedFile));
    }
}

TEST_F(InstallLocation, DpkgOwnershipMatchesThePathLiterally) {
    if (::access(kPackagedFile, F_OK) != 0) GTEST_SKIP() << "no dpkg on this system";
    EXPECT_TRUE(ownedByDpkg(kPackagedFile));
    EXPECT_FALSE(ownedByDpkg(program_));
    EXPECT_FALSE(ownedByDpkg(""));
    // As patterns these would match dpkg-query itself.
    EXPECT_FALSE(ownedByDpkg("/usr/bin/dpkg-quer?"));
    EXPECT_FALSE(ownedByDpkg("/usr/bin/dpkg-q*"));
    EXPECT_FALSE(ownedByDpkg("/usr/bin/dpkg-quer[xy]"));
}

}  // namespace
}  // namespace gridlark::host
