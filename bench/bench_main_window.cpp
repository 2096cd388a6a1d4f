// The main window under a burst of replies: the real dialog (offscreen) from OnSearch until
// every simulated device is a row, against a bare receive loop on one plain socket over the
// same burst, measured in the same run. Also the longest stall of the user-interface thread
// while the rows arrive, the memory that the rows cost, and sorting by each column through a
// click on its header.
//
//   tests/net/netns-run -- build/bin/bench_main_window [--runs R] [DEVICES...]
//
// Defaults: 3 runs each of 100, 1000 and 10000 devices.
//
// Runs only inside a private test network namespace; it adds its own veth address there and
// starts telvio-devsim from its own directory.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/BenchSupport.h"
#include "ui/VarnelDlg.h"

namespace {

using benchsupport::Clock;
using benchsupport::ResidentKiB;
using namespace std::chrono_literals;

constexpr auto kQuietLimit = 3s;  // no new reply for this long: the rest is lost

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct BareResult {
  std::size_t received = 0;
  double ms = 0;
};

// One plain socket on the test address: broadcast one search request, count the replies.
BareResult RunBareLoop(std::size_t devices) {
  const benchsupport::BareSearchResult bare = benchsupport::BareSearch(
      benchsupport::kTestAddress, devices, benchsupport::BenchReceiveBuffer(),
      std::chrono::duration_cast<std::chrono::milliseconds>(kQuietLimit));
  return {bare.received, Ms(bare.took)};
}

// A left press and release at a point of the widget, as the window system delivers them.
void Click(QWidget* widget, QPoint at) {
  const QPointF local(at);
  const QPointF global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

void PumpFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Times every event the application delivers while recording: the longest one (outermost
// delivery only) names where a stall of the user-interface thread went.
class TimingApplication : public QApplication {
 public:
  using QApplication::QApplication;

  struct Longest {
    double ms = 0;
    int type = 0;
    std::string receiver;
  };
  void StartRecording() {
    m_longest = {};
    m_recording = true;
  }
  Longest StopRecording() {
    m_recording = false;
    return m_longest;
  }

  bool notify(QObject* receiver, QEvent* event) override {
    if (!m_recording || m_depth > 0) return QApplication::notify(receiver, event);
    const int type = event->type();  // neither may outlive the delivery
    const char* receiverClass = receiver->metaObject()->className();
    ++m_depth;
    const auto t0 = Clock::now();
    const bool result = QApplication::notify(receiver, event);
    const double ms = Ms(Clock::now() - t0);
    --m_depth;
    if (ms > m_longest.ms) {
      m_longest.ms = ms;
      m_longest.type = type;
      m_longest.receiver = receiverClass;
    }
    return result;
  }

 private:
  bool m_recording = false;
  int m_depth = 0;
  Longest m_longest;
};

struct SortResult {
  int column = 0;
  double ms = 0;         // the click: sort and renumbering run inside it
  double repaintMs = 0;  // the events that follow it (the repaint of the list)
  bool sorted = false;   // the click reached the list: its sort state names the column
};

struct WindowResult {
  std::size_t rows = 0;
  double ms = 0;
  double maxStallMs = 0;
  double stallEndMs = 0;           // when the longest stall ended, from OnSearch
  std::size_t stallRows = 0;       // rows listed when it ended
  std::size_t stallRowsAdded = 0;  // rows appended during it
  TimingApplication::Longest longestEvent;
  double kibPerThousandRows = 0;
  std::vector<SortResult> sorts;
};

WindowResult RunWindow(std::size_t devices) {
  WindowResult r;
  auto dialog = std::make_unique<CVarnelDlg>();
  dialog->Create();
  PumpFor(100);
  CSortListCtrl& list = dialog->m_deviceList;
  auto* view = qobject_cast<QAbstractItemView*>(list.GetWidget());
  auto* header = qobject_cast<QHeaderView*>(list.GetSortHeader().GetWidget());
  if (view == nullptr || header == nullptr) {
    std::fprintf(stderr, "bench_main_window: the device list has no view or header\n");
    return r;
  }

  // Rows as the list's model announces them; the time of the last one.
  std::size_t rows = 0;
  Clock::time_point lastRow;
  QObject::connect(view->model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     rows += static_cast<std::size_t>(last - first + 1);
                     lastRow = Clock::now();
                   });

  // The probe ticks every millisecond while the loop runs; a long gap is a stall of the thread.
  QEventLoop loop;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  Clock::time_point lastTick;
  std::size_t rowsAtLastTick = 0;
  Clock::duration maxGap{};
  Clock::time_point start;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    if (now - lastTick > maxGap) {
      maxGap = now - lastTick;
      r.stallEndMs = Ms(now - start);
      r.stallRows = rows;
      r.stallRowsAdded = rows - rowsAtLastTick;
    }
    lastTick = now;
    rowsAtLastTick = rows;
    const auto progress = rows > 0 ? lastRow : start;
    if (rows >= devices || now - progress > kQuietLimit) loop.quit();
  });

  const long residentBefore = ResidentKiB();
  start = Clock::now();
  lastTick = start;
  auto* app = static_cast<TimingApplication*>(QCoreApplication::instance());
  app->StartRecording();
  probe.start();
  dialog->OnSearch();
  loop.exec();
  probe.stop();
  r.longestEvent = app->StopRecording();
  PumpFor(50);  // the last repaint
  const long residentAfter = ResidentKiB();

  r.rows = static_cast<std::size_t>(list.GetItemCount());
  r.ms = Ms((rows > 0 ? lastRow : start) - start);
  r.maxStallMs = Ms(maxGap);
  if (r.rows > 0) {
    r.kibPerThousandRows =
        static_cast<double>(residentAfter - residentBefore) * 1000.0 / static_cast<double>(r.rows);
  }

  // One click per sortable header (Index sorts nothing), each followed by its repaint.
  for (int column = 1; column < DEVICE_LIST_COLUMNS; ++column) {
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    const auto t0 = Clock::now();
    Click(header->viewport(), QPoint(x, header->height() / 2));
    const auto t1 = Clock::now();
    QCoreApplication::processEvents();
    const auto t2 = Clock::now();
    r.sorts.push_back({column, Ms(t1 - t0), Ms(t2 - t1), list.GetSortColumn() == column});
  }

  dialog->SendMessage(WM_CLOSE);
  QCoreApplication::processEvents();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (!benchsupport::InPrivateNamespace("bench_main_window", argv[0], " [DEVICES...]")) return 3;
  std::vector<std::size_t> counts;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const bool runsOption = std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc;
    const char* text = runsOption ? argv[++i] : argv[i];
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n <= 0 || n > (runsOption ? 100 : 100000)) {
      std::fprintf(stderr, "usage: bench_main_window [--runs 1..100] [DEVICES 1..100000]...\n");
      return 2;
    }
    if (runsOption) {
      runs = static_cast<int>(n);
    } else {
      counts.push_back(static_cast<std::size_t>(n));
    }
  }
  if (counts.empty()) counts = {100, 1000, 10000};

  if (!benchsupport::AddVethAddress("tvw0", "10.0.0.5/24")) {
    std::fprintf(stderr, "bench_main_window: cannot add the test address 10.0.0.5/24\n");
    return 1;
  }

  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TimingApplication application(argc, argv);
  {
    // Warm-up: fonts, styles and the skin are loaded once before anything is timed.
    CVarnelDlg warm;
    warm.Create();
    PumpFor(100);
    warm.SendMessage(WM_CLOSE);
    QCoreApplication::processEvents();
  }

  struct Line {
    std::size_t devices = 0;
    std::vector<BareResult> bare;
    std::vector<WindowResult> window;
  };
  std::vector<Line> lines;
  for (const std::size_t devices : counts) {
    benchsupport::Simulator sim({"--count", std::to_string(devices), "--base-ip", "10.0.1.1"});
    if (!sim.ready()) {
      std::fprintf(stderr, "bench_main_window: telvio-devsim did not get ready\n");
      return 1;
    }
    std::this_thread::sleep_for(50ms);
    Line line;
    line.devices = devices;
    for (int run = 0; run < runs; ++run) {
      line.bare.push_back(RunBareLoop(devices));
      std::this_thread::sleep_for(300ms);  // the simulator is idle again
      line.window.push_back(RunWindow(devices));
      std::this_thread::sleep_for(300ms);
      std::printf(
          "devices %zu run %d: bare loop %.1f ms (%zu replies), window %.1f ms (%zu rows)\n",
          devices, run + 1, line.bare.back().ms, line.bare.back().received, line.window.back().ms,
          line.window.back().rows);
      std::fflush(stdout);
    }
    lines.push_back(std::move(line));
  }

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf(
      "\nmain window against a burst of simulated devices, %d runs each: median times, ratio = "
      "window / bare loop;\nlost, stall and sort are the worst run; memory is the first run;\n"
      "receive buffer %d bytes asked for on every socket (TELVIO_RECEIVE_BUFFER)\n\n",
      runs, benchsupport::BenchReceiveBuffer());
  std::printf("%7s | %9s %6s | %6s %6s %10s %6s | %9s %13s | %11s\n", "devices", "bare ms", "lost",
              "rows", "lost", "window ms", "ratio", "stall ms", "KiB/1000 rows", "sort max ms");
  std::printf(
      "--------+------------------+------------------------------------+--------------"
      "-----------+------------\n");
  for (const Line& l : lines) {
    std::vector<double> bareMs, windowMs;
    std::size_t bareLost = 0, windowLost = 0;
    const WindowResult* worstStall = &l.window.front();
    double sortMax = 0;
    int sortMaxColumn = 0;
    for (const BareResult& b : l.bare) {
      bareMs.push_back(b.ms);
      bareLost = std::max(bareLost, l.devices - std::min(l.devices, b.received));
    }
    for (const WindowResult& w : l.window) {
      windowMs.push_back(w.ms);
      windowLost = std::max(windowLost, l.devices - std::min(l.devices, w.rows));
      if (w.maxStallMs > worstStall->maxStallMs) worstStall = &w;
      for (const SortResult& s : w.sorts) {
        if (s.ms + s.repaintMs > sortMax) {  // what the user waits for
          sortMax = s.ms + s.repaintMs;
          sortMaxColumn = s.column;
        }
      }
    }
    const double bare = median(bareMs), window = median(windowMs);
    std::printf("%7zu | %9.1f %6zu | %6zu %6zu %10.1f %6.2f | %9.1f %13.1f | %6.1f (c%d)\n",
                l.devices, bare, bareLost, l.devices - windowLost, windowLost, window,
                bare > 0 ? window / bare : 0.0, worstStall->maxStallMs,
                l.window.front().kibPerThousandRows, sortMax, sortMaxColumn);
  }
  std::printf("\nlongest stall of the user-interface thread (1 ms probe), per device count:\n");
  for (const Line& l : lines) {
    const WindowResult* w = &l.window.front();
    for (const WindowResult& x : l.window) {
      if (x.maxStallMs > w->maxStallMs) w = &x;
    }
    std::printf(
        "%7zu : %.1f ms, ending %.1f ms after OnSearch with %zu rows listed, %zu of them "
        "appended during it;\n          longest single event %.1f ms (type %d to %s)\n",
        l.devices, w->maxStallMs, w->stallEndMs, w->stallRows, w->stallRowsAdded,
        w->longestEvent.ms, w->longestEvent.type, w->longestEvent.receiver.c_str());
  }
  std::printf(
      "\nsort by header click, worst run, ms per column (1 Model .. 8 Channels; Index sorts "
      "nothing)\n");
  std::printf("%7s |", "devices");
  for (int c = 1; c < DEVICE_LIST_COLUMNS; ++c) std::printf(" %8d", c);
  std::printf("\n");
  for (const Line& l : lines) {
    std::vector<SortResult> worst(DEVICE_LIST_COLUMNS - 1, SortResult{0, 0, 0, true});
    for (const WindowResult& w : l.window) {
      for (std::size_t i = 0; i < worst.size(); ++i) {
        if (i >= w.sorts.size()) {
          worst[i].sorted = false;
          continue;
        }
        worst[i].ms = std::max(worst[i].ms, w.sorts[i].ms);
        worst[i].repaintMs = std::max(worst[i].repaintMs, w.sorts[i].repaintMs);
        worst[i].sorted = worst[i].sorted && w.sorts[i].sorted;
      }
    }
    std::printf("%7zu |", l.devices);
    for (const SortResult& s : worst) std::printf(" %7.1f%s", s.ms, s.sorted ? " " : "!");
    std::printf("  click (sort, renumbering)\n%7s |", "");
    for (const SortResult& s : worst) std::printf(" %7.1f ", s.repaintMs);
    std::printf("  repaint after it\n");
  }
  std::printf("(! = in some run the click did not sort that column)\n");
  return 0;
}
