// The synchronous commands of the panel and the start of the day: the answers to the
// start-of-day question, hiding the panel, the current project, the end of the welcome flow.
#pragma once

#include "commands/command_context.h"
#include "engine/engine.h"

#include <memory>
#include <optional>
#include <string>

namespace vesk::commands {

// Makes `project` the current one; an open session with unsent time is closed into a
// payload for the sync worker first. Nothing happens when it is the current one already.
// The state is saved and the payload sent afterwards on the blocking pool.
void engine_set_project(std::shared_ptr<engine::Engine> engine, const std::optional<std::string>& project);

// Hides the window "main" when there is one and tells the page.
void hide_panel(platform::App& app);

// ready_not_now, ready_ok, panel_hide, panel_shown, project_set, welcome_finish, app_quit.
CommandResult panel_command(const CommandContext& ctx);

}  // namespace vesk::commands
