// What a command body is given: the app, its name, and its arguments read on demand, with
// the lookups of shared states that reject a call before its body runs.
#pragma once

#include "commands/args.h"
#include "platform/app.h"

#include <fmt/format.h>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::commands {

using CommandResult = std::expected<std::string, std::string>;

struct CommandContext {
  std::shared_ptr<platform::App> app;
  std::string name;
  std::string raw_args;

  // The shared state of type T registered with the app; the error names `param`.
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> state(std::string_view param) const {
    if (auto found = app->state<T>()) return found;
    return std::unexpected(fmt::format("state `{}` of command `{}` is not managed", param, name));
  }

  [[nodiscard]] std::expected<Args, std::string> args() const { return Args::parse(name, raw_args); }
};

// The literal JSON replies.
inline constexpr std::string_view kNull = "null";
inline std::string json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace vesk::commands
