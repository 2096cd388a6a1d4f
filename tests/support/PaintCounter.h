#pragma once
// Counts the paint events a widget receives, and keeps the regions they carry.
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>
#include <vector>

namespace testsupport {

class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;
  std::vector<QRegion> regions;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      regions.push_back(static_cast<QPaintEvent*>(event)->region());
    }
    return false;
  }
};

}  // namespace testsupport
