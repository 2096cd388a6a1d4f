// Collation keys as bytes: strcmp of two keys orders their texts as QCollator::compare does,
// in locales with their own rules (contractions, accents, case, kana, punctuation); the keys
// written without the collation service are the service's own bytes.
#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <QCollator>
#include <QLocale>
#include <QString>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/devices/CollationKeys.h"
#include "core/devices/CollationKeysSeam.h"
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
      QString(QChar(0xD800)),    QString::fromUtf8("\u00A0x"), QString::fromUtf8("ß"), "ss",
      QString::fromUtf8("Æ"),    QString::fromUtf8("æ"), "ae", QString::fromUtf8("ð"), "d",
      QString::fromUtf8("Þ"),    QString::fromUtf8("þ"), QString::fromUtf8("ø"), "o",
      QString::fromUtf8("×"),    "x",          "W",        "w",           "V",
      QString::fromUtf8("Ständer 12"), "Stander 12", "STANDER 12", QString::fromUtf8("ÿ"), "y"};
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

// The key the collation service itself gives, with the settings QCollator uses.
class ServiceKeys {
 public:
  explicit ServiceKeys(const QLocale& locale) {
    QByteArray name = locale.bcp47Name().toLatin1();
    name.replace('-', '_');
    UErrorCode status = U_ZERO_ERROR;
    m_collator = ucol_open(name.constData(), &status);
    const auto set = [this](UColAttribute attribute, UColAttributeValue value) {
      UErrorCode s = U_ZERO_ERROR;
      ucol_setAttribute(m_collator, attribute, value, &s);
    };
    set(UCOL_NORMALIZATION_MODE, UCOL_ON);
    set(UCOL_STRENGTH, UCOL_DEFAULT_STRENGTH);
    set(UCOL_NUMERIC_COLLATION, UCOL_OFF);
    set(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE);
  }
  ~ServiceKeys() { ucol_close(m_collator); }
  std::string Key(const QString& text) const {
    std::string key(static_cast<std::size_t>(text.size()) * 8 + 16, '\0');
    const auto length = ucol_getSortKey(
        m_collator, reinterpret_cast<const UChar*>(text.utf16()),
        static_cast<std::int32_t>(text.size()), reinterpret_cast<std::uint8_t*>(key.data()),
        static_cast<std::int32_t>(key.size()));
    key.resize(static_cast<std::size_t>(length));
    return key;
  }

 private:
  UCollator* m_collator = nullptr;
};

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += "0123456789ABCDEF"[b >> 4];
    hex += "0123456789ABCDEF"[b & 15];
    hex += ' ';
  }
  return hex;
}

// Printable ASCII and U+00C0 to U+00FF: the texts whose keys are written without the service.
std::vector<QChar> LatinCharacters() {
  std::vector<QChar> chars;
  for (char16_t c = 0x20; c < 0x7F; ++c) chars.emplace_back(c);
  for (char16_t c = 0xC0; c <= 0xFF; ++c) chars.emplace_back(c);
  return chars;
}

// Every character, every pair, runs about the lengths where the service counts common weights
// in more than one byte, and seeded random texts that favour long runs of one case.
std::vector<QString> LatinTexts() {
  const std::vector<QChar> chars = LatinCharacters();
  std::vector<QString> texts{QString()};
  for (const QChar a : chars) {
    texts.emplace_back(a);
    for (const QChar b : chars) texts.push_back(QString(a) + b);
  }
  for (const int n : {32, 33, 34, 35, 66, 67, 68, 96, 97, 98, 99, 194, 195, 300}) {
    for (const char* end : {"", "B", "ä", "Ä", "-"}) {
      texts.push_back(QString(n, QChar(u'a')) + QString::fromUtf8(end));
      texts.push_back(QString(n, QChar(u'A')) + QString::fromUtf8(end));
      texts.push_back(QString(n, QChar(0xE4)) + QString::fromUtf8(end));
    }
  }
  std::mt19937 random(24);
  for (int i = 0; i < 3000; ++i) {
    QString text;
    const int length = static_cast<int>(random() % 160);
    const bool runs = random() % 2 == 0;
    for (int k = 0; k < length; ++k) {
      if (runs && random() % 8 != 0) {
        text += k % 40 < 20 ? QChar(u'e') : QChar(u'E');
      } else {
        text += chars[random() % chars.size()];
      }
    }
    texts.push_back(text);
  }
  return texts;
}

TEST(CollationKeys, KeysWrittenWithoutTheServiceAreTheServicesOwnBytes) {
  const std::vector<QString> texts = LatinTexts();
  // Locales that order Latin letters by the root collation (C and POSIX give it too).
  for (const char* name : {"en", "en_GB", "en_IN", "C", "de", "de_AT", "de_CH", "fr", "fr_BE",
                           "it", "nl", "pt", "pt_PT"}) {
    const QLocale locale = devices::SortKeys::CollationFor(QLocale(QString::fromLatin1(name)));
    const devices::CollationKeys keys(locale);
    const ServiceKeys service(locale);
    int wrong = 0;
    std::vector<char> made;
    for (const QString& text : texts) {
      made.clear();
      keys.Append(text, made);
      const std::string own(made.data(), made.size() - 1);
      const std::string expected = service.Key(text);
      if (own != expected.substr(0, expected.size() - 1) && ++wrong <= 5) {
        ADD_FAILURE() << name << ": \"" << text.toStdString() << "\": " << Hex(own) << "/ service "
                      << Hex(expected);
      }
    }
    EXPECT_EQ(wrong, 0) << name;
    // The tables are those of this major version of the service; another one opens it.
    EXPECT_EQ(devices::CollationKeysSeam::IsServiceOpen(keys), U_ICU_VERSION_MAJOR_NUM != 72)
        << name;

    // A text outside them opens the service; keys of both kinds still agree.
    for (const char* other :
         {"Łódź", "a\u0301", "tab\there", "\u00A0x", "📷 Cam", "Ständer", "Склад 12",
          "Πύλη", "大门", "ｱ", "ア", "ß", "ǆ"}) {
      const QString text = QString::fromUtf8(other);
      made.clear();
      keys.Append(text, made);
      EXPECT_EQ(std::string(made.data(), made.size()), service.Key(text)) << name << ": " << other;
    }
    EXPECT_TRUE(devices::CollationKeysSeam::IsServiceOpen(keys)) << name;
  }
}

TEST(CollationKeys, LocalesWithRulesOfTheirOwnForLatinLettersAskTheService) {
  // Swedish and Danish letters after z, Spanish n with tilde, accents weighed from the end,
  // Czech ch, Turkish dotless i, capitals before small letters.
  const std::vector<QString> texts = {"a", "A", QString::fromUtf8("ä"), QString::fromUtf8("å"),
                                      "z", QString::fromUtf8("ñ"), "o", "ch", "i", "I",
                                      QString::fromUtf8("côte"), QString::fromUtf8("coté"), "aa"};
  for (const char* name : {"sv", "da", "es", "fr_CA", "cs", "tr"}) {
    const QLocale locale(QString::fromLatin1(name));
    const devices::CollationKeys keys(locale);
    const ServiceKeys service(locale);
    for (const QString& text : texts) {
      std::vector<char> made;
      keys.Append(text, made);
      EXPECT_EQ(std::string(made.data(), made.size()), service.Key(text)) << name << ": "
                                                                          << text.toStdString();
    }
    EXPECT_TRUE(devices::CollationKeysSeam::IsServiceOpen(keys)) << name;
  }
}

}  // namespace
