#pragma once
// A search without a window: one broadcast from every local IPv4 address, the replies of a
// fixed time, decoded into the window's device rows.
#include <QString>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "discovery/Datagrams.h"
#include "discovery/DiscoveryEngine.h"
#include "discovery/ReplyDecoder.h"

namespace cli {

struct DeviceRecord {
  discovery::DeviceRow row;        // the nine cells as the window shows them, and deviceInfo
  std::uint32_t localAddress = 0;  // of the interface socket the reply came in on
  // More than one device (told apart by MAC) answered with this IP address text, so a modify
  // request for it reaches all of them.
  bool duplicateIp = false;
};

// Turns replies, in arrival order, into records. By default a reply is dropped as the window
// drops it: when its IP address text is already listed, or when its device type names no
// known kind. With listAll only the kind test drops.
class DeviceCollector {
 public:
  explicit DeviceCollector(bool listAll) : m_listAll(listAll) {}

  void Add(const discovery::SearchReply& reply, std::uint32_t localAddress);
  // The records with duplicateIp set.
  std::vector<DeviceRecord> Records() const;

 private:
  bool m_listAll;
  std::vector<DeviceRecord> m_records;
  std::map<QString, std::set<QString>> m_macsByIp;  // of every reply of a known kind
};

struct SearchOutcome {
  std::vector<std::uint32_t> interfaces;  // local addresses the search went out from
  std::vector<DeviceRecord> devices;
};

// Broadcasts one search and collects the replies for `wait`. With no local IPv4 address
// nothing is sent and `interfaces` stays empty.
// `reports`, when given, gets every socket read, after the broadcast.
SearchOutcome RunSearch(std::chrono::milliseconds wait, bool listAll,
                        const discovery::SocketSettings& sockets = {},
                        std::vector<discovery::SocketReport>* reports = nullptr);

}  // namespace cli
