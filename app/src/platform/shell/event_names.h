// Which event names may be broadcast to the pages.
#pragma once

#include <string_view>

namespace gk {

// True when `name` is a usable event name: letters, digits, '-', '/', ':'
// and '_' only, at least one character.
bool is_valid_event_name(std::string_view name);

}  // namespace gk
