// Collation keys as bytes: strcmp of two keys orders their texts as QCollator::compare does,
// in locales with their own rules (contractions, accents, case, kana, punctuation).
#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <QString>
#include <cstring>
#include <vector>

#include "core/devices/CollationKeys.h"
#include "core/devices/SortKeys.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

TEST(CollationKeys, OrderTextsAsTheCollatorOfTheSameLocale) {
  const std::vector<QString> texts = {
      "",          "a",          "A",          "b",        "B",           QString::fromUtf8("ä"),
      QString::fromUtf8("Ä"),    "ae",         "aa",       "Aa",          QString::fromUtf8("å"),
      "z",         "Z",          "10",         "9",        "-x",          "x-",
      "a b",       "ab",         "a-b",        "Camera 0001", "camera 0001", "Camera 001",
      QString::fromUtf8("résumé"), "resume",   QString::fromUtf8("re\u0301sume\u0301"),
      QString::fromUtf8("ア"),  QString::fromUtf8("あ"), QString::fromUtf8("ｱ"),
      "00:1A:2B:3C:4D:AA",       "00:1A:2B:3C:4D:FF",    "00:1A:2B:3C:4D:9F",
      "IPCAMERA ", "IPCAMERA",   QString::fromUtf8("cz"), QString::fromUtf8("č"), "ch", "h",
      QString(QChar(0xD800)),    QString::fromUtf8("\u00A0x")};
  for (const char* name : {"en", "de", "sv", "da", "cs", "fr_CA", "ja", "C"}) {
    const QLocale locale = devices::SortKeys::CollationFor(QLocale(QString::fromLatin1(name)));
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseSensitive);
    const devices::CollationKeys keys(locale);
    std::vector<std::vector<char>> made;
    for (const QString& text : texts) {
      made.emplace_back();
      keys.Append(text, made.back());
      ASSERT_FALSE(made.back().empty());
      EXPECT_EQ(made.back().back(), '\0');
      EXPECT_EQ(std::strlen(made.back().data()) + 1, made.back().size()) << "a 0 inside a key";
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (std::size_t j = 0; j < texts.size(); ++j) {
        EXPECT_EQ(Sign(std::strcmp(made[i].data(), made[j].data())),
                  Sign(collator.compare(texts[i], texts[j])))
            << name << ": " << texts[i].toStdString() << " / " << texts[j].toStdString();
      }
    }
  }
}

}  // namespace
