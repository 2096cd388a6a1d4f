#pragma once
// The application object: process start-up around the modal main dialog, and shutdown.
#include <QString>
#include <string>
#include <vector>

#include "core/platform/Types.h"

class CVarnelApp {
 public:
  CVarnelApp() = default;  // no application name: the title comes from the executable
  virtual ~CVarnelApp() = default;
  CVarnelApp(const CVarnelApp&) = delete;
  CVarnelApp& operator=(const CVarnelApp&) = delete;

  // The raw arguments and the executable, captured before the toolkit sees them. Fixes the
  // application title for the life of the process.
  void SetCommandLine(int argc, const char* const* argv);

  // Runs the whole life of the tool: soft mode, the encoding setting, the modal dialog. Always
  // answers FALSE, so there is no message loop after it.
  virtual BOOL InitInstance();

  // Read by InitInstance; the dialog gets it with the title.
  bool m_softMode = false;

 private:
  std::vector<std::string> m_args;  // argv[1..]
  // Caption of every message box: the executable's file name without its extension.
  QString m_title = QStringLiteral("telvio");
};

// The single application object.
CVarnelApp& AfxGetVarnelApp();

// Base name without extension of the running executable (falls back to argv0).
QString ExecutableTitle(const char* argv0);
