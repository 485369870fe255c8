#pragma once
// The HTTPS front of the platform server: every request goes through the router, within the
// limits of the settings (deadlines, connections and requests per client).

#include "tools/platform-server/json_line_file.hpp"
#include "tools/platform-server/metrics.hpp"
#include "tools/platform-server/router.hpp"
#include "tools/platform-server/server_args.hpp"

namespace gridlark::server {

// Serves `router` until SIGINT or SIGTERM, after printing one line with the address to
// standard output. Each exchange is recorded in `requestLog` when there is one, and counted in
// `metrics`. Returns the process's exit status: 0 after a signal, 1 when the certificate, key
// or address cannot be used.
int serveHttps(const ServerArgs& args, const Router& router, JsonLineFile* requestLog,
               Metrics& metrics);

}  // namespace gridlark::server
