/*
 * Tests how the program picks GPU or software rendering. has_usable_gpu decides from the render
 * nodes found, the X server's GL support and Mesa's environment variables whether a GPU can draw.
 * choose_rendering lets a user's own Qt Quick or Chromium setting decide and falls back to the
 * machine otherwise, returning the variables the program should set. The environment comes in as a
 * lookup function over a map, so no real variable is read.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/rendering_path.h"

namespace gk {
namespace {

using Env = std::map<std::string, std::string>;

// The returned function refers to env rather than copying it, so the map must outlive every call.
// Each use here stays within the same full expression or loop body. An absent name yields nullopt,
// while a present empty value comes back as an empty string.
EnvLookup lookup(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    const auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Labels a failing case with its variables in map order, or with a fixed text when there are none.
std::string describe(const Env& env) {
  std::string text;
  for (const auto& [name, value] : env) text += name + "='" + value + "' ";
  return text.empty() ? "<no variables>" : text;
}

// An Intel GPU on an ordinary X session (Xorg offers DRI3).
const GraphicsFacts kGpu{{{"i915", true, std::nullopt}}, XGlSupport::Dri3};
// A machine with no render node at all (a server, a container, a plain VM).
const GraphicsFacts kNoGpu{{}, XGlSupport::Unknown};

// A node counts when its driver is not vgem or vkms and virtio-gpu has not reported missing 3D; an
// unreadable feature counts as present. The node is used when this user may open it and X is not
// Xvfb, or when X offers DRI3, whose server opens it. Without any node, only NVIDIA's GLX is
// usable.
TEST(UsableGpu, NeedsARenderNodeThatDrawsAndAnXServerThatLetsGlUseIt) {
  struct Case {
    const char* what;
    GraphicsFacts facts;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"no render node", kNoGpu, false},
      {"no render node, X with DRI3", {{}, XGlSupport::Dri3}, false},
      {"no render node, X with DRI2", {{}, XGlSupport::Dri2}, false},
      {"a GPU on an X session with DRI3", kGpu, true},
      {"a GPU on an X session with DRI2 only", {{{"i915", true, std::nullopt}}, XGlSupport::Dri2}, true},
      {"a GPU, X not asked", {{{"amdgpu", true, std::nullopt}}, XGlSupport::Unknown}, true},
      {"a GPU under Xvfb (no DRI)", {{{"i915", true, std::nullopt}}, XGlSupport::None}, false},
      // With DRI3 the X server opens the node and hands Mesa the descriptor;
      // with DRI2 Mesa opens it itself.
      {"a render node this user may not open, X with DRI3", {{{"amdgpu", false, std::nullopt}}, XGlSupport::Dri3}, true},
      {"a render node this user may not open, X with DRI2 only",
       {{{"amdgpu", false, std::nullopt}}, XGlSupport::Dri2},
       false},
      {"a render node this user may not open, X not asked",
       {{{"amdgpu", false, std::nullopt}}, XGlSupport::Unknown},
       false},
      {"a render node this user may not open under Xvfb", {{{"i915", false, std::nullopt}}, XGlSupport::None}, false},
      {"only vgem", {{{"vgem", true, std::nullopt}}, XGlSupport::Dri3}, false},
      {"only vgem, which this user may not open, X with DRI3", {{{"vgem", false, std::nullopt}}, XGlSupport::Dri3}, false},
      {"only vkms", {{{"vkms", true, std::nullopt}}, XGlSupport::Unknown}, false},
      {"vgem beside a GPU", {{{"vgem", true, std::nullopt}, {"i915", true, std::nullopt}}, XGlSupport::Dri3}, true},
      {"a GPU that may not be opened beside vgem, X with DRI2 only",
       {{{"vgem", true, std::nullopt}, {"i915", false, std::nullopt}}, XGlSupport::Dri2},
       false},
      {"a GPU that may not be opened beside vgem, X with DRI3",
       {{{"vgem", true, std::nullopt}, {"i915", false, std::nullopt}}, XGlSupport::Dri3},
       true},
      {"virtio-gpu with virgl", {{{"virtio_gpu", true, true}}, XGlSupport::Dri3}, true},
      {"virtio-gpu with virgl, not openable, X with DRI3", {{{"virtio_gpu", false, true}}, XGlSupport::Dri3}, true},
      {"virtio-gpu without 3D", {{{"virtio_gpu", true, false}}, XGlSupport::Dri3}, false},
      {"virtio-gpu without 3D, not openable, X with DRI3", {{{"virtio_gpu", false, false}}, XGlSupport::Dri3}, false},
      {"virtio-gpu, features unreadable", {{{"virtio_gpu", true, std::nullopt}}, XGlSupport::Dri3}, true},
      {"a render node of an unknown driver", {{{"", true, std::nullopt}}, XGlSupport::Dri3}, true},
      {"NVIDIA's GLX without a render node", {{}, XGlSupport::Nvidia}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_usable_gpu(c.facts, lookup({})), c.usable) << c.what;
  }
}

// Mesa variables that force software make the answer false. These are LIBGL_ALWAYS_SOFTWARE with a
// yes-like value in any letter case, GALLIUM_DRIVER set to llvmpipe or softpipe, and the
// kms_swrast loader override. Other values, including an empty string and unrecognised words,
// change nothing.
TEST(UsableGpu, MesaOverridesAskingForSoftwareWin) {
  const std::vector<std::pair<Env, bool>> cases = {
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "YES"}}, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "y"}}, false},
      {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "false"}}, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "sometimes"}}, true},
      {{{"GALLIUM_DRIVER", "llvmpipe"}}, false},
      {{{"GALLIUM_DRIVER", "softpipe"}}, false},
      {{{"GALLIUM_DRIVER", "iris"}}, true},
      {{{"MESA_LOADER_DRIVER_OVERRIDE", "kms_swrast"}}, false},
      {{{"MESA_LOADER_DRIVER_OVERRIDE", "radeonsi"}}, true},
      {{{"LIBGL_DRI3_DISABLE", "1"}}, true},
  };
  for (const auto& [env, usable] : cases) {
    EXPECT_EQ(has_usable_gpu(kGpu, lookup(env)), usable) << describe(env);
  }
  // A GPU that only the X server may open, through DRI3. Mesa told to keep
  // off DRI3 takes DRI2 and then has to open the node itself.
  const GraphicsFacts only_the_server_opens{{{"i915", false, std::nullopt}}, XGlSupport::Dri3};
  // LIBGL_DRI3_DISABLE matters only here: it leaves a node the user cannot open unusable. On an
  // openable node, as above, it changes nothing.
  const std::vector<std::pair<Env, bool>> dri3_cases = {
      {{}, true},
      {{{"LIBGL_DRI3_DISABLE", "1"}}, false},
      {{{"LIBGL_DRI3_DISABLE", "Yes"}}, false},
      {{{"LIBGL_DRI3_DISABLE", "0"}}, true},
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, false},
      {{{"GALLIUM_DRIVER", "llvmpipe"}}, false},
  };
  for (const auto& [env, usable] : dri3_cases) {
    EXPECT_EQ(has_usable_gpu(only_the_server_opens, lookup(env)), usable) << "node not openable, DRI3: " << describe(env);
  }
  // NVIDIA's own GLX ignores Mesa, but a user asking Mesa for software still
  // means software.
  EXPECT_FALSE(has_usable_gpu({{}, XGlSupport::Nvidia}, lookup({{"LIBGL_ALWAYS_SOFTWARE", "1"}})));
}

// choose_rendering returns the path, whether the user's variables decided it, and the variables
// the program should set. settings stays empty when nothing needs changing. A variable that
// already holds the user's rendering choice is not overwritten.
TEST(ChooseRendering, SoftwareWithoutAGpuAndTheUsersOwnChoiceWins) {
  const std::string quick = "QT_QUICK_BACKEND";
  const std::string flags = "QTWEBENGINE_CHROMIUM_FLAGS";
  const auto software = RenderingPath::Software;
  const auto hardware = RenderingPath::Hardware;
  struct Case {
    Env env;
    GraphicsFacts facts;
    RenderingPath path;
    bool user_chose;
    std::vector<EnvSetting> settings;
  };
  // The order of precedence is: a Qt Quick backend named by the user, then QSG_RHI_BACKEND, then a
  // GPU switch in the Chromium flags, then the machine. --disable-gpu inside --js-flags is that
  // flag's value, not a switch.
  const std::vector<Case> cases = {
      // Nothing set: the machine decides.
      {{}, kNoGpu, software, false, {{quick, "software"}, {flags, "--disable-gpu"}}},
      {{}, kGpu, hardware, false, {}},
      {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, kGpu, software, false, {{quick, "software"}, {flags, "--disable-gpu"}}},
      // Empty variables count as unset, as Qt reads them.
      {{{quick, ""}, {"QSG_RHI_BACKEND", ""}, {flags, ""}}, kNoGpu, software, false,
       {{quick, "software"}, {flags, "--disable-gpu"}}},
      {{{flags, "   "}}, kNoGpu, software, false, {{quick, "software"}, {flags, "--disable-gpu"}}},
      // The user's flags that are not about the GPU stay, ours come after them.
      {{{flags, "--js-flags=--expose-gc"}}, kNoGpu, software, false,
       {{quick, "software"}, {flags, "--js-flags=--expose-gc --disable-gpu"}}},
      {{{flags, "--lang=de --js-flags=--disable-gpu"}}, kNoGpu, software, false,
       {{quick, "software"}, {flags, "--lang=de --js-flags=--disable-gpu --disable-gpu"}}},
      {{{flags, "--js-flags=--expose-gc"}}, kGpu, hardware, false, {}},
      // A GPU switch of the user's: nothing is added to the flags.
      {{{flags, "--disable-gpu"}}, kGpu, software, true, {{quick, "software"}}},
      {{{flags, "-disable-gpu --lang=de"}}, kNoGpu, software, true, {{quick, "software"}}},
      {{{flags, "--ignore-gpu-blocklist"}}, kNoGpu, hardware, true, {}},
      {{{flags, "--use-gl=egl"}}, kNoGpu, hardware, true, {}},
      {{{flags, "--disable-gpu-compositing"}}, kNoGpu, hardware, true, {}},
      {{{flags, "--use-angle=swiftshader --disable-gpu"}}, kGpu, software, true, {{quick, "software"}}},
      // Qt Quick's backend named by the user.
      {{{quick, "software"}}, kGpu, software, true, {{flags, "--disable-gpu"}}},
      {{{"QMLSCENE_DEVICE", "software"}}, kGpu, software, true, {{flags, "--disable-gpu"}}},
      {{{quick, "software"}, {flags, "--ignore-gpu-blocklist"}}, kGpu, software, true, {}},
      {{{quick, "rhi"}}, kNoGpu, hardware, true, {}},
      {{{"QSG_RHI_BACKEND", "opengl"}}, kNoGpu, hardware, true, {}},
      {{{"QSG_RHI_BACKEND", "opengl"}, {flags, "--disable-gpu"}}, kNoGpu, hardware, true, {}},
      {{{quick, "software"}, {"QSG_RHI_BACKEND", "opengl"}}, kGpu, software, true, {{flags, "--disable-gpu"}}},
  };
  // The label tells GPU cases from no-GPU cases, because several environments appear with both.
  for (const auto& c : cases) {
    const RenderingChoice choice = choose_rendering(c.facts, lookup(c.env));
    const std::string label = describe(c.env) + (c.facts.render_nodes.empty() ? "(no GPU)" : "(GPU)");
    EXPECT_EQ(choice.path, c.path) << label;
    EXPECT_EQ(choice.user_chose, c.user_chose) << label;
    EXPECT_EQ(choice.settings, c.settings) << label;
  }
}

}  // namespace
}  // namespace gk
