/*
 * Hands tests empty databases on a throwaway PostgreSQL server. The first call that needs the
 * server runs the static initializer in server(), which reads the port from a folder named by the
 * environment or starts a server through the shell script. Later calls reuse that result, a
 * failure included, so a failed start is not retried. An empty port means there is no server to
 * use.
 */
#include "tests/unit/postgres_scratch.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace gridlark::testing {

namespace {

namespace fs = std::filesystem;

struct Server {
    std::string port;
    std::string error;
    fs::path ownDir;  // set when this process started it

    ~Server() {
        if (!ownDir.empty()) {
            std::string command = "bash '" GRIDLARK_POSTGRES_SCRATCH "' stop '" + ownDir.string() +
                                  "' >/dev/null 2>&1";
            [[maybe_unused]] int ignored = std::system(command.c_str());
        }
    }
};

// A missing or empty port file leaves the string empty, since the extraction fails. The >> also
// drops the newline around the number.
std::string readPort(const fs::path& dir) {
    std::ifstream in(dir / "port");
    std::string port;
    in >> port;
    return port;
}

Server& server() {
    static Server shared = [] {
        Server s;
        // A variable that is set but empty counts as unset.
        if (const char* dir = std::getenv("GRIDLARK_TEST_POSTGRES_DIR"); dir && *dir) {
            s.port = readPort(dir);
            if (s.port.empty()) {
                s.error = std::string("no scratch PostgreSQL server is running in ") + dir +
                          " (its start failed; see the server_postgres_start test)";
            }
            // ownDir stays empty on this path, so the destructor leaves the shared server running
            // for the other tests.
            return s;
        }
        fs::path dir =
            fs::temp_directory_path() / ("gridlark-postgres-" + std::to_string(getpid()));
        std::string command = "bash '" GRIDLARK_POSTGRES_SCRATCH "' start '" + dir.string() + "' " +
                              std::to_string(getpid()) + " 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 512> chunk{};
            while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr) output += chunk.data();
            // Zero means the script itself succeeded. Only then is ownDir set, which makes this
            // process the one that stops the server.
            if (pclose(pipe) == 0) {
                s.ownDir = dir;
                s.port = readPort(dir);
                return s;
            }
        }
        s.error = "the scratch PostgreSQL server did not start: " + output;
        return s;
    }();
    return shared;
}

bool run(const std::string& address, const std::string& sql, std::string& error) {
    PGconn* conn = PQconnectdb(address.c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(conn, sql.c_str());
        // PGRES_COMMAND_OK covers statements that return no rows, so a SELECT would count as a
        // failure here.
        ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
    }
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    if (!ok) error = PQerrorMessage(conn);
    PQfinish(conn);
    return ok;
}

}  // namespace

std::string scratchAdminAddress() {
    const Server& s = server();
    if (s.port.empty()) return {};
    return "host=127.0.0.1 port=" + s.port + " user=gridlark dbname=postgres";
}

std::string newScratchDatabase(std::string& error) {
    static std::atomic<int> counter{0};
    const std::string admin = scratchAdminAddress();
    if (admin.empty()) {
        error = server().error;
        return {};
    }
    // Names of our own making: the process id and a counter.
    const std::string name =
        "test_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1));
    if (!run(admin, "CREATE DATABASE " + name, error)) return {};
    return "host=127.0.0.1 port=" + server().port + " user=gridlark dbname=" + name;
}

}  // namespace gridlark::testing
