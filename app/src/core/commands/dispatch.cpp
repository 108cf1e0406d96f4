/*
 * Turns one page request, a command name plus its JSON argument object, into a call of the
 * matching command function and hands the result to the responder. dispatch_command first asks
 * body_that_would_wait whether the command would block; such a body runs on a spawned task and its
 * arguments are never read. Otherwise the name is looked up in the static handler table, the
 * arguments are parsed once into CommandArgs, and the handler runs on the calling thread inside
 * run_guarded. Each handler pulls its parameters through a Call, which adds the command name to
 * every lookup so error texts can name it.
 */
#include "commands/dispatch.h"

#include <exception>
#include <string>
#include <unordered_map>

#include "audio/audio_backend.h"
#include "commands/dispatch_args.h"

namespace gk {
namespace {

// One request while its parameters are being taken.
struct Call {
  // All three members refer into dispatch_command's frame; a Call is built for one synchronous
  // handler run, so nothing may keep it afterwards.
  AppHandle& app;
  // Passed to every argument lookup and to the state error, so each failure text names the command
  // being run.
  std::string_view name;
  const CommandArgs& args;

  // Fails with the state-not-managed text when the app holds no state. The shared pointer, held by
  // GK_TAKE for the rest of the handler, keeps that state alive while the command runs.
  Expected<std::shared_ptr<const AppState>> state() const {
    auto s = app.state();
    if (!s) return Expected<std::shared_ptr<const AppState>>::failure(state_not_managed_text(name));
    return s;
  }
  // These accessors only forward to CommandArgs with the command name added; the key is the JSON
  // member name as the page spells it, camelCase such as base64Png.
  Expected<std::string> string(std::string_view key) const { return args.string(name, key); }
  Expected<bool> boolean(std::string_view key) const { return args.boolean(name, key); }
  Expected<std::uint8_t> u8(std::string_view key) const { return args.u8(name, key); }
  Expected<std::uint32_t> u32(std::string_view key) const { return args.u32(name, key); }
  // Reads the whole 64-bit unsigned range; error texts call it u64.
  Expected<std::uint64_t> index(std::string_view key) const { return args.index(name, key); }
  Expected<float> f32(std::string_view key) const { return args.f32(name, key); }
  Expected<double> f64(std::string_view key) const { return args.f64(name, key); }
  // An absent or null member yields an empty optional instead of an error.
  Expected<std::optional<std::uint8_t>> optional_u8(std::string_view key) const {
    return args.optional_u8(name, key);
  }
};

// Takes one parameter; the first that fails ends the command with its text
// before anything later is looked at.
#define GK_TAKE(var, expr)                                                   \
  auto var##_taken = (expr);                                                 \
  if (!var##_taken.ok()) return CommandResult::failure(var##_taken.error()); \
  auto& var = var##_taken.value()

using Handler = CommandResult (*)(const Call&);

// The synchronous commands, each taking its parameters in the order `app`,
// `state`, then the named arguments from left to right.
const std::unordered_map<std::string_view, Handler>& handlers() {
  // Built on the first call; a function-local static is initialized once even when threads race.
  // The keys are string_views of string literals, so they stay valid for the program's life, and a
  // lookup with the request's name copies nothing.
  static const std::unordered_map<std::string_view, Handler> table = {
      // Images and frames.
      {"validate_image_path",
       [](const Call& c) {
         // GK_TAKE declares path_taken, returns its error text if it failed, and otherwise binds
         // path as a reference to the held value for the rest of this body.
         GK_TAKE(path, c.string("path"));
         return commands::validate_image_path(c.app, path);
       }},
      {"read_image_as_data_url",
       [](const Call& c) {
         GK_TAKE(path, c.string("path"));
         return commands::read_image_as_data_url(path);
       }},
      {"save_processed_frame",
       [](const Call& c) {
         GK_TAKE(base64_png, c.string("base64Png"));
         return commands::save_processed_frame(c.app, base64_png);
       }},
      {"append_idle_frame",
       [](const Call& c) {
         // State comes first, then the arguments in signature order, so when several are wrong the
         // page sees only the first: with no state managed, a bad path is never reported.
         GK_TAKE(state, c.state());
         GK_TAKE(path, c.string("path"));
         return commands::append_idle_frame(c.app, *state, path);
       }},
      {"append_talking_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(path, c.string("path"));
         return commands::append_talking_frame(c.app, *state, path);
       }},
      {"replace_idle_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         // With both index and path wrong, the answer is the index error.
         GK_TAKE(index, c.index("index"));
         GK_TAKE(path, c.string("path"));
         return commands::replace_idle_frame(c.app, *state, index, path);
       }},
      {"replace_talking_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(index, c.index("index"));
         GK_TAKE(path, c.string("path"));
         return commands::replace_talking_frame(c.app, *state, index, path);
       }},
      {"remove_idle_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(index, c.index("index"));
         return commands::remove_idle_frame(c.app, *state, index);
       }},
      {"remove_talking_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(index, c.index("index"));
         return commands::remove_talking_frame(c.app, *state, index);
       }},
      {"set_frame_interval",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.u32("value"));
         return commands::set_frame_interval(c.app, *state, value);
       }},

      // Audio.
      {"list_microphones", [](const Call& c) { return commands::list_microphones(c.app); }},
      {"set_microphone",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         return commands::set_microphone(c.app, *state, id);
       }},
      {"set_sensitivity",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         // Accepts 0 through 255; 300 answers "invalid args `value` for command `set_sensitivity`:
         // invalid value: integer `300`, expected u8".
         GK_TAKE(value, c.u8("value"));
         return commands::set_sensitivity(c.app, *state, value);
       }},
      {"set_noise_gate",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.u8("value"));
         return commands::set_noise_gate(c.app, *state, value);
       }},
      {"set_hold_time",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.u32("value"));
         return commands::set_hold_time(c.app, *state, value);
       }},
      {"set_agc_enabled",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_agc_enabled(c.app, *state, value);
       }},

      // Windows.
      {"launch_character",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::launch_character(c.app, *state);
       }},
      {"hide_character",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::hide_character(*state);
       }},
      {"set_always_on_top",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_always_on_top(*state, value);
       }},
      {"set_locked",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_locked(c.app, *state, value);
       }},
      {"set_click_through",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_click_through(*state, value);
       }},
      {"nudge_character_size",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(grow, c.boolean("grow"));
         return commands::nudge_character_size(*state, grow);
       }},
      {"nudge_character_position",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         // Integers are accepted and widened, so dx 3 and dx 3.0 give the same nudge.
         GK_TAKE(dx, c.f64("dx"));
         GK_TAKE(dy, c.f64("dy"));
         return commands::nudge_character_position(*state, dx, dy);
       }},
      {"set_character_opacity",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         // A number past the float range, such as 1e39, fails rather than arriving as infinity.
         GK_TAKE(value, c.f32("value"));
         return commands::set_character_opacity(c.app, *state, value);
       }},
      {"set_rotation",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.f32("value"));
         return commands::set_rotation(c.app, *state, value);
       }},
      {"set_flipped",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_flipped(c.app, *state, value);
       }},
      {"set_shadow_enabled",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_shadow_enabled(c.app, *state, value);
       }},
      {"set_outline_enabled",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_outline_enabled(c.app, *state, value);
       }},
      {"set_physics_enabled",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.boolean("value"));
         return commands::set_physics_enabled(c.app, *state, value);
       }},
      {"set_physics_intensity",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(value, c.f32("value"));
         return commands::set_physics_intensity(c.app, *state, value);
       }},

      // Profiles.
      {"list_profiles",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::list_profiles(*state);
       }},
      {"create_profile",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(name, c.string("name"));
         return commands::create_profile(c.app, *state, name);
       }},
      {"switch_profile",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(name, c.string("name"));
         return commands::switch_profile(c.app, *state, name);
       }},
      {"delete_profile",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(name, c.string("name"));
         return commands::delete_profile(c.app, *state, name);
       }},

      // Emotes.
      {"add_emote",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::add_emote(c.app, *state);
       }},
      {"delete_emote",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         return commands::delete_emote(c.app, *state, id);
       }},
      {"rename_emote",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         GK_TAKE(name, c.string("name"));
         return commands::rename_emote(c.app, *state, id, name);
       }},
      {"set_emote_duration",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         // A negative value or one above 4294967295 fails as out of range; 1.5 fails as the wrong
         // type.
         GK_TAKE(duration_ms, c.u32("durationMs"));
         return commands::set_emote_duration(c.app, *state, id, duration_ms);
       }},
      {"set_emote_hotkey",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         // An absent or null hotkeyDigit arrives as no hotkey; this layer checks only the u8
         // range, so 200 passes here.
         GK_TAKE(hotkey_digit, c.optional_u8("hotkeyDigit"));
         return commands::set_emote_hotkey(c.app, *state, id, hotkey_digit);
       }},
      {"append_emote_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         GK_TAKE(path, c.string("path"));
         return commands::append_emote_frame(c.app, *state, id, path);
       }},
      {"replace_emote_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         GK_TAKE(index, c.index("index"));
         GK_TAKE(path, c.string("path"));
         return commands::replace_emote_frame(c.app, *state, id, index, path);
       }},
      {"remove_emote_frame",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         GK_TAKE(index, c.index("index"));
         return commands::remove_emote_frame(c.app, *state, id, index);
       }},
      {"trigger_emote",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         GK_TAKE(id, c.string("id"));
         return commands::trigger_emote(c.app, *state, id);
       }},
      {"finalize_emote_window",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::finalize_emote_window(*state);
       }},
      {"set_emote_reposition_mode",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         // The JSON member is named enabled, not value as in the other boolean setters.
         GK_TAKE(enabled, c.boolean("enabled"));
         return commands::set_emote_reposition_mode(c.app, *state, enabled);
       }},

      // Settings and history.
      {"get_settings",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::get_settings(*state);
       }},
      {"undo_settings",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::undo_settings(c.app, *state);
       }},
      {"redo_settings",
       [](const Call& c) {
         GK_TAKE(state, c.state());
         return commands::redo_settings(c.app, *state);
       }},
  };
  return table;
}

#undef GK_TAKE

// The commands that take nothing but `app` and would wait now: they run as
// background tasks. pick_image_file waits for the user's dialog;
// list_microphones for the sound system, until the backend first knows the
// devices (a server still starting answers late), and never after.
using TaskBody = CommandResult (*)(AppHandle&);
// Returns the body to run as a task, or nullptr when the table should handle the name. It is asked
// on each request, so list_microphones moves from the task path to the table once the backend
// reports known input devices.
TaskBody body_that_would_wait(AppHandle& app, std::string_view name) {
  if (name == "pick_image_file") return &commands::pick_image_file;
  if (name == "list_microphones" && !app.audio_backend().has_known_input_devices()) return &commands::list_microphones;
  return nullptr;
}

// A body that throws still answers its request, so the page's promise never
// waits forever and the failure does not unwind into the event loop.
template <class Body>
CommandResult run_guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return CommandResult::failure(std::string("Unexpected error: ") + e.what());
  } catch (...) {
    return CommandResult::failure("Unexpected error");
  }
}

}  // namespace

// The return value says only whether the name was handled, not whether the command succeeded;
// command failures travel through respond.
bool dispatch_command(AppHandle& app, std::string_view name, std::string_view args_json, Responder respond) {
  // Tried before the table so a waiting command does not block the calling thread; these bodies
  // take only the app, so args_json is not parsed for them.
  if (auto* body = body_that_would_wait(app, name)) {
    // The task owns the request and answers it once the body returns, while
    // the main thread goes on serving others. The arguments are not looked at.
    AppHandle* handle = &app;
    // respond is moved into the task, so this call no longer owns it and the answer comes from the
    // task's thread.
    app.spawn_task([handle, body, respond = std::move(respond)] {
      respond(run_guarded([handle, body] { return body(*handle); }));
    });
    return true;
  }

  const auto& table = handlers();
  auto it = table.find(name);
  // An unknown name returns before parsing or answering; respond is dropped uncalled.
  if (it == table.end()) return false;

  // Malformed text or a top level that is not an object yields empty args, so the first required
  // key reports missing: set_locked with "[true]" and state managed answers "invalid args `value`
  // for command `set_locked`: command set_locked missing required key value".
  const CommandArgs args = CommandArgs::parse(args_json);
  const Call call{app, name, args};
  // The lambda captures by reference because it runs and returns before call, args and it leave
  // scope; respond runs here, on the calling thread.
  respond(run_guarded([&] { return it->second(call); }));
  return true;
}

// For example "Command foo not found"; dispatch_command itself never produces this text.
std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace gk
