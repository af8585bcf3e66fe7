#pragma once
// The command dispatcher: finds the command by name and runs its handler as its own task on the runtime.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/command.hpp"

namespace brelqadin {

struct CommandRow {
  std::string_view name;
  Handler handler;
};

// All commands, in compare order.
std::span<const CommandRow> command_table();

// One page call: name, JSON payload text (or raw bytes) and the reply slot that takes exactly one answer.
struct PageCall {
  std::string command;
  std::string payload;
  bool raw_bytes = false;
  std::function<void(Answer)> reply;
};

// When a queued call is handed to the workers: at once, or at the caller's next hand_over().
enum class Start { now, at_hand_over };

class Dispatcher {
 public:
  Dispatcher(SharedState state, AppHandle app) : state_(std::move(state)), app_(std::move(app)) {}

  // True when the name is a command; the answer then comes later through the reply slot. False leaves
  // the call to the shell, which refuses it with command_not_found().
  bool invoke(PageCall call, Start start = Start::now) const;

  // Hands the calls queued with Start::at_hand_over to the workers as one batch. The thread that queued
  // them calls it soon after (the window: once per main-loop pass). A call queued with Start::now meanwhile
  // takes the held calls along; one that comes between the first held call and its mark may wait for the
  // hand-over.
  static void hand_over();

  // True on a worker while it starts a batch of calls: their answers may wait for the batch to be started.
  static bool starting_calls_here();

 private:
  SharedState state_;
  AppHandle app_;
};

std::string command_not_found(std::string_view name);

}  // namespace brelqadin
