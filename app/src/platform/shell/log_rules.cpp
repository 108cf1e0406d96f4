/*
 * Builds newline-separated Qt logging rules: web-engine info is always off, and scene-graph debug
 * is added when QSG_INFO is set.
 */
#include "shell/log_rules.h"

namespace gk {

std::string startup_log_rules(const EnvLookup& env) {
  std::string rules = "qt.webenginecontext.info=false";
  if (env("QSG_INFO")) rules += "\nqt.scenegraph.general.debug=true";
  return rules;
}

}  // namespace gk
