// telvio-cli's reference table against the README, which shows its exit statuses to users.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/CliReference.h"
#include "cli/CommissionPlan.h"

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

TEST(CliReference, TheReadmeHasOneExitTableAndItIsTheCommands) {
  const auto lines = Lines(std::string(TELVIO_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(lines.empty());
  int tables = 0;
  std::vector<std::pair<int, std::string>> rows;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("| exit status", 0) != 0) continue;
    ++tables;
    for (std::size_t j = i + 2; j < lines.size() && lines[j].rfind("| ", 0) == 0; ++j) {
      const auto bar = lines[j].find('|', 2);
      ASSERT_NE(bar, std::string::npos) << lines[j];
      rows.emplace_back(std::stoi(lines[j].substr(2, bar - 2)),
                        Trimmed(lines[j].substr(bar + 1, lines[j].rfind('|') - bar - 1)));
    }
  }
  EXPECT_EQ(tables, 1);
  const auto& table = cli::ExitTable();
  ASSERT_EQ(rows.size(), table.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, table[i].status);
    EXPECT_EQ(rows[i].second, table[i].meaning) << "exit status " << table[i].status;
  }
}

// A reason the plan can give that its schema does not know would fail every script that
// validates the output.
TEST(CliReference, ThePlanSchemaKnowsEveryReason) {
  QFile file(QStringLiteral(TELVIO_SOURCE_DIR "/schema/plan.schema.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonObject node = QJsonDocument::fromJson(file.readAll()).object();
  for (const char* key : {"$defs", "row", "properties", "reason"}) node = node[key].toObject();
  const QJsonArray known = node["enum"].toArray();
  ASSERT_TRUE(known.contains(QString()));  // a row that is sent
  int reasons = 0;
  for (int i = 1;; ++i) {
    const std::string code = cli::PlanReasonCode(static_cast<cli::PlanReason>(i));
    if (code.empty()) break;
    ++reasons;
    EXPECT_TRUE(known.contains(QString::fromStdString(code))) << code;
  }
  EXPECT_EQ(known.size(), reasons + 1);
}

// A synopsis is read literally: every option a command takes is written out in it, and it
// names no other (no placeholder standing for a group of options).
TEST(CliReference, EachSynopsisWritesOutTheOptionsOfItsCommand) {
  const std::regex option("--[a-z-]+");
  const std::regex placeholder("\\[[A-Z_]+\\]");
  for (const cli::CommandDoc& command : cli::CommandTable()) {
    if (command.bit == 0) continue;
    std::set<std::string> inSynopsis;
    for (std::sregex_iterator it(command.synopsis.begin(), command.synopsis.end(), option), end;
         it != end; ++it) {
      inSynopsis.insert(it->str());
    }
    inSynopsis.erase("--plan");  // the form's own word
    std::set<std::string> accepted;
    for (const cli::OptionDoc& doc : cli::OptionTable()) {
      if ((doc.commands & command.bit) != 0 && doc.name != "--plan") accepted.insert(doc.name);
    }
    EXPECT_EQ(inSynopsis, accepted) << command.name;
    EXPECT_FALSE(std::regex_search(command.synopsis, placeholder)) << command.synopsis;
  }
  EXPECT_EQ(cli::HelpText().find("[NETWORK]"), std::string::npos);
  EXPECT_EQ(cli::ManualPage("0").find("[NETWORK]"), std::string::npos);
}

}  // namespace
