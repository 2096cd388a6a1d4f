// telvio-devsim: simulated network video devices for tests, demos and benchmarks.
#include <cstdio>
#include <string>

#include "Options.h"
#include "Simulator.h"
#include "netns/NamespaceGuard.h"

int main(int argc, char** argv) {
  devsim::Options options;
  std::string error;
  if (!devsim::ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "telvio-devsim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(devsim::HelpText().c_str(), stdout);
    return 0;
  }
  // The simulator answers broadcasts; it must never take part in a real network.
  std::string why;
  if (!platform::IsPrivateTestNamespace(&why) && !options.allowHostNamespace) {
    std::fprintf(stderr,
                 "telvio-devsim: refusing to start outside a private test network namespace: "
                 "%s\n(telvio-lab makes such a network and starts the simulator in it)\n",
                 why.c_str());
    return 3;
  }
  devsim::Simulator simulator(std::move(options));
  return simulator.Run();
}
