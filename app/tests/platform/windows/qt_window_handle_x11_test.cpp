// The Qt window handle on a real X server (a private Xvfb), framed by a
// window manager that the test plays itself, one step at a time: a frame
// moved without a word to the window, a reply to an earlier request that
// comes after a resize was asked for, a size the window manager rounds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "windows/qt_window_handle.h"
#include "x11_window_manager.h"

namespace gk {
namespace {

using x11test::ConfigureRequest;
using x11test::Point;
using x11test::ScriptedWindowManager;
using x11test::Size;

std::string describe(const std::vector<WindowEvent>& events) {
  std::string text;
  for (const WindowEvent& e : events) {
    if (e.kind == WindowEvent::Kind::Moved) text += "Moved(" + std::to_string(e.x) + "," + std::to_string(e.y) + ") ";
    if (e.kind == WindowEvent::Kind::Resized)
      text += "Resized(" + std::to_string(e.width) + "x" + std::to_string(e.height) + ") ";
  }
  return text.empty() ? "no events" : text;
}

// Runs xdotool on the test's display; true when it succeeded.
bool xdotool(const std::string& args) { return std::system(("xdotool " + args).c_str()) == 0; }

// Counts the left presses that reach a window.
class PressCounter final : public QObject {
 public:
  int presses = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return false;
  }
};

class X11WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm.error().empty()) << wm.error();
    // As the program's avatar windows are made: frameless, 32-bit, off the
    // taskbar, with their native window from the start.
    widget = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::Tool);
    widget->setAttribute(Qt::WA_TranslucentBackground);
    widget->resize(200, 100);
    widget->winId();
    handle = make_qt_window_handle(widget.get(), "character");
  }

  void TearDown() override {
    handle.reset();
    widget.reset();
  }

  xcb_window_t id() const { return static_cast<xcb_window_t>(widget->windowHandle()->winId()); }

  // Places the window at (x, y) and shows it; the window manager frames it
  // there. What is reported from then on is in `events`.
  void show_framed(int x, int y) {
    ASSERT_TRUE(handle->set_position(x, y).ok());
    handle->on_window_event([this](const WindowEvent& e) { events.push_back(e); });
    ASSERT_TRUE(handle->show().ok());
    ASSERT_TRUE(wm.wait_for_map_request(id())) << "the window was not mapped";
    wm.manage(id(), x, y);
    wm.answer_all();
    ASSERT_EQ(wm.position_of(id()), Point(x, y));
    events.clear();
  }

  ScriptedWindowManager wm;
  std::unique_ptr<QWidget> widget;
  std::unique_ptr<WindowHandle> handle;
  std::vector<WindowEvent> events;
};

// A window manager may move its frame after it has resized the window (and
// told it so), with no event for the window itself. The handle follows the
// frame's own events; and it asks the window manager where the window stands
// (a ConfigureWindow that changes nothing), whose answer is what Qt goes by,
// so that a drag started from the window starts where the pointer is.
TEST_F(X11WindowTest, AFrameMovedAfterTheWindowWasResizedIsFollowed) {
  show_framed(100, 80);
  wm.resize(id(), 250, 100);
  wm.answer_all();
  ASSERT_EQ(describe(events), "Resized(250x100) ");

  wm.move_frame(id(), 300, 200);
  wm.answer_all();
  EXPECT_EQ(describe(events), "Resized(250x100) Moved(300,200) ");
  const QPoint qt_place = widget->windowHandle()->position();
  EXPECT_EQ(Point(qt_place.x(), qt_place.y()), Point(300, 200)) << "Qt's own idea of the place";

  PressCounter counter;
  widget->windowHandle()->installEventFilter(&counter);
  ASSERT_TRUE(xdotool("mousemove 350 250 mousedown 1"));
  const bool pressed = x11test::run_qt_until([&] { return counter.presses > 0; });
  if (pressed) {
    EXPECT_TRUE(widget->windowHandle()->startSystemMove());
  }
  x11test::run_qt_until([&] {
    wm.answer_all();
    return !wm.move_resize_presses().empty();
  });
  ASSERT_TRUE(xdotool("mouseup 1"));
  ASSERT_TRUE(pressed) << "the press did not reach the window";
  ASSERT_EQ(wm.move_resize_presses().size(), 1u) << "no move was asked of the window manager";
  EXPECT_EQ(wm.move_resize_presses()[0], Point(350, 250)) << "the drag starts where the pointer is";
}

// The window manager's reply to a move can come after the program has asked
// for a new size, and before the window manager has read that request. The
// size asked for still stands until its own answer: the window is centred
// with it and, locked meanwhile, held at it.
TEST_F(X11WindowTest, ASizeAskedForOutlivesTheReplyToAnEarlierMove) {
  show_framed(100, 80);
  ASSERT_TRUE(handle->set_position(120, 80).ok());
  ASSERT_TRUE(handle->set_size(300, 100).ok());
  const std::vector<ConfigureRequest> asked = wm.wait_for_configure_requests(id(), 2);
  ASSERT_EQ(asked.size(), 2u);
  ASSERT_TRUE(asked[0].moves() && !asked[0].resizes());
  ASSERT_TRUE(asked[1].resizes());

  wm.answer_next(id());  // the move, told by a synthetic ConfigureNotify
  ASSERT_TRUE(wm.catch_up(id()));

  ASSERT_TRUE(handle->center().ok());
  // Still waiting: the size, maybe a place query, and the centring move.
  const std::vector<ConfigureRequest> waiting = wm.wait_for_configure_requests(
      id(), [](const std::vector<ConfigureRequest>& r) { return !r.empty() && r.back().moves(); });
  ASSERT_FALSE(waiting.empty());
  ASSERT_TRUE(waiting.back().moves()) << "the window was not centred";
  EXPECT_EQ(waiting.back().x, (1280 - 300) / 2) << "centred with the size asked for";
  ASSERT_TRUE(handle->set_resizable(false).ok());
  EXPECT_EQ(wm.size_limits_of(id()).max, Size(300, 100)) << "locked at the size asked for";

  wm.answer_all();
  EXPECT_EQ(wm.size_of(id()), Size(300, 100));
  EXPECT_EQ(wm.position_of(id()), Point((1280 - 300) / 2, (800 - 100) / 2));
  EXPECT_EQ(describe(events), "Moved(120,80) Resized(300x100) Moved(490,350) ");
}

// A locked window that the program resizes is held at the size it asked for
// until the window manager answers; where it gives another size (here it
// rounds to even sizes, as one honouring a resize increment of 2 does), the
// window is held at the size it was given, also after Qt has rewritten the
// size hints on showing it again.
TEST_F(X11WindowTest, ALockedWindowIsHeldAtTheSizeTheWindowManagerGave) {
  wm.set_size_step(2);
  show_framed(100, 80);
  ASSERT_TRUE(handle->set_resizable(false).ok());
  ASSERT_TRUE(handle->set_size(301, 151).ok());
  wm.answer_all();
  ASSERT_EQ(wm.size_of(id()), Size(300, 150));
  EXPECT_EQ(describe(events), "Resized(300x150) ");
  EXPECT_EQ(wm.size_limits_of(id()).min, Size(300, 150));
  EXPECT_EQ(wm.size_limits_of(id()).max, Size(300, 150));

  ASSERT_TRUE(handle->hide().ok());
  wm.answer_all();
  ASSERT_TRUE(handle->show().ok());
  ASSERT_TRUE(wm.wait_for_map_request(id()));
  wm.manage(id(), 100, 80);
  wm.answer_all();
  EXPECT_EQ(wm.size_limits_of(id()).max, Size(300, 150)) << "after showing again";
  EXPECT_EQ(wm.size_of(id()), Size(300, 150));
  EXPECT_EQ(describe(events), "Resized(300x150) ");
}

// A private X server for the whole run, stopped at the end (and with the
// test, should it die).
class XServer {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      // Its notes on the displays it passed over are no news.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
             "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace
}  // namespace gk

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  gk::XServer server;
  if (!server.start()) {
    std::fprintf(stderr, "could not start Xvfb\n");
    return 1;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  gk::x11test::ScriptedWindowManager::advertise_move_resize(c);
  xcb_disconnect(c);
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  char runtime_dir[] = "/tmp/gk-x11-test-XXXXXX";
  if (mkdtemp(runtime_dir) != nullptr) qputenv("XDG_RUNTIME_DIR", runtime_dir);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  rmdir(runtime_dir);
  return result;
}
