// The main window under a burst of replies: the real dialog (offscreen) from OnSearch until
// every simulated device is a row, against a bare receive loop on one plain socket over the
// same burst, measured in the same run. Also the longest stall of the user-interface thread
// while the rows arrive, and what the thread delivered during it (events by type and receiver).
//
// Then sorting: devices that differ in every column (seeded), listed through the window's
// reply filter and decoding, and a click on each sortable header: right after the last row,
// and after a pause (twice: ascending, then descending). Per click: the time the click blocks
// the user-interface thread (keys, sort, moving the rows, renumbering) and the repaint after
// it, against a budget of 50 ms; and the click's own ordering work (keys or ranks it had to
// make, and the sort) against a plain std::stable_sort of (QCollator key, row) with the keys
// made from the shown texts, key making included, in the same run.
//
// --memory: memory and close, each run in a fresh process of its own (this program again):
// the rows listed through the same path, then, once the list has made its sort keys and
// ranks, the resident memory the rows cost; the memory given back when the list is emptied
// (as Search does) and when the window with its rows closes; the time that close takes,
// against the close of an empty window in the same process. The memory is the growth of the
// process's resident memory from the window shown with an empty list, so anything the rows make
// it map or touch counts (collation data, fonts, code), and beside it the growth of the
// allocator's memory in use; --by-mapping also gives the growth of each mapping
// (/proc/self/smaps), file-backed and anonymous. --other-scripts lists names with Cyrillic and
// Greek words, whose collation keys only the collation service makes.
//
//   tests/net/netns-run -- build/bin/bench_main_window [--runs R] [--sort-rows N] [--sort-only]
//                                                      [--busy-ms MS] [DEVICES...]
//   tests/net/netns-run -- build/bin/bench_main_window --memory [--by-mapping] [--other-scripts]
//                                                      [--runs R] [ROWS...]
//
// --onvif: the devices answer ONVIF discovery only (WS-Discovery ProbeMatches spread over a
// second, as real devices delay them) and the window lists them; printed per run are the rows,
// the time to the last and the longest stall of the user-interface thread.
//
//   tests/net/netns-run -- build/bin/bench_main_window --onvif [--runs R] [DEVICES...]
//
// --busy-ms keeps the user-interface thread busy that long after the search, so that the burst
// waits in the reply queue; the figure to read then is the longest WM_DEVICE_REPLY handler.
//
// Defaults: 3 runs each of 100, 1000 and 10000 devices; sorting 100000 rows, 3 runs; --memory
// 1000, 10000 and 100000 rows, 5 runs each.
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
#include <ctime>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>
#include <malloc.h>
#include <vector>

#include "core/config/DottedQuad.h"
#include "devsim/SimDevice.h"
#include "core/discovery/ReplyDecoder.h"
#include "support/BenchSupport.h"
#include "gui/ui/SortListSeam.h"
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

// CPU time of the calling thread: unlike the wall clock, it leaves out the time the thread
// waited for a processor, which on a shared machine is most of a long stall.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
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
    double cpuMs = 0;  // the thread's CPU time in the event that took the most of it
    int cpuType = 0;
    std::string cpuReceiver;
  };
  // One delivered event (outermost only), while recording.
  struct Delivery {
    Clock::time_point start;
    double ms = 0;
    double cpuMs = 0;
    int type = 0;
    const char* receiver = "";  // the class name: static, outlives the receiver
  };
  void StartRecording() {
    m_longest = {};
    m_busyMs = 0;
    m_deliveries.clear();
    m_recording = true;
  }
  const std::vector<Delivery>& Deliveries() const { return m_deliveries; }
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
    const double c0 = ThreadCpuMs();
    const bool result = QApplication::notify(receiver, event);
    const double ms = Ms(Clock::now() - t0);
    const double cpu = ThreadCpuMs() - c0;
    --m_depth;
    m_busyMs += ms;
    m_deliveries.push_back({t0, ms, cpu, type, receiverClass});
    if (ms > m_longest.ms) {
      m_longest.ms = ms;
      m_longest.type = type;
      m_longest.receiver = receiverClass;
    }
    if (cpu > m_longest.cpuMs) {
      m_longest.cpuMs = cpu;
      m_longest.cpuType = type;
      m_longest.cpuReceiver = receiverClass;
    }
    return result;
  }

 private:
  bool m_recording = false;
  int m_depth = 0;
  double m_busyMs = 0;
  Longest m_longest;
  std::vector<Delivery> m_deliveries;
};

// The dialog with its reply handler timed: each WM_DEVICE_REPLY it handles, on its own.
class TimedDialog : public CVarnelDlg {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message != discovery::WM_DEVICE_REPLY) return CVarnelDlg::WindowProc(message, wParam, lParam);
    const auto t0 = Clock::now();
    const LRESULT result = CVarnelDlg::WindowProc(message, wParam, lParam);
    longestReplyMs = std::max(longestReplyMs, Ms(Clock::now() - t0));
    return result;
  }
  double longestReplyMs = 0;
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
  double longestReplyHandlerMs = 0;  // one WM_DEVICE_REPLY handled
  std::size_t backlog = 0;           // replies queued when a busy UI thread came back
  std::string stallEvents;           // what the thread delivered during the longest stall
};

// The events delivered between two instants, summed by type and receiver, longest first:
// "type 1 to QSingleShotTimer 1 x 8.0 ms (cpu 7.9), ...".
std::string EventsWithin(const std::vector<TimingApplication::Delivery>& deliveries,
                         Clock::time_point from, Clock::time_point to) {
  struct Sum {
    int count = 0;
    double ms = 0, cpuMs = 0, longestMs = 0;
  };
  std::map<std::pair<int, std::string>, Sum> sums;
  double total = 0;
  for (const TimingApplication::Delivery& d : deliveries) {
    const auto end = d.start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(d.ms));
    if (end <= from || d.start >= to) continue;
    Sum& sum = sums[{d.type, d.receiver}];
    ++sum.count;
    sum.ms += d.ms;
    sum.cpuMs += d.cpuMs;
    sum.longestMs = std::max(sum.longestMs, d.ms);
    total += d.ms;
  }
  std::vector<std::pair<std::pair<int, std::string>, Sum>> sorted(sums.begin(), sums.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  std::string text;
  char line[200];
  std::snprintf(line, sizeof line, "%.1f ms in events:", total);
  text += line;
  for (const auto& [what, sum] : sorted) {
    std::snprintf(line, sizeof line, " type %d to %s %d x, %.1f ms (cpu %.1f, longest %.1f);",
                  what.first, what.second.c_str(), sum.count, sum.ms, sum.cpuMs, sum.longestMs);
    text += line;
  }
  return text;
}

// busyMs: the user-interface thread is busy that long right after OnSearch, so that the
// burst waits in the reply queue (the stall this makes is not the window's own).
WindowResult RunWindow(std::size_t devices, int busyMs) {
  WindowResult r;
  auto dialog = std::make_unique<TimedDialog>();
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
  Clock::time_point start, stallFrom, stallTo;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    if (now - lastTick > maxGap) {
      maxGap = now - lastTick;
      stallFrom = lastTick;
      stallTo = now;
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
  if (busyMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(busyMs));
    r.backlog = dialog->m_discovery.QueuedReplyCount();
    lastTick = Clock::now();
  }
  loop.exec();
  sender.Stop();
  r.sendRate = sender.rate();
  probe.stop();
  r.longestEvent = app->StopRecording();
  r.stallEvents = EventsWithin(app->Deliveries(), stallFrom, stallTo);
  PumpFor(50);  // the last repaint
  const long residentAfter = ResidentKiB();

  r.rows = static_cast<std::size_t>(list.GetItemCount());
  r.longestReplyHandlerMs = dialog->longestReplyMs;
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

// Devices that differ in every column, in a seeded order: kinds and models from small sets
// (as a site has a few), names of words of either case, accents and numbers, distinct
// addresses in no order, masks of every prefix length, random MACs, ports and channels. With
// otherScripts, three of the sixteen words of names are Cyrillic and Greek instead of Latin
// with accents.
std::vector<discovery::SearchReply> VariedDeviceReplies(std::size_t count, std::uint32_t seed,
                                                        bool otherScripts = false) {
  std::mt19937 random(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  static const char* const kTypes[] = {"IPCAMERA", "DVS", "NVR", "DECODER", "HD-DVS", "NVR-16"};
  static const char* const kWords[] = {"Lobby", "lobby", "Gate",  "Parking", "St\xC3\xA4nder",
                                       "\xC3\x89lan", "north", "South", "Dock", "dock-2",
                                       "Cam",   "CAM",   "Hall",  "\xC3\x84pfel", "zone", "Zone"};
  static const char* const kOtherWords[] = {
      "Lobby", "lobby", "Gate", "Parking", "\xD0\xA1\xD0\xBA\xD0\xBB\xD0\xB0\xD0\xB4",
      "\xCE\xA0\xCF\x8D\xCE\xBB\xCE\xB7", "north", "South", "Dock", "dock-2", "Cam", "CAM", "Hall",
      "\xD0\x92\xD1\x85\xD0\xBE\xD0\xB4", "zone", "Zone"};
  const char* const* const words = otherScripts ? kOtherWords : kWords;
  std::vector<discovery::SearchReply> replies;
  replies.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    devsim::SimDevice d;
    d.deviceType = kTypes[pick(6)];
    const std::uint32_t model = pick(300);
    d.model = (model % 3 == 0 ? "ipc-" : "IPC-") + std::to_string(model * 37 % 1000) +
              (model % 2 == 0 ? "B" : "");
    d.name = std::string(words[pick(16)]) + " " + std::to_string(pick(100000)) +
             (pick(4) == 0 ? std::string(" ") + words[pick(16)] : std::string());
    // Distinct: an odd multiplier is a one-to-one map of the low 24 bits.
    d.ip = FormatDottedQuad(0x0A000000u | ((static_cast<std::uint32_t>(i) * 7919u) & 0xFFFFFFu));
    const std::uint32_t prefix = 1 + pick(31);
    d.mask = FormatDottedQuad(~0u << (32 - prefix));
    for (auto& byte : d.mac) byte = static_cast<std::uint8_t>(pick(256));
    d.httpPort = 1 + pick(65535);
    d.rtspPort = 1 + pick(65535);
    d.channels = static_cast<std::uint8_t>(1 + pick(64));
    replies.push_back(devsim::BuildReply(d));
  }
  return replies;
}

// Lists the replies as the window does: its reply filter and decoding, one appended row each.
void ListReplies(CSortListCtrl& list, const std::vector<discovery::SearchReply>& replies) {
  list.RemoveAllRows();
  for (const discovery::SearchReply& reply : replies) list.AddReply(reply);
  QCoreApplication::processEvents();
}

// The baseline: what sorting the shown texts takes without this list's machinery, from the
// texts as the list shows them: a QCollator key made for each (the IP column: its address
// value), then std::stable_sort of (key, row). Key making included.
double PlainSortMs(const CSortListCtrl& list, int column, bool ascending) {
  const int rows = list.GetItemCount();
  std::vector<QString> texts;
  texts.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) texts.push_back(list.GetItemText(i, column));
  const auto sorted = [ascending](auto& keys, auto less) {
    if (ascending) {
      std::stable_sort(keys.begin(), keys.end(), less);
    } else {
      std::stable_sort(keys.begin(), keys.end(),
                       [&](const auto& a, const auto& b) { return less(b, a); });
    }
  };
  const auto t0 = Clock::now();
  if (column == COL_IP_ADDRESS) {
    std::vector<std::pair<std::uint32_t, int>> keys;
    keys.reserve(texts.size());
    for (int i = 0; i < rows; ++i) keys.emplace_back(ParseDottedQuad(texts[i]), i);
    sorted(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    return Ms(Clock::now() - t0);
  }
  QCollator collator(list.GetCollationLocale());
  collator.setCaseSensitivity(Qt::CaseSensitive);
  std::vector<std::pair<QCollatorSortKey, int>> keys;
  keys.reserve(texts.size());
  for (int i = 0; i < rows; ++i) keys.emplace_back(collator.sortKey(texts[i]), i);
  sorted(keys, [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  return Ms(Clock::now() - t0);
}

struct ClickResult {
  double clickMs = 0;    // the click: keys, sort, moving the rows, renumbering
  double repaintMs = 0;  // the events that follow it (the repaint of the list)
  SortListSeam::SortTimes phases;
  double plainMs = 0;   // the baseline: keys made from the texts and std::stable_sort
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
  r.plainMs = PlainSortMs(list, column, ascending);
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
  r.phases = SortListSeam::LastSortTimes(list);
  r.sorted = list.GetSortColumn() == column && list.IsSortAscending() == ascending &&
             InOrder(list, column, ascending);
  return r;
}

// clicks[run][column - 1][0 ascending from the shuffle, 1 descending after it, 2 ascending
// from the shuffle at once after the last row]
using SortRuns = std::vector<std::vector<std::array<ClickResult, 3>>>;
constexpr int kPauseMs = 1000;  // a person's pause between the list's last row and a click

SortRuns RunSorts(std::size_t rows, int runs) {
  const std::vector<discovery::SearchReply> replies = VariedDeviceReplies(rows, kSortSeed);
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
      "\nsort by header click: %zu rows that differ in every column (seed %u), %zu runs; min / "
      "median / max\nblocked = the click (keys, sort, moving rows, renumbering) + the repaint "
      "after it, budget %.0f ms;\nat once = an up click right after the last row; up and down = "
      "clicks %d ms after the last row (ascending, then descending);\nwork = the click's own "
      "ordering work (ranks it had to make, and the sort); plain = std::stable_sort of (QCollator "
      "key, row),\nthe keys made from the shown texts (the IP column: the address value), key "
      "making included, in the same run; ratio = work / plain\n\n",
      rows, kSortSeed, all.size(), kClickBudgetMs, kPauseMs);
  std::printf("%-13s %-7s | %-20s | %-20s | %-20s | %-17s | %s\n", "column", "click",
              "blocked ms", "work ms", "plain ms", "ratio", "in order");
  std::printf("%s\n", std::string(120, '-').c_str());
  double worstBlocked = 0, worstRatio = 0;
  bool allSorted = true;
  for (int column = 1; column < DEVICE_LIST_COLUMNS; ++column) {
    for (const int kind : {2, 0, 1}) {
      std::vector<double> blocked, work, plain, ratio;
      bool sorted = true;
      for (const auto& run : all) {
        const ClickResult& c = run[static_cast<std::size_t>(column - 1)][static_cast<std::size_t>(kind)];
        blocked.push_back(c.clickMs + c.repaintMs);
        const double ms = c.phases.keysMs + c.phases.orderMs;
        work.push_back(ms);
        plain.push_back(c.plainMs);
        ratio.push_back(c.plainMs > 0 ? ms / c.plainMs : 0);
        sorted = sorted && c.sorted;
      }
      const Spread b = spread(blocked), w = spread(work), p = spread(plain), q = spread(ratio);
      worstBlocked = std::max(worstBlocked, b.max);
      worstRatio = std::max(worstRatio, q.max);
      allSorted = allSorted && sorted;
      std::printf(
          "%-13s %-7s | %6.1f %6.1f %6.1f | %6.1f %6.1f %6.1f | %6.1f %6.1f %6.1f | %5.2f %5.2f "
          "%5.2f | %s\n",
          kind == 2 ? QString::fromUtf16(kDeviceListColumns[column].title).toUtf8().constData()
                    : "",
          kind == 2 ? "at once" : (kind == 0 ? "up" : "down"), b.min, b.median, b.max, w.min,
          w.median, w.max, p.min, p.median, p.max, q.min, q.median, q.max, sorted ? "yes" : "NO");
    }
  }
  std::printf(
      "\nworst click blocked the user-interface thread %.1f ms (budget %.0f ms: %s); worst "
      "work / plain ratio %.2f%s\n",
      worstBlocked, kClickBudgetMs, worstBlocked <= kClickBudgetMs ? "within" : "OVER", worstRatio,
      allSorted ? "" : "; some click left its column OUT OF ORDER");
}

// ---- memory and close, each in a fresh process -------------------------------------------

// Runs the events until `done` or the limit; false at the limit.
template <class Done>
bool PumpUntil(Done done, int limitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Lists the replies through the window's filter and decoding with the event loop running in
// between, as in a burst, then waits until the list has made its sort keys and ranks.
bool ListAndPrepare(CSortListCtrl& list, const std::vector<discovery::SearchReply>& replies) {
  for (std::size_t i = 0; i < replies.size(); ++i) {
    list.AddReply(replies[i]);
    if (i % 500 == 499) QCoreApplication::processEvents();
  }
  const bool ready = PumpUntil([&] { return list.AreRanksReady(); }, 60000);
  PumpFor(100);
  return ready;
}

// The close as the user makes it, and the destruction; not inlined, so that a profiler can
// single it out (valgrind --toggle-collect=CloseWindow).
[[gnu::noinline]] void CloseWindow(std::unique_ptr<CVarnelDlg>& dialog) {
  dialog->SendMessage(WM_CLOSE);
  dialog.reset();
}

// The allocator's memory in use (allocated and not freed, blocks of their own mapping
// included), KiB; -1 when unknown.
long HeapInUseKiB() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#else
  return -1;
#endif
}

// Resident memory by mapping (/proc/self/smaps): a file's mappings under its path, anonymous
// ones as [heap], [stack] or [anon]; KiB resident and KiB of that anonymous.
struct MappingKiB {
  long rss = 0, anonymous = 0;
};
std::map<std::string, MappingKiB> ResidentByMapping() {
  std::map<std::string, MappingKiB> by;
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return by;
  char line[4096];
  std::string name;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    long kib = 0;
    char field[64];
    if (std::sscanf(line, "%63[A-Za-z_]: %ld kB", field, &kib) == 2) {
      if (std::strcmp(field, "Rss") == 0) by[name].rss += kib;
      if (std::strcmp(field, "Anonymous") == 0) by[name].anonymous += kib;
      continue;
    }
    // A mapping's first line: address range, permissions, offset, device, inode, path.
    char path[4096] = "";
    if (std::sscanf(line, "%*s %*s %*s %*s %*s %4095[^\n]", path) < 1 || path[0] == '\0') {
      name = "[anon]";
    } else {
      name = path;
    }
  }
  std::fclose(smaps);
  return by;
}

// What each mapping gained from `before` to `after`, the largest first, for the parent.
void PrintMappingGrowth(const std::map<std::string, MappingKiB>& before,
                        const std::map<std::string, MappingKiB>& after) {
  std::vector<std::pair<long, std::string>> grown;
  for (const auto& [name, now] : after) {
    const auto was = before.find(name);
    const MappingKiB old = was == before.end() ? MappingKiB{} : was->second;
    if (now.rss != old.rss) {
      grown.emplace_back(now.rss - old.rss, std::to_string(now.rss - old.rss) + " " +
                                                std::to_string(now.anonymous - old.anonymous) +
                                                " " + name);
    }
  }
  std::sort(grown.begin(), grown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& g : grown) std::printf("memory-mapping %s\n", g.second.c_str());
}

// One run, in this process: prints one line for the parent.
int MemoryChild(std::size_t rows, bool byMapping, bool otherScripts) {
  const std::vector<discovery::SearchReply> replies =
      VariedDeviceReplies(rows, kSortSeed, otherScripts);
  double emptyCloseMs = 0;
  for (int i = 0; i < 2; ++i) {  // the second counts: the first loads what a close needs
    auto empty = std::make_unique<CVarnelDlg>();
    empty->Create();
    PumpFor(100);
    const auto t0 = Clock::now();
    empty->SendMessage(WM_CLOSE);
    empty.reset();
    emptyCloseMs = Ms(Clock::now() - t0);
    QCoreApplication::processEvents();
  }
  auto dialog = std::make_unique<CVarnelDlg>();
  dialog->Create();
  PumpFor(200);
  CSortListCtrl& list = dialog->m_deviceList;
  const auto mappingsBefore = byMapping ? ResidentByMapping() : std::map<std::string, MappingKiB>{};
  const long before = ResidentKiB();
  const long heapBefore = HeapInUseKiB();
  bool ready = ListAndPrepare(list, replies);
  const int listed = list.GetItemCount();
  const long full = ResidentKiB();
  const long heapFull = HeapInUseKiB();
  if (byMapping) PrintMappingGrowth(mappingsBefore, ResidentByMapping());
  const auto t0 = Clock::now();
  list.RemoveAllRows();  // as Search empties the list
  const double clearMs = Ms(Clock::now() - t0);
  PumpFor(300);
  const long cleared = ResidentKiB();
  ready = ListAndPrepare(list, replies) && ready;
  const int listedAgain = list.GetItemCount();
  const long again = ResidentKiB();
  const auto t1 = Clock::now();
  CloseWindow(dialog);
  const double closeMs = Ms(Clock::now() - t1);
  PumpFor(300);
  const long closed = ResidentKiB();
  std::printf(
      "memory-child rows %d %d ready %d before %ld full %ld cleared %ld again %ld closed %ld "
      "clear_ms %.3f close_ms %.3f empty_close_ms %.3f heap %ld\n",
      listed, listedAgain, ready ? 1 : 0, before, full, cleared, again, closed, clearMs, closeMs,
      emptyCloseMs, heapFull - heapBefore);
  return 0;
}

struct MemoryRun {
  int rows = 0, rowsAgain = 0, ready = 0;
  long before = 0, full = 0, cleared = 0, again = 0, closed = 0;
  double clearMs = 0, closeMs = 0, emptyCloseMs = 0;
  long heapKiB = 0;  // the growth of the allocator's memory in use over the listing
};

// The median over runs of each mapping's growth (a run without the mapping counts 0), the
// mappings that grew by at least 8 KiB, and the growth split into file-backed and anonymous.
void PrintGrowthByMapping(std::size_t rows, int runs,
                          const std::map<std::string, std::vector<std::pair<long, long>>>& grown) {
  const auto median = [runs](std::vector<long> v) {
    v.resize(static_cast<std::size_t>(runs), 0);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<std::tuple<long, long, std::string>> lines;
  std::vector<long> rssAll, anonymousAll;
  for (const auto& [name, growth] : grown) {
    std::vector<long> rss, anonymous;
    for (const auto& [r, a] : growth) {
      rss.push_back(r);
      anonymous.push_back(a);
    }
    lines.emplace_back(median(rss), median(anonymous), name);
  }
  std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
    return std::get<0>(a) > std::get<0>(b);
  });
  long file = 0, anonymous = 0;
  for (const auto& [r, a, name] : lines) {
    anonymous += a;
    file += r - a;
  }
  std::printf("\n%zu rows, resident growth by mapping, KiB (median of %d runs): %ld anonymous, "
              "%ld file-backed\n",
              rows, runs, anonymous, file);
  for (const auto& [r, a, name] : lines) {
    if (r >= 8 || r <= -8) std::printf("  %7ld  (anonymous %7ld)  %s\n", r, a, name.c_str());
  }
  std::printf("\n");
}

void RunMemory(const std::vector<std::size_t>& counts, int runs, bool byMapping,
               bool otherScripts) {
  struct Line {
    std::size_t rows;
    std::vector<MemoryRun> runs;
  };
  std::vector<Line> lines;
  for (const std::size_t rows : counts) {
    Line line{rows, {}};
    std::map<std::string, std::vector<std::pair<long, long>>> grown;  // by mapping, per run
    for (int run = 0; run < runs; ++run) {
      const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --memory-child " +
                                  std::to_string(rows) + (byMapping ? " --by-mapping" : "") +
                                  (otherScripts ? " --other-scripts" : "");
      FILE* child = popen(command.c_str(), "r");
      if (child == nullptr) continue;
      char text[512];
      MemoryRun m;
      bool got = false;
      while (std::fgets(text, sizeof text, child) != nullptr) {
        long rss = 0, anonymous = 0;
        int at = 0;
        if (std::sscanf(text, "memory-mapping %ld %ld %n", &rss, &anonymous, &at) == 2 && at > 0) {
          std::string name(text + at);
          if (!name.empty() && name.back() == '\n') name.pop_back();
          grown[name].emplace_back(rss, anonymous);
          continue;
        }
        got = got || std::sscanf(text,
                                 "memory-child rows %d %d ready %d before %ld full %ld cleared "
                                 "%ld again %ld closed %ld clear_ms %lf close_ms %lf "
                                 "empty_close_ms %lf heap %ld",
                                 &m.rows, &m.rowsAgain, &m.ready, &m.before, &m.full, &m.cleared,
                                 &m.again, &m.closed, &m.clearMs, &m.closeMs, &m.emptyCloseMs,
                                 &m.heapKiB) == 12;
      }
      pclose(child);
      if (!got) {
        std::fprintf(stderr, "bench_main_window: run %d of %zu rows gave no figures\n", run + 1,
                     rows);
        continue;
      }
      std::printf(
          "rows %zu run %d: resident %ld KiB before, %ld listed (%d rows, keys and ranks %s), "
          "%ld emptied, %ld listed again (%d rows), %ld closed; close %.1f ms (empty window "
          "%.1f ms)\n",
          rows, run + 1, m.before, m.full, m.rows, m.ready ? "made" : "NOT MADE", m.cleared,
          m.again, m.rowsAgain, m.closed, m.closeMs, m.emptyCloseMs);
      std::fflush(stdout);
      line.runs.push_back(m);
    }
    if (byMapping) PrintGrowthByMapping(rows, static_cast<int>(line.runs.size()), grown);
    lines.push_back(std::move(line));
  }
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f", v.empty() ? 0 : v.front(),
                  v.empty() ? 0 : v[v.size() / 2], v.empty() ? 0 : v.back());
    return std::string(text);
  };
  std::printf(
      "\nmemory and close: each run a fresh process (%d runs per size); rows that differ in every "
      "column (names %s) through the window's filter and decoding, measured once the list has "
      "made its "
      "sort keys and ranks;\nper 1000 rows = the growth of resident memory (VmRSS) from the "
      "window shown with an empty list to the list made, anything the rows made the process "
      "map or touch included\n(collation data, fonts); heap in use = the growth of the "
      "allocator's memory in use over the same span; given back = the part of "
      "the rows' memory that left the process after emptying the list (as Search does) and "
      "after closing the window;\nclose = WM_CLOSE and destruction of the window with its rows, "
      "baseline the close of an empty window in the same process; min / median / max\n\n",
      runs, otherScripts ? "with Cyrillic and Greek words" : "of Latin letters");
  std::printf("%8s | %-24s | %-24s | %-22s | %-22s | %-22s | %-22s | %s\n", "rows",
              "KiB per 1000 rows", "heap in use per 1000", "given back: emptied %", "given back: closed %", "close ms", "empty window ms",
              "close / empty");
  std::printf("%s\n", std::string(187, '-').c_str());
  for (const Line& l : lines) {
    std::vector<double> perK, heapPerK, clearedBack, closedBack, close, empty, ratio;
    for (const MemoryRun& m : l.runs) {
      const double rowsKiB = static_cast<double>(m.full - m.before);
      perK.push_back(rowsKiB * 1000.0 / std::max(1, m.rows));
      heapPerK.push_back(static_cast<double>(m.heapKiB) * 1000.0 / std::max(1, m.rows));
      clearedBack.push_back(rowsKiB > 0 ? 100.0 * static_cast<double>(m.full - m.cleared) / rowsKiB : 0);
      const double againKiB = static_cast<double>(m.again - m.before);
      closedBack.push_back(againKiB > 0 ? 100.0 * static_cast<double>(m.again - m.closed) / againKiB : 0);
      close.push_back(m.closeMs);
      empty.push_back(m.emptyCloseMs);
      ratio.push_back(m.emptyCloseMs > 0 ? m.closeMs / m.emptyCloseMs : 0);
    }
    std::printf("%8zu | %-24s | %-24s | %-22s | %-22s | %-22s | %-22s | %s\n", l.rows,
                spread(perK).c_str(), spread(heapPerK).c_str(), spread(clearedBack).c_str(), spread(closedBack).c_str(),
                spread(close).c_str(), spread(empty).c_str(), spread(ratio).c_str());
  }
  std::printf("\ngoals: at most 1024 KiB per 1000 rows; a close with 100,000 rows at most 20 ms\n");
}

}  // namespace

// The window listing DEVICES ONVIF devices, runs times each; the worst stall per count.
int RunOnvifLines(const std::vector<std::size_t>& counts, int runs) {
  for (const std::size_t devices : counts) {
    benchsupport::Simulator sim({"--count", "0", "--onvif-count", std::to_string(devices),
                                 "--onvif-base-ip", "10.0.1.1", "--onvif-delay", "1000",
                                 "--onvif-no-announce"});
    if (!sim.ready()) {
      std::fprintf(stderr, "bench_main_window: telvio-devsim did not get ready\n");
      return 1;
    }
    double worst = 0;
    for (int run = 0; run < runs; ++run) {
      std::this_thread::sleep_for(1500ms);  // the answers of the last run are out
      const WindowResult w = RunWindow(devices, 0);
      worst = std::max(worst, w.maxStallMs);
      std::printf("onvif devices %zu run %d: %zu rows, last row at %.1f ms, longest UI stall "
                  "%.1f ms (at %.1f ms, %zu rows added in it)\n          during it: %s\n",
                  devices, run + 1, w.rows, w.ms, w.maxStallMs, w.stallEndMs, w.stallRowsAdded,
                  w.stallEvents.c_str());
      std::fflush(stdout);
    }
    std::printf("onvif devices %zu: longest UI stall of %d runs %.1f ms\n", devices, runs, worst);
  }
  return 0;
}

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (!benchsupport::InPrivateNamespace("bench_main_window", argv[0], " [DEVICES...]")) return 3;
  if (argc >= 3 && std::strcmp(argv[1], "--memory-child") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool byMapping = false, otherScripts = false;
    for (int i = 3; i < argc; ++i) {
      byMapping = byMapping || std::strcmp(argv[i], "--by-mapping") == 0;
      otherScripts = otherScripts || std::strcmp(argv[i], "--other-scripts") == 0;
    }
    TimingApplication application(argc, argv);
    return MemoryChild(static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10)), byMapping,
                       otherScripts);
  }
  std::vector<std::size_t> counts;
  int runs = 3;
  std::size_t sortRows = 100000;
  bool sortOnly = false;
  bool memory = false;
  bool byMapping = false;
  bool otherScripts = false;
  bool runsGiven = false;
  int busyMs = 0;
  bool onvifOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--onvif") == 0) {
      onvifOnly = true;
      continue;
    }
    if (std::strcmp(argv[i], "--sort-only") == 0) {
      sortOnly = true;
      continue;
    }
    if (std::strcmp(argv[i], "--memory") == 0) {
      memory = true;
      continue;
    }
    if (std::strcmp(argv[i], "--by-mapping") == 0) {
      byMapping = true;
      continue;
    }
    if (std::strcmp(argv[i], "--other-scripts") == 0) {
      otherScripts = true;
      continue;
    }
    const bool runsOption = std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc;
    const bool sortOption = std::strcmp(argv[i], "--sort-rows") == 0 && i + 1 < argc;
    const bool busyOption = std::strcmp(argv[i], "--busy-ms") == 0 && i + 1 < argc;
    const char* text = runsOption || sortOption || busyOption ? argv[++i] : argv[i];
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    const long low = sortOption || busyOption ? 0 : 1,
               high = runsOption ? 100 : (sortOption ? 1000000 : (busyOption ? 10000 : 100000));
    if (end == text || *end != '\0' || n < low || n > high) {
      std::fprintf(
          stderr,
          "usage: bench_main_window [--runs 1..100] [--sort-rows 0..1000000] [--sort-only] "
          "[--busy-ms 0..10000] [DEVICES 1..100000]...\n"
          "       bench_main_window --memory [--by-mapping] [--other-scripts] [--runs 1..100] "
          "[ROWS 1..100000]...\n");
      return 2;
    }
    if (busyOption) {
      busyMs = static_cast<int>(n);
    } else if (runsOption) {
      runs = static_cast<int>(n);
      runsGiven = true;
    } else if (sortOption) {
      sortRows = static_cast<std::size_t>(n);
    } else {
      counts.push_back(static_cast<std::size_t>(n));
    }
  }
  if (memory) {
    RunMemory(counts.empty() ? std::vector<std::size_t>{1000, 10000, 100000} : counts,
              runsGiven ? runs : 5, byMapping, otherScripts);
    return 0;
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
  if (onvifOnly) return RunOnvifLines(counts, runs);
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
      line.window.push_back(RunWindow(devices, busyMs));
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
    std::printf("          during it: %s\n", w->stallEvents.c_str());
    double handler = 0;
    std::size_t backlog = 0;
    for (const WindowResult& x : l.window) {
      handler = std::max(handler, x.longestReplyHandlerMs);
      backlog = std::max(backlog, x.backlog);
    }
    std::printf("          longest WM_DEVICE_REPLY handler (worst run) %.2f ms", handler);
    if (busyMs > 0) std::printf(", %zu replies queued after %d ms busy", backlog, busyMs);
    std::printf("\n");
  }
  std::printf(
      "\nlongest single event in the user-interface thread's own CPU time (waiting for a "
      "processor left out), min / median / max of the runs:\n");
  for (const Line& l : lines) {
    std::vector<double> cpu;
    const WindowResult* worst = &l.window.front();
    for (const WindowResult& x : l.window) {
      cpu.push_back(x.longestEvent.cpuMs);
      if (x.longestEvent.cpuMs > worst->longestEvent.cpuMs) worst = &x;
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("%7zu : %.1f / %.1f / %.1f ms (the longest: type %d to %s)\n", l.devices,
                cpu.front(), cpu[cpu.size() / 2], cpu.back(), worst->longestEvent.cpuType,
                worst->longestEvent.cpuReceiver.c_str());
  }
  if (sortRows > 0) PrintSorts(RunSorts(sortRows, runs), sortRows);
  return 0;
}
