#pragma once
// Opening a web address with the desktop's URL opener.
#include <string>

namespace platform {

// Starts the desktop's URL opener ("xdg-open", or the program named by the environment
// variable TELVIO_URL_OPENER) with url as its one argument, without a shell, and returns at
// once; a reaper thread collects the child. False when the opener could not be started or
// the url is empty or starts with '-' (it would read as an option). Callers ignore failure.
bool OpenUrl(const std::string& url);

}  // namespace platform
