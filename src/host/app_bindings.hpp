#pragma once
#include "app/app.hpp"
#include "host/bridge.hpp"

namespace tarnwick {

// Registers every operation of App that the page may call.
void bindApp(Bridge& bridge, App& app);

}  // namespace tarnwick
