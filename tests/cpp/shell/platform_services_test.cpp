/*
 * Tests how platform commands are registered and answered. register_platform_services fills
 * shell.platform from the service names in shell.builder.services. platform_command then answers
 * through the call's respond callback. Commands of services left unregistered answer "not found",
 * while the shell's own app and window commands answer in every case. An unknown service name
 * makes registration fail, and each permission must resolve only to commands that have a handler.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/shell_state.h"

using namespace vantorel;

namespace {

// The answer platform_command gives to `name` in a shell with `services` registered.
Answer call_with(const std::vector<std::string>& services, const std::string& name, Json args) {
  // A fresh Shell for each call keeps one case's registrations out of the next.
  Shell shell;
  shell.builder.services = services;
  shell.context.product_name = "Vantorel";
  // The scope allows only one https pattern, so the file URL in the cases is refused by a
  // registered opener.
  shell.context.grant.url_scope = {"https://vantorel.example/*"};
  auto error = register_platform_services(shell);
  EXPECT_EQ(error, std::nullopt);
  std::optional<Answer> answer;
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  // The callback writes to a local variable, so this helper expects the answer to come before
  // platform_command returns; a missing answer fails the test.
  call.respond = [&](Answer given) { answer = std::move(given); };
  platform_command(shell, std::move(call), nullptr);
  EXPECT_TRUE(answer) << name << " was not answered";
  return answer.value_or(Answer::failure("no answer"));
}

}  // namespace

TEST(PlatformServices, OnlyRegisteredServicesAnswerTheirCommands) {
  const Json url{{"url", "file:///etc/passwd"}};
  struct Case {
    std::vector<std::string> services;
    std::string command;
    Json args;
    Answer expected;
  };
  const Case cases[] = {
      {{"opener"}, "plugin:opener|open_url", url, Answer::failure("Not allowed to open url file:///etc/passwd")},
      {{"dialog"}, "plugin:opener|open_url", url, Answer::failure("Command plugin:opener|open_url not found")},
      {{}, "plugin:opener|reveal_item_in_dir", Json{{"path", "relative"}},
       Answer::failure("Command plugin:opener|reveal_item_in_dir not found")},
      {{"opener"}, "plugin:opener|reveal_item_in_dir", Json{{"path", "relative"}},
       Answer::failure("the path must be absolute")},
      {{"opener"}, "plugin:updater|check", Json::object(), Answer::failure("Command plugin:updater|check not found")},
      {{"opener"}, "plugin:dialog|open", Json::object(), Answer::failure("Command plugin:dialog|open not found")},
      {{"opener"}, "plugin:process|restart", Json::object(), Answer::failure("Command plugin:process|restart not found")},
      // The shell's own services answer whatever the program registered.
      {{}, "plugin:app|name", Json::object(), Answer::success("Vantorel")},
      {{}, "plugin:nothing|here", Json::object(), Answer::failure("Command plugin:nothing|here not found")},
      // A screen-reader message needs its text, and a window to say it through.
      {{}, "plugin:window|announce", Json{{"label", "main"}},
       Answer::failure("invalid args `text` for command `plugin:window|announce`: command plugin:window|announce missing "
                       "required key text")},
      {{}, "plugin:window|announce", Json{{"label", "main"}, {"text", 3}},
       Answer::failure("invalid args `text` for command `plugin:window|announce`: invalid type: integer `3`, expected a string")},
      {{}, "plugin:window|announce", Json{{"label", "other"}, {"text", "1 converted"}}, Answer::failure("window not found")},
      {{}, "plugin:window|announce", Json{{"label", "main"}, {"text", "1 converted"}}, Answer::failure("window not found")},
  };
  // Answers are compared on ok and value, which holds either the result or the error text.
  for (const auto& c : cases) {
    Answer answer = call_with(c.services, c.command, c.args);
    EXPECT_EQ(answer.ok, c.expected.ok) << c.command;
    EXPECT_EQ(answer.value, c.expected.value) << c.command;
  }
}

TEST(PlatformServices, RegisteringAServiceThatDoesNotExistFails) {
  Shell shell;
  shell.builder.services = {"opener", "teleporter"};
  // Registration stops at the unknown name and returns an error text that quotes it.
  EXPECT_EQ(register_platform_services(shell), std::string("there is no desktop service \"teleporter\""));
}

TEST(PlatformServices, EveryCommandAPermissionNamesHasAHandler) {
  Shell shell;
  shell.builder.services = {"opener", "dialog", "process", "updater"};
  ASSERT_EQ(register_platform_services(shell), std::nullopt);
  for (const char* permission : {"core:default", "core:window:allow-set-title", "dialog:default", "opener:default",
                                 "process:allow-restart", "updater:default"}) {
    // Each command named by a permission must be a key in shell.platform once all four services
    // are registered.
    for (const std::string& command : resolve_permission(permission))
      EXPECT_TRUE(shell.platform.contains(command)) << permission << " names " << command;
  }
}
