// An update until the new version has proved itself: the state kept beside the program, what a
// start and the end of a run make of it, and the installs that are killed, closed, lied to or
// run twice at once on the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/self_replace.hpp"
#include "host/updater.hpp"
#include "tests/unit/install_fixture.hpp"

namespace gridlark::host {
namespace {

using fixture::InstallTest;
using fixture::processEnded;
using fixture::readFile;
using fixture::StandInRun;
using Files = std::vector<std::string>;

// Compared whole with the error an install returns, as is kStopped below, so a change of wording
// in the updater shows up here as a failure.
constexpr const char* kUnderWay = "the update is already under way in another copy of gridlark";
constexpr const char* kStopped = "the updater has stopped";

// ---- the state and the decisions ----

TEST(UpdateState, ReadsOnlyWhatItWrites) {
    // Phase, program, trial and clean runs, in that order. The trial and the count are not 0,
    // because 0 is what a missing field reads as: a field lost on the way through the text would
    // otherwise go unnoticed.
    const UpdateState written{UpdatePhase::proving, "2049:1234", 4321, 1};
    const std::optional<UpdateState> read = parseUpdateState(formatUpdateState(written));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->phase, UpdatePhase::proving);
    EXPECT_EQ(read->program, "2049:1234");
    EXPECT_EQ(read->trial, 4321);
    EXPECT_EQ(read->cleanRuns, 1);

    // A state torn while written, or not ours, is no state.
    const char* unreadable[] = {
        "",
        "{",
        R"({"phase":"trying","program":"2049:1234","tri)",
        "[]",
        R"({"program":"2049:1234"})",
        R"({"phase":"done","program":"2049:1234"})",
        R"({"phase":"trying"})",
        R"({"phase":"trying","program":""})",
        R"({"phase":"trying","program":7})",
        R"({"phase":"trying","program":"1:2","trial":-5})",
        R"({"phase":"trying","program":"1:2","trial":"12"})",
        R"({"phase":"trying","program":"1:2","trial":99999999999})",
        R"({"phase":"trying","program":"1:2","cleanRuns":1.5})",
        R"({"phase":"trying","program":"1:2","cleanRuns":100000})",
    };
    // The last rows are well-formed JSON with a number out of range. 99999999999 does not fit a
    // 32-bit process id, while a count of 100000 would fit an int and is refused all the same, so
    // the parser keeps a tighter limit than the type does.
    for (const char* text : unreadable) EXPECT_FALSE(parseUpdateState(text)) << text;
    // Phase and program are the least a state must hold. A missing trial and a missing count both
    // read as 0: no run is being judged and none has ended cleanly yet.
    const std::optional<UpdateState> least =
        parseUpdateState(R"({"phase":"trying","program":"1:2"})");
    ASSERT_TRUE(least);
    EXPECT_EQ(least->trial, 0);
    EXPECT_EQ(least->cleanRuns, 0);
}

// decideAtStart works on plain findings and touches no files, so each situation is written as a
// row of values. SettleTest below goes through the same situations with real files.
TEST(UpdateDecision, AStartFinishesOrUndoesWhatItFinds) {
    const UpdateState trying{UpdatePhase::trying, "1:2", 0, 0};
    // 77 is just a process id other than 0. Whether that process lives is told by the last
    // finding, trialRunning: provingRun with the flag false gives rollBack, and the same state
    // with it true gives wait.
    const UpdateState tryingStarted{UpdatePhase::trying, "1:2", 77, 0};
    const UpdateState proving{UpdatePhase::proving, "1:2", 0, 1};
    const UpdateState provingRun{UpdatePhase::proving, "1:2", 77, 0};
    struct Case {
        const char* what;
        // Filled by position, and five of its six members are flags, so a row with two of them
        // swapped still compiles. Keep the order listed above the table.
        StartFindings found;
        StartStep step;
    };
    // stateFound, state, previousKept, previousIsProgram, programIsNew, trialRunning
    const Case cases[] = {
        {"nothing there", {false, std::nullopt, false, false, false, false}, StartStep::none},
        {"an older version's install killed while it waited",
         {false, std::nullopt, true, false, false, false},
         StartStep::rollBack},
        {"a second name of the program only",
         {false, std::nullopt, true, true, false, false},
         StartStep::forget},
        {"a torn state", {true, std::nullopt, true, false, false, false}, StartStep::rollBack},
        {"a torn state, nothing kept",
         {true, std::nullopt, false, false, false, false},
         StartStep::forget},
        {"killed before the swap", {true, trying, true, true, false, false}, StartStep::forget},
        {"killed after the swap", {true, trying, true, false, true, false}, StartStep::rollBack},
        {"killed while the new one hangs",
         {true, tryingStarted, true, false, true, true},
         StartStep::rollBack},
        {"killed after the swap, nothing kept",
         {true, trying, false, false, true, false},
         StartStep::forget},
        {"proving, the last run ended cleanly",
         {true, proving, true, false, true, false},
         StartStep::tryNew},
        {"proving, the last run died",
         {true, provingRun, true, false, true, false},
         StartStep::rollBack},
        {"proving, the judged run goes on",
         {true, provingRun, true, false, true, true},
         StartStep::wait},
        {"proving, another program put there",
         {true, provingRun, true, false, false, false},
         StartStep::forget},
        {"proving, nothing to go back to",
         {true, provingRun, false, false, true, false},
         StartStep::forget},
    };
    // The row's text is printed with a mismatch, since the line number is the same for the whole
    // table.
    for (const Case& c : cases) EXPECT_EQ(decideAtStart(c.found), c.step) << c.what;
}

// At the end of a run the state counts only if it is in the proving phase, this process is the
// judged run, the program file is still the new one and a previous program is kept. Each of the
// first five rows breaks one of these conditions, and the answer is none.
TEST(UpdateDecision, AJudgedRunCountsAsItEnds) {
    const UpdateState first{UpdatePhase::proving, "1:2", 77, 0};
    // Differs from `first` only in one clean run already counted. That is why a clean end after 0
    // seconds confirms here, while 3 seconds from `first` merely count as one more clean run.
    const UpdateState second{UpdatePhase::proving, "1:2", 77, 1};
    const UpdateState trying{UpdatePhase::trying, "1:2", 77, 0};
    struct Case {
        const char* what;
        ExitFindings found;
        ExitStep step;
    };
    // state, isTrial, programIsNew, previousKept, clean, upSeconds
    const Case cases[] = {
        {"no update", {std::nullopt, true, true, true, true, 100}, ExitStep::none},
        {"the installer still decides", {trying, true, true, true, true, 100}, ExitStep::none},
        {"not the judged run", {first, false, true, true, true, 100}, ExitStep::none},
        {"another program put there", {first, true, false, true, true, 100}, ExitStep::none},
        {"nothing to go back to", {first, true, true, false, false, 0}, ExitStep::none},
        {"a short first run", {first, true, true, true, true, 3}, ExitStep::countCleanRun},
        {"a long first run",
         {first, true, true, true, true, kProvenAfterSeconds},
         ExitStep::confirm},
        {"a second clean run", {second, true, true, true, true, 0}, ExitStep::confirm},
        {"a run that failed", {second, true, true, true, false, 1000}, ExitStep::rollBack},
    };
    // The failed row shows that time does not excuse a failure: 1000 seconds of running and an
    // earlier clean run still lead to rollBack when the end is not clean.
    for (const Case& c : cases) EXPECT_EQ(decideAtExit(c.found), c.step) << c.what;
}

TEST(UpdateFiles, LeftoverDownloadsAreKnownByName) {
    struct Case {
        const char* file;
        bool leftover;
    };
    // A leftover is a dot, the program's name, `.update-` and exactly six letters or digits. The
    // length matters: `state` has five characters and `lock` four, so the files that guard a
    // running update do not match and are not deleted as rubbish.
    const Case cases[] = {
        {".gridlark.update-Ab3xY9", true},  {".gridlark.update-000000", true},
        {".gridlark.update-state", false},  {".gridlark.update-lock", false},
        {".gridlark.update-Ab3xY", false},  {".gridlark.update-Ab3xY9z", false},
        {".gridlark.update-Ab.xY9", false}, {"gridlark.update-Ab3xY9", false},
        {".other.update-Ab3xY9", false},    {".gridlark.previous", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isLeftoverDownload("gridlark", c.file), c.leftover) << c.file;
}

// ---- a start and an end, over the files an update leaves ----

class SettleTest : public InstallTest {
protected:
    // Device and inode number joined by a colon, the form of the state's program field. It names
    // the file itself and not its path, so another file put at the same path gets another
    // identity. If stat fails the test is marked failed and the zeroed struct gives "0:0".
    std::string identity(const std::filesystem::path& path) const {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    }
    // Goes through formatUpdateState, so the cases start from the text the updater itself would
    // write. Torn states are written by hand instead.
    void writeState(const UpdateState& state) const {
        writeFile(updateStatePath(program_.string()), formatUpdateState(state));
    }
    // Reads the file anew at each call, so a call after a start shows what that start recorded.
    std::optional<UpdateState> state() const {
        return parseUpdateState(readFile(updateStatePath(program_.string())));
    }
    // The program file is a new version, the old one kept beside it.
    void swapped() const {
        // The rename comes first because the write would otherwise overwrite the old program. It
        // also keeps the old file's inode under the previous name and makes the write create a new
        // file, so identity(program_) must be taken after this call to describe the new version.
        std::filesystem::rename(program_, previousPath(program_.string()));
        writeFile(program_, "new version\n");
    }
};

TEST_F(SettleTest, AStartPutsBackWhatNeverConfirmed) {
    struct Case {
        const char* what;
        // A function and not ready data, because the new version's identity exists only once
        // swapped() has run inside the case.
        std::function<void()> leave;
        StartOutcome outcome;  // this test program is never the program file
        const char* program;
    };
    const Case cases[] = {
        {"a previous program kept without a state", [&] { swapped(); }, StartOutcome::restart,
         kOldProgram},
        {"a torn state",
         [&] {
             swapped();
             writeFile(updateStatePath(program_.string()), R"({"phase":"tr)");
         },
         StartOutcome::restart, kOldProgram},
        {"a new version that never reported",
         [&] {
             swapped();
             // With the identity of the file now in place, the state matches the program and the
             // start must roll back. An identity that did not match would lead to a different
             // decision, as the case with "1:2" below shows.
             writeState({UpdatePhase::trying, identity(program_), 0, 0});
         },
         StartOutcome::restart, kOldProgram},
        {"a judged run that died",
         [&] {
             swapped();
             // The case needs 999999 to be taken as a process that has ended. If it counted as
             // still running, the decision for a proving state would be to wait, and nothing would
             // be put back.
             writeState({UpdatePhase::proving, identity(program_), 999999, 1});
         },
         StartOutcome::restart, kOldProgram},
        {"a second name of the program only",
         [&] { std::filesystem::create_hard_link(program_, previousPath(program_.string())); },
         StartOutcome::goOn, kOldProgram},
        {"a state of an install killed before the swap",
         [&] {
             // A hard link gives the same file a second name, which is how an install looks before
             // the swap. Both names share one inode, so dropping the second loses nothing, and the
             // program goes on without a restart.
             std::filesystem::create_hard_link(program_, previousPath(program_.string()));
             writeState({UpdatePhase::trying, "1:2", 0, 0});
         },
         StartOutcome::goOn, kOldProgram},
        {"a lock file of a killed install",
         [&] { writeFile(updateLockPath(program_.string()), ""); }, StartOutcome::goOn,
         kOldProgram},
        {"a leftover download",
         [&] { writeFile(dir_ / ".gridlark.update-Ab3xY9", std::string(100000, 'x')); },
         StartOutcome::goOn, kOldProgram},
    };
    // Every row must end with the old program and a folder holding nothing else. The outcome tells
    // the two ways there apart: restart when a file was put back, goOn when there was only
    // something to clear away.
    for (const Case& c : cases) {
        c.leave();
        EXPECT_EQ(settleUpdateAtStart(program_.string()), c.outcome) << c.what;
        EXPECT_EQ(readFile(program_), c.program) << c.what;
        EXPECT_EQ(folder(), Files{"gridlark"}) << c.what;
        // Puts the starting point back even if the case failed and left another program, so one
        // failure does not spread to the next rows.
        writeFile(program_, kOldProgram);
    }
}

// A new version started by an install is the one being tried: its installer decides, even
// one of an older version that keeps no state (only the previous program).
TEST_F(SettleTest, AProgramStartedByAnInstallLeavesItToItsInstaller) {
    // The same files as the first case of the test above, which rolls back. The only difference is
    // the environment variable, so it alone must be what stops the start from undoing the swap.
    swapped();
    ::setenv(kStartedFdVariable, "9", 1);
    // The outcome is kept in a variable so that the environment can be cleaned before anything is
    // checked. A variable left set would change what later starts in this process decide.
    const StartOutcome outcome = settleUpdateAtStart(program_.string());
    ::unsetenv(kStartedFdVariable);
    EXPECT_EQ(outcome, StartOutcome::goOn);
    EXPECT_EQ(readFile(program_), "new version\n");
    EXPECT_EQ(folder(), (Files{".gridlark.previous", "gridlark"}));
}

// A new version that reported is judged by its next runs: two that end cleanly, or one that
// ran long, confirm it; one that fails puts the previous program back at once.
TEST_F(SettleTest, RunsOfANewVersionProveOrUndoIt) {
    const std::string program = program_.string();
    struct Case {
        const char* what;
        std::vector<std::pair<bool, long>> runs;  // clean, up seconds
        const char* program;
        Files left;
    };
    // Written in byte order, with `.` before `g`, because folder() is compared element by element.
    const Files pending{".gridlark.previous", ".gridlark.update-state", "gridlark"};
    // Traced from a count of 0: a first short clean run raises it to 1 and the second confirms,
    // which removes the state and the previous program. In the failed row the first run counts and
    // the second rolls back, although it was up for 100 seconds.
    const Case cases[] = {
        {"two short clean runs", {{true, 1}, {true, 1}}, "new version\n", {"gridlark"}},
        {"one long clean run", {{true, kProvenAfterSeconds}}, "new version\n", {"gridlark"}},
        {"one short clean run", {{true, 1}}, "new version\n", pending},
        {"a failed run", {{true, 1}, {false, 100}}, kOldProgram, {"gridlark"}},
    };
    for (const Case& c : cases) {
        swapped();
        writeState({UpdatePhase::proving, identity(program_), 0, 0});
        // Each round is one whole run of the program, played by this process. The start has to
        // come before the end, because it writes the process id that makes this run the judged
        // one; without it the end would change nothing.
        for (const auto& [clean, up] : c.runs) {
            ASSERT_EQ(settleUpdateAtStart(program), StartOutcome::goOn) << c.what;
            ASSERT_TRUE(state()) << c.what;
            EXPECT_EQ(state()->trial, ::getpid()) << c.what << ": this run is the judged one";
            settleUpdateAtExit(program, clean, up);
        }
        EXPECT_EQ(readFile(program_), c.program) << c.what;
        EXPECT_EQ(folder(), c.left) << c.what;
        // Two of the rows have already lost these files. std::filesystem::remove returns false for
        // a missing file and does not throw, so one cleanup serves all rows.
        std::filesystem::remove(previousPath(program));
        std::filesystem::remove(updateStatePath(program));
        writeFile(program_, kOldProgram);
    }
    // A run that is not the judged one changes nothing.
    swapped();
    // The state names process 1 as the judged run and not this one. A clean end after 1000 seconds
    // would confirm the update if the process id were not compared.
    writeState({UpdatePhase::proving, identity(program_), 1, 0});
    settleUpdateAtExit(program, true, 1000);
    EXPECT_EQ(folder(), pending);
}

// ---- installs ----

TEST_F(InstallTest, ANewVersionIsConfirmedByItsSecondCleanRun) {
    // install() returns the error text, so an empty string means the install went through.
    EXPECT_EQ(install(serve(newProgram_, signedNew())), "");
    ASSERT_EQ(waitForRuns(1).size(), 1u);
    const Files pending{".gridlark.previous", ".gridlark.update-state", "gridlark",
                        "new-release-ran"};
    EXPECT_EQ(folder(), pending);
    EXPECT_EQ(readFile(previousPath(program_.string())), kOldProgram);

    // The run started by the install ended cleanly and was counted as the first. This one is the
    // second, so its end confirms the update and clears away the state and the previous program.
    EXPECT_EQ(startAgain(), 0);
    ASSERT_EQ(waitForRuns(2).size(), 2u);
    // EXPECT_TRUE over a comparison, where EXPECT_EQ would print two whole program files on a
    // mismatch.
    EXPECT_TRUE(readFile(program_) == newProgram_) << "the new version is in place";
    EXPECT_EQ(folder(), (Files{"gridlark", "new-release-ran"}));
}

TEST_F(InstallTest, AReleaseThatDiesAfterReportingIsTakenOutAtTheNextStart) {
    EXPECT_EQ(install(serveRole("crashes-later")), "");
    ASSERT_EQ(waitForRuns(1).size(), 1u);  // reported, then died
    EXPECT_EQ(folder(), (Files{".gridlark.previous", ".gridlark.update-state", "gridlark",
                               "new-release-ran"}));
    // The next start is the new version's: it finds its last run died, puts the previous
    // program back and runs that instead.
    EXPECT_EQ(startAgain(), 0);
    EXPECT_EQ(readFile(program_), kOldProgram);
    // Still one recorded run: the second start settled the update before doing any work of its
    // own, and what it then ran was the previous program.
    EXPECT_EQ(runs().size(), 1u);
    EXPECT_EQ(folder(), (Files{"gridlark", "new-release-ran"}));
}

TEST_F(InstallTest, ANewVersionThatDoesNotSayOkIsEndedAndTakenOut) {
    struct Case {
        const char* role;
        const char* error;
    };
    const Case cases[] = {
        {"lies",
         "the new version could not start: it reported something other than having started, and "
         "was ended"},
        {"silent",
         "the new version could not start: it closed its report without a word, and was ended"},
    };
    // Both releases did start, so it is not enough that the old file is back. The process must
    // have been ended too, or two versions could go on side by side.
    for (const Case& c : cases) {
        EXPECT_EQ(install(serveRole(c.role)), c.error) << c.role;
        const std::vector<StandInRun> ran = runs();
        ASSERT_EQ(ran.size(), 1u) << c.role;
        EXPECT_TRUE(processEnded(ran[0].pid)) << c.role << ": it still runs";
        EXPECT_EQ(readFile(program_), kOldProgram) << c.role;
        // Removed before the folder is compared, and so that the next row again finds exactly one
        // run.
        std::filesystem::remove(dir_ / "new-release-ran");
        EXPECT_EQ(folder(), Files{"gridlark"}) << c.role;
    }
}

TEST_F(InstallTest, OneInstallAtATimePerProgramFile) {
    ReplaceInPlace other;
    std::string error;
    // Takes the place of a second copy of the program. The lock belongs to the returned object:
    // while `held` lives another install is refused, and resetting it frees the lock and removes
    // the received file.
    std::unique_ptr<ReceivedRelease> held = other.receive(program_.string(), error);
    ASSERT_TRUE(held) << error;
    EXPECT_EQ(install(serve(newProgram_, signedNew())), kUnderWay);
    EXPECT_EQ(readFile(program_), kOldProgram);
    held.reset();
    expectUntouched("the other install given up");
    EXPECT_EQ(install(serve(newProgram_, signedNew())), "");
    // The new version has one short clean run behind it, which is not enough to confirm it. The
    // install below is therefore refused because of the update still being proved, and no longer
    // because of a lock.
    waitForRuns(1);
    // Until the new version has proved itself no other install begins.
    EXPECT_EQ(install(serve(newProgram_, signedNew())),
              "the last update has not proved itself yet");
}

TEST_F(InstallTest, LeftoversOfKilledInstallsAreRemoved) {
    // Each name misses the pattern by one thing: five characters at the end, another program's
    // name, no dot in front. They must survive both cleanups.
    const Files lookalikes{".gridlark.update-Ab3xY", ".other.update-Ab3xY9",
                           "gridlark.update-Ab3xY9"};
    for (const std::string& name : lookalikes) writeFile(dir_ / name, "not ours\n");
    Files expected = lookalikes;
    expected.push_back("gridlark");
    std::sort(expected.begin(), expected.end());
    const std::string leftover = (dir_ / ".gridlark.update-Ab3xY9").string();

    // At the next install, even one that fails later.
    writeFile(leftover, std::string(1 << 20, 'x'));
    // This install fails at the signature, after its own download. The old leftover must be gone
    // even so, and the new download must not take its place.
    EXPECT_EQ(install(serve(newProgram_, signedNew("version:0.2.6"))),
              "the signature is for version 0.2.6, not 0.2.5");
    EXPECT_EQ(folder(), expected);
    // At the next start.
    writeFile(leftover, std::string(1 << 20, 'x'));
    EXPECT_EQ(settleUpdateAtStart(program_.string()), StartOutcome::goOn);
    EXPECT_EQ(folder(), expected);
}

// The program ends (its window closed) at each moment of an install: what the install changed
// is undone at once, unless the new version has reported.
TEST_F(InstallTest, EndingTheProgramMidInstallUndoesIt) {
    struct Case {
        const char* moment;
        const char* role;
        const char* error;
        // nullptr skips the comparison of contents. It is used where the new version stays, which
        // the previous program and the state in `left` show.
        const char* program;
        Files left;
    };
    const Case cases[] = {
        {"written", "", kStopped, kOldProgram, {"gridlark"}},
        {"kept", "", kStopped, kOldProgram, {"gridlark"}},
        {"replaced", "", kStopped, kOldProgram, {"gridlark"}},
        {"waiting", "hangs", kStopped, kOldProgram, {"gridlark", "new-release-ran"}},
        {"confirmed",
         "",
         "",
         nullptr,
         {".gridlark.previous", ".gridlark.update-state", "gridlark", "new-release-ran"}},
    };
    for (const Case& c : cases) {
        // Declared empty first because the hook needs the installer it is passed to. It captures
        // the variable by reference, which is filled by the time an install calls the hook; a copy
        // of the pointer would be empty here.
        std::shared_ptr<ReplaceInPlace> installer;
        installer = std::make_shared<ReplaceInPlace>(kStartDeadlineMs,
                                                     [&c, &installer](std::string_view moment) {
                                                         // windUp() is called from inside the install, at the
                                                         // very step under test, so the install must notice
                                                         // it when the hook returns and undo what it has done
                                                         // so far.
                                                         if (moment == c.moment)
                                                             installer->windUp();
                                                     });
        // While the new version has not reported: ended from the window's thread.
        std::thread closer;
        if (std::string_view(c.moment) == "waiting") {
            closer = std::thread([&] {
                // Waits up to 10 seconds (400 times 25 ms) until the hanging version has recorded
                // its run. windUp() follows in either case, so the install is not left to its full
                // deadline.
                for (int i = 0; i < 400 && runs().empty(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
                installer->windUp();
            });
        }
        UpdaterConfig config =
            *c.role != '\0' ? serveRole(c.role) : serve(newProgram_, signedNew());
        config.installer = installer;
        EXPECT_EQ(install(config), c.error) << c.moment;
        // Joined before the next row, because the thread uses this row's variables and destroying
        // a joinable std::thread ends the whole process.
        if (closer.joinable()) closer.join();
        // Asks for as many runs as are already recorded, which is none where the new version was
        // not started, so those rows do not wait for a run that will not come.
        const std::vector<StandInRun> ran = waitForRuns(runs().size());
        for (const StandInRun& run : ran) EXPECT_TRUE(processEnded(run.pid)) << c.moment;
        if (c.program != nullptr) {
            EXPECT_EQ(readFile(program_), c.program) << c.moment;
        }
        EXPECT_EQ(folder(), c.left) << c.moment;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove(entry.path());
        }
        writeFile(program_, kOldProgram);
        // The file was deleted and written anew, so its mode is set again; an ordinary new file is
        // not executable.
        std::filesystem::permissions(program_, std::filesystem::perms(0755));
    }
}

// The installing program is killed at each moment of an install (here: a copy of this test
// process, which installs and is held at that moment). The next start is the previous program
// or a confirmed new one, never one half put in place, and no file of the install stays.
TEST_F(InstallTest, AnInstallKilledAtAnyMomentIsFinishedOrUndoneAtTheNextStart) {
    struct Case {
        const char* moment;
        const char* role;
        bool newVersion;  // the next start keeps the new version
    };
    const Case cases[] = {
        {"written", "", false},      {"kept", "", false},     {"replaced", "", false},
        {"waiting", "hangs", false}, {"confirmed", "", true},
    };
    // Beside the install folder and not in it, so the marker neither appears in folder() nor goes
    // with the cleanup. It is a file because a forked child shares no ordinary memory with the
    // test.
    const std::string held = (dir_.parent_path() / (dir_.filename().string() + "-held")).string();
    for (const Case& c : cases) {
        UpdaterConfig config =
            *c.role != '\0' ? serveRole(c.role) : serve(newProgram_, signedNew());
        config.installer = std::make_shared<ReplaceInPlace>(kStartDeadlineMs,
                                                            [&c, &held](std::string_view moment) {
                                                                // In the child this marks the moment as reached and
                                                                // then sleeps for good. The install can only end by
                                                                // SIGKILL, so no destructor and no windUp() gets a
                                                                // chance to tidy up.
                                                                if (moment != c.moment) return;
                                                                writeFile(held, "");
                                                                for (;;) ::pause();
                                                            });
        // A marker left by the previous row would make reached() true before the new child has got
        // anywhere.
        std::filesystem::remove(held);
        const pid_t installer = ::fork();
        if (installer == 0) {
            install(config);
            ::_exit(0);
        }
        ASSERT_GT(installer, 0);
        // The waiting row is recognised by the run the hanging version records, the others by the
        // marker.
        const auto reached = [&] {
            return std::string_view(c.moment) == "waiting" ? !runs().empty()
                                                           : std::filesystem::exists(held);
        };
        // At most 20 seconds, 800 times 25 ms.
        for (int i = 0; i < 800 && !reached(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(reached()) << c.moment;
        if (std::string_view(c.moment) == "written") {
            // Meanwhile another copy's install is refused.
            EXPECT_EQ(install(serve(newProgram_, signedNew())), kUnderWay);
        }
        ::kill(installer, SIGKILL);
        ::waitpid(installer, nullptr, 0);
        // A new version that reported ends by itself (and counts that run); a hung one runs on.
        if (c.newVersion) waitForRuns(1);

        // The next start: the old program's start settles the update, the new version's does
        // it itself (and runs the previous program when it put that back).
        if (readFile(program_) == kOldProgram) {
            // Up to the swap the program file is the old one, so clearing away the traces is
            // enough and no restart is needed.
            EXPECT_EQ(settleUpdateAtStart(program_.string()), StartOutcome::goOn) << c.moment;
        } else {
            EXPECT_EQ(startAgain(), 0) << c.moment;
        }
        // Killing the installer does not end the version it started. For the hanging release it is
        // the next start that must have ended it along with the rollback.
        for (const StandInRun& run : waitForRuns(runs().size())) {
            EXPECT_TRUE(processEnded(run.pid)) << c.moment << ": a new version still runs";
        }
        EXPECT_TRUE(readFile(program_) == (c.newVersion ? newProgram_ : kOldProgram)) << c.moment;
        Files left{"gridlark"};
        if (!runs().empty()) left.push_back("new-release-ran");
        EXPECT_EQ(folder(), left) << c.moment;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            std::filesystem::remove(entry.path());
        }
        writeFile(program_, kOldProgram);
        std::filesystem::permissions(program_, std::filesystem::perms(0755));
    }
    // It lies outside dir_, so the cleanup in the loop does not reach it.
    std::filesystem::remove(held);
}

}  // namespace
}  // namespace gridlark::host
