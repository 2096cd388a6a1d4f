// The credentials dialog on real widgets (offscreen): the password is never echoed, OK hands
// what was typed and the remember box, Cancel hands nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <string>

#include "gui/platform/CredentialsDialog.h"

namespace {

// Runs `act` on the dialog once it is the modal widget, inside its own event loop.
void WhenShown(const std::function<void(QDialog&)>& act) {
  auto* poll = new QTimer();
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(*dialog);
  });
  poll->start(10);
}

QLineEdit* Field(QDialog& dialog, int index) {
  return dialog.findChildren<QLineEdit*>().value(index);
}

TEST(CredentialsDialog, OkHandsTheFieldsWithoutEchoAndCancelHandsNothing) {
  std::string shownPassword = "unread";
  WhenShown([&](QDialog& dialog) {
    QLineEdit* user = Field(dialog, 0);
    QLineEdit* password = Field(dialog, 1);
    ASSERT_TRUE(user != nullptr && password != nullptr);
    EXPECT_EQ(user->text(), "admin");
    EXPECT_EQ(password->echoMode(), QLineEdit::NoEcho);
    QTest::keyClicks(password, "s3cret pass");
    shownPassword = password->displayText().toStdString();
    user->setText(QStringLiteral("operator"));
    dialog.findChild<QCheckBox*>()->setChecked(true);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  });
  auto answer = platform::AskCredentials(nullptr, QStringLiteral("telvio"),
                                         QStringLiteral("10.0.0.201"), std::string(), QStringLiteral("admin"),
                                         false);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(shownPassword, "");
  EXPECT_EQ(answer->credentials.user, "operator");
  EXPECT_EQ(answer->credentials.password.View(), QByteArrayView("s3cret pass"));
  EXPECT_TRUE(answer->rememberUser);

  WhenShown([](QDialog& dialog) {
    QTest::keyClicks(Field(dialog, 1), "typed");
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(platform::AskCredentials(nullptr, QStringLiteral("telvio"),
                                        QStringLiteral("10.0.0.201"), std::string(), QString(), true)
                   .has_value());
}

}  // namespace
