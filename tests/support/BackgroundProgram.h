#pragma once
// A program run in the background with its standard output and error in files, until a
// signal ends it: for commands that run until stopped, such as telvio-cli watch.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class BackgroundProgram {
 public:
  // Starts program with args (without argv[0]) and standard input from /dev/null.
  BackgroundProgram(const std::string& program, const std::vector<std::string>& args);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Sends the signal and waits up to 5 s; the exit code (128 + signal when killed by one),
  // -1 when it did not end.
  int Stop(int signal);
  // What it wrote so far to "out" or "err".
  std::string Read(const char* name) const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace testsupport
