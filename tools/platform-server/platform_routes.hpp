#pragma once
// The platform's services as routes of the test server:
//   GET  /health                          200 "ok"
//   GET  /seasons.json                    the season file at the top of the folder
//                                         (seasons.status may force a status,
//                                         seasons.delivery a delivery)
//   POST /api/hello                       records the usage report, 204; 413 over
//                                         the size bound, 400 for any other body
//                                         than the game's (see records.hpp)
//                                         (hello.delivery: answers 200 that way)
//   GET  /updates/gridlark/<target>.json  release document, from the same path
//                                         under the folder (<target>.status may
//                                         force a status, <target>.delivery a
//                                         delivery)
//   GET  /files/<name>                    a download, from files/ in the folder
//                                         (<name>.status may force a status,
//                                         <name>.delivery a delivery)
//   POST /api/sync                        merges a key sync into the player's
//                                         account and answers the account
//                                         (see sync_accounts.hpp; sync.status
//                                         may force a status with nothing
//                                         stored, sync.delivery sends the
//                                         answer of a stored sync that way)
// That is the layout scripts/release.sh writes (updates/gridlark/<platform>.json, files/),
// and nothing else of the folder is served. The status and delivery files sit at the top of
// the folder and work only with the test hooks on (see FolderFiles).
// For the operator (see addOperatorRoutes):
//   GET  /healthz                         200 "ok" when the accounts database answers, 503
//   GET  /metrics                         the counters in the Prometheus text format
// A delivery file holds "hang", "trickle" or "endless" (see Delivery).

#include "tools/platform-server/folder_files.hpp"
#include "tools/platform-server/json_line_file.hpp"
#include "tools/platform-server/metrics.hpp"
#include "tools/platform-server/router.hpp"
#include "tools/platform-server/sync_accounts.hpp"

namespace gridlark::server {

// What the routes read and write; must outlive the router.
struct PlatformState {
    FolderFiles files;
    JsonLineFile hello;  // the usage reports received
    SyncAccounts* accounts = nullptr;  // null: syncs are answered 503
};

// The answer to a sync request: 200 with the account, 400 for a body that is not a valid
// request, 413 for one over the size limit, 404 for a join of an unknown player id, 409 for
// a seq lower than the device's last ({"seq"}: that last one) or an attempt of it sent before
// the one taken ({"seq", "attempt"}: the one taken), 503 when the accounts cannot be used. Its
// notes tag the account with `accountTag`, never the id itself.
Response syncAnswer(SyncAccounts* accounts, const Request& request);

void addPlatformRoutes(Router& router, PlatformState& state);

// /healthz and /metrics over `accounts` (null: unhealthy, no account count). `metrics` must
// outlive the router.
void addOperatorRoutes(Router& router, Metrics& metrics, SyncAccounts* accounts);

}  // namespace gridlark::server
