#include "cli/DeviceSearch.h"

#include <condition_variable>
#include <mutex>

#include "discovery/DiscoveryEngine.h"

namespace cli {

void DeviceCollector::Add(const discovery::SearchReply& reply, std::uint32_t localAddress) {
  const auto kind = discovery::ReplyDeviceKind(reply);
  if (!kind) return;
  const QString ip = discovery::ReplyIpText(reply);
  // Every reply of a known kind with a new address is listed, so the addresses seen so far
  // are exactly the listed ones.
  const bool listed = m_macsByIp.count(ip) != 0;
  const int index = static_cast<int>(m_records.size()) + 1;
  discovery::DeviceRow row = discovery::DecodeDeviceRow(reply, *kind, index);
  m_macsByIp[ip].insert(row.cells[discovery::COL_MAC]);
  if (listed && !m_listAll) return;
  m_records.push_back({std::move(row), localAddress, false});
}

std::vector<DeviceRecord> DeviceCollector::Records() const {
  std::vector<DeviceRecord> records = m_records;
  for (auto& record : records) {
    const auto macs = m_macsByIp.find(record.row.cells[discovery::COL_IP_ADDRESS]);
    record.duplicateIp = macs != m_macsByIp.end() && macs->second.size() > 1;
  }
  return records;
}

namespace {

// Stands in for the window the receive thread posts to: it only wakes the collecting loop.
class ReplySignal : public platform::MessageWindow {
 public:
  bool Post(UINT, WPARAM, LPARAM) override {
    {
      std::lock_guard lock(m_mutex);
      ++m_posted;
    }
    m_wake.notify_one();
    return true;
  }
  // Waits until something was posted since the last call, or the deadline.
  template <typename TimePoint>
  void WaitUntil(TimePoint deadline) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_until(lock, deadline, [&] { return m_posted > 0; });
    m_posted = 0;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  unsigned long m_posted = 0;
};

}  // namespace

SearchOutcome RunSearch(std::chrono::milliseconds wait, bool listAll,
                        const discovery::SocketSettings& sockets,
                        std::vector<discovery::SocketReport>* reports) {
  SearchOutcome outcome;
  DeviceCollector collector(listAll);
  ReplySignal signal;
  discovery::DiscoveryEngine engine;
  engine.InitializeDiscovery();
  engine.ApplySocketSettings(sockets);
  engine.StartReceiveThread(&signal);
  engine.BroadcastSearch();
  outcome.interfaces = engine.OpenSocketAddresses();
  if (reports != nullptr) *reports = engine.ReportSockets();
  if (!outcome.interfaces.empty()) {
    const auto drain = [&] {
      while (auto reply = engine.TakeQueuedReply()) {
        if (reply->block) collector.Add(*reply->block, reply->localAddress);
      }
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      signal.WaitUntil(deadline);
      drain();
    }
    drain();
  }
  // Stops the receive thread before the signal it posts to goes away.
  engine.ShutdownDiscovery();
  outcome.devices = collector.Records();
  return outcome;
}

}  // namespace cli
