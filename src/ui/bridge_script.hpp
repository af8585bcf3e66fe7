#pragma once
// The page side of the bridge: a script put into the page before its own scripts run, over a transport
// that each host supplies. It defines the global bridge object and the drag-region behaviour:
//
//   window.__BRELQADIN__.invoke(command, args)    -> Promise of the JSON answer; rejects with a plain string
//   window.__BRELQADIN__.window.minimize() / maximize() / unmaximize() / close() / startDragging()
//   window.__BRELQADIN__.window.isMaximized()     -> Promise<boolean>
//   window.__BRELQADIN__.dialog.confirm(text, {title})  -> Promise<boolean>, after the operator answers
//   window.__BRELQADIN__.dialog.message(text, {title})  -> Promise<null>, once the operator dismissed it
//   window.__BRELQADIN__.dialog.open({title, filters, defaultPath, multiple})
//                                                 -> Promise of the chosen path (an array of paths when
//                                                 multiple), null when cancelled
//   window.__BRELQADIN__.dialog.save({title, filters, defaultPath})  -> Promise of the path or null
//                                                 filters: [{name, extensions: ['json', ...]}]
//   window.__BRELQADIN__.shell.open(address)      http, https, mailto and tel only
//   window.__BRELQADIN__.event.listen(name, fn)   fn({event, payload}); returns a function that stops it
//   <element data-drag-region>                    a primary press and move there moves the window; a
//                                                 double press toggles maximized

#include <string>
#include <string_view>

namespace brelqadin {

// The attribute that makes an element a handle for moving the window.
inline constexpr std::string_view kDragRegionAttribute = "data-drag-region";

// The whole script around a transport: a JS expression giving {post(msg, open, fail), subscribe(deliver)},
// where post sends msg and returns a promise settled by open(answer text) or, when no answer came,
// fail(reason).
std::string bridge_script(std::string_view transport_expression);

// Transport of the window shell: a WebKit script message handler with reply, each message carrying `nonce`;
// the answer comes back as the reply's text.
std::string webkit_transport(std::string_view handler_name, std::string_view nonce);

// Transport of the test page host: POST to `bridge_path`, events from the event stream at `events_path`.
std::string http_transport(std::string_view bridge_path, std::string_view events_path);

// A script that delivers one native event to the page's listeners.
std::string event_delivery_script(std::string_view name, std::string_view payload_json);

}  // namespace brelqadin
