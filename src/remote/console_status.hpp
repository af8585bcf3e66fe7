#pragma once
// The console's link to its agent: the live link record and the status the page sees.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/guarded.hpp"
#include "json/writer.hpp"

namespace brelqadin {

// The status of the link as the page sees it.
struct ConsoleStatus {
  std::string target;
  bool connected = false;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> connected_at;
  std::uint32_t pending_requests = 0;

  void write(json::Writer& w) const;
  nlohmann::json to_value() const;
  bool operator==(const ConsoleStatus&) const = default;
};

// One call's request text on its way to the link's writer. The call withdraws it when it ends: a frame
// that is still queued then is never written, and its memory goes at once.
class OutgoingFrame {
 public:
  explicit OutgoingFrame(std::string text) : text_(std::move(text)) {}
  // For the writer: the text, once; nothing when the call has withdrawn it.
  std::optional<std::string> take() {
    return text_.write([](std::optional<std::string>& t) { return std::exchange(t, std::nullopt); });
  }
  // For the call, on its way out.
  void withdraw() { take(); }

 private:
  Guarded<std::optional<std::string>> text_;
};

// One open connection to an agent, as the rest of the console sees it. The connection itself lives in
// the link's two tasks.
class LinkHandle {
 public:
  virtual ~LinkHandle() = default;
  // Queues one request for the link's writer; false once the link is closed.
  virtual bool enqueue(std::shared_ptr<OutgoingFrame> frame) = 0;
  // Makes the link's deadline timer fire no later than `at`; when it fires, the link expires the calls
  // that are due (expire_due_calls) and sets it again for the next one.
  virtual void wake_at(std::chrono::steady_clock::time_point at) = 0;
  // Ends the connection and both of its tasks without marking anything down.
  virtual void close() = 0;
};

struct CallSlot;

// The sending end of one call's one-shot reply slot. Destroying it without sending tells the waiting
// call that no reply will come.
class CallSender {
 public:
  explicit CallSender(std::shared_ptr<CallSlot> slot) : slot_(std::move(slot)) {}
  CallSender(CallSender&&) noexcept = default;
  CallSender& operator=(CallSender&& other) noexcept;
  CallSender(const CallSender&) = delete;
  CallSender& operator=(const CallSender&) = delete;
  ~CallSender();

  // Hands the agent's result to the caller; a caller that has gone takes nothing.
  void send_value(nlohmann::json value);
  // Hands the agent's error text to the caller.
  void send_error(std::string text);
  // Tells the caller its time is up.
  void time_out();

 private:
  void drop();
  std::shared_ptr<CallSlot> slot_;
};

using CallDeadlines = std::multimap<std::chrono::steady_clock::time_point, std::string>;

// One call waiting for its reply; `deadline` is deadlines.end() for a call without a time limit.
struct PendingCall {
  CallSender sender;
  CallDeadlines::iterator deadline;
};

// The live link. `link` is present exactly while `connected` is true; a task of a link that is no
// longer the one held here ends without touching anything.
struct ConsoleClient {
  bool connected = false;
  std::string target;
  std::map<std::string, PendingCall> pending;
  // The waiting calls' deadlines, earliest first; one timer per link serves them all.
  CallDeadlines deadlines;
  // The earliest time the link's deadline timer has been asked to fire at, while it may still be set.
  std::optional<std::chrono::steady_clock::time_point> wake_asked;
  std::shared_ptr<LinkHandle> link;
};

}  // namespace brelqadin
