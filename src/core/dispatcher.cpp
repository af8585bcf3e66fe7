#include "core/dispatcher.hpp"

#include <atomic>

#include "core/job_batch.hpp"
#include "core/runtime.hpp"
#include "json/reader.hpp"
#include "json/record_reader.hpp"

namespace brelqadin {

std::string Invocation::refusal(std::string_view key, std::string_view detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

Invocation Invocation::from_call(std::string command, std::string_view payload_text, bool raw_bytes,
                                 SharedState state, AppHandle app) {
  json::Node payload;
  std::optional<std::string> error;
  if (!raw_bytes) {
    // A payload that is not a JSON object has no keys.
    if (auto parsed = json::parse(payload_text))
      payload = std::move(*parsed);
    else
      error = parsed.error();
  }
  Invocation inv(std::move(command), std::move(payload), raw_bytes, std::move(state), std::move(app));
  inv.payload_error_ = std::move(error);
  return inv;
}

Result<const json::Node*> Invocation::lookup(std::string_view key) const {
  if (raw_bytes_)
    return fail(refusal(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                 " but the IPC call used a bytes payload"));
  if (payload_error_) return fail(refusal(key, *payload_error_));
  if (!payload_.is_object()) return static_cast<const json::Node*>(nullptr);
  return payload_.find(key);
}

Result<nlohmann::json> Invocation::any(std::string_view key) const {
  auto node = lookup(key);
  if (!node) return fail(node.error());
  if (!*node) return fail(refusal(key, "command " + command_ + " missing required key " + std::string(key)));
  // The value form holds doubles only: a larger number would silently become null on its way on.
  if (const json::Node* big = json::first_out_of_range(**node))
    return fail(refusal(key, json::invalid_value(*big, "f64")));
  return json::to_value(**node);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// Calls reach the runtime in batches: the first call since the last hand-over posts one job, and every
// call queued before that job runs rides along, each still started as its own task. A call each would
// wake a worker each, and on this kind of machine the wake costs more than most commands do.
JobBatch& starts() {
  // Never destroyed: a call may still come in while the process exits.
  static auto* queued = new JobBatch();
  return *queued;
}

thread_local bool starting = false;

void start_queued() {
  starting = true;
  for (auto& start : starts().take()) start();
  starting = false;
}

// Set when a held call was the first of a batch: its hand_over() owes the batch its post.
std::atomic<bool> post_owed{false};

asio::awaitable<void> run_call(Handler handler, Invocation inv, std::function<void(Answer)> reply) {
  Answer a = co_await handler(std::move(inv));
  reply(std::move(a));
  // A task that never suspended has its end posted, with the wake of another worker; a dispatch here runs
  // on at once on this worker and counts as a suspension.
  co_await asio::dispatch(asio::use_awaitable);
}

}  // namespace

bool Dispatcher::starting_calls_here() { return starting; }

void Dispatcher::hand_over() {
  if (post_owed.exchange(false)) asio::post(runtime(), start_queued);
}

bool Dispatcher::invoke(PageCall call, Start start) const {
  const CommandRow* row = nullptr;
  for (const auto& r : command_table()) {
    if (r.name == call.command) {
      row = &r;
      break;
    }
  }
  if (!row || !row->handler) return false;

  // The arguments are read on the worker, with the rest of the handler's work.
  const bool first =
      starts().push([handler = row->handler, call = std::move(call), state = state_, app = app_]() mutable {
        Invocation inv = Invocation::from_call(std::move(call.command), call.payload, call.raw_bytes,
                                               std::move(state), std::move(app));
        spawn_detached(run_call(handler, std::move(inv), std::move(call.reply)));
      });
  if (start == Start::at_hand_over) {
    if (first) post_owed.store(true);
  } else if (first || post_owed.exchange(false)) {
    // Held calls queued ahead of this one start with it rather than at their hand-over.
    asio::post(runtime(), start_queued);
  }
  return true;
}

}  // namespace brelqadin
