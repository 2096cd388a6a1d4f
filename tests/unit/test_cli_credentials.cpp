// A process that has read a password can be neither dumped nor traced by its user; one that
// has read none keeps the default. Each case runs in a child, since the flag lasts for life.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "cli/Credentials.h"

namespace {

// prctl(PR_GET_DUMPABLE) in a child after `read`, or -1 when the child failed.
int DumpableAfter(const std::function<void()>& read) {
  const pid_t child = fork();
  if (child == 0) {
    read();
    _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(CliCredentials, ReadingAPasswordMakesTheProcessUndumpable) {
  char path[] = "/tmp/telvio-credentials-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "admin\nsecret\n";
  chmod(path, 0600);
  unsetenv(cli::ONVIF_PASSWORD_VARIABLE);
  ASSERT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);

  EXPECT_EQ(DumpableAfter([&] {
              if (!cli::CredentialsFromFileOrEnvironment(std::string(path)).credentials) _exit(9);
            }),
            0);
  EXPECT_EQ(DumpableAfter([] {
              setenv(cli::ONVIF_USER_VARIABLE, "admin", 1);
              setenv(cli::ONVIF_PASSWORD_VARIABLE, "secret", 1);
              if (!cli::CredentialsFromFileOrEnvironment(std::nullopt).credentials) _exit(9);
            }),
            0);
  // No password anywhere: nothing to hide, and core dumps stay as the user set them.
  EXPECT_EQ(DumpableAfter([] { cli::CredentialsFromFileOrEnvironment(std::nullopt); }), 1);
  unlink(path);
}

}  // namespace
