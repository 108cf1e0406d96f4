// The page-side form of a file drag over a window.
#pragma once

#include <string>
#include <vector>

namespace gk {

enum class DropKind { Enter, Over, Drop, Leave };

// Compact JSON for the page: {"type":"enter","paths":[..],"position":{"x":..,"y":..}}.
// "enter" and "drop" carry paths and position, "over" the position only,
// "leave" neither. Positions are physical pixels relative to the viewport.
std::string drop_payload_json(DropKind kind, const std::vector<std::string>& paths, int x, int y);

}  // namespace gk
