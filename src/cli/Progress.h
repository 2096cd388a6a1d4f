#pragma once
// Progress of a long modify (searching, probing, sending, verifying) on standard error: on a
// terminal one line rewritten in place, at most ten times a second; elsewhere, when asked
// for, one line at most once a second and at each change of step. Off, it writes nothing.
#include <chrono>
#include <ostream>
#include <string>

namespace cli {

class Progress {
 public:
  enum class Mode { Off, Terminal, Lines };
  Progress(std::ostream& err, Mode mode) : m_err(err), m_mode(mode) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The mode for `err`: Terminal when it is standard error and that is a terminal, Lines when
  // --progress asks for it elsewhere, else Off.
  static Mode ModeFor(const std::ostream& err, bool asked);

  // The state of step `step` ("sending", ...), shown unless shown too recently; a new step
  // is always shown.
  void Show(const std::string& step, const std::string& state);
  // Whether Show would show step now: for a caller that would make the state for nothing.
  bool Due(const std::string& step) const;
  // The step's outcome, the last progress line of the run: shown whatever was shown before
  // it, and on a terminal left standing.
  void Finish(const std::string& step, const std::string& state);
  // Ends the line in place, so that what follows on standard error starts a line of its own.
  void Clear();

 private:
  std::ostream& m_err;
  Mode m_mode;
  std::string m_step;
  std::chrono::steady_clock::time_point m_shown{};
  bool m_open = false;  // a terminal line is showing
};

}  // namespace cli
