#pragma once
// telvio-cli watch: a search every interval, and one line per change as it is seen.
#include <QString>
#include <chrono>
#include <map>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "core/discovery/DiscoveryEngine.h"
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
  // The device's identity: its MAC, or for a device that answered ONVIF alone its endpoint.
  QString mac;
  WatchedDevice now;     // the values seen (for gone: the last ones)
  WatchedDevice before;  // changed and moved only
  // several: every address the MAC answers at, in the order first seen.
  std::vector<QString> addresses;
  bool onvif = false;  // `mac` is an ONVIF endpoint
};

// The event as its lines name it ("appeared").
const char* WatchEventName(WatchEvent::Kind kind);

// Keeps what each MAC showed, at each address it answers at. A MAC is missing when two rounds
// in a row missed it at all its addresses, and gone once it has been missing for movedWithin
// since it last answered; back within that time at another address it moved (a device
// restarts to take a new address), at the same one nothing happened. One MAC answering at two
// addresses in one round is reported once, as several, not as changes back and forth.
//
// It keeps at most `bound` places in all, one per address a MAC answers at and one per missing
// MAC. Rounds past --max-rows declare nothing gone, so under a flood of distinct replies every
// new MAC would stay forever: past the bound new MACs and new addresses are not followed (nor
// announced) until others are gone, and counted.
class WatchTracker {
 public:
  using Clock = std::chrono::steady_clock;
  // Room for three full rounds of distinct devices: what a complete round sees, and the two
  // before it whose devices are not gone yet.
  static std::size_t BoundFor(std::size_t maxRows);
  explicit WatchTracker(std::chrono::milliseconds movedWithin = std::chrono::milliseconds(0),
                        std::size_t bound = BoundFor(discovery::DEFAULT_REPLY_LIMIT))
      : m_movedWithin(movedWithin), m_bound(bound) {}

  // A record of the current round, seen at `now`; the event it makes, if any.
  std::vector<WatchEvent> See(const DeviceRecord& record, Clock::time_point now = {});
  // The records of this round not followed for want of room, counted since the last call.
  std::size_t TakeUntracked() { return std::exchange(m_untracked, 0); }
  std::size_t tracked() const { return m_tracked; }
  std::size_t bound() const { return m_bound; }
  // The round is over at `now`: the addresses missing from it twice in a row are dropped, and
  // a MAC left with none is missing, and gone once movedWithin has passed. A round that was not
  // complete (replies past the bound were dropped) declares nothing gone and counts no miss.
  std::vector<WatchEvent> EndRound(bool complete = true, Clock::time_point now = {});
  // A device said it leaves (an ONVIF Bye for this endpoint): gone at once, if it was known.
  std::vector<WatchEvent> Leave(const QString& identity);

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
    bool onvif = false;
    bool missing = false;  // holds its place of the bound
  };
  std::chrono::milliseconds m_movedWithin;
  std::map<QString, Known> m_known;
  std::size_t m_bound;
  std::size_t m_tracked = 0;  // places taken: addresses, and missing MACs
  std::size_t m_untracked = 0;
};

// The record that says a round had more to follow than the bound allows.
std::string FormatUntracked(std::size_t count, std::size_t bound, const std::string& time,
                            Format format);

// One event as a line without its line end; time is UTC, ISO 8601 to the second.
std::string FormatWatchEvent(const WatchEvent& event, const std::string& time, Format format);

// The whole command: ends with 0 on SIGINT or SIGTERM, 5 when output cannot be written. It
// wakes only for replies, the next round and the signals.
int RunWatch(const WatchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
