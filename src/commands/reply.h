// The one-shot answer of a command call. Whatever way a command ends (its body returns,
// throws, or its task is dropped when the run time stops), the page gets exactly one
// answer and never waits forever.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::commands {

class Reply {
 public:
  // `ok` true: `text` is the JSON reply; false: the rejection's plain text.
  using Sink = std::function<void(bool ok, std::string text)>;

  Reply() = default;
  Reply(std::string command, Sink sink) : state_(std::make_shared<State>(std::move(command), std::move(sink))) {}

  void resolve(std::string json) const { answer(true, std::move(json)); }
  void reject(std::string text) const { answer(false, std::move(text)); }
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    State(std::string c, Sink s) : command(std::move(c)), sink(std::move(s)) {}
    ~State() {
      if (!done.exchange(true) && sink) sink(false, "command " + command + " ended without an answer");
    }
    std::string command;
    Sink sink;
    std::atomic<bool> done{false};
  };

  void answer(bool ok, std::string text) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(text));
  }

  std::shared_ptr<State> state_;
};

}  // namespace vesk::commands
