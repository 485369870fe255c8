#pragma once
// The scripts the host places in the page before any of the page's own scripts run.

#include <string_view>

namespace gridlark::host {

// Defines window.__gridlarkHost = {platform: "linux", effects: true, invoke(command, args) →
// Promise} over the web view's "gridlark" message channel.
extern const std::string_view kBridgeScript;

// Hands clicks on links meant for a new window (target "_blank", or Ctrl or Shift held) with a
// web, mail or phone address to the URL opener instead of the view.
extern const std::string_view kLinkClickScript;

}  // namespace gridlark::host
