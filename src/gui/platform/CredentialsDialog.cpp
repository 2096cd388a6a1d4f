#include "gui/platform/CredentialsDialog.h"
#include "gui/platform/CredentialsDialogSeam.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <utility>

#include "gui/platform/SecretStore.h"
#include "gui/platform/Wnd.h"

namespace platform {
namespace {

CredentialsHook g_hook;

// Bounds what a field takes: no device has longer names or passwords.
constexpr int kFieldLimit = 256;

}  // namespace

std::optional<CredentialsAnswer> AskCredentials(CWnd* owner, const QString& caption,
                                                const QString& device, const std::string& site,
                                                const QString& user, bool remember) {
  if (g_hook) return g_hook(CredentialsCall{caption, device, site, user, remember});
  std::optional<onvif::Secret> saved;
  if (!site.empty() && !user.isEmpty()) saved = LookupOnvifPassword(site, user.toStdString());
  QDialog dialog(owner != nullptr ? owner->GetWidget() : nullptr);
  dialog.setWindowTitle(caption);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(QStringLiteral("User name and password of the ONVIF device at %1:")
                               .arg(device),
                           &dialog);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  auto* form = new QFormLayout();
  auto* userField = new QLineEdit(user, &dialog);
  userField->setMaxLength(kFieldLimit);
  auto* passwordField = new QLineEdit(&dialog);
  passwordField->setMaxLength(kFieldLimit);
  passwordField->setEchoMode(QLineEdit::NoEcho);
  if (saved) {
    // Bullets show that a saved password is there; typed ones are still not echoed.
    passwordField->setEchoMode(QLineEdit::Password);
    passwordField->setText(QString::fromUtf8(saved->View()));
    saved->Wipe();
  }
  form->addRow(QStringLiteral("User name:"), userField);
  form->addRow(QStringLiteral("Password:"), passwordField);
  layout->addLayout(form);
  auto* rememberBox =
      new QCheckBox(QStringLiteral("Remember the user name for this site"), &dialog);
  rememberBox->setChecked(remember);
  layout->addWidget(rememberBox);
  auto* saveBox =
      new QCheckBox(QStringLiteral("Save the password in the desktop's secret store"), &dialog);
  saveBox->setChecked(saved.has_value());
  saveBox->setEnabled(!site.empty());
  layout->addWidget(saveBox);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  (user.isEmpty() ? userField : passwordField)->setFocus();
  if (owner != nullptr && owner->GetWidget() != nullptr) {
    // Centred on the owner by the window layer's geometry, as the message boxes are.
    CRect area;
    owner->GetWindowRect(&area);
    dialog.adjustSize();
    dialog.move(area.ToQRect().center() - QPoint(dialog.width() / 2, dialog.height() / 2));
  }
  const bool ok = dialog.exec() == QDialog::Accepted;
  std::optional<CredentialsAnswer> answer;
  if (ok) {
    answer.emplace();
    answer->credentials.user = userField->text().toStdString();
    QByteArray bytes = passwordField->text().toUtf8();
    answer->credentials.password = onvif::Secret(std::string(bytes.constData(), bytes.size()));
    onvif::WipeBytes(bytes.data(), static_cast<std::size_t>(bytes.size()));
    answer->rememberUser = rememberBox->isChecked();
    answer->savePassword = saveBox->isChecked();
    // A failure says so on standard error; the password still serves this change.
    if (answer->savePassword) {
      answer->savePassword =
          StoreOnvifPassword(site, answer->credentials.user, answer->credentials.password);
    } else if (saved) {
      ClearOnvifPassword(site, user.toStdString());
    }
  }
  // The field's own copy goes with the dialog; emptied first so that no undo step keeps it.
  passwordField->clear();
  return answer;
}

void SetCredentialsHook(CredentialsHook hook) { g_hook = std::move(hook); }

ScopedCredentialsRecorder::ScopedCredentialsRecorder(std::deque<CredentialsReply> replies)
    : m_replies(std::move(replies)) {
  SetCredentialsHook([this](const CredentialsCall& call) -> std::optional<CredentialsAnswer> {
    m_calls.push_back(call);
    if (m_replies.empty()) return std::nullopt;
    CredentialsReply reply = std::move(m_replies.front());
    m_replies.pop_front();
    if (!reply.ok) return std::nullopt;
    CredentialsAnswer answer;
    answer.credentials.user = reply.user;
    answer.credentials.password = onvif::Secret(std::move(reply.password));
    answer.rememberUser = reply.rememberUser;
    answer.savePassword = reply.savePassword;
    return answer;
  });
}

ScopedCredentialsRecorder::~ScopedCredentialsRecorder() { SetCredentialsHook(nullptr); }

}  // namespace platform
