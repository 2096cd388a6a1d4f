#include "cli/Credentials.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text/Printable.h"

namespace cli {
namespace {

constexpr std::size_t kMostFileBytes = 4096;

// A user name goes into a header line and an XML text: no control characters.
bool CleanUser(const std::string& user) {
  if (user.empty() || user.size() > 256) return false;
  for (const char c : user) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':') return false;
  }
  return true;
}

bool CleanPassword(const std::string& password) {
  for (const char c : password) {
    if (c == '\0' || c == '\n' || c == '\r') return false;
  }
  return password.size() <= 1024;
}

void ChopLineEnd(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

void KeepOutOfCoreDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

CredentialSource CredentialsFromFileOrEnvironment(const std::optional<std::string>& file) {
  CredentialSource source;
  if (file) {
    KeepOutOfCoreDumps();
    const std::string name = Printable(*file);
    const int fd = open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      source.error = "--credentials: cannot open " + name + ": " + std::strerror(errno);
      return source;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      source.error = "--credentials: " + name + " is not a regular file";
      return source;
    }
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      close(fd);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
      source.error = "--credentials: " + name + " can be read or written by other users (mode " +
                     mode + "); make it private first: chmod 600 " + name;
      return source;
    }
    std::string text(kMostFileBytes + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
      const ssize_t n = read(fd, text.data() + length, text.size() - length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      length += static_cast<std::size_t>(n);
    }
    close(fd);
    const auto wipe = [&] { onvif::WipeBytes(text.data(), text.size()); };
    if (length > kMostFileBytes) {
      wipe();
      source.error = "--credentials: " + name + " is longer than 4 KiB";
      return source;
    }
    const std::size_t first = text.find('\n');
    std::string user = text.substr(0, std::min(first, length));
    std::string password;
    if (first != std::string::npos && first < length) {
      const std::size_t second = text.find('\n', first + 1);
      password = text.substr(first + 1, std::min(second, length) - first - 1);
    }
    wipe();
    ChopLineEnd(user);
    ChopLineEnd(password);
    if (!CleanUser(user) || !CleanPassword(password) || first == std::string::npos) {
      onvif::WipeBytes(password.data(), password.size());
      source.error = "--credentials: " + name +
                     " must hold the user name on its first line and the password on its "
                     "second (no control characters, no colon in the user name)";
      return source;
    }
    source.credentials = onvif::Credentials{user, onvif::Secret(std::move(password))};
    return source;
  }
  char* password = std::getenv(ONVIF_PASSWORD_VARIABLE);
  if (password == nullptr) return source;
  KeepOutOfCoreDumps();
  const char* user = std::getenv(ONVIF_USER_VARIABLE);
  std::string text(password);
  // The environment block is what /proc/PID/environ shows: the password leaves it now.
  onvif::WipeBytes(password, std::strlen(password));
  unsetenv(ONVIF_PASSWORD_VARIABLE);
  if (user == nullptr || !CleanUser(user) || !CleanPassword(text)) {
    onvif::WipeBytes(text.data(), text.size());
    source.error = std::string(ONVIF_PASSWORD_VARIABLE) + " needs " + ONVIF_USER_VARIABLE +
                   " with the user name (no control characters, no colon)";
    return source;
  }
  source.credentials = onvif::Credentials{user, onvif::Secret(std::move(text))};
  return source;
}

std::optional<onvif::Credentials> CredentialsFromTerminal(const std::string& device) {
  if (isatty(STDIN_FILENO) == 0) return std::nullopt;
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  const auto say = [tty](const std::string& text) {
    if (write(tty, text.data(), text.size()) < 0) return;
  };
  const auto readLine = [tty](std::string* line) {
    char c = 0;
    while (line->size() < 1024) {
      const ssize_t n = read(tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (c == '\n') return true;
      line->push_back(c);
    }
    return false;
  };
  std::string user, password;
  say("ONVIF user name for " + device + ": ");
  bool ok = readLine(&user);
  ChopLineEnd(user);
  termios saved{};
  const bool quiet = tcgetattr(tty, &saved) == 0;
  if (ok) {
    KeepOutOfCoreDumps();
    say("Password: ");
    if (quiet) {
      termios silent = saved;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(tty, TCSAFLUSH, &silent);
    }
    ok = readLine(&password);
    if (quiet) tcsetattr(tty, TCSAFLUSH, &saved);
    say("\n");
  }
  close(tty);
  ChopLineEnd(password);
  if (!ok || !CleanUser(user) || !CleanPassword(password)) {
    onvif::WipeBytes(password.data(), password.size());
    return std::nullopt;
  }
  return onvif::Credentials{user, onvif::Secret(std::move(password))};
}

}  // namespace cli
