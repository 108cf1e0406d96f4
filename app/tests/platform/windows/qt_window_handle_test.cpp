// The Qt window handle on the offscreen platform at a device pixel ratio of 2:
// logical values in, physical values out, events after the widget saw them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "windows/qt_window_handle.h"

namespace gk {
namespace {

// Each test gets a new frameless top-level widget, 200 x 100 logical pixels at (40, 30), and a
// handle labelled character over it; the fixture owns the widget, so a test can destroy it while
// the handle lives on.
class QtWindowHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widget = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    widget->resize(200, 100);
    widget->move(40, 30);
    handle = make_qt_window_handle(widget.get(), "character");
  }

  // Processing events after the show lets Qt finish it before a test looks at or changes the
  // window.
  void show() {
    ASSERT_TRUE(handle->show().ok());
    QCoreApplication::processEvents();
  }

  std::unique_ptr<QWidget> widget;
  std::unique_ptr<WindowHandle> handle;
};

TEST_F(QtWindowHandleTest, ReportsPhysicalPixelsOfLogicalGeometry) {
  show();
  std::vector<WindowEvent> events;
  QPoint seen_pos;
  // The handler records the widget's position when it runs, to show the widget had already moved
  // by then.
  handle->on_window_event([&](const WindowEvent& e) {
    events.push_back(e);
    seen_pos = widget->pos();
  });

  // 120.4 and 60.6 round to (120, 61) logical pixels; at scale 2 the events carry (240, 122) and
  // 600 x 300.
  ASSERT_TRUE(handle->set_position(120.4, 60.6).ok());
  ASSERT_TRUE(handle->set_size(300, 150).ok());
  // Nothing is reported from inside the setters; events wait for the event loop.
  EXPECT_TRUE(events.empty()) << "events come after the widget has handled them";
  QCoreApplication::processEvents();

  EXPECT_EQ(widget->pos(), QPoint(120, 61));
  EXPECT_EQ(widget->size(), QSize(300, 150));
  // The size comes first, so that a move handler finds the new size stored.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::Resized);
  EXPECT_EQ(events[0].width, 600u);
  EXPECT_EQ(events[0].height, 300u);
  EXPECT_EQ(events[1].kind, WindowEvent::Kind::Moved);
  EXPECT_EQ(events[1].x, 240);
  EXPECT_EQ(events[1].y, 122);
  EXPECT_EQ(seen_pos, QPoint(120, 61));

  Expected<double> scale = handle->scale_factor();
  ASSERT_TRUE(scale.ok());
  EXPECT_EQ(scale.value(), 2.0);

  auto monitor = handle->current_monitor();
  ASSERT_TRUE(monitor.ok());
  ASSERT_TRUE(monitor.value().has_value());
  // The monitor is the widget's screen with its logical geometry doubled into physical pixels.
  const QRect screen = widget->screen()->geometry();
  EXPECT_EQ(monitor.value()->x, screen.x() * 2);
  EXPECT_EQ(monitor.value()->width, static_cast<std::uint32_t>(screen.width() * 2));
  EXPECT_EQ(monitor.value()->height, static_cast<std::uint32_t>(screen.height() * 2));
  EXPECT_EQ(monitor.value()->scale_factor, 2.0);
}

TEST_F(QtWindowHandleTest, ANewHandlerReplacesTheOldOne) {
  show();
  int first = 0, second = 0;
  handle->on_window_event([&](const WindowEvent&) { ++first; });
  handle->on_window_event([&](const WindowEvent&) { ++second; });
  // Only the latest handler is called, so registering twice does not chain them.
  handle->set_position(10, 10);
  QCoreApplication::processEvents();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

// Qt holds the move and resize of a hidden widget until it is shown; the
// handle reports them at once, as for a shown window, and the replay at the
// show reports nothing more.
TEST_F(QtWindowHandleTest, AHiddenWindowReportsItsMovesAndResizesAndTheShowNothing) {
  std::vector<WindowEvent> events;
  handle->on_window_event([&](const WindowEvent& e) { events.push_back(e); });
  ASSERT_FALSE(widget->isVisible());

  // At scale 2 the move to (70, 80) reports (140, 160), and the size 216 x 108 below reports 432 x
  // 216.
  ASSERT_TRUE(handle->set_position(70, 80).ok());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::Moved);
  EXPECT_EQ(events[0].x, 140);
  EXPECT_EQ(events[0].y, 160);

  // Locking first checks that set_size still resizes a hidden window that is not resizable.
  ASSERT_TRUE(handle->set_resizable(false).ok());
  ASSERT_TRUE(handle->set_size(216, 108).ok());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, WindowEvent::Kind::Resized);
  EXPECT_EQ(events[1].width, 432u);
  EXPECT_EQ(events[1].height, 216u);

  show();
  QCoreApplication::processEvents();
  EXPECT_EQ(events.size(), 2u) << "showing the window changed nothing";
  EXPECT_EQ(widget->pos(), QPoint(70, 80));
  EXPECT_EQ(widget->size(), QSize(216, 108));

  // Hiding and moving again shows the same holds after the window has been shown once, not only
  // before the first show.
  ASSERT_TRUE(handle->hide().ok());
  ASSERT_TRUE(handle->set_position(90, 80).ok());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].kind, WindowEvent::Kind::Moved);
  EXPECT_EQ(events[2].x, 180);
  show();
  QCoreApplication::processEvents();
  EXPECT_EQ(events.size(), 3u);
}

// The place and size given before the handler is registered (the start-up
// placement) are not reported, on arrival or at the first show; what follows
// is.
TEST_F(QtWindowHandleTest, PlacementBeforeTheHandlerIsNotReported) {
  ASSERT_TRUE(handle->set_position(300, 200).ok());
  ASSERT_TRUE(handle->set_size(150, 120).ok());
  std::vector<WindowEvent> events;
  handle->on_window_event([&](const WindowEvent& e) { events.push_back(e); });
  QCoreApplication::processEvents();
  show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(widget->pos(), QPoint(300, 200));

  ASSERT_TRUE(handle->set_position(310, 200).ok());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, WindowEvent::Kind::Moved);
  // 310 logical pixels is 620 physical: the first move after the handler is reported.
  EXPECT_EQ(events[0].x, 620);

  // Back to the start-up place: a move like any other now.
  ASSERT_TRUE(handle->set_position(300, 200).ok());
  QCoreApplication::processEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].x, 600);
}

TEST_F(QtWindowHandleTest, NotResizableFixesTheSizeWhichOnlySetSizeChanges) {
  show();
  // Locking pins the minimum and maximum to the current 200 x 100; set_size moves both bounds with
  // the size, and unlocking restores Qt's defaults, 0 and QWIDGETSIZE_MAX, leaving the size as it
  // is.
  ASSERT_TRUE(handle->set_resizable(false).ok());
  EXPECT_EQ(widget->minimumSize(), QSize(200, 100));
  EXPECT_EQ(widget->maximumSize(), QSize(200, 100));

  ASSERT_TRUE(handle->set_size(250, 120).ok());
  EXPECT_EQ(widget->size(), QSize(250, 120));
  EXPECT_EQ(widget->maximumSize(), QSize(250, 120));

  ASSERT_TRUE(handle->set_resizable(true).ok());
  EXPECT_EQ(widget->minimumSize(), QSize(0, 0));
  EXPECT_EQ(widget->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(widget->size(), QSize(250, 120));
}

TEST_F(QtWindowHandleTest, FlagsChangeLiveWithoutHidingTheWindow) {
  show();
  struct Case {
    // set points to a member function of WindowHandle, so one loop drives both flag setters
    // through the same checks.
    Status (WindowHandle::*set)(bool);
    Qt::WindowType flag;
  };
  for (const Case& c : {Case{&WindowHandle::set_always_on_top, Qt::WindowStaysOnTopHint},
                        Case{&WindowHandle::set_ignore_cursor_events, Qt::WindowTransparentForInput}}) {
    for (bool on : {true, false}) {
      ASSERT_TRUE((handle.get()->*c.set)(on).ok());
      EXPECT_EQ(widget->windowHandle()->flags().testFlag(c.flag), on) << c.flag;
      EXPECT_EQ(widget->windowFlags().testFlag(c.flag), on) << c.flag;
      // The widget must stay visible, as setting window flags on a shown QWidget hides it.
      EXPECT_TRUE(widget->isVisible());
    }
  }
}

TEST_F(QtWindowHandleTest, FlagsSetBeforeTheFirstShowAreKept) {
  // Flags set while the widget is still hidden must be on its native window after the first show.
  ASSERT_TRUE(handle->set_ignore_cursor_events(true).ok());
  ASSERT_TRUE(handle->set_always_on_top(true).ok());
  EXPECT_FALSE(widget->isVisible());
  show();
  EXPECT_TRUE(widget->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(widget->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(QtWindowHandleTest, ShowHideAndCentre) {
  show();
  EXPECT_TRUE(widget->isVisible());
  ASSERT_TRUE(handle->center().ok());
  const QRect screen = widget->screen()->geometry();
  // A tolerance of one pixel allows for halving an odd difference between window and screen sizes.
  EXPECT_NEAR(widget->frameGeometry().center().x(), screen.center().x(), 1);
  EXPECT_NEAR(widget->frameGeometry().center().y(), screen.center().y(), 1);
  ASSERT_TRUE(handle->hide().ok());
  EXPECT_FALSE(widget->isVisible());
}

// The frameless window's edges act as resize handles: the cursor shows the
// direction near an edge, but not while the window may not be resized or
// lets the mouse through.
TEST_F(QtWindowHandleTest, EdgeBandShowsResizeCursors) {
  show();
  QWindow* native = widget->windowHandle();
  // A synthetic move goes straight to the native QWindow; with no override cursor set the lambda
  // returns BlankCursor, which stands for none here.
  auto hover = [&](QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, native->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(native, &move);
    QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::BlankCursor;  // blank: no override
  };
  struct Case {
    QPointF at;  // the window is 200 x 100 logical pixels
    Qt::CursorShape expected;
  };
  // Two pixels from an edge is inside the band and seven is not; the top-left and bottom-right
  // corners give the FDiag cursor, the other two BDiag.
  const Case cases[] = {
      {{198, 50}, Qt::SizeHorCursor},   {{2, 50}, Qt::SizeHorCursor},
      {{100, 2}, Qt::SizeVerCursor},    {{100, 98}, Qt::SizeVerCursor},
      {{2, 2}, Qt::SizeFDiagCursor},    {{198, 98}, Qt::SizeFDiagCursor},
      {{198, 2}, Qt::SizeBDiagCursor},  {{2, 98}, Qt::SizeBDiagCursor},
      {{100, 50}, Qt::BlankCursor},     {{193, 50}, Qt::BlankCursor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hover(c.at), c.expected) << c.at.x() << "," << c.at.y();
  }

  // Locking the size or letting the mouse through clears an override already shown without waiting
  // for the next move, and destroying the handle clears it too.
  EXPECT_EQ(hover({198, 50}), Qt::SizeHorCursor);
  ASSERT_TRUE(handle->set_resizable(false).ok());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "locking drops the cursor at once";
  EXPECT_EQ(hover({198, 50}), Qt::BlankCursor);
  ASSERT_TRUE(handle->set_resizable(true).ok());
  EXPECT_EQ(hover({198, 50}), Qt::SizeHorCursor);
  ASSERT_TRUE(handle->set_ignore_cursor_events(true).ok());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(handle->set_ignore_cursor_events(false).ok());
  EXPECT_EQ(hover({198, 50}), Qt::SizeHorCursor);
  handle.reset();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "a dropped handle leaves no cursor behind";
}

TEST_F(QtWindowHandleTest, OperationsFailOnceTheWindowIsGone) {
  // With the widget destroyed, every operation returns this error text; label() still returns the
  // name given at creation.
  widget.reset();
  const char* gone = "The window no longer exists";
  EXPECT_EQ(handle->show().error(), gone);
  EXPECT_EQ(handle->hide().error(), gone);
  EXPECT_EQ(handle->focus().error(), gone);
  EXPECT_EQ(handle->center().error(), gone);
  EXPECT_EQ(handle->set_size(1, 1).error(), gone);
  EXPECT_EQ(handle->set_position(1, 1).error(), gone);
  EXPECT_EQ(handle->set_always_on_top(true).error(), gone);
  EXPECT_EQ(handle->set_resizable(true).error(), gone);
  EXPECT_EQ(handle->set_ignore_cursor_events(true).error(), gone);
  EXPECT_EQ(handle->scale_factor().error(), gone);
  EXPECT_EQ(handle->current_monitor().error(), gone);
  EXPECT_EQ(handle->label(), "character");
}

TEST_F(QtWindowHandleTest, RejectsSizesAndPositionsThatAreNotNumbers) {
  // NaN, a negative width and an infinite coordinate are refused with an error, and the widget
  // keeps its 200 x 100.
  EXPECT_EQ(handle->set_size(std::nan(""), 10).error(), "Invalid window size");
  EXPECT_EQ(handle->set_size(-5, 10).error(), "Invalid window size");
  EXPECT_EQ(handle->set_position(1, std::numeric_limits<double>::infinity()).error(),
            "Invalid window position");
  EXPECT_EQ(widget->size(), QSize(200, 100));
}

}  // namespace
}  // namespace gk

int main(int argc, char** argv) {
  // A device pixel ratio of 2 makes logical and physical pixels differ.
  qputenv("QT_SCALE_FACTOR", "2");
  // Qt reads QT_SCALE_FACTOR when the application is built, so it is set first; offscreen is
  // chosen only when no platform is given, leaving room to run on another.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
