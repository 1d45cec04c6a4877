// Reading a command's arguments: one JSON object with camelCase keys. A wrong type or a
// missing required key rejects the call before its body runs.
#pragma once

#include "base/json.h"
#include "engine/app_settings.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::commands {

class Args {
 public:
  // Parses `text`; the error names the command.
  [[nodiscard]] static std::expected<Args, std::string> parse(std::string_view command, std::string_view text);

  // Missing or null: false.
  [[nodiscard]] std::expected<bool, std::string> optional_flag(std::string_view key) const;
  [[nodiscard]] std::expected<bool, std::string> required_flag(std::string_view key) const;
  [[nodiscard]] std::expected<std::string, std::string> required_text(std::string_view key) const;
  // Missing or null: none; "" is a value.
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  [[nodiscard]] std::expected<engine::AppSettings, std::string> settings(std::string_view key) const;

 private:
  Args(std::string command, json::Value value) : command_(std::move(command)), value_(std::move(value)) {}
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, const json::Error& e) const;

  std::string command_;
  json::Value value_;
};

}  // namespace vesk::commands
