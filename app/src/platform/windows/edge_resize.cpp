/*
 * Tracks the pointer over a frameless window's edge band and keeps one application override cursor
 * pushed while the pointer is over it. A left press in the band starts a system resize.
 * cursor_shown_ records whether an override is on the stack, so each push is matched by exactly
 * one restore, in show, clear or the destructor.
 */
#include "windows/edge_resize.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

namespace gk {

EdgeResizeBand::~EdgeResizeBand() {
  if (cursor_shown_) QGuiApplication::restoreOverrideCursor();
}

// The four tests are independent. For a window 10 wide, x=5 is below 6 and also at least 10-6=4,
// so it gets both LeftEdge and RightEdge.
Qt::Edges EdgeResizeBand::edges_at(QSizeF window_size, QPointF local) {
  Qt::Edges edges;
  if (local.x() < kBandWidth) edges |= Qt::LeftEdge;
  if (local.x() >= window_size.width() - kBandWidth) edges |= Qt::RightEdge;
  if (local.y() < kBandWidth) edges |= Qt::TopEdge;
  if (local.y() >= window_size.height() - kBandWidth) edges |= Qt::BottomEdge;
  return edges;
}

Qt::CursorShape EdgeResizeBand::cursor_for(Qt::Edges edges) {
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool falling = (edges.testFlag(Qt::LeftEdge) && edges.testFlag(Qt::TopEdge)) ||
                         (edges.testFlag(Qt::RightEdge) && edges.testFlag(Qt::BottomEdge));
    return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  if (horizontal) return Qt::SizeHorCursor;
  if (vertical) return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

// A move updates the cursor only while no button is held, so a drag across the band leaves it
// alone. Presses outside the band, or with another button, pass through.
bool EdgeResizeBand::handle_mouse(QWindow& window, const QMouseEvent& event, bool enabled) {
  if (!enabled) {
    clear();
    return false;
  }
  const Qt::Edges edges = edges_at(window.size(), event.position());
  if (event.type() == QEvent::MouseMove) {
    if (event.buttons() == Qt::NoButton) show(edges);
    return false;
  }
  if (event.button() != Qt::LeftButton || edges == Qt::Edges{}) return false;
  // The override is dropped before the window manager takes the pointer for the resize.
  clear();
  return window.startSystemResize(edges);
}

void EdgeResizeBand::show(Qt::Edges edges) {
  const bool want = edges != Qt::Edges{};
  if (want && !cursor_shown_) {
    QGuiApplication::setOverrideCursor(QCursor(cursor_for(edges)));
    cursor_shown_ = true;
  } else if (want) {
    QGuiApplication::changeOverrideCursor(QCursor(cursor_for(edges)));
  } else if (cursor_shown_) {
    QGuiApplication::restoreOverrideCursor();
    cursor_shown_ = false;
  }
}

}  // namespace gk
