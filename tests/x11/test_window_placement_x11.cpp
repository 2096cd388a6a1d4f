// Where the real telvio opens on a private X server at the scale factors of today's screens:
// its title band and both caption buttons must be reachable, also when the window is larger
// than the screen.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <tuple>

#include "x11/RealInput.h"

using namespace testsupport;

namespace {

constexpr QSize kScreen(1280, 1024);  // the harness's Xvfb screen

class WindowPlacementX11 : public ::testing::TestWithParam<std::tuple<double, bool>> {
 protected:
  void SetUp() override {
    if (!input_.ok()) GTEST_SKIP() << input_.why().toStdString();
    ASSERT_TRUE(dir_.isValid());
    if (std::get<1>(GetParam())) {
      wm_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
      if (!wm_.waitForStarted(5000)) GTEST_SKIP() << "openbox is not installed";
      ASSERT_TRUE(input_.WaitForWindowManager());
    }
  }
  void TearDown() override {
    for (QProcess* p : {&telvio_, &wm_}) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
    }
  }
  RealInput input_;
  QTemporaryDir dir_;
  QProcess wm_;
  QProcess telvio_;
};

TEST_P(WindowPlacementX11, TitleBandAndButtonsLieOnTheScreen) {
  const double scale = std::get<0>(GetParam());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  telvio_.setProcessEnvironment(env);
  telvio_.setWorkingDirectory(dir_.path());
  telvio_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  telvio_.start(QStringLiteral(TELVIO_BIN_DIR "/telvio"), {});
  ASSERT_TRUE(telvio_.waitForStarted(5000));
  const std::uint32_t window = input_.WaitForWindow(QStringLiteral("Telvio"));
  ASSERT_NE(window, 0u);
  // The place that holds once a window manager is done with it.
  const QRect area = input_.SettledClientArea(window);
  // 528 x 613 client pixels and the border line, at the scale.
  EXPECT_NEAR(area.width(), 530 * scale, 2);
  EXPECT_NEAR(area.height(), 615 * scale, 2);
  const auto at = [&](int x, int y) {
    return area.topLeft() +
           QPoint(static_cast<int>((1 + x) * scale), static_cast<int>((1 + y) * scale));
  };
  const QRect screen(QPoint(0, 0), kScreen);
  EXPECT_TRUE(screen.contains(at(0, 0))) << area.x() << "," << area.y();
  EXPECT_TRUE(screen.contains(at(527, 37))) << "the title band's far end";
  EXPECT_TRUE(screen.contains(at(462, 5)) && screen.contains(at(515, 30))) << "the buttons";
  if (area.height() <= kScreen.height()) {
    EXPECT_NEAR(area.center().y(), screen.center().y(), 2) << "centred when it fits";
  }
  EXPECT_NEAR(area.center().x(), screen.center().x(), 2);

  // At scale 2 the close button is drawn at the finer resolution, not enlarged: on the screen
  // its aligned 2 x 2 pixel blocks are not all of one colour (an enlarged bitmap's would be).
  if (scale == 2.0) {
    const QPoint button = area.topLeft() + QPoint(2 * 491, 2 * 6);
    int blocks = 0, detailed = 0;
    for (int y = 0; y < 52; y += 2) {
      for (int x = 0; x < 52; x += 2) {
        const QColor a = input_.Pixel(button + QPoint(x, y));
        ++blocks;
        if (input_.Pixel(button + QPoint(x + 1, y)) != a ||
            input_.Pixel(button + QPoint(x, y + 1)) != a ||
            input_.Pixel(button + QPoint(x + 1, y + 1)) != a) {
          ++detailed;
        }
      }
    }
    EXPECT_GT(detailed * 20, blocks) << detailed << " of " << blocks << " blocks carry detail";
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowPlacementX11,
                         ::testing::Combine(::testing::Values(1.0, 1.5, 2.0), ::testing::Bool()),
                         [](const auto& param) {
                           const double scale = std::get<0>(param.param);
                           return std::string(scale == 1.0   ? "Scale1"
                                              : scale == 1.5 ? "Scale15"
                                                             : "Scale2") +
                                  (std::get<1>(param.param) ? "Openbox" : "BareServer");
                         });

}  // namespace
