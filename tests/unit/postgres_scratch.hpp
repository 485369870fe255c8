#pragma once
// A real PostgreSQL server for tests, started by tests/server/postgres-scratch.sh: the one of
// the test run when GRIDLARK_TEST_POSTGRES_DIR names its folder (ctest starts it once for
// every test), else one this process starts on first use and stops when it exits.

#include <string>

namespace gridlark::testing {

// The address of a new, empty database on the scratch server, or empty with `error` set
// (also when PostgreSQL is not installed: the tests that need it fail, saying so).
std::string newScratchDatabase(std::string& error);

// A libpq address of the scratch server's maintenance database, for tests that look inside;
// empty when the server could not start.
std::string scratchAdminAddress();

}  // namespace gridlark::testing
