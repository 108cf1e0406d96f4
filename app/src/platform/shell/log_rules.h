// Qt logging rules the program sets through QLoggingCategory::setFilterRules.
// Qt applies the user's own rules (QT_LOGGING_CONF, then QT_LOGGING_RULES)
// after these, so the user's rules win. No Qt here.
#pragma once

#include <string>

#include "shell/env_lookup.h"

namespace gk {

// Keeps back the report of its set-up (some 25 lines) that the web engine
// writes to standard error at every start. With QSG_INFO set, also enables
// Qt Quick's scene graph information as QSG_INFO asks: Qt turns that on by
// hand, and setting any rules would otherwise turn it off again.
std::string startup_log_rules(const EnvLookup& env);

}  // namespace gk
