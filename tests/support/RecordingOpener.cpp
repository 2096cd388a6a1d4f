#include "support/RecordingOpener.h"

#include <QFile>

namespace testsupport {

bool WriteRecordingOpener(const QString& script, const QString& record) {
  QFile file(script);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.toLocal8Bit() + "'\n");
  file.close();
  return file.error() == QFileDevice::NoError &&
         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                             QFileDevice::ExeOwner);
}

}  // namespace testsupport
