// telvio-shoot: opens the main window, drives it like a user (Search, header clicks, a row
// click) and saves a picture of the window after each step.
//
//   telvio-shoot OUTDIR [--rows N] [--sort-column C] [--sort-clicks K] [--click-row R]
//
// It broadcasts a search, so it runs only inside a private test network namespace; the
// tools/screenshot/screenshot script sets that up with a private X server and the simulator.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/config/DottedQuad.h"
#include "netns/NamespaceGuard.h"
#include "gui/res/DialogTemplate102.h"
#include "gui/ui/VarnelDlg.h"

namespace {

struct Options {
  QString outDir;
  int rows = 25;
  int sortColumn = COL_IP_ADDRESS;
  int sortClicks = 2;  // twice: descending, which shows the arrow's second state
  int clickRow = 2;
};

bool ParseInt(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

bool ParseArgs(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    auto number = [&](int low, int high, int* target) {
      return i + 1 < argc && ParseInt(argv[++i], low, high, target);
    };
    if (name == "--rows") {
      if (!number(1, 100000, &options->rows)) return false;
    } else if (name == "--sort-column") {
      if (!number(0, DEVICE_LIST_COLUMNS - 1, &options->sortColumn)) return false;
    } else if (name == "--sort-clicks") {
      if (!number(0, 10, &options->sortClicks)) return false;
    } else if (name == "--click-row") {
      if (!number(0, 100000, &options->clickRow)) return false;
    } else if (!name.empty() && name[0] != '-' && options->outDir.isEmpty()) {
      options->outDir = QString::fromLocal8Bit(argv[i]);
    } else {
      return false;
    }
  }
  return !options->outDir.isEmpty();
}

void Pump(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

bool PumpUntil(const std::function<bool()>& done, int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// A left press and release at a point of the widget, delivered as the window system would.
void Click(QWidget* widget, QPoint at) {
  const QPointF local(at);
  const QPointF global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
  QCoreApplication::processEvents();
}

// What the display server shows of the window; the widget's own rendering where the platform
// cannot read the screen back (offscreen).
bool Capture(QWidget* window, const QString& path) {
  window->raise();
  window->activateWindow();
  Pump(400);  // let the server catch up with the repaint
  QPixmap picture;
  if (QScreen* screen = window->screen();
      screen != nullptr && QGuiApplication::platformName() != "offscreen") {
    picture = screen->grabWindow(window->winId());
  }
  if (picture.isNull()) picture = window->grab();
  const bool saved = picture.save(path, "PNG");
  std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED to save", qPrintable(path),
              picture.width(), picture.height());
  return saved;
}

void PrintRows(CSortListCtrl& list, int count) {
  for (int row = 0; row < list.GetItemCount() && row < count; ++row) {
    QStringList cells;
    for (int column = 0; column < DEVICE_LIST_COLUMNS; ++column) {
      cells << list.GetItemText(row, column);
    }
    std::printf("  | %s\n", qPrintable(cells.join(" | ")));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::string why;
  const char* marker = std::getenv("TELVIO_PRIVATE_NETNS");
  if (!platform::IsPrivateTestNamespace(&why) || marker == nullptr ||
      std::strcmp(marker, "1") != 0) {
    std::fprintf(stderr,
                 "telvio-shoot: refusing to run outside a private test network namespace (%s); "
                 "use tools/screenshot/screenshot\n",
                 why.empty() ? "not started by netns-run" : why.c_str());
    return 3;
  }
  Options options;
  if (!ParseArgs(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: telvio-shoot OUTDIR [--rows N] [--sort-column C] [--sort-clicks K] "
                 "[--click-row R]\n");
    return 2;
  }
  QApplication application(argc, argv);
  if (!QDir().mkpath(options.outDir)) {
    std::fprintf(stderr, "telvio-shoot: cannot create %s\n", qPrintable(options.outDir));
    return 1;
  }

  auto dialog = std::make_unique<CVarnelDlg>();
  if (!dialog->Create()) {
    std::fprintf(stderr, "telvio-shoot: the main window could not be made\n");
    return 1;
  }
  QWidget* window = dialog->GetDialogWidget();
  PumpUntil([&] { return window->isVisible(); }, 3000);
  int failures = 0;
  failures += Capture(window, options.outDir + "/before-search.png") ? 0 : 1;

  CSortListCtrl& list = dialog->m_deviceList;
  QWidget* search = dialog->GetDlgItem(IDC_SEARCH)->GetWidget();
  Click(search, search->rect().center());
  const bool all = PumpUntil([&] { return list.GetItemCount() >= options.rows; }, 10000);
  Pump(300);  // late or duplicate replies would show up now
  std::printf("search: %d rows (expected %d)%s\n", list.GetItemCount(), options.rows,
              all ? "" : " - TIMED OUT");
  PrintRows(list, 5);
  if (!all) ++failures;
  failures += Capture(window, options.outDir + "/after-search.png") ? 0 : 1;

  auto* header = qobject_cast<QHeaderView*>(list.GetSortHeader().GetWidget());
  if (header != nullptr && options.sortClicks > 0) {
    const int c = options.sortColumn;
    for (int i = 0; i < options.sortClicks; ++i) {
      const int x = header->sectionViewportPosition(c) + header->sectionSize(c) / 2;
      Click(header->viewport(), QPoint(x, header->height() / 2));
    }
    std::printf("sort: column %d (%s), %s\n", list.GetSortColumn(),
                qPrintable(QString::fromUtf16(kDeviceListColumns[c].title)),
                list.IsSortAscending() ? "ascending" : "descending");
    PrintRows(list, 5);
    failures += Capture(window, options.outDir + "/after-sort.png") ? 0 : 1;
  }

  auto* view = qobject_cast<QAbstractItemView*>(list.GetWidget());
  if (view != nullptr && options.clickRow < list.GetItemCount()) {
    const QRect cell = view->visualRect(view->model()->index(options.clickRow, COL_IP_ADDRESS));
    Click(view->viewport(), cell.center());
    dialog->ReadAddressFields();
    std::printf("row click: row %d (%s): new ip %s, mask %s, gateway %s\n", options.clickRow,
                qPrintable(list.GetItemText(options.clickRow, COL_IP_ADDRESS)),
                FormatDottedQuad(dialog->m_newIp).c_str(),
                FormatDottedQuad(dialog->m_subnetMask).c_str(),
                FormatDottedQuad(dialog->m_gateway).c_str());
    failures += Capture(window, options.outDir + "/after-click.png") ? 0 : 1;
  }

  dialog->SendMessage(WM_CLOSE);
  QCoreApplication::processEvents();
  dialog.reset();
  return failures == 0 ? 0 : 1;
}
