// How the pages' commands reach the program: the web view hands each of the program's own
// commands to one dispatcher, with a reply that may be called once from any thread.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace vesk::platform {

// A JSON text for the page to parse, or the text its promise rejects with.
using CommandResult = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandResult)>;
// The command's name, its arguments as a JSON object text, the calling window's label.
using CommandDispatcher =
    std::function<void(std::string name, std::string args_json, std::string label, CommandReply reply)>;

}  // namespace vesk::platform
