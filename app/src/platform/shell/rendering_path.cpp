#include "shell/rendering_path.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace gk {
namespace {

// Render nodes of drivers that only share memory or emulate a display: Mesa
// draws on them with its software driver.
constexpr std::array<std::string_view, 2> kSoftwareDrivers = {"vgem", "vkms"};

// Chromium switches, other than those with "gpu" in their name, that choose
// how or whether the GPU draws.
constexpr std::array<std::string_view, 6> kOtherGpuSwitches = {
    "use-gl", "use-angle", "use-vulkan", "use-cmd-decoder", "enable-unsafe-swiftshader", "disable-software-rasterizer",
};

// Mesa's software drivers, as GALLIUM_DRIVER names them.
constexpr std::array<std::string_view, 3> kMesaSoftwareGallium = {"llvmpipe", "softpipe", "swr"};
// ...and as MESA_LOADER_DRIVER_OVERRIDE names them.
constexpr std::array<std::string_view, 2> kMesaSoftwareLoader = {"swrast", "kms_swrast"};

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

std::optional<std::string> non_empty(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (value && value->empty()) value.reset();
  return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Mesa's reading of a boolean variable: 1, true, y or yes (letter case ignored).
bool mesa_true(const std::optional<std::string>& value) {
  if (!value) return false;
  for (const std::string_view yes : {"1", "true", "y", "yes"}) {
    if (equals_ignoring_case(*value, yes)) return true;
  }
  return false;
}

bool mesa_forces_software(const EnvLookup& env) {
  if (mesa_true(env("LIBGL_ALWAYS_SOFTWARE"))) return true;
  if (const auto gallium = env("GALLIUM_DRIVER"); gallium && is_one_of(*gallium, kMesaSoftwareGallium)) return true;
  if (const auto loader = env("MESA_LOADER_DRIVER_OVERRIDE"); loader && is_one_of(*loader, kMesaSoftwareLoader)) {
    return true;
  }
  return false;
}

bool draws_in_hardware(const RenderNode& node) {
  if (is_one_of(node.driver, kSoftwareDrivers)) return false;
  return node.virtual_3d.value_or(true);
}

// Whether Mesa gets the device from the X server rather than opening it
// itself. With DRI3 the server opens the render node with its own rights and
// passes Mesa the descriptor, so the user need not be allowed to open it
// (nodes of mode 0660 and a user outside their group: no logind handing out
// per-seat access, or a session that is not the active one). A server that
// runs as the user (rootless Xorg) has no more rights than the user; that is
// not seen from here. Mesa told to keep off DRI3 takes DRI2 instead.
//
// With DRI2 Mesa opens the device the server names and has the server
// authenticate it, so the user must be allowed to open it. The server names
// the GPU's primary node (/dev/dri/cardN), not its render node: the render
// node stands in for it here, as both usually go to the same users (logind
// grants the seat's user both), though a system that gives them to groups
// may give them to different ones (Debian: video and render).
//
// Not on X, or the server not asked: the user must be allowed, as with DRI2.
bool x_server_opens_the_node(XGlSupport x, const EnvLookup& env) {
  return x == XGlSupport::Dri3 && !mesa_true(env("LIBGL_DRI3_DISABLE"));
}

// The names of the switches in a Chromium command line ("--name=value" and
// "-name" both count).
std::vector<std::string_view> switch_names(std::string_view flags) {
  std::vector<std::string_view> names;
  std::size_t at = 0;
  while (at < flags.size()) {
    while (at < flags.size() && std::isspace(static_cast<unsigned char>(flags[at]))) ++at;
    std::size_t end = at;
    while (end < flags.size() && !std::isspace(static_cast<unsigned char>(flags[end]))) ++end;
    std::string_view word = flags.substr(at, end - at);
    at = end;
    if (word.empty()) break;
    if (word.size() < 2 || word[0] != '-') continue;
    word.remove_prefix(word[1] == '-' ? 2 : 1);
    names.push_back(word.substr(0, word.find('=')));
  }
  return names;
}

bool is_gpu_switch(std::string_view name) {
  return name.find("gpu") != std::string_view::npos || is_one_of(name, kOtherGpuSwitches);
}

// The path the user's own variables ask for, if any.
std::optional<RenderingPath> user_choice(const EnvLookup& env) {
  auto quick = non_empty(env, "QT_QUICK_BACKEND");
  if (!quick) quick = non_empty(env, "QMLSCENE_DEVICE");
  if (quick) return *quick == "software" ? RenderingPath::Software : RenderingPath::Hardware;
  if (non_empty(env, "QSG_RHI_BACKEND")) return RenderingPath::Hardware;
  const auto flags = env("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  const auto names = switch_names(flags);
  if (std::find(names.begin(), names.end(), "disable-gpu") != names.end()) return RenderingPath::Software;
  if (std::any_of(names.begin(), names.end(), is_gpu_switch)) return RenderingPath::Hardware;
  return std::nullopt;
}

}  // namespace

bool has_usable_gpu(const GraphicsFacts& facts, const EnvLookup& env) {
  if (mesa_forces_software(env)) return false;
  if (facts.x == XGlSupport::Nvidia) return true;
  if (facts.x == XGlSupport::None) return false;
  const bool opened_by_server = x_server_opens_the_node(facts.x, env);
  return std::any_of(facts.render_nodes.begin(), facts.render_nodes.end(), [&](const RenderNode& node) {
    return (node.accessible || opened_by_server) && draws_in_hardware(node);
  });
}

RenderingChoice choose_rendering(const GraphicsFacts& facts, const EnvLookup& env) {
  RenderingChoice choice;
  const auto chosen = user_choice(env);
  choice.user_chose = chosen.has_value();
  choice.path = chosen ? *chosen : has_usable_gpu(facts, env) ? RenderingPath::Hardware : RenderingPath::Software;
  if (choice.path == RenderingPath::Hardware) return choice;

  if (!non_empty(env, "QT_QUICK_BACKEND") && !non_empty(env, "QMLSCENE_DEVICE")) {
    choice.settings.push_back({"QT_QUICK_BACKEND", "software"});
  }
  const auto flags = env("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  const auto names = switch_names(flags);
  if (std::none_of(names.begin(), names.end(), is_gpu_switch)) {
    const bool blank = std::all_of(flags.begin(), flags.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    choice.settings.push_back({"QTWEBENGINE_CHROMIUM_FLAGS", blank ? std::string("--disable-gpu") : flags + " --disable-gpu"});
  }
  return choice;
}

}  // namespace gk
