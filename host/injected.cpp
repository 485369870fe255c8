#include "host/injected.hpp"

namespace gridlark::host {

// The channel answers with the result as JSON text, or fails with the host's error message.
// `effects`: the host draws the seasonal effect over the page (the page says which one shows).
const std::string_view kBridgeScript = R"js(
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.gridlark;
  if (!channel || window.__gridlarkHost) return;
  var post = channel.postMessage.bind(channel);

  function failure(reason) {
    var text = reason && typeof reason === 'object' && 'message' in reason ?
        reason.message : String(reason);
    return new Error(text);
  }

  function invoke(command, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(new Error('the arguments cannot be sent to the host'));
    }
    return Promise.resolve(post(message)).then(function (answer) {
      return typeof answer === 'string' ? JSON.parse(answer) : answer;
    }, function (reason) {
      throw failure(reason);
    });
  }

  Object.defineProperty(window, '__gridlarkHost', {
    value: Object.freeze({ platform: 'linux', effects: true, invoke: invoke }),
    writable: false, configurable: false, enumerable: false
  });
})();
)js";

// Runs after the page's own click handlers (a listener on the window, bubbling phase), so a
// click that the page cancelled is left alone.
const std::string_view kLinkClickScript = R"js(
(function () {
  'use strict';
  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(node) {
    var el = node && node.nodeType === 1 ? node : node && node.parentElement;
    var link = el && el.closest ? el.closest('a') : null;
    return link && typeof link.href === 'string' && link.hasAttribute('href') ? link : null;
  }

  function targetOf(link) {
    if (link.target) return link.target;
    var base = document.querySelector('base[target]');
    return base ? base.target : '';
  }

  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var link = linkOf(e.target);
    if (!link) return;
    if (targetOf(link) !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (err) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var host = window.__gridlarkHost;
    if (host) host.invoke('plugin:opener|open_url', { url: url.href }).catch(function () {});
  });
})();
)js";

}  // namespace gridlark::host
