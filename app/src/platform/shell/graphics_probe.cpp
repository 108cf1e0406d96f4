#include "shell/graphics_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace gk {
namespace {

constexpr const char* kDriDir = "/dev/dri";
constexpr std::string_view kRenderNodePrefix = "renderD";

// The last component of a symbolic link's target; empty when it is no link.
std::string link_target_name(const std::string& link) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (n <= 0) return {};
  const std::string text(target.data(), static_cast<std::size_t>(n));
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A virtio device lists its feature bits as a row of '0' and '1', bit 0
// first; bit 0 of a virtio GPU is VIRTIO_GPU_F_VIRGL (3D through the host).
std::optional<bool> virtio_gpu_has_3d(const std::string& device_dir) {
  std::ifstream features(device_dir + "/features");
  char first = 0;
  if (!features.get(first) || (first != '0' && first != '1')) return std::nullopt;
  return first == '1';
}

std::vector<RenderNode> probe_render_nodes() {
  std::vector<RenderNode> nodes;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(kDriDir), ::closedir);
  if (!dir) return nodes;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.rfind(kRenderNodePrefix, 0) != 0) continue;
    RenderNode node;
    const std::string path = std::string(kDriDir) + "/" + name;
    node.accessible = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    const std::string device_dir = "/sys/class/drm/" + name + "/device";
    node.driver = link_target_name(device_dir + "/driver");
    if (node.driver == "virtio_gpu") node.virtual_3d = virtio_gpu_has_3d(device_dir);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

// Asks for the three extensions at once: one round trip. A server offers
// DRI3 only when one of its screens supports it (Xorg with glamor or a
// driver that does DRI3, Xwayland; not Xvfb), so its presence is the answer.
XGlSupport probe_x(xcb_connection_t* x) {
  if (x == nullptr || xcb_connection_has_error(x) != 0) return XGlSupport::Unknown;
  constexpr std::array<std::string_view, 3> kNames = {"NV-GLX", "DRI3", "DRI2"};
  std::array<xcb_query_extension_cookie_t, kNames.size()> cookies{};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    cookies[i] = xcb_query_extension(x, static_cast<uint16_t>(kNames[i].size()), kNames[i].data());
  }
  std::array<bool, kNames.size()> present{};
  bool answered = true;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(x, cookies[i], nullptr);
    answered = answered && reply != nullptr;
    present[i] = reply != nullptr && reply->present != 0;
    std::free(reply);
  }
  if (!answered) return XGlSupport::Unknown;
  if (present[0]) return XGlSupport::Nvidia;
  if (present[1]) return XGlSupport::Dri3;
  if (present[2]) return XGlSupport::Dri2;
  return XGlSupport::None;
}

}  // namespace

GraphicsFacts probe_graphics(xcb_connection_t* x) {
  GraphicsFacts facts;
  facts.render_nodes = probe_render_nodes();
  facts.x = probe_x(x);
  return facts;
}

}  // namespace gk
