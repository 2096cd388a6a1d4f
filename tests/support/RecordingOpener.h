#pragma once
// A stand-in for the desktop's URL opener: a script that appends its one argument, a line each,
// to a file, so that a test reads which addresses the window asked to open.
#include <QString>

namespace testsupport {

// Writes the script at `script`, recording into `record`. False when it could not be written.
bool WriteRecordingOpener(const QString& script, const QString& record);

}  // namespace testsupport
