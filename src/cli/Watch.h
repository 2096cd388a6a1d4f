#pragma once
// telvio-cli watch: a search every interval, and one line per change as it is seen.
#include <QString>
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
  enum Kind { Appeared, Changed, Gone, Several } kind = Appeared;
  // The device's identity: its MAC, or for a device that answered ONVIF alone its endpoint.
  QString mac;
  WatchedDevice now;     // the values seen (for gone: the last ones)
  WatchedDevice before;  // changed only
  // several: every address the MAC answers at, in the order first seen.
  std::vector<QString> addresses;
  bool onvif = false;  // `mac` is an ONVIF endpoint
};

// Keeps what each MAC showed, at each address it answers at. A MAC is gone when two rounds in
// a row missed it at all its addresses; one MAC answering at two addresses in one round is
// reported once, as several, not as changes back and forth.
class WatchTracker {
 public:
  // A record of the current round; the event it makes, if any.
  std::vector<WatchEvent> See(const DeviceRecord& record);
  // The round is over: the addresses missing from it twice in a row are dropped, and a MAC
  // left with none is gone. A round that was not complete (replies past the bound were
  // dropped) declares nothing gone and counts no miss.
  std::vector<WatchEvent> EndRound(bool complete = true);
  // A device said it leaves (an ONVIF Bye for this endpoint): gone at once, if it was known.
  std::vector<WatchEvent> Leave(const QString& identity);

 private:
  struct Address {
    WatchedDevice device;
    int missedRounds = 0;
    bool seenThisRound = false;
  };
  struct Known {
    std::vector<Address> addresses;  // the first is the one reported
    bool onvif = false;
  };
  std::map<QString, Known> m_known;
};

// One event as a line without its line end; time is UTC, ISO 8601 to the second.
std::string FormatWatchEvent(const WatchEvent& event, const std::string& time, Format format);

// The whole command: ends with 0 on SIGINT or SIGTERM, 5 when output cannot be written. It
// wakes only for replies, the next round and the signals.
int RunWatch(const WatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
