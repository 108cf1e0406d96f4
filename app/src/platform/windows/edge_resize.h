// The resize band of a frameless window. Such a window has no border to
// grab, so while it may be resized a thin band along its edges stands in for
// one: over it the cursor shows the direction, and a left press there hands
// the resize to the window manager. Main thread only.
#pragma once

#include <QCursor>
#include <QPointF>
#include <QSizeF>
#include <Qt>

class QMouseEvent;
class QWindow;

namespace gk {

class EdgeResizeBand {
 public:
  EdgeResizeBand() = default;
  // Gives back the cursor it shows.
  ~EdgeResizeBand();
  EdgeResizeBand(const EdgeResizeBand&) = delete;
  EdgeResizeBand& operator=(const EdgeResizeBand&) = delete;

  // Takes a mouse move or press on `window`, whose edges resize it only while
  // `enabled`. True when the press started a resize (the event is used up).
  bool handle_mouse(QWindow& window, const QMouseEvent& event, bool enabled);
  // Shows the ordinary cursor again: the pointer left, the window was
  // hidden, or it may no longer be resized.
  void clear() { show({}); }

  // The edges that a point of the window (logical pixels from its top-left)
  // lies near.
  static Qt::Edges edges_at(QSizeF window_size, QPointF local);
  // The cursor over those edges: "\" for the top-left and bottom-right
  // corners, "/" for the others; the arrow for none.
  static Qt::CursorShape cursor_for(Qt::Edges edges);

  static constexpr double kBandWidth = 6.0;  // logical pixels

 private:
  void show(Qt::Edges edges);
  bool cursor_shown_ = false;
};

}  // namespace gk
