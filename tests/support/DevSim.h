#pragma once
// Runs telvio-devsim (the device simulator) as a child process of a test: start it with
// arguments, wait until it listens, read what it received from its log, stop it.
// Only inside the private namespace of tests/net/netns-run (the simulator refuses elsewhere).
//
//   testsupport::DevSim sim({"--count", "3", "--interface", veth});
//   ASSERT_TRUE(sim.ready()) << sim.error();
//   ... send a search ...
//   ASSERT_TRUE(sim.WaitForReceived(1));
//   EXPECT_EQ(sim.Received()[0].Field("type"), "2");
#include <sys/types.h>

#include <QJsonObject>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// One datagram the simulator received, from one "rx" line of its log.
struct DevSimDatagram {
  std::string from;       // "10.0.0.1:40001"
  std::string interface;  // the interface it arrived on, "?" when unknown
  std::vector<std::uint8_t> bytes;
  std::map<std::string, std::string> fields;  // decoded: type, senderIp, oldIp, newIp, ...

  // A decoded field with its escapes resolved; empty when absent.
  std::string Field(const std::string& key) const;
};

// A network namespace of the simulator's own, joined to the test's namespace by one veth pair
// per link, so that what the simulator sends (a broadcast reply above all) really crosses a
// link and meets the test side's routes and reverse-path filter. The simulator's namespace
// has routes only to its own subnets: a device on another subnet has no route back.
struct SimNetwork {
  struct Link {
    std::string testAddress;  // on the test's end, "10.77.0.1/24"; "" for none
    std::string simAddress;   // on the simulator's end, "192.168.1.64/24"; "" for none
  };
  std::vector<Link> links;
};

class DevSim {
 public:
  // Starts build/bin/telvio-devsim with `args` plus its own --log, and waits up to
  // readyTimeout for it to listen. On failure ready() is false and error() says why.
  explicit DevSim(std::vector<std::string> args, std::chrono::milliseconds readyTimeout = 10s);
  // The same in a namespace of its own behind the links of `network`. The test ends are
  // removed by RemoveTestAddresses (and vanish with the simulator's namespace).
  DevSim(std::vector<std::string> args, SimNetwork network,
         std::chrono::milliseconds readyTimeout = 10s);
  ~DevSim();  // Stop()
  DevSim(const DevSim&) = delete;
  DevSim& operator=(const DevSim&) = delete;

  bool ready() const { return ready_; }
  // With a SimNetwork: the names of the test ends and of the simulator's ends, per link.
  const std::vector<std::string>& testInterfaces() const { return testInterfaces_; }
  const std::vector<std::string>& simInterfaces() const { return simInterfaces_; }
  // Runs `ip` with these arguments in the simulator's namespace; its exit status, -1 when
  // it could not run or the simulator has no namespace of its own.
  int RunIpInside(const std::vector<std::string>& args) const;
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  const std::string& logPath() const { return logPath_; }

  // SIGTERM, then SIGKILL after a grace time. The exit code (128 + signal when killed by one);
  // later calls give the same value.
  int Stop();

  std::vector<DevSimDatagram> Received() const;
  std::vector<DevSimDatagram> ModifyRequests() const;  // the received datagrams of type 3
  std::vector<std::string> Events() const;             // "event" lines without the word
  std::string Stderr() const;

  // Poll the log until it holds at least `count` received datagrams / an event line containing
  // `text`; false on timeout.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout = 5s) const;
  bool WaitForEvent(const std::string& text, std::chrono::milliseconds timeout = 5s) const;

  static std::string BinaryPath();

 private:
  std::vector<std::string> LogLines() const;
  void Start(std::vector<std::string> args, const SimNetwork* network,
             std::chrono::milliseconds readyTimeout);
  bool JoinNetwork(const SimNetwork& network);

  std::vector<std::string> testInterfaces_, simInterfaces_;
  std::string dir_, logPath_, stderrPath_, error_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool ownNamespace_ = false;
  int exitCode_ = -1;
};

// A program run to its end: exit code (128 + signal when a signal ended it; -1 when it could
// not start or was killed at the timeout) and output.
struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};
using DevSimRun = ProgramRun;
// Runs `binary` with `args` (no shell, stdin from /dev/null) to its end, killed after timeout.
ProgramRun RunProgramToEnd(const std::string& binary, const std::vector<std::string>& args,
                           std::chrono::milliseconds timeout);
// A program's JSON output as an object; a parse error fails the calling test.
QJsonObject ParseJson(const std::string& text);
// The simulator to its end (for --help and option errors).
DevSimRun RunDevSimToEnd(const std::vector<std::string>& args,
                         std::chrono::milliseconds timeout = 10s);

// Parses one "rx ..." log line; false for other lines.
bool ParseDevSimLogLine(const std::string& line, DevSimDatagram* datagram);

}  // namespace testsupport
