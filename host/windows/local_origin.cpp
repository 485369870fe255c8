/*
 * Swaps one origin for the other at the start of an address and holds the script that links the
 * page to the host. Both origins end in a slash, so a match covers the complete host name and the
 * remainder is appended unchanged. The comparison is exact, including letter case.
 */
#include "host/windows/local_origin.hpp"

namespace gridlark::host {

std::string toCoreAddress(std::string_view uri) {
    if (!uri.starts_with(kWindowsLocalOrigin)) return std::string(uri);
    return std::string(kCoreLocalOrigin) + std::string(uri.substr(kWindowsLocalOrigin.size()));
}

std::string toViewAddress(std::string_view uri) {
    if (!uri.starts_with(kCoreLocalOrigin)) return std::string(uri);
    return std::string(kWindowsLocalOrigin) + std::string(uri.substr(kCoreLocalOrigin.size()));
}

// Installs itself once, and only in the top window. Each call waits in a map under its id until an
// answer with that id arrives; the entry is removed before the promise settles, so a second answer
// is ignored. The id advances only after the message was serialized, so arguments that cannot be
// sent use none up.
const std::string_view kWindowsBridgeScript = R"js(
(function () {
  'use strict';
  var view = window.chrome && window.chrome.webview;
  if (!view || window.__gridlarkHost || window.top !== window) return;
  var waiting = new Map();
  var next = 1;
  view.addEventListener('message', function (event) {
    var answer = event.data;
    if (!answer || typeof answer !== 'object' || !waiting.has(answer.id)) return;
    var pending = waiting.get(answer.id);
    waiting.delete(answer.id);
    if (answer.ok) {
      try { pending.resolve(JSON.parse(answer.json)); } catch (e) { pending.reject(e); }
    } else {
      pending.reject(new Error(String(answer.error)));
    }
  });

  function invoke(command, args) {
    var message;
    try {
      message = JSON.stringify({ id: next, cmd: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error('the arguments cannot be sent to the host'));
    }
    var id = next++;
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      view.postMessage(message);
    });
  }

  Object.defineProperty(window, '__gridlarkHost', {
    value: Object.freeze({ platform: 'windows', invoke: invoke }),
    writable: false, configurable: false, enumerable: false
  });
})();
)js";

}  // namespace gridlark::host
