#pragma once
// telvio-cli's commands, options and exit statuses as one table: the parser takes the options
// each command accepts and the value each option wants from it, and --help, the manual page and
// the shell completions are written from it, so that a range or a default is stated once.
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The commands an option belongs to, as bits; modify and modify --plan are parsed as one.
enum CommandBit : unsigned {
  ON_SEARCH = 1u << 0,
  ON_MODIFY = 1u << 1,  // modify OLD_IP
  ON_PLAN = 1u << 2,    // modify --plan FILE
  ON_WATCH = 1u << 3,
  ON_NETWORK = ON_SEARCH | ON_MODIFY | ON_PLAN | ON_WATCH,
  ON_PING = 1u << 5,
};

struct OptionDoc {
  std::string name;   // "--wait"
  std::string value;  // "SECONDS"; empty for a flag
  unsigned commands = 0;
  bool repeatable = false;
  // What a value must be: "not " + what + " from " + low + " to " + high is the error.
  std::string what;
  std::string low, high;             // empty when the value has no range
  std::vector<std::string> choices;  // the only values, in the order they are listed
  std::string defaultValue;          // as shown; empty when none (or the default needs words)
  std::string help;                  // one short line for --help
  std::string detail;                // more for the manual page; may be empty
};

// Every option, in the order of --help. An option with other values per command (--format)
// has a row per command.
const std::vector<OptionDoc>& OptionTable();

// The row of name for a command (one CommandBit), or nullptr when that command has no such
// option.
const OptionDoc* FindOption(std::string_view name, unsigned command);

// "--wait: not a number of seconds from 0 to 3600: soon" for a value the option refuses.
std::string RefusedValue(const OptionDoc& option, std::string_view value);

struct CommandDoc {
  std::string name;      // "search", "modify", "modify --plan", "watch", "ping"
  unsigned bit = 0;      // its CommandBit
  std::string synopsis;  // after "telvio-cli "
  std::string summary;   // one line for --help
  std::string manual;    // paragraphs for the manual page
};

const std::vector<CommandDoc>& CommandTable();

struct ExitDoc {
  int status;
  std::string meaning;
  std::string next;  // what the user does next
};

// One row per status, EXIT_OK to EXIT_HIGHEST.
const std::vector<ExitDoc>& ExitTable();

// A verdict that a command prints, what it means and what the user does next. Texts are
// marked (`code`) as the option table's are.
struct VerdictDoc {
  std::string code;  // as the output shows it: "old-several-macs", or a phrase of a message
  std::string meaning;
  std::string next;
};

struct VerdictGroup {
  std::string name;   // the first column's header in docs/CLI.md: "reason"
  std::string title;  // the manual page's subsection
  std::string where;  // where the codes show, one sentence
  std::vector<VerdictDoc> rows;
};

// Every verdict of every command, by command: the plan's reasons, its verifications, why a
// change is not verified, the single modify's refusals, ping's and watch's words.
const std::vector<VerdictGroup>& VerdictTable();
const VerdictGroup* FindVerdictGroup(std::string_view name);

// What "verified" means, for the manual page.
std::string VerifiedText();
// What "free" and "taken" mean, for the manual page.
std::string FreeText();
// How modify --verify changes an ONVIF device, as the manual page says it.
std::string OnvifModifyText();

// Short help: usage lines, the options with their values, the exit statuses.
std::string HelpText();
// The manual page telvio-cli(1), roff.
std::string ManualPage(std::string_view version);
// Completion scripts: bash (for bash-completion's directory) and zsh (_telvio-cli).
std::string BashCompletion();
std::string ZshCompletion();

}  // namespace cli
