#pragma once
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "objects/emit.hpp"

namespace tarnwick::capture {

// GetScreenshot: display number 0 as {"width","height","base64"} (a PNG in
// standard base64). A failure pushes "showMsg" with the text it answers.
std::expected<nlohmann::json, std::string> takeScreenshot(const objects::Emit& emit);

}  // namespace tarnwick::capture
