// The native end of the page bridge: commands, shell operations, refusals and the reply envelope.

#include "ui/bridge_router.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/app_state.hpp"

namespace brelqadin {
namespace {

// Stands in for the window: it records every HostRequest in arrival order and answers at once, on
// the caller's thread, with the JSON string "done". Tests read requests to see which operations
// reached the window and with which arguments. An empty vector means the router refused the call
// or answered it itself.
class RecordingHost final : public WindowHost {
 public:
  std::vector<HostRequest> requests;
  void run(HostRequest r, std::function<void(Answer)> reply) override {
    // The request is stored before reply runs, so by the time the waiting test wakes, the record
    // is already there to inspect.
    requests.push_back(r);
    reply(answer_json("\"done\""));
  }
};

// Waits for the one answer of a call, from whichever thread it comes.
struct AnswerSlot {
  // Guards answers; each reply appends under it, and the waiters test their predicates under it
  // too.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Answer> answers;

  // The returned callback captures this, so the slot has to live until the reply has run. call
  // keeps its slot on the stack until wait returns, and wait only returns after a reply has
  // pushed.
  std::function<void(Answer)> reply() {
    return [this](Answer a) {
      std::lock_guard lock(m);
      answers.push_back(std::move(a));
      // notify_all rather than notify_one, since the hand-over test waits on a count of answers as
      // well as on the first one.
      cv.notify_all();
    };
  }
  // Blocks with no timeout until at least one answer exists, then returns a copy of the first. Any
  // later answers stay in the vector unread.
  Answer wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !answers.empty(); });
    return answers.front();
  }
};

// Each test gets a fresh manifest, a dispatcher over default Config state with a NullEventSink,
// the recording host, and a router for the window "main" with the manifest's grant. router is
// declared last, so everything it is handed is built before it and destroyed after it.
class BridgeRouterTest : public ::testing::Test {
 protected:
  AppManifest manifest = build_app_manifest({});
  Dispatcher dispatcher{std::make_shared<AppState>(Config{}), std::make_shared<NullEventSink>()};
  RecordingHost host;
  BridgeRouter router{manifest.grant, "main", dispatcher, host};

  // Parses the page message, routes it, and blocks for its single answer. A message that fails to
  // parse is reported with its text through the streamed expectation.
  Answer call(const std::string& message_json) {
    auto msg = parse_bridge_message(message_json);
    EXPECT_TRUE(msg.has_value()) << message_json;
    AnswerSlot slot;
    router.handle(*msg, slot.reply());
    return slot.wait();
  }
};

// app_version is a command, not a window operation: the dispatcher answers "0.1.0" itself, and the
// host must see nothing.
TEST_F(BridgeRouterTest, CarriesCommandsToTheDispatcher) {
  const Answer a = call(R"({"cmd":"app_version","args":"{}"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "\"0.1.0\"");
  EXPECT_TRUE(host.requests.empty());
}

// The window's router holds its calls for the end of the main-loop pass; the hand-over starts them.
TEST_F(BridgeRouterTest, AHoldingRouterStartsItsCallsAtTheHandOver) {
  // Start::at_hand_over makes this router queue each call until Dispatcher::hand_over runs,
  // instead of starting it at once.
  BridgeRouter holding{manifest.grant, "main", dispatcher, host, Start::at_hand_over};
  // Nothing starts a held call but the hand-over: none may answer before it, however long one waits (the
  // wait only bounds how slow a call started at once could be and still be caught).
  constexpr int kHeld = 20;
  // All twenty calls reply into this one slot, so answers should go from 0 to exactly 20 across
  // the hand-over.
  AnswerSlot held;
  for (int i = 0; i < kHeld; ++i) {
    auto msg = parse_bridge_message(R"({"cmd":"app_version","args":"{}"})");
    ASSERT_TRUE(msg.has_value());
    holding.handle(*msg, held.reply());
  }
  {
    // wait_for with a predicate returns false when 300 ms pass and answers is still empty.
    // EXPECT_FALSE therefore fails if any held call answered early, and the streamed size says how
    // many did.
    std::unique_lock lock(held.m);
    EXPECT_FALSE(
        held.cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return !held.answers.empty(); }))
        << held.answers.size() << " held calls answered before the hand-over";
  }
  // After this single static hand-over, all twenty queued calls must answer; the wait below has no
  // timeout and expects a count of exactly kHeld.
  Dispatcher::hand_over();
  {
    std::unique_lock lock(held.m);
    held.cv.wait(lock, [&] { return held.answers.size() == kHeld; });
  }
  for (const Answer& a : held.answers) EXPECT_EQ(a.text, "\"0.1.0\"");

  // One hundred rounds of one call followed by one hand-over, each with its own slot. This shows
  // that every later hand-over starts the calls queued since the previous one, not only the first
  // batch.
  for (int i = 0; i < 100; ++i) {
    auto msg = parse_bridge_message(R"({"cmd":"app_version","args":"{}"})");
    ASSERT_TRUE(msg.has_value());
    AnswerSlot slot;
    holding.handle(*msg, slot.reply());
    Dispatcher::hand_over();
    const Answer a = slot.wait();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.text, "\"0.1.0\"");
  }
}

TEST_F(BridgeRouterTest, RefusesWhatIsNeitherACommandNorAGrantedOperation) {
  // message is the raw bridge JSON and error the exact answer text. For example, an empty cmd
  // gives "Command  not found" with two spaces, because the name sits between them. Window
  // refusals name the window "main" and the missing grant key.
  struct Case {
    std::string message, error;
  } cases[] = {
      {R"({"cmd":"no_such_command","args":"{}"})", "Command no_such_command not found"},
      {R"({"cmd":"","args":"{}"})", "Command  not found"},
      {R"({"cmd":"window:set_size","args":"{\"width\":10}"})",
       "window:set_size not allowed on window main: the page grant lacks core:window:allow-set-size"},
      {R"({"cmd":"dialog:confirm","args":"{}"})",
       "invalid args `message` for command `dialog:confirm`: command dialog:confirm missing required key "
       "message"},
      {R"({"cmd":"shell:open","args":"{\"path\":\"file:///etc/passwd\"}"})",
       "refused to open file:///etc/passwd: only http, https, mailto and tel addresses open"},
      {R"({"cmd":"shell:open","args":"{\"path\":\"$(reboot)\"}"})",
       "refused to open $(reboot): only http, https, mailto and tel addresses open"},
      {R"({"cmd":"role_set","raw":true})",
       "invalid args `role` for command `role_set`: command role_set expected a value for key role but the "
       "IPC "
       "call used a bytes payload"},
      // Shell operations take their arguments by the same rules as commands.
      {R"({"cmd":"dialog:confirm","raw":true})",
       "invalid args `message` for command `dialog:confirm`: command dialog:confirm expected a value for key "
       "message but the IPC call used a bytes payload"},
      {R"({"cmd":"shell:open","raw":true})",
       "invalid args `path` for command `shell:open`: command shell:open expected a value for key path but "
       "the IPC call used a bytes payload"},
      {R"({"cmd":"dialog:confirm","args":"{\"message\":\"q\",\"title\":5}"})",
       "invalid args `title` for command `dialog:confirm`: invalid type: integer `5`, expected a string"},
      {R"({"cmd":"dialog:confirm","args":"{\"message\":[\"q\"]}"})",
       "invalid args `message` for command `dialog:confirm`: invalid type: sequence, expected a string"},
      {R"({"cmd":"shell:open","args":"{\"path\":null}"})",
       "invalid args `path` for command `shell:open`: invalid type: null, expected a string"},
      // A payload the reader refuses (a lone surrogate, as a page's JSON.stringify writes it) answers the
      // first argument with the reader's error, not as a missing key.
      {R"({"cmd":"config_set","args":"{\"cfg\":\"\\ud800\"}"})",
       "invalid args `cfg` for command `config_set`: unexpected end of hex escape at line 1 column 14"},
      {R"({"cmd":"tests_run","args":"{\"testId\":\"\\udc00\"}"})",
       "invalid args `testId` for command `tests_run`: lone leading surrogate in hex escape at line 1 column "
       "17"},
      {R"({"cmd":"dialog:confirm","args":"{\"message\":\"\\ud800\"}"})",
       "invalid args `message` for command `dialog:confirm`: unexpected end of hex escape at line 1 column "
       "18"},
      {R"({"cmd":"x\ufffdy","args":"{}"})", "Command x\xEF\xBF\xBDy not found"},
      // The message and the file dialogs: every option the page gives is checked before a dialog shows.
      {R"({"cmd":"dialog:message","args":"{\"title\":\"t\"}"})",
       "invalid args `message` for command `dialog:message`: command dialog:message missing required key "
       "message"},
      {R"({"cmd":"dialog:message","args":"{\"message\":\"m\",\"title\":[]}"})",
       "invalid args `title` for command `dialog:message`: invalid type: sequence, expected a string"},
      {R"({"cmd":"dialog:open","raw":true})",
       "invalid args `title` for command `dialog:open`: command dialog:open expected a value for key title "
       "but "
       "the IPC call used a bytes payload"},
      {R"({"cmd":"dialog:open","args":"{\"title\":7}"})",
       "invalid args `title` for command `dialog:open`: invalid type: integer `7`, expected a string"},
      {R"({"cmd":"dialog:open","args":"{\"multiple\":\"yes\"}"})",
       "invalid args `multiple` for command `dialog:open`: invalid type: string \"yes\", expected a boolean"},
      {R"({"cmd":"dialog:save","args":"{\"filters\":{\"name\":\"JSON\"}}"})",
       "invalid args `filters` for command `dialog:save`: invalid type: map, expected a sequence"},
      {R"({"cmd":"dialog:save","args":"{\"filters\":[{\"extensions\":[\"json\"]}]}"})",
       "invalid args `filters` for command `dialog:save`: missing field `name`"},
      {R"({"cmd":"dialog:save","args":"{\"filters\":[{\"name\":\"JSON\",\"extensions\":\"json\"}]}"})",
       "invalid args `filters` for command `dialog:save`: invalid type: string \"json\", expected a "
       "sequence"},
      {R"({"cmd":"dialog:open","args":"{\"filters\":[{\"name\":\"J\",\"extensions\":[\".json\"]}]}"})",
       "invalid args `filters` for command `dialog:open`: invalid value: string \".json\", expected an "
       "extension without a dot or \"/\", such as \"json\", or \"*\""},
      {R"({"cmd":"dialog:open","args":"{\"filters\":[{\"name\":\"J\",\"extensions\":[\"../x\"]}]}"})",
       "invalid args `filters` for command `dialog:open`: invalid value: string \"../x\", expected an "
       "extension without a dot or \"/\", such as \"json\", or \"*\""},
      {R"({"cmd":"dialog:open","args":"{\"filters\":[{\"name\":\"J\",\"extensions\":[\"\"]}]}"})",
       "invalid args `filters` for command `dialog:open`: invalid value: string \"\", expected an "
       "extension without a dot or \"/\", such as \"json\", or \"*\""},
      {R"({"cmd":"dialog:save","args":"{\"defaultPath\":\"/tmp/a\\u0000.json\"}"})",
       "invalid args `defaultPath` for command `dialog:save`: invalid value: string \"/tmp/a\\0.json\", "
       "expected a path without control characters"},
      {R"({"cmd":"dialog:save","args":"{\"defaultPath\":\"/tmp/a\\nb\"}"})",
       "invalid args `defaultPath` for command `dialog:save`: invalid value: string \"/tmp/a\\nb\", "
       "expected a path without control characters"},
      {R"({"cmd":"dialog:save","args":"{\"defaultPath\":5}"})",
       "invalid args `defaultPath` for command `dialog:save`: invalid type: integer `5`, expected a string"},
  };
  // Every case must come back not ok, carrying exactly its expected error text.
  for (const auto& c : cases) {
    const Answer a = call(c.message);
    EXPECT_FALSE(a.ok) << c.message;
    EXPECT_EQ(a.text, c.error) << c.message;
  }
  // Not one refusal reached the host, including dialog and shell calls whose arguments failed.
  // Those arguments are checked before anything is handed to the window.
  EXPECT_TRUE(host.requests.empty());
}

// app_version reads no arguments, so its payload is never parsed. A lone surrogate, non-JSON text
// and a bytes payload all still answer "0.1.0", whereas config_set in the refusal table fails on
// the same surrogate.
TEST_F(BridgeRouterTest, CommandsWithoutArgumentsRunWhateverThePayload) {
  for (const char* message :
       {R"({"cmd":"app_version","args":"{\"x\":\"\\ud800\"}"})", R"({"cmd":"app_version","args":"not json"})",
        R"({"cmd":"app_version","raw":true})"}) {
    const Answer a = call(message);
    EXPECT_TRUE(a.ok) << message;
    EXPECT_EQ(a.text, "\"0.1.0\"") << message;
  }
}

TEST_F(BridgeRouterTest, HandsGrantedOperationsToTheWindowWithTheirArguments) {
  EXPECT_TRUE(call(R"({"cmd":"window:minimize","args":"{}"})").ok);
  // A message without args still reaches the host, since parsing fills in "{}" for the missing
  // key.
  EXPECT_TRUE(call(R"({"cmd":"window:is_maximized"})").ok);
  EXPECT_TRUE(
      call(R"({"cmd":"dialog:confirm","args":"{\"message\":\"Rotate the token?\",\"title\":null}"})").ok);
  EXPECT_TRUE(call(R"({"cmd":"shell:open","args":"{\"path\":\"https://example.org/docs\"}"})").ok);
  // Four granted calls give four requests, in call order, and the indexes below follow that order.
  ASSERT_EQ(host.requests.size(), 4u);
  EXPECT_EQ(host.requests[0].op, HostOp::minimize);
  EXPECT_EQ(host.requests[1].op, HostOp::is_maximized);
  EXPECT_EQ(host.requests[2].op, HostOp::confirm);
  EXPECT_EQ(host.requests[2].text, "Rotate the token?");
  // A null title arrives as an empty string rather than being refused.
  EXPECT_EQ(host.requests[2].title, "");
  EXPECT_EQ(host.requests[3].op, HostOp::open);
  EXPECT_EQ(host.requests[3].text, "https://example.org/docs");
}

TEST_F(BridgeRouterTest, HandsTheMessageAndFileDialogsToTheWindowWithTheirOptions) {
  EXPECT_TRUE(call(R"({"cmd":"dialog:message","args":"{\"message\":\"Saved.\",\"title\":\"Export\"}"})").ok);
  EXPECT_TRUE(call(R"({"cmd":"dialog:open","args":"{\"title\":null,\"filters\":null,\"defaultPath\":null,)"
                   R"(\"multiple\":null}"})")
                  .ok);
  EXPECT_TRUE(call(R"({"cmd":"dialog:open","args":"{\"title\":\"Open runs\",\"multiple\":true,)"
                   R"(\"filters\":[{\"name\":\"Runs\",\"extensions\":[\"json\",\"csv\"]},)"
                   R"({\"name\":\"All\",\"extensions\":[\"*\"]}],\"defaultPath\":\"/srv/runs\"}"})")
                  .ok);
  // A save dialog has no multiple choice: the key is ignored like any key it does not name.
  EXPECT_TRUE(
      call(R"({"cmd":"dialog:save","args":"{\"defaultPath\":\"../report.json\",\"multiple\":true}"})").ok);
  ASSERT_EQ(host.requests.size(), 4u);
  EXPECT_EQ(host.requests[0].op, HostOp::message);
  EXPECT_EQ(host.requests[0].text, "Saved.");
  EXPECT_EQ(host.requests[0].title, "Export");
  // With every option null, the open request carries defaults: an empty title, no filters, an
  // empty default path and multiple false.
  const FileDialogOptions& bare = host.requests[1].file;
  EXPECT_EQ(host.requests[1].op, HostOp::open_file);
  EXPECT_TRUE(bare.title.empty() && bare.filters.empty() && bare.default_path.empty() && !bare.multiple);
  const FileDialogOptions& full = host.requests[2].file;
  EXPECT_EQ(full.title, "Open runs");
  EXPECT_TRUE(full.multiple);
  EXPECT_EQ(full.default_path, "/srv/runs");
  ASSERT_EQ(full.filters.size(), 2u);
  EXPECT_EQ(full.filters[0].name, "Runs");
  // Extensions keep the order the page gave, and "*" passes as its own extension.
  EXPECT_EQ(full.filters[0].extensions, (std::vector<std::string>{"json", "csv"}));
  EXPECT_EQ(full.filters[1].extensions, (std::vector<std::string>{"*"}));
  EXPECT_EQ(host.requests[3].op, HostOp::save_file);
  // "../report.json" reaches the host unchanged; the path check rejects control characters, not
  // relative segments.
  EXPECT_EQ(host.requests[3].file.default_path, "../report.json");
  // The ignored "multiple":true leaves the save request's multiple at false.
  EXPECT_FALSE(host.requests[3].file.multiple);
}

TEST(BridgeMessage, ReadsCallsAndRefusesMalformedOnes) {
  // Unknown keys such as extra are ignored. args stays the inner JSON text, unparsed, and nonce is
  // copied as given.
  auto m = parse_bridge_message(R"({"cmd":"role_set","args":"{\"role\":\"agent\"}","nonce":"n1","extra":1})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->cmd, "role_set");
  EXPECT_EQ(m->args, R"({"role":"agent"})");
  EXPECT_FALSE(m->raw);
  EXPECT_EQ(m->nonce, "n1");
  auto bare = parse_bridge_message(R"({"cmd":"app_version"})");
  ASSERT_TRUE(bare.has_value());
  // With no args key, args becomes "{}", which is why bare window operations parse as calls with
  // empty arguments.
  EXPECT_EQ(bare->args, "{}");

  // Refused in turn: empty input, a non-object, an object without cmd, a non-string cmd, trailing
  // text after the object, and non-JSON text.
  for (const char* bad : {"", "[]", "{}", R"({"cmd":7})", R"({"cmd":"a"} x)", "not json"})
    EXPECT_FALSE(parse_bridge_message(bad).has_value()) << bad;
}

TEST(BridgeMessage, ReplyEnvelopeIsValidUtf8Json) {
  // A success embeds the answer's text as raw JSON under value, while an error is escaped as a
  // JSON string under error.
  EXPECT_EQ(reply_envelope(answer_json("{\"a\":[1,2]}")), R"({"ok":true,"value":{"a":[1,2]}})");
  EXPECT_EQ(reply_envelope(answer_null()), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(answer_error("say \"no\"\n")), R"({"ok":false,"error":"say \"no\"\n"})");
  // The invalid byte 0xFF in an error is replaced by U+FFFD, encoded as EF BF BD, so the envelope
  // stays valid UTF-8.
  EXPECT_EQ(reply_envelope(answer_error("Command a\xFF not found")),
            "{\"ok\":false,\"error\":\"Command a\xEF\xBF\xBD not found\"}");
}

}  // namespace
}  // namespace brelqadin
