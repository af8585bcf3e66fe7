#pragma once
// The application handle through which background tasks emit named events to the page. Emitting is
// fire-and-forget: a failed emit is ignored.

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

namespace brelqadin {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

using AppHandle = std::shared_ptr<EventSink>;

// Drops every event; for runs without a page.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace brelqadin
