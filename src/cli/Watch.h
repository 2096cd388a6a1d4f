#pragma once
// telvio-cli watch: a search every interval, and one line per change as it is seen.
#include <QString>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "core/search/DeviceSearch.h"

namespace cli {

// The CLI is the searches, sightings and verdicts of the core, given options and output.
using namespace search;

struct WatchedDevice {
  QString ipAddress, subnetMask, deviceName;
};

struct WatchEvent {
  // Moved: the MAC answers at another address than before, and no longer at that one.
  enum Kind { Appeared, Changed, Gone, Several, Moved } kind = Appeared;
  QString mac;
  WatchedDevice now;     // the values seen (for gone: the last ones)
  WatchedDevice before;  // changed and moved only
  // several: every address the MAC answers at, in the order first seen.
  std::vector<QString> addresses;
};

// Keeps what each MAC showed, at each address it answers at. A MAC is missing when two rounds
// in a row missed it at all its addresses, and gone once it has been missing for movedWithin
// since it last answered; back within that time at another address it moved (a device
// restarts to take a new address), at the same one nothing happened. One MAC answering at two
// addresses in one round is reported once, as several, not as changes back and forth.
class WatchTracker {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WatchTracker(std::chrono::milliseconds movedWithin = std::chrono::milliseconds(0))
      : m_movedWithin(movedWithin) {}
  // A record of the current round, seen at `now`; the event it makes, if any.
  std::vector<WatchEvent> See(const DeviceRecord& record, Clock::time_point now = {});
  // The round is over at `now`: the addresses missing from it twice in a row are dropped, and
  // a MAC left with none is missing, and gone once movedWithin has passed. A round that was not
  // complete (replies past the bound were dropped) declares nothing gone and counts no miss.
  std::vector<WatchEvent> EndRound(bool complete = true, Clock::time_point now = {});

 private:
  struct Address {
    WatchedDevice device;
    int missedRounds = 0;
    bool seenThisRound = false;
  };
  struct Known {
    std::vector<Address> addresses;  // the first is the one reported; empty while missing
    WatchedDevice last;              // what was reported last, for a missing MAC
    Clock::time_point lastSeen;
  };
  std::chrono::milliseconds m_movedWithin;
  std::map<QString, Known> m_known;
};

// One event as a line without its line end; time is UTC, ISO 8601 to the second.
std::string FormatWatchEvent(const WatchEvent& event, const std::string& time, Format format);

// The whole command: ends with 0 on SIGINT or SIGTERM, 5 when output cannot be written. It
// wakes only for replies, the next round and the signals.
int RunWatch(const WatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
