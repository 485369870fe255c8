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

// Serves `router` until SIGINT or SIGTERM, after printing one line with the address to
// standard output. Each exchange is recorded in `requestLog` when there is one, and counted in
// `metrics`. At the signal it stops taking connections and lets the requests under way finish
// within the stop grace (args.stopGraceSeconds); what is still running then is cut short
// (its connection shut, and `cutShort` called to end the work it waits for). Returns the
// process's exit status: 0 after a signal, 1 when the certificate, key or address cannot be
// used.
int serveHttps(const ServerArgs& args, const Router& router, JsonLineFile* requestLog,
               Metrics& metrics, const std::function<void()>& cutShort);

}  // namespace gridlark::server
