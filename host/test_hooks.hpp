#pragma once
// Automation for test builds only (GRIDLARK_TEST_HOOKS): the desktop tests start the real
// program and steer it through environment variables.
//
//   GRIDLARK_TEST_DATA_DIR  the web view's storage folder instead of the player's
//   GRIDLARK_TEST_QUERY     query text for the start document ("debug" gives index.html?debug)
//   GRIDLARK_TEST_CA        a PEM certificate the web view trusts for 127.0.0.1
//   GRIDLARK_TEST_SCRIPT    a file with an async function body run in the page once the main
//                           menu is up; its value (JSON) goes to GRIDLARK_TEST_RESULT
//   GRIDLARK_TEST_SNAPSHOT  a PNG file that receives a picture of the view afterwards
//   GRIDLARK_TEST_FIRST_FRAME  a PNG file that receives what the display shows of the window
//                           the moment it is mapped, before anything is drawn into it
//   GRIDLARK_TEST_OPENED    a file the URL opener appends addresses to instead of opening them
//   GRIDLARK_TEST_CLOSE_ON  a file whose appearance closes the window as its close button
//                           would; the program then prints how long it took to end
//
// With a script, result or snapshot named, the program quits when they are done; it prints the
// time from start to the main menu on the error output.

#include <chrono>
#include <optional>
#include <string>

#include "host/shell.hpp"

namespace gridlark::host {

struct TestHooks {
    std::string dataDirectory;
    std::string query;
    std::string certificatePem;
    std::string certificateFile;  // the same certificate, for the updater's HTTPS client
    std::string updateKey;        // replaces the built-in update public key
    std::string scriptFile;
    std::string resultFile;
    std::string snapshotFile;
    std::string closeFile;
    std::string firstFrameFile;

    static TestHooks fromEnvironment();
    bool automated() const;
};

// Runs the automation once the start document has loaded: wait for the menu, run the script,
// save the snapshot, quit.
void automate(Shell& shell, const TestHooks& hooks, std::chrono::steady_clock::time_point start);

// The back end's part (it needs the toolkit's timers).
// Looks for the close file every 50 ms; once it is there, asks the shell to quit (0).
void watchForClose(Shell& shell, const TestHooks& hooks);
// After the main loop: "gridlark test: ended <n> ms after the close request" on the error
// output, when the close file asked for the end.
void reportClosed();

}  // namespace gridlark::host
