// The command dispatcher: names, the state, the order in which parameters are
// taken, what a refused command leaves behind, and the answers.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "commands/dispatch.h"
#include "commands/dispatch_args.h"
#include "images/file_dialog.h"
#include "images/image_decoder.h"
#include "store/settings_manager.h"
#include "support/fakes.h"
#include "windows/window_manager.h"

namespace gk {
namespace {

// Uses the aliasing constructor with an empty owner: the pointer refers to `object` but owns
// nothing, so nothing is deleted and `object` must outlive every copy.
template <class T>
std::shared_ptr<const T> unowned(const T& object) {
  return std::shared_ptr<const T>(std::shared_ptr<const T>{}, &object);
}

// The 44 commands that take the application state.
const std::vector<std::string> kStateCommands = {
    "append_idle_frame", "append_talking_frame", "replace_idle_frame", "replace_talking_frame",
    "remove_idle_frame", "remove_talking_frame", "set_frame_interval",
    "set_microphone", "set_sensitivity", "set_noise_gate", "set_hold_time", "set_agc_enabled",
    "launch_character", "hide_character", "set_always_on_top", "set_locked", "set_click_through",
    "nudge_character_size", "nudge_character_position",
    "set_character_opacity", "set_rotation", "set_flipped", "set_shadow_enabled", "set_outline_enabled",
    "set_physics_enabled", "set_physics_intensity",
    "list_profiles", "create_profile", "switch_profile", "delete_profile",
    "add_emote", "delete_emote", "rename_emote", "set_emote_duration", "set_emote_hotkey", "append_emote_frame",
    "replace_emote_frame", "remove_emote_frame", "trigger_emote", "finalize_emote_window",
    "set_emote_reposition_mode",
    "get_settings", "undo_settings", "redo_settings",
};

// Audio backend with no devices: listing returns an empty list, there is no default device and
// building a stream always fails.
class NoDevicesBackend final : public AudioBackend {
 public:
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> input_devices() override {
    return std::vector<std::shared_ptr<AudioInputDevice>>{};
  }
  Expected<std::vector<std::shared_ptr<AudioInputDevice>>> known_input_devices() override {
    // Counts the calls so a test can tell whether a command body has reached the backend yet.
    ++known_asked;
    return input_devices();
  }
  bool has_known_input_devices() const override { return devices_known; }
  std::shared_ptr<AudioInputDevice> default_input_device() override { return nullptr; }
  Expected<std::unique_ptr<AudioStream>> build_input_stream(const AudioInputDevice&, const AudioInputConfig&,
                                                            AudioDataCallback, AudioErrorCallback) override {
    return Expected<std::unique_ptr<AudioStream>>::failure("no devices");
  }
  bool devices_known = true;  // false: known_input_devices() would wait
  int known_asked = 0;        // calls of known_input_devices()
};

// A dialog the user cancels.
class CancelledDialog final : public FileDialog {
 public:
  // Returns a future that is already ready with no path, as if the user cancelled, and counts how
  // often the dialog was opened.
  std::future<std::optional<std::string>> open_file(std::vector<FileDialogFilter>) override {
    ++opened;
    std::promise<std::optional<std::string>> answer;
    answer.set_value(std::nullopt);
    return answer.get_future();
  }
  int opened = 0;
};

// Every decode succeeds, so any refusal from an image command in these tests comes from the path
// or arguments rather than the decoder.
class AcceptingDecoder final : public ImageDecoder {
 public:
  Status decode_file(const std::filesystem::path&, ImageFormat) override { return Status::success(); }
};

class ThrowingDecoder final : public ImageDecoder {
 public:
  // Throws instead of returning a status so the dispatcher's handling of an escaped exception can
  // be tested.
  Status decode_file(const std::filesystem::path&, ImageFormat) override {
    throw std::runtime_error("decoder exploded");
  }
};

struct Answer {
  // What `dispatch_command` returned: false means the name was not recognised.
  bool handled = false;
  // A command must answer exactly once; `ok` and `refused` fail the test on any other count.
  std::vector<CommandResult> results;  // every answer given so far
};

class DispatchTest : public ::testing::Test {
 protected:
  // Wires the data directory, audio backend and decoder into the fake app, but registers no state;
  // tests call `register_state` when they need it.
  DispatchTest() {
    app.data_dir = dir.path();
    app.audio = &backend;
    app.decoder = &decoder;
  }

  // What the setup hook registers, with an audio queue the test reads itself.
  void register_state() {
    // The settings manager gets the fake app's own clocks through non-owning pointers and discards
    // its log lines.
    settings = SettingsManager::load(dir.path(), unowned<MonotonicClock>(app.mono), unowned<WallClock>(app.wall),
                                     [](const std::string&) {});
    // The sender goes to the engine and the receiver stays with the test, so it can check that
    // refused commands queued no audio command.
    auto [sender, receiver] = make_audio_command_queue();
    audio_queue.emplace(std::move(receiver));
    const Settings s = settings->current_settings();
    // The engine's live cells start from the loaded settings, so `engine->sensitivity` equals the
    // stored threshold until a command changes it.
    engine = std::make_shared<AudioEngine>(
        std::move(sender),
        AudioCells::make(s.sensitivityThreshold, s.noiseGateThreshold, s.mouthHoldTimeMs, s.agcEnabled));
    // Registering the state makes state-taking commands resolve instead of being refused with the
    // state-not-managed text.
    app.manage(std::make_shared<const AppState>(
        AppState{settings, engine, std::make_shared<WindowManager>(app, settings)}));
  }

  std::shared_ptr<Answer> send(const std::string& name, const std::string& args = "{}") {
    // The answer is shared with the callback, so it stays alive when a deferred task answers after
    // `send` has returned.
    auto answer = std::make_shared<Answer>();
    answer->handled =
        dispatch_command(app, name, args, [answer](const CommandResult& r) { answer->results.push_back(r); });
    return answer;
  }

  // Sends a command that must answer once and succeed; returns the JSON.
  std::string ok(const std::string& name, const std::string& args = "{}") {
    auto a = send(name, args);
    EXPECT_TRUE(a->handled) << name;
    // Checks the count before indexing, so a missing answer is reported instead of reading out of
    // range.
    if (a->results.size() != 1) {
      ADD_FAILURE() << name << " answered " << a->results.size() << " times";
      return {};
    }
    EXPECT_TRUE(a->results[0].ok()) << name << ": " << a->results[0].error();
    return a->results[0].json();
  }

  // Sends a command that must answer once and fail; returns the error text.
  std::string refused(const std::string& name, const std::string& args = "{}") {
    auto a = send(name, args);
    EXPECT_TRUE(a->handled) << name;
    if (a->results.size() != 1) {
      ADD_FAILURE() << name << " answered " << a->results.size() << " times";
      return {};
    }
    EXPECT_FALSE(a->results[0].ok()) << name << " answered " << a->results[0].json();
    return a->results[0].error();
  }

  test::TempDir dir;
  NoDevicesBackend backend;
  AcceptingDecoder decoder;
  test::FakeApp app;
  std::shared_ptr<SettingsManager> settings;
  std::optional<AudioCommandReceiver> audio_queue;
  std::shared_ptr<AudioEngine> engine;
};

TEST_F(DispatchTest, NamesMustMatchExactly) {
  register_state();
  // Near misses must all go unhandled with no answer: other case, surrounding spaces, a missing or
  // extra letter, the empty name, and a 13-byte name that ends in a NUL.
  for (const std::string& name : std::vector<std::string>{"Get_settings", "GET_SETTINGS", "get_settings ", " get_settings", "get_setting", "get_settingsx", "",
        "pick_image_files", "Pick_image_file", std::string("get_settings\0", 13)}) {
    SCOPED_TRACE(name);
    auto a = send(name);
    EXPECT_FALSE(a->handled);
    EXPECT_TRUE(a->results.empty());
  }
  EXPECT_EQ(command_not_found_text("Get_settings"), "Command Get_settings not found");
  EXPECT_TRUE(app.events.events().empty());
}

TEST_F(DispatchTest, BeforeRegistrationEveryStateCommandIsRefusedWithTheStateText) {
  // Guards the list so that a command added to or dropped from it is noticed.
  ASSERT_EQ(kStateCommands.size(), 44u);
  for (const auto& name : kStateCommands) {
    SCOPED_TRACE(name);
    // The state is taken first: its text wins over missing arguments.
    EXPECT_EQ(refused(name, "{}"), state_not_managed_text(name));
    // Even unparseable arguments give the state text, which shows the state is resolved before any
    // argument is read.
    EXPECT_EQ(refused(name, "not json"), state_not_managed_text(name));
  }
  EXPECT_EQ(refused("set_locked", "{}"),
            "state not managed for field `state` on command `set_locked`. You must call `.manage()` before using "
            "this command");
  EXPECT_TRUE(app.events.events().empty());
  // Nothing is written to disk while no state is registered.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.json"));
}

TEST_F(DispatchTest, TheSameCommandWorksOnceTheStateIsRegistered) {
  EXPECT_EQ(refused("get_settings"), state_not_managed_text("get_settings"));
  register_state();
  EXPECT_EQ(ok("get_settings"), serialize_settings(settings->current_settings()));
}

TEST_F(DispatchTest, CommandsWithoutStateWorkBeforeRegistration) {
  // These commands need no state: with no devices the list is "[]", and a valid path is echoed
  // back as a JSON string.
  EXPECT_EQ(ok("list_microphones"), "[]");
  EXPECT_EQ(ok("validate_image_path", R"({"path":"a.png"})"), R"("a.png")");
  EXPECT_EQ(refused("validate_image_path", R"({"path":"notes.txt"})"), "Unsupported image format.");
  // The arguments are read, not the state.
  EXPECT_EQ(refused("validate_image_path"),
            "invalid args `path` for command `validate_image_path`: command validate_image_path missing required "
            "key path");
  // A JSON array is not an object, so the first key is reported as missing.
  EXPECT_EQ(refused("read_image_as_data_url", "[]"),
            "invalid args `path` for command `read_image_as_data_url`: command read_image_as_data_url missing "
            "required key path");
  EXPECT_EQ(refused("save_processed_frame", R"({"base64Png":5})"),
            "invalid args `base64Png` for command `save_processed_frame`: invalid type: integer `5`, expected a "
            "string");
}

TEST_F(DispatchTest, RefusedArgumentsChangeNothing) {
  register_state();
  const std::string config_before = test::read_file(settings->config_path());
  const Settings settings_before = settings->current_settings();

  struct Case {
    std::string name, args, error;
  };
  // Arguments are decoded in the command's parameter order and the first failure is reported.
  // Values outside a type's range, wrong JSON types, a key with different case, an array, and
  // bytes after an embedded NUL are all refused with serde-style texts.
  const std::vector<Case> cases = {
      // The first argument in order is reported, later ones are not looked at.
      {"replace_idle_frame", R"({"path":"a.png"})",
       "invalid args `index` for command `replace_idle_frame`: command replace_idle_frame missing required key index"},
      {"replace_idle_frame", R"({"index":"0"})",
       R"(invalid args `index` for command `replace_idle_frame`: invalid type: string "0", expected u64)"},
      {"replace_emote_frame", R"({"index":0,"path":"a.png"})",
       "invalid args `id` for command `replace_emote_frame`: command replace_emote_frame missing required key id"},
      {"nudge_character_position", R"({"dy":"a"})",
       "invalid args `dx` for command `nudge_character_position`: command nudge_character_position missing "
       "required key dx"},
      {"nudge_character_position", R"({"dx":1,"dy":"a"})",
       R"(invalid args `dy` for command `nudge_character_position`: invalid type: string "a", expected f64)"},
      {"set_sensitivity", R"({"value":256})",
       "invalid args `value` for command `set_sensitivity`: invalid value: integer `256`, expected u8"},
      {"set_sensitivity", R"({"value":-1})",
       "invalid args `value` for command `set_sensitivity`: invalid value: integer `-1`, expected u8"},
      {"set_sensitivity", std::string(R"({"value":40})") + std::string("\0garbage", 8),
       "invalid args `value` for command `set_sensitivity`: command set_sensitivity missing required key value"},
      {"set_sensitivity", R"({"Value":10})",
       "invalid args `value` for command `set_sensitivity`: command set_sensitivity missing required key value"},
      {"set_frame_interval", R"({"value":1.5})",
       "invalid args `value` for command `set_frame_interval`: invalid type: floating point `1.5`, expected u32"},
      {"set_emote_duration", R"({"id":"emote_1","durationMs":-1})",
       "invalid args `durationMs` for command `set_emote_duration`: invalid value: integer `-1`, expected u32"},
      {"set_emote_hotkey", R"({"id":"emote_1","hotkeyDigit":"3"})",
       R"(invalid args `hotkeyDigit` for command `set_emote_hotkey`: invalid type: string "3", expected u8 or null)"},
      {"set_locked", "[true]",
       "invalid args `value` for command `set_locked`: command set_locked missing required key value"},
      {"set_agc_enabled", R"({"value":"true"})",
       R"(invalid args `value` for command `set_agc_enabled`: invalid type: string "true", expected a boolean)"},
      {"set_emote_reposition_mode", R"({"value":true})",
       "invalid args `enabled` for command `set_emote_reposition_mode`: command set_emote_reposition_mode missing "
       "required key enabled"},
      {"create_profile", R"({"name":null})",
       "invalid args `name` for command `create_profile`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    EXPECT_EQ(refused(c.name, c.args), c.error);
  }

  // After every refusal, the config file bytes, the settings, the undo history, events, the audio
  // queue and the live sensitivity cell must all be untouched.
  EXPECT_EQ(test::read_file(settings->config_path()), config_before);
  EXPECT_EQ(settings->current_settings(), settings_before);
  EXPECT_EQ(settings->undo_depth(), 0u);
  EXPECT_TRUE(app.events.events().empty());
  EXPECT_FALSE(audio_queue->try_receive().has_value());
  EXPECT_EQ(engine->sensitivity->load(), settings_before.sensitivityThreshold);
}

TEST_F(DispatchTest, DecodedValuesReachTheBodies) {
  register_state();

  // Extra keys are ignored; 150 is stored as sent, the live cell takes 100.
  EXPECT_EQ(ok("set_sensitivity", R"({"value":150,"extra":[1,2],"VALUE":3})"), "null");
  EXPECT_EQ(settings->current_settings().sensitivityThreshold, 150);
  EXPECT_EQ(engine->sensitivity->load(), 100);
  EXPECT_EQ(app.events.names(), std::vector<std::string>{"settings-updated"});

  // An integer where a float is expected is that float.
  ok("set_character_opacity", R"({"value":0.25})");
  EXPECT_EQ(settings->current_settings().characterWindow.opacity, 0.25f);
  // The JSON integer 1 is accepted for a float parameter and stored as 1.0f.
  ok("set_character_opacity", R"({"value":1})");
  EXPECT_EQ(settings->current_settings().characterWindow.opacity, 1.0f);

  // The largest u32 is accepted and stored unchanged.
  ok("set_frame_interval", R"({"value":4294967295})");
  EXPECT_EQ(settings->current_settings().frameIntervalMs, 4294967295u);

  // JSON escapes are decoded, so each doubled backslash in the text becomes one backslash in the
  // stored path.
  ok("append_talking_frame", R"({"path":"C:\\frames\\t.png"})");
  EXPECT_EQ(settings->current_settings().talkingFrames, std::vector<std::string>{R"(C:\frames\t.png)"});
}

TEST_F(DispatchTest, EmoteHotkeyLeftOutClearsItLikeNull) {
  register_state();
  const std::string answer = ok("add_emote");
  // `add_emote` answers with the serialized new emote, whose `id` is then used for the hotkey
  // calls.
  const std::string id = nlohmann::json::parse(answer).at("id").get<std::string>();
  ASSERT_TRUE(settings->find_emote(id).has_value());
  EXPECT_EQ(answer, serialize_emote(*settings->find_emote(id)));

  // The id is encoded as a JSON string so that any quotes or backslashes in it stay valid in the
  // argument text.
  const std::string id_json = nlohmann::json(id).dump();
  // Each pass sets the hotkey to 3 first, so that leaving the key out and sending null are each
  // shown to clear it.
  for (const std::string& cleared : {R"({"id":)" + id_json + "}", R"({"id":)" + id_json + R"(,"hotkeyDigit":null})"}) {
    SCOPED_TRACE(cleared);
    EXPECT_EQ(ok("set_emote_hotkey", R"({"id":)" + id_json + R"(,"hotkeyDigit":3})"), "null");
    EXPECT_EQ(settings->find_emote(id)->hotkeyDigit, std::optional<std::uint8_t>(3));
    EXPECT_EQ(ok("set_emote_hotkey", cleared), "null");
    EXPECT_EQ(settings->find_emote(id)->hotkeyDigit, std::nullopt);
  }
}

TEST_F(DispatchTest, AnswersCarryTheBodyResult) {
  register_state();
  // `get_settings` accepts "null" as its arguments, so a command without parameters does not read
  // them.
  EXPECT_EQ(ok("get_settings", "null"), serialize_settings(settings->current_settings()));
  EXPECT_EQ(ok("list_profiles"), serialize_profile_list(settings->list_profiles()));
  // Switching to an unknown profile answers false rather than failing, and sends no event.
  EXPECT_EQ(ok("switch_profile", R"({"name":"Nobody"})"), "false");
  EXPECT_TRUE(app.events.events().empty());
  // Undo with an empty history is refused with this text.
  EXPECT_EQ(refused("undo_settings"), "Nothing to undo.");

  // A setter broadcasts each time, also when the value does not change.
  EXPECT_EQ(ok("set_shadow_enabled", R"({"value":true})"), "null");
  EXPECT_EQ(ok("set_shadow_enabled", R"({"value":true})"), "null");
  const auto events = app.events.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (test::RecordedEvent{"settings-updated", serialize_settings(settings->current_settings())}));
  EXPECT_EQ(events[1], events[0]);
}

// The commands that would wait leave the main thread free: dispatch returns
// unanswered, and their task answers once when it runs. list_microphones
// would wait only until the backend first knows the devices; from then on it
// is answered during dispatch.
TEST_F(DispatchTest, CommandsThatWouldWaitAnswerFromTheirTaskAfterDispatchReturns) {
  // With `defer_tasks` set, the fake app holds queued tasks until `run_deferred_tasks`, so a test
  // can see what dispatch answered before any task ran.
  CancelledDialog dialog;
  app.dialog = &dialog;
  app.defer_tasks = true;
  struct Case {
    std::string name;
    bool devices_known;
    std::function<int()> body_runs;  // how often the body has reached its service
    bool as_task;
    bool ok;
    std::string answer;  // the JSON, or the error text
  };
  const std::vector<Case> cases = {
      {"pick_image_file", true, [&] { return dialog.opened; }, true, false, "No file selected."},
      {"list_microphones", false, [&] { return backend.known_asked; }, true, true, "[]"},
      {"list_microphones", true, [&] { return backend.known_asked; }, false, true, "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.devices_known ? ", devices known" : ", devices not known yet"));
    backend.devices_known = c.devices_known;
    // Body runs are counted before and after, so only this case's calls are compared.
    const int runs_before = c.body_runs();
    // No state is needed, and the arguments are not looked at.
    auto a = send(c.name, "not json");
    EXPECT_TRUE(a->handled);
    EXPECT_EQ(a->results.size(), c.as_task ? 0u : 1u);
    // A deferred command must neither answer nor reach its service during dispatch; one answered
    // during dispatch must have done both already.
    EXPECT_EQ(c.body_runs() - runs_before, c.as_task ? 0 : 1);

    // After the tasks run, every case has reached its service exactly once and answered once; the
    // cancelled dialog answers "No file selected."
    app.run_deferred_tasks();
    EXPECT_EQ(c.body_runs() - runs_before, 1);
    ASSERT_EQ(a->results.size(), 1u);
    EXPECT_EQ(a->results[0].ok(), c.ok);
    EXPECT_EQ(c.ok ? a->results[0].json() : a->results[0].error(), c.answer);
  }
}

TEST_F(DispatchTest, ABodyThatThrowsStillAnswersOnce) {
  ThrowingDecoder throwing;
  app.decoder = &throwing;
  // The thrown message is prefixed with "Unexpected error: ", and `refused` checks that exactly
  // one answer was given.
  EXPECT_EQ(refused("validate_image_path", R"({"path":"a.png"})"), "Unexpected error: decoder exploded");
}

}  // namespace
}  // namespace gk
