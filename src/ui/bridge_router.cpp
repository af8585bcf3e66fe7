/*
 * Turns the page's bridge message text into a BridgeMessage, routes it either to a granted shell
 * operation on the window host or to a program command through the dispatcher, and wraps answers
 * in the reply envelope. The grant check on the command name picks the path: a refusal or an
 * argument error replies at once on the calling thread, a shell operation hands the reply to the
 * host, and any other name becomes a PageCall for the dispatcher. Bad arguments are reported
 * through the reply, so handle itself never returns an error.
 */
#include "ui/bridge_router.hpp"

#include "core/utf8.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "ui/navigation_policy.hpp"
#include "ui/serving.hpp"

namespace brelqadin {

// Only cmd is required and must be a string. An args, raw or nonce that is missing or has another
// type keeps BridgeMessage's default, so {"cmd":"x","raw":1} parses with raw false and args "{}".
Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto node = json::parse(text);
  if (!node || !node->is_object()) return fail("malformed bridge message");
  BridgeMessage m;
  const auto* cmd = node->find("cmd");
  if (!cmd || !cmd->is_string()) return fail("malformed bridge message");
  m.cmd = cmd->s;
  if (const auto* args = node->find("args"); args && args->is_string()) m.args = args->s;
  if (const auto* raw = node->find("raw"); raw && raw->kind == json::Node::Kind::boolean) m.raw = raw->b;
  if (const auto* nonce = node->find("nonce"); nonce && nonce->is_string()) m.nonce = nonce->s;
  return m;
}

std::string reply_envelope(const Answer& a) {
  // The success value is spliced in unquoted, so a.text is treated as JSON text already;
  // utf8_lossy keeps the envelope valid UTF-8. The error text is quoted as a JSON string instead.
  if (a.ok) {
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    const std::string value = utf8_lossy(a.text);
    std::string envelope;
    envelope.reserve(head.size() + value.size() + 1);
    envelope.append(head).append(value).push_back('}');
    return envelope;
  }
  return "{\"ok\":false,\"error\":" + json::quoted(utf8_lossy(a.text)) + "}";
}

namespace {

// A shell operation's text argument, taken by the rules of a command's arguments; `required` refuses a
// missing one, otherwise missing or null is empty.
Result<std::string> text_arg(const Invocation& args, std::string_view key, bool required) {
  if (required) return args.text(key);
  // A read error (the key present with a non-string value) is passed on, while absent or null
  // gives an empty string.
  auto text = args.optional<std::string>(key, json::read_string);
  if (!text) return fail(text.error());
  return text->value_or(std::string());
}

}  // namespace

void BridgeRouter::handle(BridgeMessage message, std::function<void(Answer)> reply) const {
  // The verdict picks one of three paths: refuse at once, run on the window host, or fall through
  // to the dispatcher.
  const GrantVerdict verdict = check_shell_operation(grant_, label_, message.cmd);
  switch (verdict.kind) {
    case GrantVerdict::Kind::refused:
      reply(answer_error(verdict.refusal));
      return;
    case GrantVerdict::Kind::allowed: {
      // Shell operations read their arguments by the same rules a command's arguments follow.
      const Invocation args = Invocation::from_call(message.cmd, message.args, message.raw, nullptr, nullptr);
      HostRequest req;
      req.op = verdict.op;
      if (req.op == HostOp::confirm || req.op == HostOp::message) {
        auto text = text_arg(args, "message", true);
        if (!text) return reply(answer_error(text.error()));
        auto title = text_arg(args, "title", false);
        if (!title) return reply(answer_error(title.error()));
        req.text = std::move(*text);
        req.title = std::move(*title);
      } else if (req.op == HostOp::open) {
        auto path = text_arg(args, "path", true);
        if (!path) return reply(answer_error(path.error()));
        // Only external addresses may be opened, and the refusal names the rejected path.
        if (!is_external_address(*path))
          return reply(
              answer_error("refused to open " + *path + ": only http, https, mailto and tel addresses open"));
        req.text = std::move(*path);
      } else if (req.op == HostOp::open_file || req.op == HostOp::save_file) {
        // The second argument is true only for open_file, so a save dialog is read with the other
        // rules.
        auto options = read_file_dialog_options(args, req.op == HostOp::open_file);
        if (!options) return reply(answer_error(options.error()));
        req.file = std::move(*options);
      }
      // The reply moves to the host, which answers it from any thread.
      host_.run(std::move(req), std::move(reply));
      return;
    }
    case GrantVerdict::Kind::not_shell_operation:
      break;
  }

  // The name is copied before cmd is moved into the call, so the not-found error can still name
  // it.
  const std::string name = message.cmd;
  PageCall call;
  call.command = std::move(message.cmd);
  call.payload = std::move(message.args);
  call.raw_bytes = message.raw;
  // The reply is copied rather than moved, because it is still needed below if the dispatcher has
  // no such command.
  call.reply = reply;
  if (!dispatcher_.invoke(std::move(call), start_)) reply(answer_error(command_not_found(name)));
}

}  // namespace brelqadin
