#pragma once
// telvio-cli watch: a search every interval, and one line per change as it is seen.
#include <QString>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/DeviceSearch.h"

namespace cli {

struct WatchedDevice {
  QString ipAddress, subnetMask, deviceName;
};

struct WatchEvent {
  enum Kind { Appeared, Changed, Gone } kind = Appeared;
  QString mac;
  WatchedDevice now;     // the values seen (for gone: the last ones)
  WatchedDevice before;  // changed only
};

// Keeps what each MAC last showed. A MAC is gone when two rounds in a row missed it.
class WatchTracker {
 public:
  // A record of the current round; the event it makes, if any.
  std::vector<WatchEvent> See(const DeviceRecord& record);
  // The round is over: the MACs missing from it twice in a row are gone.
  std::vector<WatchEvent> EndRound();

 private:
  struct Known {
    WatchedDevice device;
    int missedRounds = 0;
    bool seenThisRound = false;
  };
  std::map<QString, Known> m_known;
};

// One event as a line without its line end; time is UTC, ISO 8601 to the second.
std::string FormatWatchEvent(const WatchEvent& event, const std::string& time, Format format);

// The whole command: ends with 0 on SIGINT or SIGTERM, 5 when output cannot be written.
int RunWatch(const WatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
