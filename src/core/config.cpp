/*
 * Converts the settings record to and from JSON through one fixed list of eighteen keys, shared by
 * two writers and one reader. Enums travel as their names from kRoleNames and kSetupModeNames,
 * looked up by the enum's numeric value, so each table must list its names in the enum's
 * declaration order. write streams into a json::Writer and to_value builds an nlohmann value.
 * read_config starts from a default Config and has json::read_record run one field reader per key,
 * each writing straight into that Config.
 */
#include "core/config.hpp"

#include <vector>

#include "json/value_form.hpp"

namespace brelqadin {

// The cast value is the table index: Role::console is 1, so it gives kRoleNames[1], "console".
std::string_view to_text(Role r) { return kRoleNames[static_cast<std::size_t>(r)]; }
std::string_view to_text(SetupMode m) { return kSetupModeNames[static_cast<std::size_t>(m)]; }

// read_variant yields the position of the matched name, which is cast back to Role; on error out
// is left as it was.
json::ReadError read_role(const json::Node& n, Role& out) {
  std::size_t i = 0;
  if (auto e = json::read_variant(n, kRoleNames, i)) return e;
  out = static_cast<Role>(i);
  return std::nullopt;
}

json::ReadError read_setup_mode(const json::Node& n, SetupMode& out) {
  std::size_t i = 0;
  if (auto e = json::read_variant(n, kSetupModeNames, i)) return e;
  out = static_cast<SetupMode>(i);
  return std::nullopt;
}

// Keys are listed in the same order as in to_value and read_config.
void Config::write(json::Writer& w) const {
  w.begin_object();
  // The comma operator runs key() before the value call on each line.
  w.key("role"), w.string(to_text(role));
  w.key("agent_listen_addr"), w.string(agent_listen_addr);
  w.key("agent_listen_port"), w.u64(agent_listen_port);
  w.key("agent_pair_token"), w.string(agent_pair_token);
  w.key("console_agent_addr"), w.string(console_agent_addr);
  w.key("console_agent_port"), w.u64(console_agent_port);
  w.key("console_pair_token"), w.string(console_pair_token);
  w.key("target_ssid"), w.string(target_ssid);
  w.key("target_psk"), w.string(target_psk);
  w.key("target_band"), w.string(target_band);
  w.key("target_channel"), w.optional(target_channel);
  w.key("target_bandwidth_mhz"), w.optional(target_bandwidth_mhz);
  w.key("setup_mode"), w.string(to_text(setup_mode));
  w.key("primary_radio"), w.optional(primary_radio);
  w.key("monitor_radio"), w.optional(monitor_radio);
  w.key("client_count"), w.u64(client_count);
  w.key("traffic_profile"), w.string(traffic_profile);
  w.key("theme"), w.optional(theme);
  w.end_object();
}

// The braced list of pairs builds an object; nlohmann::json keeps object keys in sorted order, so
// the output does not follow this listing.
nlohmann::json Config::to_value() const {
  return nlohmann::json{
      {"role", to_text(role)},
      {"agent_listen_addr", agent_listen_addr},
      {"agent_listen_port", agent_listen_port},
      {"agent_pair_token", agent_pair_token},
      {"console_agent_addr", console_agent_addr},
      {"console_agent_port", console_agent_port},
      {"console_pair_token", console_pair_token},
      {"target_ssid", target_ssid},
      {"target_psk", target_psk},
      {"target_band", target_band},
      {"target_channel", opt_value(target_channel)},
      {"target_bandwidth_mhz", opt_value(target_bandwidth_mhz)},
      {"setup_mode", to_text(setup_mode)},
      {"primary_radio", opt_value(primary_radio)},
      {"monitor_radio", opt_value(monitor_radio)},
      {"client_count", client_count},
      {"traffic_profile", traffic_profile},
      {"theme", opt_value(theme)},
  };
}

// The field lambdas capture c by reference, so the table must not outlive this call; on any reader
// error the partly filled Config is dropped and only the error text is returned.
Result<Config> read_config(const json::Node& n) {
  using json::Presence;
  Config c;
  // text, opt_text and opt_u32 each make a reader bound to one member, so each table row names its
  // target once.
  const auto text = [](std::string& f) {
    return [&f](const json::Node& v) { return json::read_string(v, f); };
  };
  const auto opt_text = [](std::optional<std::string>& f) {
    return [&f](const json::Node& v) { return json::read_optional(v, f, json::read_string); };
  };
  const auto opt_u32 = [](std::optional<std::uint32_t>& f) {
    return [&f](const json::Node& v) { return json::read_optional(v, f, json::read_u32); };
  };
  const std::vector<json::FieldSpec> fields{
      {"role", Presence::defaulted, [&](const json::Node& v) { return read_role(v, c.role); }},
      {"agent_listen_addr", Presence::defaulted, text(c.agent_listen_addr)},
      {"agent_listen_port", Presence::defaulted,
       [&](const json::Node& v) { return json::read_u16(v, c.agent_listen_port); }},
      {"agent_pair_token", Presence::defaulted, text(c.agent_pair_token)},
      {"console_agent_addr", Presence::defaulted, text(c.console_agent_addr)},
      {"console_agent_port", Presence::defaulted,
       [&](const json::Node& v) { return json::read_u16(v, c.console_agent_port); }},
      {"console_pair_token", Presence::defaulted, text(c.console_pair_token)},
      {"target_ssid", Presence::defaulted, text(c.target_ssid)},
      {"target_psk", Presence::defaulted, text(c.target_psk)},
      {"target_band", Presence::defaulted, text(c.target_band)},
      {"target_channel", Presence::defaulted, opt_u32(c.target_channel)},
      {"target_bandwidth_mhz", Presence::defaulted, opt_u32(c.target_bandwidth_mhz)},
      {"setup_mode", Presence::defaulted,
       [&](const json::Node& v) { return read_setup_mode(v, c.setup_mode); }},
      {"primary_radio", Presence::defaulted, opt_text(c.primary_radio)},
      {"monitor_radio", Presence::defaulted, opt_text(c.monitor_radio)},
      {"client_count", Presence::defaulted,
       [&](const json::Node& v) { return json::read_u32(v, c.client_count); }},
      {"traffic_profile", Presence::defaulted, text(c.traffic_profile)},
      {"theme", Presence::defaulted, opt_text(c.theme)},
  };
  // fail() wraps the reported error so that it converts into the failed Result<Config>.
  if (auto e = json::read_record(n, "struct Config", fields)) return fail(*e);
  return c;
}

}  // namespace brelqadin
