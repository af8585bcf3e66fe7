/*
 * Builds the JavaScript that installs window.__BRELQADIN__ in a page. The script joins a head, a
 * transport expression bound to `transport`, and a body that defines calls, events, dialogs and
 * drag regions. Two transports are offered: one posts to a WebKit message handler with a nonce,
 * the other uses fetch and EventSource over HTTP. Placeholders in the templates are replaced with
 * JSON-quoted strings. event_delivery_script builds a snippet that hands a native event to the
 * installed bridge's listeners.
 */
#include "ui/bridge_script.hpp"

#include "json/writer.hpp"

namespace brelqadin {
namespace {

// The guard means a second run of the script keeps the first bridge and its listeners. The head
// ends mid-statement at `const transport = `, and the body starts with the semicolon that closes
// it.
constexpr std::string_view kBridgeHead = R"JS((() => {
  'use strict';
  if (window.__BRELQADIN__) return;
  const transport = )JS";

// call turns every failure into a rejected promise of text, including one thrown while building
// the message. deliver iterates over a copy of the handler set, so a handler that unsubscribes
// during delivery does not disturb the loop, and one handler that throws does not stop the rest.
// JSON.stringify of a function or symbol yields undefined, and that is sent as 'null'.
// DRAG_ATTRIBUTE is replaced by the quoted attribute name before the script is used.
constexpr std::string_view kBridgeBody = R"JS(;
  const asText = (e) => (typeof e === 'string' ? e : String((e && e.message) || e));
  // The envelope's value, or its error thrown as text.
  const open = (text) => {
    let envelope;
    try {
      envelope = JSON.parse(text);
    } catch (e) {
      throw asText(text);
    }
    if (envelope && envelope.ok === true) return envelope.value;
    throw asText(envelope && envelope.error !== undefined ? envelope.error : text);
  };
  const fail = (e) => {
    throw asText(e);
  };
  const call = (cmd, args) => {
    try {
      // A name is text for the native side: a lone surrogate cannot travel and becomes U+FFFD.
      const msg = { cmd: String(cmd).toWellFormed() };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        msg.raw = true;
      } else {
        msg.args = JSON.stringify(args === undefined || args === null ? {} : args) ?? 'null';
      }
      // The transport settles the call with open(text) or fail(error) in its own reaction: no promise of
      // the text in between.
      return transport.post(msg, open, fail);
    } catch (e) {
      // Arguments that cannot be written as JSON (a BigInt, a cycle) reject like any other refusal.
      return Promise.reject(asText(e));
    }
  };

  const listeners = new Map();
  const deliver = (name, payload) => {
    for (const handler of [...(listeners.get(name) || [])]) {
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  const listen = (name, handler) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    return () => listeners.get(name).delete(handler);
  };

  // The shell checks every option; a missing one travels as null.
  const fileDialogArgs = (options) => ({
    title: (options && options.title) || null,
    filters: (options && options.filters) || null,
    defaultPath: (options && options.defaultPath) || null,
  });
  const currentWindow = Object.freeze({
    minimize: () => call('window:minimize'),
    maximize: () => call('window:maximize'),
    unmaximize: () => call('window:unmaximize'),
    close: () => call('window:close'),
    isMaximized: () => call('window:is_maximized'),
    startDragging: () => call('window:start_dragging'),
  });
  const bridge = {
    invoke: (cmd, args) => call(cmd, args),
    window: currentWindow,
    dialog: Object.freeze({
      confirm: (message, options) =>
        call('dialog:confirm', { message: String(message), title: (options && options.title) || null }),
      message: (message, options) =>
        call('dialog:message', { message: String(message), title: (options && options.title) || null }),
      open: (options) =>
        call('dialog:open',
             Object.assign(fileDialogArgs(options), { multiple: (options && options.multiple) || null })),
      save: (options) => call('dialog:save', fileDialogArgs(options)),
    }),
    shell: Object.freeze({ open: (address) => call('shell:open', { path: String(address) }) }),
    event: Object.freeze({ listen }),
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__BRELQADIN__', { value: Object.freeze(bridge), enumerable: false });
  transport.subscribe(deliver);

  // A primary press right on an element that carries the drag-region attribute moves the window once the
  // pointer moves with the button held; a double press there toggles maximized. Starting the move only on
  // motion keeps plain and double clicks with the page.
  let pressed = false;
  const done = (p) => p.catch((err) => console.warn('drag region: ' + asText(err)));
  document.addEventListener('mousedown', (e) => {
    pressed = false;
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute(DRAG_ATTRIBUTE)) return;
    e.preventDefault();
    if (e.detail === 2) {
      done(currentWindow.isMaximized().then((m) => (m ? currentWindow.unmaximize() : currentWindow.maximize())));
    } else {
      pressed = true;
    }
  }, true);
  document.addEventListener('mousemove', (e) => {
    if (!pressed) return;
    pressed = false;
    if (e.buttons & 1) done(currentWindow.startDragging());
  }, true);
  document.addEventListener('mouseup', () => {
    pressed = false;
  }, true);
})();
)JS";

// The shell answers every message with the envelope as the reply's text, which reaches the page as the
// message of a rejection; a resolution means the shell gave no answer.
constexpr std::string_view kWebkitTransport = R"JS((() => {
    const handler = window.webkit.messageHandlers[HANDLER];
    const nonce = NONCE;
    return {
      post: (msg, open, fail) =>
        handler.postMessage(JSON.stringify({ nonce, cmd: msg.cmd, args: msg.args, raw: msg.raw })).then(
          () => fail('the window gave no answer'),
          (e) => (e instanceof Error ? open(e.message) : fail(e))),
      subscribe: () => {},
    };
  })())JS";

// The response body's text goes to open, which unwraps the envelope or throws its error, and a
// network failure goes to fail. subscribe opens one EventSource, and each message's data must be
// JSON with event and payload fields.
constexpr std::string_view kHttpTransport = R"JS((() => ({
    post: (msg, open, fail) =>
      fetch(BRIDGE_PATH, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(msg),
      }).then((r) => r.text()).then(open, fail),
    subscribe: (deliver) => {
      const source = new EventSource(EVENTS_PATH);
      source.onmessage = (m) => {
        const e = JSON.parse(m.data);
        deliver(e.event, e.payload);
      };
    },
  }))())JS";

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again. For example, replacing "A" with "AA" in "A" gives "AA" after one step.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

// The transport expression is inserted verbatim between head and body, so it must be a complete
// JavaScript expression. Only the body carries the DRAG_ATTRIBUTE placeholder.
std::string bridge_script(std::string_view transport_expression) {
  std::string body =
      replace_all(std::string(kBridgeBody), "DRAG_ATTRIBUTE", json::quoted(kDragRegionAttribute));
  return std::string(kBridgeHead) + std::string(transport_expression) + body;
}

// Both values are inserted as JSON-quoted strings, so they reach the script as string literals
// rather than as code.
std::string webkit_transport(std::string_view handler_name, std::string_view nonce) {
  return replace_all(replace_all(std::string(kWebkitTransport), "HANDLER", json::quoted(handler_name)),
                     "NONCE", json::quoted(nonce));
}

// The paths become quoted string literals used as the fetch URL and the EventSource URL.
std::string http_transport(std::string_view bridge_path, std::string_view events_path) {
  return replace_all(replace_all(std::string(kHttpTransport), "BRIDGE_PATH", json::quoted(bridge_path)),
                     "EVENTS_PATH", json::quoted(events_path));
}

// payload_json is inserted unquoted and must be valid JavaScript expression text such as JSON. The
// && guard turns the snippet into a no-op on a page where the bridge is not installed.
std::string event_delivery_script(std::string_view name, std::string_view payload_json) {
  return "window.__BRELQADIN__ && window.__BRELQADIN__.__deliver(" + json::quoted(name) + ", " +
         std::string(payload_json) + ");";
}

}  // namespace brelqadin
