#pragma once
// A password held in memory only as long as it is needed: never copied implicitly, wiped when
// it goes, and never formatted (there is no way to print one).
#include <QByteArrayView>
#include <cstddef>
#include <string>
#include <utility>

namespace onvif {

// Overwrites the bytes so that the compiler cannot drop the stores as dead.
void WipeBytes(void* data, std::size_t size);

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : m_text(std::move(text)) {}
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : m_text(std::move(other.m_text)) { other.Wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      Wipe();
      m_text = std::move(other.m_text);
      other.Wipe();
    }
    return *this;
  }
  bool empty() const { return m_text.empty(); }
  // For hashing only.
  QByteArrayView View() const { return QByteArrayView(m_text.data(), static_cast<qsizetype>(m_text.size())); }
  void Wipe() {
    WipeBytes(m_text.data(), m_text.size());
    m_text.clear();
  }

 private:
  std::string m_text;
};

struct Credentials {
  std::string user;
  Secret password;
};

}  // namespace onvif
