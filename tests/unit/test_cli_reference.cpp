// telvio-cli's reference tables against the code that prints what they describe, and against
// the README and the guide, which show them to users.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "cli/Watch.h"
#include "core/config/ModifyRequest.h"
#include "core/config/ProbeAddress.h"
#include "core/onvif/OnvifWindowText.h"
#include "core/search/ChangeCheck.h"
#include "core/search/ChangeVerifier.h"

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

// The cells of each row of every Markdown table whose header's first cell is `first`, and how
// many such tables there are.
struct MarkdownTable {
  int tables = 0;
  std::vector<std::vector<std::string>> rows;
};

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t at = 1;
  for (std::size_t bar = line.find('|', at); bar != std::string::npos;
       at = bar + 1, bar = line.find('|', at)) {
    cells.push_back(Trimmed(line.substr(at, bar - at)));
  }
  return cells;
}

MarkdownTable TablesOf(const std::string& file, const std::string& first) {
  const auto lines = Lines(std::string(TELVIO_SOURCE_DIR) + "/" + file);
  MarkdownTable table;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("| ", 0) != 0 || Cells(lines[i]).front() != first) continue;
    ++table.tables;
    for (std::size_t j = i + 2; j < lines.size() && lines[j].rfind("| ", 0) == 0; ++j) {
      table.rows.push_back(Cells(lines[j]));
    }
  }
  return table;
}

std::string Unquoted(std::string cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    cell = cell.substr(1, cell.size() - 2);
  }
  return cell;
}

std::string Row(const std::string& first, const std::string& meaning, const std::string& next) {
  return "| " + first + " | " + meaning + " | " + next + " |";
}

TEST(CliReference, TheReadmeHasOneExitTableAndItIsTheCommands) {
  const MarkdownTable readme = TablesOf("README.md", "exit status");
  EXPECT_EQ(readme.tables, 1);
  const auto& table = cli::ExitTable();
  ASSERT_EQ(readme.rows.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::vector<std::string> expected = {std::to_string(table[i].status),
                                               table[i].meaning, table[i].next};
    EXPECT_EQ(readme.rows[i], expected)
        << "write: " << Row(expected[0], expected[1], expected[2]);
  }
}

// Every exit status and every code that the plan and watch print has its meaning and a next
// step, and the verdict table lists no code that they do not print.
TEST(CliReference, EveryExitStatusAndVerdictSaysWhatToDoNext) {
  const auto& exits = cli::ExitTable();
  ASSERT_EQ(exits.size(), static_cast<std::size_t>(cli::EXIT_HIGHEST) + 1);
  for (int status = cli::EXIT_OK; status <= cli::EXIT_HIGHEST; ++status) {
    EXPECT_EQ(exits[status].status, status);
    EXPECT_FALSE(exits[status].meaning.empty()) << status;
    EXPECT_FALSE(exits[status].next.empty()) << status;
  }

  // The codes of each enumeration, from its own naming function, up to the first unnamed.
  const auto codes = [](auto name, int first) {
    std::vector<std::string> out;
    for (int i = first;; ++i) {
      std::string code = name(i);
      if (code.empty()) return out;
      out.push_back(std::move(code));
    }
  };
  const struct {
    const char* group;
    std::vector<std::string> codes;
    std::vector<std::string> extra;  // printed without an enumeration of their own
  } groups[] = {
      {"reason",
       codes([](int i) { return cli::PlanReasonCode(static_cast<cli::PlanReason>(i)); }, 1),
       {}},
      {"verification",
       codes([](int i) { return cli::VerificationCode(static_cast<cli::Verification>(i)); }, 1),
       {}},
      {"watch",
       codes([](int i) { return cli::WatchEventName(static_cast<cli::WatchEvent::Kind>(i)); }, 0),
       {"untracked"}},
  };
  for (const auto& g : groups) {
    const cli::VerdictGroup* group = cli::FindVerdictGroup(g.group);
    ASSERT_NE(group, nullptr) << g.group;
    ASSERT_FALSE(g.codes.empty()) << g.group;
    std::vector<std::string> listed;
    for (const auto& row : group->rows) listed.push_back(row.code);
    std::vector<std::string> printed = g.codes;
    printed.insert(printed.end(), g.extra.begin(), g.extra.end());
    std::sort(listed.begin(), listed.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_EQ(listed, printed) << g.group;
  }
  for (const auto& group : cli::VerdictTable()) {
    EXPECT_FALSE(group.rows.empty()) << group.name;
    for (const auto& row : group.rows) {
      EXPECT_FALSE(row.meaning.empty()) << group.name << ": " << row.code;
      EXPECT_FALSE(row.next.empty()) << group.name << ": " << row.code;
    }
  }
}

// A row that is not verified says why in words that lead to one entry of the table: the
// first entry whose code the detail contains, another for each verdict.
TEST(CliReference, EachNotVerifiedDetailLeadsToAnEntryOfItsOwn) {
  using search::ChangeVerdict;
  using search::ReplyFacts;
  const std::uint32_t old = 0xC0A80140;    // 192.168.1.64
  const std::uint32_t fresh = 0x0A14000B;  // 10.20.0.11
  const std::uint32_t mask = 0xFFFFFF00;
  const search::MacValue mac = 0x02005E100000, other = 0x02005E1000BB;
  const ReplyFacts atNew{mac, fresh, mask, fresh}, atOld{mac, old, mask, old},
      otherAtNew{other, fresh, mask, fresh};
  const struct {
    ChangeVerdict verdict;
    std::vector<ReplyFacts> replies;
  } cases[] = {
      {ChangeVerdict::SharedNew, {atNew, otherAtNew}},
      {ChangeVerdict::OldAfterNew, {atNew, atOld}},
      {ChangeVerdict::OtherAtNew, {otherAtNew}},
      {ChangeVerdict::StillAtOld, {atOld}},
      {ChangeVerdict::NotSeenAtNew, {}},
  };
  const cli::VerdictGroup* group = cli::FindVerdictGroup("not verified");
  ASSERT_NE(group, nullptr);
  std::set<std::string> reached;
  for (const auto& c : cases) {
    const search::ChangeTarget target{old, fresh, mask, mac};
    search::ChangeVerifier verifier({target});
    for (const ReplyFacts& facts : c.replies) verifier.See(facts);
    verifier.EndRound();
    ASSERT_EQ(search::VerdictOf(verifier, 0), c.verdict);
    const std::string detail =
        cli::NotVerifiedDetail(verifier, 0, target, std::chrono::seconds(30));
    const auto row = std::find_if(group->rows.begin(), group->rows.end(), [&](const auto& r) {
      return detail.find(r.code) != std::string::npos;
    });
    ASSERT_NE(row, group->rows.end()) << detail;
    EXPECT_TRUE(reached.insert(row->code).second) << row->code << " again: " << detail;
  }
  EXPECT_EQ(reached.size(), group->rows.size());
}

// docs/CLI.md carries each group of the table as the reference has it.
TEST(CliReference, TheGuideHasEachVerdictTable) {
  for (const auto& group : cli::VerdictTable()) {
    const MarkdownTable guide = TablesOf("docs/CLI.md", group.name);
    EXPECT_EQ(guide.tables, 1) << group.name;
    ASSERT_EQ(guide.rows.size(), group.rows.size()) << group.name;
    for (std::size_t i = 0; i < group.rows.size(); ++i) {
      const auto& row = group.rows[i];
      const std::vector<std::string> expected = {row.code, row.meaning, row.next};
      std::vector<std::string> cells = guide.rows[i];
      if (!cells.empty()) cells.front() = Unquoted(cells.front());
      EXPECT_EQ(cells, expected) << group.name << ": write "
                                 << Row("`" + row.code + "`", row.meaning, row.next);
    }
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

// The window's manual page tells what to do after each of its messages: it quotes each as the
// window shows it.
TEST(CliReference, TheWindowsManualPageQuotesEachMessage) {
  std::string page;
  for (const std::string& line : Lines(std::string(TELVIO_SOURCE_DIR) + "/packaging/telvio.1")) {
    page += line + "\n";
  }
  for (std::size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) {
    page.erase(at, 1);
  }
  EXPECT_NE(page.find(".SH MESSAGES"), std::string::npos);
  for (const char* message :
       {kInvalidIpAddressText, kGatewaySegmentQuestion, kAddressTakenText, kAddressAvailableText,
        kAddressUncheckedText, kOnvifDhcpText, kOnvifRefusedCredentialsStatus,
        kOnvifCallFailedStatus, kOnvifNoInterfaceStatus, kOnvifRevertedStatus,
        kOnvifInterfacesStatus, kOnvifNoneAtOldStatus, kOnvifSeveralAtOldStatus,
        kOnvifNewTakenStatus}) {
    EXPECT_NE(page.find(std::string(".B \"") + message + "\""), std::string::npos) << message;
  }
}

}  // namespace
