#pragma once
// A loaded machine can hold a thread up for seconds between any two of its steps. These helpers
// do that on purpose, at a chosen system call, so that a test can show what code does when it
// resumes late.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Runs `body` in a child process, holds the child for `hold` on entering its `nth` call of the
// system call `number` (SYS_sendto, ...), and lets it run on. Returns what body returned; ""
// when the child could not be run, traced, or did not report.
std::string RunHeldAtSystemCall(long number, int nth, std::chrono::milliseconds hold,
                                const std::function<std::string()>& body);

}  // namespace testsupport
