// The engine snapshot as the web views read it: one compact object of 52 keys in a fixed
// order, every key present, null where the snapshot holds no value.
#pragma once

#include "engine/engine_view.h"

#include <string>

namespace vesk::commands {

std::string write_engine_view(const engine::EngineView& view);

}  // namespace vesk::commands
