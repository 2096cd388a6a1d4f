#include "gui/app/VarnelApp.h"

#include <QFileInfo>
#include <iostream>

#include "gui/app/CommandLine.h"
#include "core/settings/AppSettings.h"
#include "gui/ui/VarnelDlg.h"

CVarnelApp& AfxGetVarnelApp() {
  static CVarnelApp app;
  return app;
}

QString ExecutableTitle(const char* argv0) {
  // The link names the file that is running, whatever argv[0] claims.
  QFileInfo exe(QStringLiteral("/proc/self/exe"));
  QString path = exe.exists() ? exe.symLinkTarget() : QString();
  if (path.isEmpty() && argv0 != nullptr) path = QString::fromLocal8Bit(argv0);
  const QString title = QFileInfo(path).completeBaseName();
  return title.isEmpty() ? QStringLiteral("telvio") : title;
}

void CVarnelApp::SetCommandLine(int argc, const char* const* argv) {
  m_args.clear();
  for (int i = 1; i < argc; ++i) m_args.emplace_back(argv[i]);
  m_title = ExecutableTitle(argc > 0 ? argv[0] : nullptr);
}

BOOL CVarnelApp::InitInstance() {
  std::vector<const char*> argv;
  argv.push_back("telvio");
  for (const auto& arg : m_args) argv.push_back(arg.c_str());
  m_softMode = ReadSoftMode(static_cast<int>(argv.size()), argv.data());
  if (const auto problem = platform::ApplyEncodingSetting(
          platform::AppSettings(platform::AppSettings::DefaultPath()))) {
    std::cerr << "telvio: " << *problem << "\n";
  }

  {
    CVarnelDlg dialog({.softMode = m_softMode, .title = m_title});
    dialog.DoModal();
  }
  return FALSE;
}
