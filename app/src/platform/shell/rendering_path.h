// How the windows are drawn: on the GPU, or in software when the machine has
// no GPU that would draw. Decided once before Qt starts, from what the machine
// offers (graphics_probe.h) and from what the user set in Qt's, the web
// engine's and Mesa's own environment variables. No Qt here: main applies the
// answer to the environment.
//
// Without a GPU, the emulated GL path (Mesa's llvmpipe under Qt Quick and the
// web engine) costs far more CPU and memory than the web engine with its GPU
// off and Qt Quick's software renderer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/env_lookup.h"

namespace gk {

// One DRM render node (/dev/dri/renderD*) as the probe found it.
struct RenderNode {
  std::string driver;       // its kernel driver ("i915", "amdgpu", "vgem"); empty when unknown
  bool accessible = false;  // this user may open it for reading and writing
  // Whether a virtual GPU draws in 3D itself (virtio-gpu with virgl). None for
  // every other driver, which is not asked.
  std::optional<bool> virtual_3d;
};

// What the X server offers its GL clients.
enum class XGlSupport {
  Unknown,  // not on X, or not asked
  None,     // neither DRI2, DRI3 nor NVIDIA's GLX: GL clients fall back to
            // Mesa's software driver (Xvfb, most VNC servers, ssh -X)
  // Mesa draws on the GPU behind a render node; who opens the device differs.
  Dri2,     // DRI2 without DRI3: Mesa opens the device the server names
  Dri3,     // DRI3 (Xorg offers DRI2 beside it, Xwayland does not): the
            // server opens the device and hands Mesa the descriptor
  Nvidia,   // NVIDIA's own GLX, which works without a render node
};

struct GraphicsFacts {
  std::vector<RenderNode> render_nodes;
  XGlSupport x = XGlSupport::Unknown;
};

enum class RenderingPath { Hardware, Software };

// Whether a GPU would draw: some render node whose driver draws in hardware,
// with an X server that lets GL clients use it (or NVIDIA's GLX), and no Mesa
// override asking for software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER=llvmpipe,
// ...) in `env`. The node must be one this user may open unless the X server
// opens it for Mesa (DRI3, and LIBGL_DRI3_DISABLE not set in `env`).
bool has_usable_gpu(const GraphicsFacts& facts, const EnvLookup& env);

struct EnvSetting {
  std::string name;
  std::string value;
  bool operator==(const EnvSetting&) const = default;
};

struct RenderingChoice {
  RenderingPath path = RenderingPath::Hardware;
  // The user's own variables picked the path (the machine was not asked).
  bool user_chose = false;
  // Variables to set before Qt starts; the hardware path sets none.
  std::vector<EnvSetting> settings;
};

// The path and what it takes. The user's own choice wins: Qt Quick's backend
// (QT_QUICK_BACKEND, QMLSCENE_DEVICE, QSG_RHI_BACKEND) or a GPU switch in
// QTWEBENGINE_CHROMIUM_FLAGS ("--disable-gpu" asks for software, any other
// switch about the GPU leaves the GPU to the user). Otherwise software exactly
// when `has_usable_gpu` says no. On the software path, Qt Quick's software
// renderer unless the user named a backend, and "--disable-gpu" after the
// user's own flags unless they already say something about the GPU.
RenderingChoice choose_rendering(const GraphicsFacts& facts, const EnvLookup& env);

}  // namespace gk
