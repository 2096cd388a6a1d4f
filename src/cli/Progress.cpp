#include "cli/Progress.h"

#include <unistd.h>

#include <iostream>

namespace cli {

Progress::Mode Progress::ModeFor(const std::ostream& err, bool asked) {
  if (&err == &std::cerr && isatty(STDERR_FILENO) == 1) return Mode::Terminal;
  return asked ? Mode::Lines : Mode::Off;
}

bool Progress::Due(const std::string& step) const {
  if (m_mode == Mode::Off) return false;
  const auto every =
      m_mode == Mode::Terminal ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  return step != m_step || std::chrono::steady_clock::now() - m_shown >= every;
}

void Progress::Show(const std::string& step, const std::string& state) {
  if (!Due(step)) return;
  m_step = step;
  m_shown = std::chrono::steady_clock::now();
  const std::string text = "telvio-cli: " + step + ": " + state;
  if (m_mode == Mode::Terminal) {
    // Back to the line's start and erase to its end: a shorter text leaves nothing behind.
    m_err << '\r' << text << "\x1b[K" << std::flush;
    m_open = true;
  } else {
    m_err << text << '\n' << std::flush;
  }
}

void Progress::Finish(const std::string& step, const std::string& state) {
  if (m_mode == Mode::Off) return;
  m_step = step;
  m_shown = std::chrono::steady_clock::now();
  const std::string text = "telvio-cli: " + step + ": " + state;
  if (m_mode == Mode::Terminal) {
    m_err << '\r' << text << "\x1b[K\n" << std::flush;
    m_open = false;
  } else {
    m_err << text << '\n' << std::flush;
  }
}

void Progress::Clear() {
  if (!m_open) return;
  m_err << "\r\x1b[K" << std::flush;
  m_open = false;
}

}  // namespace cli
