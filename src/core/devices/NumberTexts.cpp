#include "core/devices/NumberTexts.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace devices {

// Over storage that is never freed, so that a copy of a number counts no references.
std::span<const QString> NumberTexts(std::size_t count) {
  struct Pool {
    std::vector<QString> texts;
    std::vector<std::unique_ptr<char16_t[]>> chunks;
  };
  static Pool* const pool = new Pool;                // outlives every copy: never deleted
  constexpr std::size_t kChunk = 1024, kWidth = 12;  // "2147483647" and a NUL fit: 24 KiB
  while (pool->texts.size() < count) {
    auto chunk = std::make_unique<char16_t[]>(kChunk * kWidth);
    for (std::size_t k = 0; k < kChunk; ++k) {
      const std::string digits = std::to_string(pool->texts.size() + 1);
      char16_t* at = chunk.get() + k * kWidth;
      std::copy(digits.begin(), digits.end(), at);
      at[digits.size()] = u'\0';
      pool->texts.push_back(QString::fromRawData(reinterpret_cast<const QChar*>(at),
                                                 static_cast<qsizetype>(digits.size())));
    }
    pool->chunks.push_back(std::move(chunk));
  }
  return std::span<const QString>(pool->texts).first(count);
}

void ShareNumberText(QString& text, std::size_t row) {
  const QString& number = NumberTexts(row + 1).back();
  if (text == number) text = number;
}

}  // namespace devices
