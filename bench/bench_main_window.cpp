// The main window under a burst of replies: the real dialog (offscreen) from OnSearch until
// every simulated device is a row, against a bare receive loop on one plain socket over the
// same burst, measured in the same run. Also the longest stall of the user-interface thread
// while the rows arrive and the memory that the rows cost.
//
// Then sorting: the simulator's device list in a seeded shuffle, listed through the window's
// reply decoding, and a click on each sortable header (twice: ascending from the shuffle, then
// descending). Per click: the time the click blocks the user-interface thread (keys, sort,
// moving the rows, renumbering) and the repaint after it, against a budget of 50 ms; and the
// sort step alone against a plain std::stable_sort of the same prepared keys in the same run.
//
//   tests/net/netns-run -- build/bin/bench_main_window [--runs R] [--sort-rows N] [--sort-only]
//                                                      [DEVICES...]
//
// Defaults: 3 runs each of 100, 1000 and 10000 devices; sorting 100000 rows, 3 runs.
//
// Runs only inside a private test network namespace; it adds its own veth address there and
// starts telvio-devsim from its own directory.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCollator>
#include <QCollatorSortKey>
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
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "devsim/SimDevice.h"
#include "core/discovery/ReplyDecoder.h"
#include "support/BenchSupport.h"
#include "core/address/DottedQuad.h"
#include "gui/ui/VarnelDlg.h"

namespace {

using benchsupport::Clock;
using benchsupport::ResidentKiB;
using namespace std::chrono_literals;

constexpr auto kQuietLimit = 3s;  // no new reply for this long: the rest is lost

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct BareResult {
  std::size_t received = 0;
  double ms = 0;
  double sendRate = 0;  // the simulator's, datagrams per second
};

// One plain socket on the test address: broadcast one search request, count the replies.
BareResult RunBareLoop(std::size_t devices) {
  benchsupport::SendProbe probe;
  probe.Start();
  const benchsupport::BareSearchResult bare = benchsupport::BareSearch(
      benchsupport::kTestAddress, devices, benchsupport::BenchReceiveBuffer(),
      std::chrono::duration_cast<std::chrono::milliseconds>(kQuietLimit));
  probe.Stop();
  return {bare.received, Ms(bare.took), probe.rate()};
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
    m_busyMs = 0;
    m_recording = true;
  }
  // Time spent delivering events since StartRecording (waiting for one not counted).
  double BusyMs() const { return m_busyMs; }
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
    m_busyMs += ms;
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
  double m_busyMs = 0;
  Longest m_longest;
};

struct WindowResult {
  std::size_t rows = 0;
  double ms = 0;
  double sendRate = 0;
  double maxStallMs = 0;
  double stallEndMs = 0;           // when the longest stall ended, from OnSearch
  std::size_t stallRows = 0;       // rows listed when it ended
  std::size_t stallRowsAdded = 0;  // rows appended during it
  TimingApplication::Longest longestEvent;
  double kibPerThousandRows = 0;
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
  benchsupport::SendProbe sender;
  sender.Start();
  dialog->OnSearch();
  loop.exec();
  sender.Stop();
  r.sendRate = sender.rate();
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

  dialog->SendMessage(WM_CLOSE);
  QCoreApplication::processEvents();
  return r;
}

// ---- sorting -----------------------------------------------------------------------------

constexpr std::uint32_t kSortSeed = 13;
constexpr double kClickBudgetMs = 50;

// The simulator's own device list (what `telvio-devsim --count N` answers with), in a seeded
// shuffle: the order in which a real burst of replies may well arrive.
std::vector<discovery::SearchReply> ShuffledDeviceReplies(std::size_t count) {
  const devsim::DeviceDefaults defaults;
  std::vector<discovery::SearchReply> replies;
  replies.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    replies.push_back(
        devsim::BuildReply(devsim::GenerateDevice(defaults, static_cast<std::uint32_t>(i))));
  }
  std::mt19937 random(kSortSeed);
  std::shuffle(replies.begin(), replies.end(), random);
  return replies;
}

// Lists the replies as the window does (its decoding, one appended row each).
void ListReplies(CSortListCtrl& list, const std::vector<discovery::SearchReply>& replies) {
  list.RemoveAllRows();
  list.SetRedraw(FALSE);
  for (const discovery::SearchReply& reply : replies) {
    const auto kind = discovery::ReplyDeviceKind(reply);
    if (!kind) continue;
    const int n = list.GetItemCount();
    const discovery::DeviceRow row = discovery::DecodeDeviceRow(reply, *kind, n + 1);
    list.AppendRow(row.cells);
  }
  list.SetRedraw(TRUE);
  QCoreApplication::processEvents();
}

// The baselines: the same keys, prepared outside the list from the texts it shows, in the
// order it shows them, sorted by a plain std::stable_sort: the collation keys themselves, and
// the same order as integers (each row's rank among the column's sorted keys, made here with
// std::sort), which is what the list sorts at a click. The IP column's keys are integers.
struct PlainSorts {
  double keysMs = 0;  // (collation key or address, row)
  double intsMs = 0;  // (rank or address, row)
};

PlainSorts PlainStableSortMs(const CSortListCtrl& list, int column, bool ascending) {
  const int rows = list.GetItemCount();
  auto timed = [ascending](auto& keys, auto less) {
    const auto t0 = Clock::now();
    if (ascending) {
      std::stable_sort(keys.begin(), keys.end(), less);
    } else {
      std::stable_sort(keys.begin(), keys.end(),
                       [&](const auto& a, const auto& b) { return less(b, a); });
    }
    return Ms(Clock::now() - t0);
  };
  const auto byFirst = [](const auto& a, const auto& b) { return a.first < b.first; };
  PlainSorts r;
  if (column == COL_IP_ADDRESS) {
    std::vector<std::pair<std::uint32_t, int>> keys;
    keys.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i)
      keys.emplace_back(ParseDottedQuad(list.GetItemText(i, column)), i);
    r.keysMs = r.intsMs = timed(keys, byFirst);
    return r;
  }
  QCollator collator(list.GetCollationLocale());
  collator.setCaseSensitivity(Qt::CaseSensitive);
  std::vector<std::pair<QCollatorSortKey, int>> keys;
  keys.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i)
    keys.emplace_back(collator.sortKey(list.GetItemText(i, column)), i);
  std::vector<int> byKey(static_cast<std::size_t>(rows));
  std::iota(byKey.begin(), byKey.end(), 0);
  std::sort(byKey.begin(), byKey.end(),
            [&](int a, int b) { return keys[a].first.compare(keys[b].first) < 0; });
  std::vector<std::pair<std::uint32_t, int>> ranks(static_cast<std::size_t>(rows));
  std::uint32_t rank = 0;
  for (std::size_t k = 0; k < byKey.size(); ++k) {
    if (k > 0 && keys[byKey[k - 1]].first.compare(keys[byKey[k]].first) < 0) ++rank;
    ranks[byKey[k]] = {rank, byKey[k]};
  }
  r.intsMs = timed(ranks, byFirst);
  r.keysMs = timed(keys, [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  return r;
}

struct ClickResult {
  double clickMs = 0;    // the click: keys, sort, moving the rows, renumbering
  double repaintMs = 0;  // the events that follow it (the repaint of the list)
  CSortListCtrl::SortTimes phases;
  PlainSorts plain;     // std::stable_sort of the same prepared keys
  bool sorted = false;  // the click reached the list and left the column in order
};

// Whether the column reads in the order of the click (the IP column by value).
bool InOrder(const CSortListCtrl& list, int column, bool ascending) {
  QCollator collator(list.GetCollationLocale());
  collator.setCaseSensitivity(Qt::CaseSensitive);
  for (int i = 1; i < list.GetItemCount(); ++i) {
    const QString a = list.GetItemText(i - 1, column), b = list.GetItemText(i, column);
    const int order = column == COL_IP_ADDRESS ? (ParseDottedQuad(a) < ParseDottedQuad(b)
                                                         ? -1
                                                         : ParseDottedQuad(a) > ParseDottedQuad(b))
                                                  : collator.compare(a, b);
    if (ascending ? order > 0 : order < 0) return false;
    if (list.GetItemText(i, 0) != QString::number(i + 1)) return false;
  }
  return true;
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

ClickResult ClickAndMeasure(CSortListCtrl& list, QHeaderView* header, int column) {
  ClickResult r;
  const bool ascending = !(list.GetSortColumn() == column && list.IsSortAscending());
  r.plain = PlainStableSortMs(list, column, ascending);
  const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
  auto* view = qobject_cast<QAbstractItemView*>(list.GetWidget());
  PaintCounter painted(view->viewport());
  auto* app = static_cast<TimingApplication*>(QCoreApplication::instance());
  const auto t0 = Clock::now();
  Click(header->viewport(), QPoint(x, header->height() / 2));
  const auto t1 = Clock::now();
  // The repaint comes after the window system's next update tick: wait for it, and count
  // only the time spent in events.
  app->StartRecording();
  QElapsedTimer waited;
  waited.start();
  while (painted.paints == 0 && waited.elapsed() < 500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QCoreApplication::processEvents();
  app->StopRecording();
  r.clickMs = Ms(t1 - t0);
  r.repaintMs = app->BusyMs();
  r.phases = list.GetLastSortTimes();
  r.sorted = list.GetSortColumn() == column && list.IsSortAscending() == ascending &&
             InOrder(list, column, ascending);
  return r;
}

// clicks[run][column - 1][0 ascending from the shuffle, 1 descending after it, 2 ascending
// from the shuffle at once after the last row]
using SortRuns = std::vector<std::vector<std::array<ClickResult, 3>>>;
constexpr int kPauseMs = 1000;  // a person's pause between the list's last row and a click

SortRuns RunSorts(std::size_t rows, int runs) {
  const std::vector<discovery::SearchReply> replies = ShuffledDeviceReplies(rows);
  SortRuns all;
  for (int run = 0; run < runs; ++run) {
    auto dialog = std::make_unique<CVarnelDlg>();
    dialog->Create();
    PumpFor(100);
    CSortListCtrl& list = dialog->m_deviceList;
    auto* header = qobject_cast<QHeaderView*>(list.GetSortHeader().GetWidget());
    if (header == nullptr) {
      std::fprintf(stderr, "bench_main_window: the device list has no header\n");
      return all;
    }
    std::vector<std::array<ClickResult, 3>> columns;
    for (int column = 1; column < DEVICE_LIST_COLUMNS; ++column) {
      ListReplies(list, replies);  // every column starts from the shuffle
      const ClickResult atOnce = ClickAndMeasure(list, header, column);
      ListReplies(list, replies);
      PumpFor(kPauseMs);
      const ClickResult up = ClickAndMeasure(list, header, column);
      const ClickResult down = ClickAndMeasure(list, header, column);
      columns.push_back({up, down, atOnce});
    }
    std::printf("sort run %d: %d rows listed, clicks done\n", run + 1, list.GetItemCount());
    std::fflush(stdout);
    all.push_back(std::move(columns));
    dialog->SendMessage(WM_CLOSE);
    QCoreApplication::processEvents();
  }
  return all;
}

void PrintSorts(const SortRuns& all, std::size_t rows) {
  if (all.empty()) return;
  struct Spread {
    double min = 0, median = 0, max = 0;
  };
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? Spread{} : Spread{v.front(), v[v.size() / 2], v.back()};
  };
  std::printf(
      "\nsort by header click: %zu rows, the simulator's device list in a seeded shuffle (seed "
      "%u), %zu runs; min / median / max\n"
      "blocked = the click (keys, sort, moving rows, renumbering) + the repaint after it, budget "
      "%.0f ms;\nthe clicks come %d ms after the list's last row (the list makes its keys while "
      "it is quiet); up = from the shuffle, down = the second click;\nat once = blocked ms of "
      "an up click right after the last row;\nsort = the sort step alone; plain keys = "
      "std::stable_sort of (collation key, row) made from the shown texts; plain ints = "
      "std::stable_sort of the same order as (rank, row),\nranks made by this benchmark from its "
      "own keys (the IP column: the address value in both); ratio = sort / plain ints, limit 3\n\n",
      rows, kSortSeed, all.size(), kClickBudgetMs, kPauseMs);
  std::printf("%-13s %-4s | %-20s | %-17s | %-20s | %-17s | %-17s | %-17s | %-17s | %-20s | %s\n",
              "column", "dir", "blocked ms", "of it keys ms", "of it move+renum ms", "sort ms",
              "plain keys ms", "plain ints ms", "ratio", "at once ms", "in order");
  std::printf("%s\n", std::string(193, '-').c_str());
  double worstBlocked = 0, worstRatio = 0;
  bool allSorted = true, allRanksAhead = true;
  for (int column = 1; column < DEVICE_LIST_COLUMNS; ++column) {
    for (int dir = 0; dir < 2; ++dir) {
      std::vector<double> blocked, keys, apply, sort, plainKeys, plain, ratio, atOnce;
      bool sorted = true;
      for (const auto& run : all) {
        const auto& clicks = run[static_cast<std::size_t>(column - 1)];
        const ClickResult& c = clicks[static_cast<std::size_t>(dir)];
        if (dir == 0) atOnce.push_back(clicks[2].clickMs + clicks[2].repaintMs);
        sorted = sorted && clicks[2].sorted;
        blocked.push_back(c.clickMs + c.repaintMs);
        keys.push_back(c.phases.keysMs);
        apply.push_back(c.phases.applyMs);
        sort.push_back(c.phases.orderMs);
        plainKeys.push_back(c.plain.keysMs);
        plain.push_back(c.plain.intsMs);
        ratio.push_back(c.plain.intsMs > 0 ? c.phases.orderMs / c.plain.intsMs : 0);
        allRanksAhead = allRanksAhead && c.phases.ranksReady;
        sorted = sorted && c.sorted;
      }
      const Spread b = spread(blocked), k = spread(keys), a = spread(apply), s = spread(sort),
                   pk = spread(plainKeys), p = spread(plain), q = spread(ratio), o = spread(atOnce);
      char once[40] = "";
      if (dir == 0) std::snprintf(once, sizeof once, "%6.1f %6.1f %6.1f", o.min, o.median, o.max);
      worstBlocked = std::max(worstBlocked, b.max);
      worstRatio = std::max(worstRatio, q.max);
      allSorted = allSorted && sorted;
      std::printf(
          "%-13s %-4s | %6.1f %6.1f %6.1f | %5.1f %5.1f %5.1f | %6.1f %6.1f %6.1f | %5.1f %5.1f "
          "%5.1f | %5.1f %5.1f %5.1f | %5.1f %5.1f %5.1f | %5.2f %5.2f %5.2f | %-20s | %s\n",
          column == 1 || dir == 0
              ? QString::fromUtf16(kDeviceListColumns[column].title).toUtf8().constData()
              : "",
          dir == 0 ? "up" : "down", b.min, b.median, b.max, k.min, k.median, k.max, a.min, a.median,
          a.max, s.min, s.median, s.max, pk.min, pk.median, pk.max, p.min, p.median, p.max, q.min,
          q.median, q.max, once, sorted ? "yes" : "NO");
    }
  }
  std::printf(
      "\nworst click blocked the user-interface thread %.1f ms (budget %.0f ms: %s); worst sort "
      "/ plain ints ratio %.2f (limit 3: %s)%s%s\n",
      worstBlocked, kClickBudgetMs, worstBlocked <= kClickBudgetMs ? "within" : "OVER", worstRatio,
      worstRatio <= 3 ? "within" : "OVER",
      allSorted ? "" : "; some click left its column OUT OF ORDER",
      allRanksAhead ? "; every up and down click found its ranks made"
                    : "; some up or down click had to make its ranks");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (!benchsupport::InPrivateNamespace("bench_main_window", argv[0], " [DEVICES...]")) return 3;
  std::vector<std::size_t> counts;
  int runs = 3;
  std::size_t sortRows = 100000;
  bool sortOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sort-only") == 0) {
      sortOnly = true;
      continue;
    }
    const bool runsOption = std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc;
    const bool sortOption = std::strcmp(argv[i], "--sort-rows") == 0 && i + 1 < argc;
    const char* text = runsOption || sortOption ? argv[++i] : argv[i];
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    const long low = sortOption ? 0 : 1, high = runsOption ? 100 : (sortOption ? 1000000 : 100000);
    if (end == text || *end != '\0' || n < low || n > high) {
      std::fprintf(
          stderr,
          "usage: bench_main_window [--runs 1..100] [--sort-rows 0..1000000] [--sort-only] "
          "[DEVICES 1..100000]...\n");
      return 2;
    }
    if (runsOption) {
      runs = static_cast<int>(n);
    } else if (sortOption) {
      sortRows = static_cast<std::size_t>(n);
    } else {
      counts.push_back(static_cast<std::size_t>(n));
    }
  }
  if (counts.empty() && !sortOnly) counts = {100, 1000, 10000};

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
          "devices %zu run %d: bare loop %.1f ms (%zu replies, sender %.0f k/s), window %.1f ms "
          "(%zu rows, sender %.0f k/s)\n",
          devices, run + 1, line.bare.back().ms, line.bare.back().received,
          line.bare.back().sendRate / 1e3, line.window.back().ms, line.window.back().rows,
          line.window.back().sendRate / 1e3);
      std::fflush(stdout);
    }
    lines.push_back(std::move(line));
  }

  if (sortOnly) {
    if (sortRows > 0) PrintSorts(RunSorts(sortRows, runs), sortRows);
    return 0;
  }

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  std::printf(
      "\nmain window against a burst of simulated devices, %d runs each: median times, ratio = "
      "window / bare loop;\nlost and stall are the worst run; memory is the first run;\n"
      "receive buffer %d bytes asked for on every socket (TELVIO_RECEIVE_BUFFER), %d granted\n\n",
      runs, benchsupport::BenchReceiveBuffer(), benchsupport::GrantedReceiveBuffer());
  std::printf("%7s | %9s %6s | %6s %6s %10s %6s | %9s %13s\n", "devices", "bare ms", "lost", "rows",
              "lost", "window ms", "ratio", "stall ms", "KiB/1000 rows");
  std::printf(
      "--------+------------------+------------------------------------+--------------"
      "-----------\n");
  for (const Line& l : lines) {
    std::vector<double> bareMs, windowMs;
    std::size_t bareLost = 0, windowLost = 0;
    const WindowResult* worstStall = &l.window.front();
    for (const BareResult& b : l.bare) {
      bareMs.push_back(b.ms);
      bareLost = std::max(bareLost, l.devices - std::min(l.devices, b.received));
    }
    for (const WindowResult& w : l.window) {
      windowMs.push_back(w.ms);
      windowLost = std::max(windowLost, l.devices - std::min(l.devices, w.rows));
      if (w.maxStallMs > worstStall->maxStallMs) worstStall = &w;
    }
    const double bare = median(bareMs), window = median(windowMs);
    std::printf("%7zu | %9.1f %6zu | %6zu %6zu %10.1f %6.2f | %9.1f %13.1f\n", l.devices, bare,
                bareLost, l.devices - windowLost, windowLost, window,
                bare > 0 ? window / bare : 0.0, worstStall->maxStallMs,
                l.window.front().kibPerThousandRows);
  }
  std::printf(
      "\nreplies listed, median of the runs (bare loop / window), and the runs in which the bare "
      "loop lost none with the window complete; median sender rate:\n");
  for (const Line& l : lines) {
    std::vector<double> bareGot, windowGot, rate;
    int bareComplete = 0, windowCompleteThen = 0;
    for (std::size_t i = 0; i < l.bare.size(); ++i) {
      bareGot.push_back(static_cast<double>(l.bare[i].received));
      windowGot.push_back(static_cast<double>(l.window[i].rows));
      rate.push_back(l.window[i].sendRate);
      if (l.bare[i].received >= l.devices) {
        ++bareComplete;
        windowCompleteThen += l.window[i].rows >= l.devices ? 1 : 0;
      }
    }
    std::printf(
        "%7zu : %.0f / %.0f; bare loop complete in %d of %zu runs, window complete in %d "
        "of those; sender %.0f k/s\n",
        l.devices, median(bareGot), median(windowGot), bareComplete, l.bare.size(),
        windowCompleteThen, median(rate) / 1e3);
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
  if (sortRows > 0) PrintSorts(RunSorts(sortRows, runs), sortRows);
  return 0;
}
