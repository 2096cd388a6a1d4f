#pragma once
// The namespace declarations in scope while reading an ONVIF message, for QName values in
// element text (discovery types, SOAP fault codes), which the XML reader leaves unresolved.
#include <QString>
#include <QStringView>
#include <QXmlStreamNamespaceDeclarations>
#include <cstddef>
#include <utility>
#include <vector>

namespace onvif {

// "{uri}local", the form names are compared in.
inline QString Qualified(QStringView uri, QStringView local) {
  return u'{' + uri.toString() + u'}' + local.toString();
}

// Innermost last: Enter at each start element, Leave at its end.
class NamespaceScope {
 public:
  void Enter(const QXmlStreamNamespaceDeclarations& declarations) {
    m_marks.push_back(m_declarations.size());
    for (const auto& d : declarations) {
      m_declarations.emplace_back(d.prefix().toString(), d.namespaceUri().toString());
    }
  }
  void Leave() {
    if (m_marks.empty()) return;
    m_declarations.resize(m_marks.back());
    m_marks.pop_back();
  }
  // "{uri}local" of a QName; an undeclared prefix gives an empty URI, which matches nothing.
  QString Resolve(QStringView name) const {
    const qsizetype colon = name.indexOf(u':');
    const QStringView prefix = colon < 0 ? QStringView() : name.left(colon);
    const QStringView local = colon < 0 ? name : name.mid(colon + 1);
    for (auto it = m_declarations.rbegin(); it != m_declarations.rend(); ++it) {
      if (it->first == prefix) return Qualified(it->second, local);
    }
    return Qualified(QStringView(), local);
  }

 private:
  std::vector<std::pair<QString, QString>> m_declarations;
  std::vector<std::size_t> m_marks;
};

}  // namespace onvif
