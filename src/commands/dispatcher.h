// The one entry of every command a page sends: the exact name picks the command, its
// shared states and arguments are read in a fixed order, and the command either answers
// at once on the main thread or runs as a task of the run time.
#pragma once

#include "base/runtime.h"
#include "commands/reply.h"
#include "platform/app.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vesk::commands {

struct CommandCall {
  std::string name;
  // The JSON text of the argument object.
  std::string args;
  // The label of the calling window.
  std::string label;
  Reply reply;
};

// What the shell hands the dispatcher: the app and the run time of the asynchronous commands.
struct CommandHost {
  std::shared_ptr<platform::App> app;
  rt::Executor executor;
};

// True when `call.name` is one of the program's commands; the call is then answered, at
// once (the synchronous ones, on this thread) or when its task ends. The synchronous
// commands that wait for an opener answer from the blocking pool instead, and those that
// save a file answer at once and save on the blocking pool: this thread never waits for a
// child process or a flush. False leaves the call unanswered for the shell to reject.
bool invoke_handler(const CommandHost& host, CommandCall call);

// The names, in the order of the table; `synchronous` for those answered inside the call.
struct CommandName {
  std::string_view name;
  bool synchronous;
};
std::span<const CommandName> command_names();

}  // namespace vesk::commands
