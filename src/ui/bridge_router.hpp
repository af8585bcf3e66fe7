#pragma once
// The native end of the page bridge, shared by the window shell and the test page host: one page call
// in (a program command or a shell operation), exactly one answer out.

#include <functional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/dispatcher.hpp"
#include "core/result.hpp"
#include "ui/file_dialog.hpp"
#include "ui/manifest.hpp"
#include "ui/page_grant.hpp"

namespace brelqadin {

// What the page sent: {"cmd": NAME, "args": "JSON TEXT", "raw": bool, "nonce": "..."}.
struct BridgeMessage {
  std::string cmd;
  std::string args = "{}";  // JSON text of the argument object as the page wrote it
  bool raw = false;         // the page passed raw bytes instead of an argument object
  std::string nonce;
};

Result<BridgeMessage> parse_bridge_message(std::string_view text);

// {"ok":true,"value":V} or {"ok":false,"error":"TEXT"}; always valid UTF-8.
std::string reply_envelope(const Answer& a);

// A granted shell operation with its arguments read.
struct HostRequest {
  HostOp op = HostOp::minimize;
  std::string text;        // confirm: the question; message: the message; open: the address
  std::string title;       // confirm, message: the dialog title (may be empty)
  FileDialogOptions file;  // open_file, save_file
};

// The window side: runs a granted operation and answers exactly once, from any thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void run(HostRequest request, std::function<void(Answer)> reply) = 0;
};

class BridgeRouter {
 public:
  // `start`: Start::at_hand_over leaves the caller to call Dispatcher::hand_over() after its calls.
  BridgeRouter(const PagePermissions& grant, std::string window_label, const Dispatcher& dispatcher,
               WindowHost& host, Start start = Start::now)
      : grant_(grant), label_(std::move(window_label)), dispatcher_(dispatcher), host_(host), start_(start) {}

  // A command answers later from a worker thread; a refusal answers at once on the calling thread.
  void handle(BridgeMessage message, std::function<void(Answer)> reply) const;

 private:
  const PagePermissions& grant_;
  std::string label_;
  const Dispatcher& dispatcher_;
  WindowHost& host_;
  Start start_;
};

}  // namespace brelqadin
