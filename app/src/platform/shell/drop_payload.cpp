/*
 * Builds the JSON text for one drag-drop event sent to the page.
 */
#include "shell/drop_payload.h"

#include "common/json_text.h"

namespace gk {

std::string drop_payload_json(DropKind kind, const std::vector<std::string>& paths, int x, int y) {
  std::string out = "{\"type\":";
  switch (kind) {
    case DropKind::Enter: out += "\"enter\""; break;
    case DropKind::Over: out += "\"over\""; break;
    case DropKind::Drop: out += "\"drop\""; break;
    case DropKind::Leave: out += "\"leave\""; break;
  }
  // Only enter and drop carry paths, each escaped by append_json_string. For example, Drop with
  // "/a" at (3,4) gives {"type":"drop","paths":["/a"],"position":{"x":3,"y":4}}.
  if (kind == DropKind::Enter || kind == DropKind::Drop) {
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i > 0) out += ',';
      append_json_string(out, paths[i]);
    }
    out += ']';
  }
  // Leave is the only kind without a position.
  if (kind != DropKind::Leave) {
    out += ",\"position\":{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
  }
  out += '}';
  return out;
}

}  // namespace gk
