#pragma once
// What the kernel knows of an address before and after an echo probe: the route it takes
// (this computer's own, on a local link, through a gateway) and, on a local link, whether the
// neighbour table holds it as answered.
#include <cstdint>
#include <vector>

namespace platform {

enum class RouteKind {
  Unknown,     // the routing table could not be asked
  Local,       // an address of this computer
  OnLink,      // reached directly on the link of `ifindex`: the neighbour table learns of it
  ViaGateway,  // reached through a gateway: only the gateway's link address is resolved
  Other,       // no route, broadcast, multicast and the like: the send itself says what happens
};

struct Route {
  RouteKind kind = RouteKind::Unknown;
  int ifindex = 0;
};

struct Neighbour {
  std::uint32_t address = 0;  // an address value
  int ifindex = 0;
  std::uint16_t state = 0;  // NUD_* of linux/neighbour.h
};

// A host answered address resolution (now or recently): REACHABLE, STALE, DELAY, PROBE,
// PERMANENT or NOARP. INCOMPLETE and FAILED mean no answer.
bool AnsweredResolution(std::uint16_t state);
// Still being resolved: the entry cannot be reclaimed by the kernel meanwhile.
bool Resolving(std::uint16_t state);
bool ResolutionFailed(std::uint16_t state);

// A routing netlink socket of the current network namespace.
class RouteTable {
 public:
  RouteTable();
  ~RouteTable();
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  bool ok() const { return m_fd >= 0; }
  // The route the kernel would take to address; Unknown when it cannot be asked.
  Route Lookup(std::uint32_t address);
  // Every IPv4 entry of the neighbour table; false when it cannot be read.
  bool Neighbours(std::vector<Neighbour>* entries);

 private:
  bool Request(const void* message, std::size_t size);
  int m_fd = -1;
  std::uint32_t m_sequence = 0;
};

// The most entries the kernel's IPv4 neighbour table holds (gc_thresh3; 1,024 unless set).
// The table is shared by every network namespace of the computer.
int NeighbourTableLimit();

}  // namespace platform
