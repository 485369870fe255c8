// Browser glue of the page's WebAssembly module (linked in front of the
// generated loader with --pre-js).
//
// It holds only what C++ cannot do through emscripten::val: JavaScript
// functions the browser calls back (listeners, timer, frame and promise
// callbacks), which go back into the module through the callback table by
// the id C++ registered them under, and browser calls that may throw, which
// are caught here and turned into plain answers. No game logic lives here.
//
// The page loads the loader with a plain script element. When the module's
// file name differs from the loader's (content-hashed names), the element
// names it in data-wasm, relative to the loader:
//   <script defer src="gridlark.1a2b3c.js" data-wasm="gridlark.4d5e6f.wasm"></script>

(function () {
  'use strict';

  var script = document.currentScript;
  var wasmName = script ? script.getAttribute('data-wasm') : null;
  if (wasmName) {
    Module['locateFile'] = function (path, prefix) {
      return /\.wasm$/.test(path) ? prefix + wasmName : prefix + path;
    };
  }

  var table = null; // the module's callback table, set by init
  var timers = {}; // callback id -> the browser's timer handle

  function call(id, value) {
    table.call(id, value);
  }

  function callNumbers(id, a, b, c, d) {
    table.callNumbers(id, a, b, c, d);
  }

  // The document's copy command on a hidden text field.
  function copyCommand(text) {
    var field = document.createElement('textarea');
    try {
      field.value = text;
      field.setAttribute('readonly', '');
      field.style.setProperty('position', 'fixed');
      field.style.setProperty('opacity', '0');
      document.body.appendChild(field);
      field.select();
      return document.execCommand('copy') === true;
    } catch (e) {
      return false;
    } finally {
      field.remove();
    }
  }

  function storage() {
    return window.localStorage;
  }

  var pointerTypes = { pointerdown: 0, pointermove: 1, pointerup: 2, pointercancel: 3 };

  // ---- keyboard focus: traps for the open screen or panel, newest last ----
  var focusTraps = []; // {id, back: the element focused before, spot: a selector for it}
  var CONTROLS = 'button:not([disabled]), a[href], input:not([disabled]), ' +
    'select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

  function shown(element) {
    return element.getClientRects().length > 0 && !element.closest('[inert]');
  }

  function controlsIn(root) {
    return Array.prototype.filter.call(root.querySelectorAll(CONTROLS), shown);
  }

  function firstShown(root, selector) {
    try {
      return Array.prototype.find.call(root.querySelectorAll(selector), shown) || null;
    } catch (e) {
      return null; // not a selector
    }
  }

  function quoted(text) {
    return '"' + String(text).replace(/["\\]/g, '\\$&') + '"';
  }

  // A selector that finds this control again once its markup was built anew.
  function spotOf(element) {
    if (!element || !element.getAttribute || element === document.body) return '';
    if (element.id) return '[id=' + quoted(element.id) + ']';
    var names = ['data-act', 'data-om'];
    for (var i = 0; i < names.length; i++) {
      var value = element.getAttribute(names[i]);
      if (value === null) continue;
      var arg = element.getAttribute('data-arg');
      return element.tagName.toLowerCase() + '[' + names[i] + '=' + quoted(value) + ']' +
        (arg === null ? ':not([data-arg])' : '[data-arg=' + quoted(arg) + ']');
    }
    return '';
  }

  function topTrapRoot() {
    var top = focusTraps[focusTraps.length - 1];
    return top ? document.getElementById(top.id) : null;
  }

  function focusTarget(element) {
    if (element.tabIndex < 0 && !element.hasAttribute('tabindex')) {
      element.setAttribute('tabindex', '-1');
    }
    // A panel brought up to date in place keeps its scroll: the control it gives the focus back
    // to may be anywhere in it.
    element.focus({ preventScroll: true });
  }

  // Tab and Shift+Tab inside the trap that applies, wrapping at its ends.
  document.addEventListener('keydown', function (event) {
    if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
    var root = topTrapRoot();
    if (!root || !shown(root)) return;
    var list = controlsIn(root);
    event.preventDefault();
    if (!list.length) return;
    var active = document.activeElement;
    var back = event.shiftKey;
    var at = list.indexOf(active);
    var next = null;
    if (at >= 0) {
      next = list[(at + (back ? list.length - 1 : 1)) % list.length];
    } else if (active && root.contains(active)) {
      // a heading or another element that is not a control: the control after (before) it
      var following = list.filter(function (el) {
        return (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      });
      if (back) {
        next = list.length > following.length ? list[list.length - following.length - 1] : null;
      } else {
        next = following[0] || null;
      }
    }
    if (!next) next = back ? list[list.length - 1] : list[0];
    next.focus();
  }, true);

  // An answer's body as text, read as a stream and never beyond maxBytes
  // bytes: a longer body is cancelled and the promise rejects, so that an
  // answer without end can neither fill the memory nor keep the page busy.
  // With maxBytes 0 the body is cancelled unread and the text is empty.
  // `stop` aborts the transfer itself: cancelling a stream alone does not
  // close the connection in every engine.
  function readBody(response, maxBytes, stop) {
    var stream = response.body;
    if (!(maxBytes > 0)) {
      if (stream) stream.cancel().catch(function () {});
      stop();
      return Promise.resolve('');
    }
    if (!stream || typeof stream.getReader !== 'function' || typeof TextDecoder !== 'function') {
      // No streams here: at least a body that says it is too long is not read.
      if (Number(response.headers.get('content-length')) > maxBytes) {
        if (stream) stream.cancel().catch(function () {});
        stop();
        return Promise.reject(new Error('the answer is too long'));
      }
      return response.text().then(function (text) {
        if (text.length > maxBytes) throw new Error('the answer is too long');
        return text;
      });
    }
    var reader = stream.getReader();
    var decoder = new TextDecoder();
    var received = 0;
    var text = '';
    function pump() {
      return reader.read().then(function (step) {
        if (step.done) return text + decoder.decode();
        received += step.value.byteLength;
        if (received > maxBytes) {
          reader.cancel().catch(function () {});
          stop();
          throw new Error('the answer is too long');
        }
        text += decoder.decode(step.value, { stream: true });
        return pump();
      });
    }
    return pump();
  }

  Module['gridlarkGlue'] = {
    init: function (callbacks) {
      table = callbacks;
    },

    // Timers and display frames.
    after: function (id, ms) {
      timers[id] = setTimeout(function () {
        delete timers[id];
        call(id);
      }, ms);
    },
    every: function (id, ms) {
      timers[id] = setInterval(function () {
        call(id);
      }, ms);
    },
    cancel: function (id) {
      if (id in timers) {
        clearTimeout(timers[id]); // also clears an interval
        delete timers[id];
      }
    },
    nextFrame: function (id) {
      requestAnimationFrame(function (time) {
        callNumbers(id, time, 0, 0, 0);
      });
    },

    // localStorage throws when it is switched off and when it is full.
    storageGet: function (key) {
      try {
        return storage().getItem(key);
      } catch (e) {
        return null;
      }
    },
    storageSet: function (key, value) {
      try {
        storage().setItem(key, value);
        return true;
      } catch (e) {
        return false;
      }
    },
    storageRemove: function (key) {
      try {
        storage().removeItem(key);
        return true;
      } catch (e) {
        return false;
      }
    },
    storageKeys: function () {
      try {
        var store = storage();
        var keys = [];
        for (var i = 0; i < store.length; i++) keys.push(store.key(i));
        return keys;
      } catch (e) {
        return [];
      }
    },

    // Fills a byte view in the module's memory; getRandomValues takes at
    // most 65536 bytes per call.
    randomFill: function (view) {
      try {
        var c = window.crypto;
        if (!c || !c.getRandomValues) return false;
        for (var i = 0; i < view.length; i += 65536) {
          c.getRandomValues(view.subarray(i, Math.min(view.length, i + 65536)));
        }
        return true;
      } catch (e) {
        return false;
      }
    },

    // Answers null for a network error, else {status, body}; always later,
    // never during the call. The body is read up to maxBytes (see readBody).
    // window.__gridlarkFetches counts the requests in flight: the desktop host waits for them
    // (a bounded time) before it closes the view, so a sync sent as the window closes arrives.
    fetch: function (id, url, options, maxBytes) {
      var controller = typeof AbortController === 'function' ? new AbortController() : null;
      if (controller) options.signal = controller.signal;
      function stop() {
        if (controller) controller.abort();
      }
      // Answers first: a request the answer starts is counted before this one is let go.
      function settle(answer) {
        call(id, answer);
        window.__gridlarkFetches = Math.max(0, (window.__gridlarkFetches | 0) - 1);
      }
      window.__gridlarkFetches = (window.__gridlarkFetches | 0) + 1;
      Promise.resolve()
        .then(function () {
          return window.fetch(url, options);
        })
        .then(function (response) {
          return readBody(response, maxBytes, stop).then(function (body) {
            return { status: response.status, body: body };
          });
        })
        .then(settle, function () {
          settle(null);
        });
    },

    // The desktop host's bridge object, injected by the host before the page
    // runs: its platform tag ('' when it names none), or null without a host.
    hostPlatform: function () {
      try {
        var host = window.__gridlarkHost;
        if (!host || typeof host.invoke !== 'function') return null;
        return typeof host.platform === 'string' ? host.platform : '';
      } catch (e) {
        return null;
      }
    },

    // Whether the desktop host draws the seasonal effect over the page itself.
    hostDrawsEffects: function () {
      try {
        var host = window.__gridlarkHost;
        return !!host && typeof host.invoke === 'function' && host.effects === true;
      } catch (e) {
        return false;
      }
    },

    // Runs a host command with the argument record given as JSON text.
    // Answers {ok: true, result: <JSON text>} or {ok: false, error: <message>};
    // always later, never during the call.
    hostInvoke: function (id, command, argsJson) {
      Promise.resolve()
        .then(function () {
          var host = window.__gridlarkHost;
          if (!host || typeof host.invoke !== 'function') {
            throw new Error('the desktop host is not available');
          }
          return host.invoke(command, JSON.parse(argsJson));
        })
        .then(function (result) {
          return JSON.stringify(result === undefined ? null : result);
        })
        .then(
          function (text) {
            call(id, { ok: true, result: text });
          },
          function (error) {
            var message = error && typeof error.message === 'string';
            call(id, { ok: false, error: message ? error.message : String(error) });
          }
        );
    },

    clipboardWrite: function (text) {
      try {
        var clipboard = navigator.clipboard;
        if (clipboard && clipboard.writeText) {
          clipboard.writeText(text).catch(function () {});
          return true;
        }
      } catch (e) {
        // fall back to the copy command below
      }
      return copyCommand(text);
    },

    // The same, answering true or false once the text is (or is not) on the
    // clipboard. Both ways are started at once, inside the click that asked
    // for the copy; the Clipboard API's refusal falls back to the copy command.
    clipboardWriteThen: function (id, text) {
      var pending;
      try {
        var clipboard = navigator.clipboard;
        pending =
          clipboard && clipboard.writeText
            ? clipboard.writeText(text).then(function () {
                return true;
              })
            : Promise.resolve(copyCommand(text));
      } catch (e) {
        pending = Promise.resolve(copyCommand(text));
      }
      pending
        .then(null, function () {
          return copyCommand(text);
        })
        .then(function (copied) {
          call(id, copied === true);
        });
    },

    // Clicks inside the element, delegated to the nearest element carrying
    // the attribute. When the element is not in the document yet, the
    // document listens and finds it by id at each click; an empty id means
    // the whole document.
    onAction: function (id, attribute, cb) {
      var selector = '[' + attribute + ']';
      var element = id === '' ? document.documentElement : document.getElementById(id);
      (element || document).addEventListener('click', function (event) {
        var root = element || document.getElementById(id);
        var target = event.target;
        if (!root || !target || !target.closest) return;
        var hit = target.closest(selector);
        if (!hit || !root.contains(hit)) return;
        call(cb, {
          act: hit.getAttribute(attribute) || '',
          arg: hit.getAttribute('data-arg') || '',
          disabled: hit.disabled === true || hit.getAttribute('aria-disabled') === 'true'
        });
      });
    },

    // Clicks on the element itself (not on anything inside it).
    onSelfClick: function (id, cb) {
      document.addEventListener('click', function (event) {
        var element = document.getElementById(id);
        if (element && event.target === element) call(cb);
      });
    },

    // Keys pressed outside entry fields, without Ctrl, Alt or Meta: the key's name goes back.
    onKey: function (cb) {
      document.addEventListener('keydown', function (event) {
        var target = event.target;
        if (target && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) return;
        if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
        call(cb, String(event.key || ''));
      });
    },

    // Keys pressed while the element has the focus, without Ctrl, Alt or Meta: a record
    // {key, shift} goes back; when the handler marks it used, the key does nothing more.
    onElementKey: function (id, cb) {
      var element = document.getElementById(id);
      if (!element) return;
      element.addEventListener('keydown', function (event) {
        if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return;
        var record = { key: String(event.key || ''), shift: event.shiftKey === true, used: false };
        call(cb, record);
        if (record.used !== true) return;
        event.preventDefault();
        event.stopPropagation();
      });
    },

    // Focus coming to (1) or leaving (0) the element, and whether the browser shows it (1).
    onFocusChange: function (id, cb) {
      var element = document.getElementById(id);
      if (!element) return;
      element.addEventListener('focus', function () {
        var shown = true;
        try {
          shown = element.matches(':focus-visible');
        } catch (e) {
          // no :focus-visible here: focus is shown
        }
        callNumbers(cb, 1, shown ? 1 : 0, 0, 0);
      });
      element.addEventListener('blur', function () {
        callNumbers(cb, 0, 0, 0, 0);
      });
    },

    focusElement: function (id) {
      var element = document.getElementById(id);
      if (element && typeof element.focus === 'function') element.focus({ preventScroll: true });
    },

    // Key presses in entry fields inside the element go no further than
    // the element; the key's name goes back.
    onFieldKey: function (id, cb) {
      var root = document.getElementById(id);
      if (!root) return;
      root.addEventListener('keydown', function (event) {
        var target = event.target;
        if (!target || !/^(INPUT|TEXTAREA)$/.test(target.tagName)) return;
        event.stopPropagation();
        call(cb, String(event.key || ''));
      });
    },

    // Elements added or removed anywhere below the body.
    onChange: function (cb) {
      if (typeof MutationObserver !== 'function' || !document.body) return;
      new MutationObserver(function () {
        call(cb);
      }).observe(document.body, { childList: true, subtree: true });
    },

    // An array of the selector's matches inside the node; none for a bad selector.
    queryAll: function (node, selector) {
      try {
        return Array.prototype.slice.call(node.querySelectorAll(selector));
      } catch (e) {
        return [];
      }
    },

    focusedSpot: function (id) {
      var root = document.getElementById(id);
      var active = document.activeElement;
      if (!root || !active || active === root || !root.contains(active)) return '';
      return spotOf(active);
    },

    focusInside: function (id, selector) {
      var root = document.getElementById(id);
      if (!root) return false;
      var trap = topTrapRoot();
      if (trap && !trap.contains(root)) return true;
      var target = selector ? firstShown(root, selector)
        : controlsIn(root)[0] || firstShown(root, 'h1, h2, h3');
      if (!target) return false;
      focusTarget(target);
      return true;
    },

    trapFocus: function (id) {
      for (var i = 0; i < focusTraps.length; i++) if (focusTraps[i].id === id) return;
      var active = document.activeElement;
      var back = active && active !== document.body ? active : null;
      focusTraps.push({ id: id, back: back, spot: spotOf(back) });
    },

    releaseFocus: function (id) {
      var at = -1;
      for (var i = 0; i < focusTraps.length; i++) if (focusTraps[i].id === id) at = i;
      if (at < 0) return;
      var trap = focusTraps.splice(at, 1)[0];
      if (at !== focusTraps.length) return;
      var back = trap.back;
      if (!back || !back.isConnected) back = trap.spot ? firstShown(document, trap.spot) : null;
      var below = topTrapRoot();
      if (back && shown(back) && (!below || below.contains(back))) {
        back.focus();
      } else if (below) {
        var first = controlsIn(below)[0];
        if (first) first.focus();
      }
    },

    selectText: function (id) {
      try {
        var element = document.getElementById(id);
        var selection = window.getSelection();
        if (!element || !selection) return;
        var range = document.createRange();
        range.selectNodeContents(element);
        selection.removeAllRanges();
        selection.addRange(range);
      } catch (e) {
        // nothing selected
      }
    },

    onPointer: function (id, cb) {
      var element = document.getElementById(id);
      if (!element) return;
      var handle = function (event) {
        callNumbers(cb, pointerTypes[event.type], event.pointerId, event.clientX, event.clientY);
      };
      for (var type in pointerTypes) element.addEventListener(type, handle);
    },

    // setPointerCapture throws for a pointer that is no longer active.
    capturePointer: function (id, pointerId) {
      try {
        var element = document.getElementById(id);
        if (element) element.setPointerCapture(pointerId);
      } catch (e) {
        // the pointer is gone; its release has already arrived
      }
    },

    onGesture: function (cb) {
      var options = { capture: true, passive: true };
      var handle = function () {
        call(cb);
      };
      ['pointerdown', 'keydown', 'touchend'].forEach(function (type) {
        window.addEventListener(type, handle, options);
      });
    },

    onHidden: function (cb) {
      document.addEventListener('visibilitychange', function () {
        if (document.visibilityState === 'hidden') call(cb);
      });
    },

    onVisible: function (cb) {
      document.addEventListener('visibilitychange', function () {
        if (document.visibilityState === 'visible') call(cb);
      });
    },

    onWindow: function (type, cb) {
      window.addEventListener(type, function () {
        call(cb);
      });
    },

    // A batch of images drawn through their own transforms: `data` holds 11 numbers per image
    // (its index in `images`, the transform a..f, then x, y, w, h). An index without a canvas
    // only sets the transform.
    drawImages: function (context, images, data) {
      for (var i = 0; i + 10 < data.length; i += 11) {
        context.setTransform(data[i + 1], data[i + 2], data[i + 3], data[i + 4], data[i + 5],
          data[i + 6]);
        var image = data[i] >= 0 ? images[data[i]] : null;
        if (image) context.drawImage(image, data[i + 7], data[i + 8], data[i + 9], data[i + 10]);
      }
    },

    // Drops a stop whose colour the browser cannot read.
    addStop: function (gradient, offset, color) {
      try {
        gradient.addColorStop(offset, color);
      } catch (e) {
        // the gradient goes on without this stop
      }
    },

    newAudioContext: function () {
      try {
        var Context = window.AudioContext || window.webkitAudioContext;
        return Context ? new Context() : null;
      } catch (e) {
        return null;
      }
    },
    resumeAudio: function (context) {
      try {
        var asked = context.resume();
        if (asked && asked.catch) asked.catch(function () {});
      } catch (e) {
        // still suspended; the next gesture asks again
      }
    },
    suspendAudio: function (context) {
      try {
        var asked = context.suspend();
        if (asked && asked.catch) asked.catch(function () {});
      } catch (e) {
        // a context that cannot suspend keeps running; nothing is lost
      }
    },
    onEnded: function (node, cb) {
      node.onended = function () {
        node.onended = null;
        call(cb);
      };
    },
    playbackSession: function () {
      try {
        if (navigator.audioSession) navigator.audioSession.type = 'playback';
      } catch (e) {
        // the platform keeps its own choice
      }
    },

    // window.gridlark in debug mode: every member reads or drives the game
    // through the handle at the moment it is used.
    installDebug: function (handle, shapes) {
      window.gridlark = {
        get game() {
          var game = handle.game();
          if (game) {
            game.at = function (x, y) {
              return handle.cellAt(x, y);
            };
          }
          return game;
        },
        get view() {
          return handle.view();
        },
        get ui() {
          return handle.ui();
        },
        get save() {
          return handle.save();
        },
        get ended() {
          return handle.ended();
        },
        SHAPES: shapes,
        start: function (mode, level, resume) {
          handle.start(mode, level, resume);
        },
        placed: function (slot, x, y) {
          return handle.placed(slot, x, y);
        },
        bestMove: function () {
          return handle.bestMove();
        },
        botPlay: function (limit) {
          return handle.botPlay(limit);
        },
        levelDef: function (level) {
          return handle.levelDef(level);
        },
        dayKey: function () {
          return handle.dayKey();
        },
        storeRun: function () {
          handle.storeRun();
        },
        finish: function () {
          handle.finish();
        },
        dragPoints: function (slot, x, y) {
          return handle.dragPoints(slot, x, y);
        }
      };
    }
  };
})();
