// Web pages of device rows: opened through the URL opener with the address as one argument,
// and only for rows whose cells are a plain address and port.
#include <gtest/gtest.h>

#include <QFile>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <algorithm>

#include "gui/res/DialogTemplate102.h"
#include "support/DialogDriver.h"

using namespace testsupport;

namespace {

class OpenWeb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    log_ = dir_.filePath("opened.log");
    const QString script = dir_.filePath("opener");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One line per call with the argument count, so a split or a shell would show. The
    // openers run concurrently: the process id keeps their start order.
    file.write("#!/bin/sh\nprintf '%s %s|%s\\n' \"$$\" \"$#\" \"$1\" >> \"$OPENER_LOG\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TELVIO_URL_OPENER", script.toLocal8Bit());
    qputenv("OPENER_LOG", log_.toLocal8Bit());
    dialog_ = OpenMainDialog();
  }
  void TearDown() override { qunsetenv("TELVIO_URL_OPENER"); }

  QStringList Opened(int expected) {
    QStringList lines;
    PumpUntil([&] {
      QFile file(log_);
      lines.clear();
      if (file.open(QIODevice::ReadOnly)) {
        lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
      }
      return lines.size() >= expected;
    }, 3s);
    std::sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
      return a.section(' ', 0, 0).toLongLong() < b.section(' ', 0, 0).toLongLong();
    });
    for (QString& line : lines) line = line.section(' ', 1);
    return lines;
  }
  void Select(std::initializer_list<int> rows) {
    auto* view = ListView(dialog_->m_deviceList);
    for (int row : rows) {
      view->selectionModel()->select(view->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  QTemporaryDir dir_;
  QString log_;
  std::unique_ptr<CVarnelDlg> dialog_;
};

TEST_F(OpenWeb, SelectedRowsOpenInListOrderAndTheDoubleClickOpensTheSameAddress) {
  InjectAndDrain(*dialog_, {{.ip = "192.168.1.64"}, {.ip = "10.0.0.2"}, {.ip = "10.0.0.3"}});
  Select({2, 0, 1});
  dialog_->OnOpenWeb();
  EXPECT_EQ(Opened(3), (QStringList{"1|http://192.168.1.64:80", "1|http://10.0.0.2:80",
                                    "1|http://10.0.0.3:80"}));
  ClickRow(dialog_->m_deviceList, 0, /*doubleClick=*/true);
  const QStringList all = Opened(4);
  ASSERT_GE(all.size(), 4);
  EXPECT_EQ(all[3], "1|http://192.168.1.64:80");
}

TEST_F(OpenWeb, LeadingZerosOpenTheAddressTheRowStandsFor) {
  InjectAndDrain(*dialog_, {{.ip = "010.9.4.1"}});
  ClickRow(dialog_->m_deviceList, 0);
  EXPECT_EQ(AddressFieldText(*dialog_, IDC_NEW_IP), "10.9.4.1");
  ClickRow(dialog_->m_deviceList, 0, /*doubleClick=*/true);
  EXPECT_EQ(Opened(1), QStringList{"1|http://10.9.4.1:80"});
}

TEST_F(OpenWeb, HostileCellsOpenNothing) {
  InjectAndDrain(*dialog_, {{.ip = "1.2.3.4;reboot"}, {.ip = "$(id)"}, {.ip = "1.2.3.4 -x"}});
  Select({0, 1, 2});
  dialog_->OnOpenWeb();
  for (int row = 0; row < 3; ++row) ClickRow(dialog_->m_deviceList, row, true);
  PumpFor(300ms);
  EXPECT_FALSE(QFile::exists(log_));
}

TEST_F(OpenWeb, NothingSelectedOrADoubleClickBelowTheRowsOpensNothing) {
  InjectAndDrain(*dialog_, {{.ip = "192.168.1.64"}});
  dialog_->OnOpenWeb();
  // The row was clicked before, so it is selected and the address fields show it: the double
  // click below the rows still names no row.
  ClickRow(dialog_->m_deviceList, 0);
  ClickBelowRows(dialog_->m_deviceList, /*doubleClick=*/true);
  PumpFor(300ms);
  EXPECT_FALSE(QFile::exists(log_));
  // The same double click on the row opens it: the one below reached the handler too.
  ClickRow(dialog_->m_deviceList, 0, /*doubleClick=*/true);
  EXPECT_EQ(Opened(1), QStringList{"1|http://192.168.1.64:80"});
}

}  // namespace
