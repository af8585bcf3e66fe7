#pragma once
// The agent's remote methods: each runs the operation of the local command of the same name on the
// shared state and answers in the value form (keys sorted, 32-bit floats widened).

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.hpp"
#include "core/result.hpp"

namespace brelqadin {

// The result value, or the error text for the response. `params` is null when the request had none.
boost::asio::awaitable<Result<nlohmann::json>> agent_dispatch(AppState& state, std::string method,
                                                              nlohmann::json params);

}  // namespace brelqadin
