#pragma once
// The HTTPS front of the platform server: every request goes through the router, within the
// limits of the settings (deadlines, connections and requests per client).

#include <functional>

#include "tools/platform-server/json_line_file.hpp"
#include "tools/platform-server/metrics.hpp"
#include "tools/platform-server/router.hpp"
#include "tools/platform-server/server_args.hpp"

namespace gridlark::server {

// Keeps SIGINT and SIGTERM from this thread and every thread it starts from now on, so that
// the server's own watcher alone receives them: call it before any thread is started.
void holdStopSignals();

// What the server serves, and where it reports.
struct Service {
    const Router& router;            // the public routes, over HTTPS
    const Router& operatorPages;     // /healthz and /metrics, on the metrics address
    JsonLineFile* requestLog;        // every exchange is recorded here, when there is one
    EventLog& log;                   // the server's events
    Metrics& metrics;                // every exchange is counted here
    std::function<void()> cutShort;  // ends the work of requests cut short at a stop
};

// Serves `service.router` on the address and port of the settings, and its operator pages on
// the metrics address, until SIGINT or SIGTERM, after printing a line with each address to
// standard output. At the signal it stops taking connections and lets the requests under way
// finish within the stop grace (args.stopGraceSeconds); what is still running then is cut
// short (its connection shut, and `cutShort` called to end the work it waits for). Returns
// the process's exit status: 0 after a signal, 1 when the certificate, key or an address
// cannot be used.
int serveHttps(const ServerArgs& args, const Service& service);

}  // namespace gridlark::server
