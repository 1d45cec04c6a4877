#include "commands/args.h"

#include <fmt/format.h>

namespace vesk::commands {

std::expected<Args, std::string> Args::parse(std::string_view command, std::string_view text) {
  auto value = json::parse(text);
  if (!value)
    return std::unexpected(fmt::format("command {}: arguments are not JSON: {}", command, value.error().message));
  if (!value->is_object())
    return std::unexpected(
        fmt::format("command {}: arguments must be a JSON object, not {}", command, value->describe()));
  return Args(std::string(command), std::move(*value));
}

std::string Args::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string Args::invalid(std::string_view key, const json::Error& e) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, e.message);
}

std::expected<bool, std::string> Args::optional_flag(std::string_view key) const {
  const json::Value* v = value_.find(key);
  if (!v || v->is_null()) return false;
  auto flag = json::read_flag(*v);
  if (!flag) return std::unexpected(invalid(key, flag.error()));
  return *flag;
}

std::expected<bool, std::string> Args::required_flag(std::string_view key) const {
  const json::Value* v = value_.find(key);
  if (!v) return std::unexpected(missing(key));
  auto flag = json::read_flag(*v);
  if (!flag) return std::unexpected(invalid(key, flag.error()));
  return *flag;
}

std::expected<std::string, std::string> Args::required_text(std::string_view key) const {
  const json::Value* v = value_.find(key);
  if (!v) return std::unexpected(missing(key));
  auto text = json::read_text(*v);
  if (!text) return std::unexpected(invalid(key, text.error()));
  return *text;
}

std::expected<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  const json::Value* v = value_.find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  auto text = json::read_text(*v);
  if (!text) return std::unexpected(invalid(key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<engine::AppSettings, std::string> Args::settings(std::string_view key) const {
  const json::Value* v = value_.find(key);
  if (!v) return std::unexpected(missing(key));
  auto settings = engine::read_app_settings(*v);
  if (!settings) return std::unexpected(invalid(key, settings.error()));
  return *settings;
}

}  // namespace vesk::commands
