/*
 * Serializes the listener status in two forms: streamed through a json::Writer, or built as an
 * nlohmann value. Both give the same six keys in the same order, and each writes an unset
 * started_at or udp_echo_port as null.
 */
#include "remote/agent_server_status.hpp"

#include "json/value_form.hpp"

namespace brelqadin {

void AgentServerStatus::write(json::Writer& w) const {
  w.begin_object();
  w.key("listening"), w.boolean(listening);
  w.key("bound_addr"), w.optional(bound_addr);
  w.key("connected_consoles"), w.u64(connected_consoles);
  w.key("last_error"), w.optional(last_error);
  // The conditional chooses one writer call, so the key is always written, with null when no start
  // time is recorded.
  w.key("started_at"), started_at ? w.i64(*started_at) : w.null();
  w.key("udp_echo_port"), udp_echo_port ? w.u64(*udp_echo_port) : w.null();
  w.end_object();
}

nlohmann::json AgentServerStatus::to_value() const {
  return nlohmann::json{
      {"listening", listening},
      {"bound_addr", opt_value(bound_addr)},
      {"connected_consoles", connected_consoles},
      {"last_error", opt_value(last_error)},
      {"started_at", opt_value(started_at)},
      {"udp_echo_port", opt_value(udp_echo_port)},
  };
}

}  // namespace brelqadin
