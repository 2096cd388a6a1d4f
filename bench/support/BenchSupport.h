#pragma once
// What the benchmark programs share: the refusal outside a private test network namespace,
// child processes without a shell (`ip`, telvio-devsim), test addresses on veth pairs, the
// bare receive loop that serves as a baseline, and a few measurements of this process and its
// event loop.
#include <sys/types.h>

#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t kTestAddress = 0x0A000005u;  // 10.0.0.5, as "10.0.0.5/24" on a veth

// True inside a private test namespace started by netns-run (TELVIO_PRIVATE_NETNS=1). Otherwise
// prints "<program>: refusing to run outside ... run it as: tests/net/netns-run -- <argv0><hint>"
// and answers false; the caller then exits with 3 before it opens any socket.
bool InPrivateNamespace(const char* program, const char* argv0, const char* usageHint = "");

// Starts a program found on PATH (or by path) with stdout and stderr to /dev/null, no shell.
// Its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args);
// Waits for the child; its exit status, -1 when it did not exit normally.
int Wait(pid_t pid);
// Runs `ip` with these arguments to its end; true when it exited with 0.
bool RunIp(std::vector<std::string> args);
// A veth pair `name` / `name`p with the address ("10.0.0.5/24") on the first end, both up.
bool AddVethAddress(const std::string& name, const std::string& addressWithPrefix);

// telvio-devsim from this program's own directory with `args` plus a --ready-file; the
// constructor waits for the file up to readyTimeout. Stopped (SIGTERM, then reaped) by Stop or
// on destruction.
class Simulator {
 public:
  explicit Simulator(std::vector<std::string> args, std::chrono::milliseconds readyTimeout = 10s);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool started() const { return started_; }  // the process was started at all
  bool ready() const { return ready_; }
  const std::string& path() const { return path_; }
  void Stop();

 private:
  std::string path_, dir_;
  pid_t pid_ = -1;
  bool started_ = false;
  bool ready_ = false;
};

// The receive buffer a benchmark asks for on every socket, its own baselines included:
// TELVIO_RECEIVE_BUFFER when set (the window reads it too), else the engine's default.
int BenchReceiveBuffer();

// What the kernel grants a socket that asks for BenchReceiveBuffer() as the engine does
// (forced where permitted), in the kernel's own count (twice the size set); -1 when unknown.
int GrantedReceiveBuffer();

// A program next to this one (build/bin/NAME).
std::string SiblingPath(const std::string& name);

// Runs a program to its end with stdout into *out (stderr to /dev/null), no shell; its exit
// status (-1 when it did not exit normally or could not start) and *seconds the time from
// the start to its exit.
int RunCaptured(const std::vector<std::string>& args, std::string* out, double* seconds);

// The simulator's send rate, from this namespace's own counter of UDP datagrams sent
// (/proc/net/snmp OutDatagrams; only the simulator and the benchmark send here). A thread
// samples it from Start until Stop; the figure spans the first to the last change seen.
class SendProbe {
 public:
  void Start();
  void Stop();
  long datagrams() const { return datagrams_; }
  double seconds() const { return seconds_; }
  // Datagrams per second, 0 when fewer than two samples differed.
  double rate() const { return seconds_ > 0 ? static_cast<double>(datagrams_) / seconds_ : 0; }
  ~SendProbe();

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  long datagrams_ = 0;
  double seconds_ = 0;
};
// One counter of this namespace's UDP statistics (/proc/net/snmp, "Udp:" line), or -1.
long UdpCounter(const char* name);
inline long UdpOutDatagrams() { return UdpCounter("OutDatagrams"); }

// One plain socket bound to localAddress: one search broadcast, then replies counted until
// `devices` have come or none has for `quiet`. `took` runs from the send to the last reply.
struct BareSearchResult {
  std::size_t received = 0;
  Clock::duration took{};
};
BareSearchResult BareSearch(std::uint32_t localAddress, std::size_t devices, int receiveBufferBytes,
                            std::chrono::milliseconds quiet);

// Resident memory of this process (VmRSS), KiB; -1 when unknown.
long ResidentKiB();

// Runs the event loop until done() holds or the timeout passes, checking every checkMs.
void RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                    int checkMs);
// Runs the event loop for a while with no timer of its own but the one that ends it.
void RunEventsFor(std::chrono::milliseconds duration);

// The longest gap between ticks of a timer on the user-interface thread, from construction.
class StallProbe {
 public:
  explicit StallProbe(int intervalMs = 5);
  double WorstMs() const { return static_cast<double>(worst_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = -1;
  qint64 worst_ = 0;
};

}  // namespace benchsupport
