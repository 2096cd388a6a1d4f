#!/usr/bin/env python3
"""telvio-cli search of native and ONVIF devices together against the native search alone.

    tests/net/netns-run --veth 10.0.0.5/16 -- python3 bench/bench_onvif_search.py \
        [--runs N] [--devices N] [--delay MS] [--build DIR]

One telvio-devsim in this namespace simulates DEVICES native devices (10.0.1.1 on) and DEVICES
ONVIF devices (10.0.2.1 on) whose ProbeMatches each wait a random 0..DELAY ms (default 1000, as
real devices delay them). Round by round, a native-only search (`--protocol native --expect
DEVICES`) and a search of both (`--expect 2*DEVICES`) run as whole processes. Printed: min,
median and max of each, the fewest rows, and per round the ratio of the search of both to the
native search plus the ONVIF answer delay (at most 1.0 is within the budget).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--devices", type=int, default=250)
    parser.add_argument("--delay", type=int, default=1000)
    parser.add_argument("--build", default="build")
    args = parser.parse_args()
    if os.environ.get("TELVIO_PRIVATE_NETNS") != "1":
        sys.exit("bench_onvif_search: run it through tests/net/netns-run --veth 10.0.0.5/16")
    cli = os.path.join(args.build, "bin", "telvio-cli")
    sim_binary = os.path.join(args.build, "bin", "telvio-devsim")
    log = tempfile.NamedTemporaryFile(prefix="devsim-", suffix=".log", delete=False).name
    sim = subprocess.Popen(
        [sim_binary, "--count", str(args.devices), "--base-ip", "10.0.1.1",
         "--onvif-count", str(args.devices), "--onvif-base-ip", "10.0.2.1",
         "--onvif-delay", str(args.delay), "--onvif-no-announce", "--log", log],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    try:
        if sim.stdout.readline().strip() != "ready":
            sys.exit("bench_onvif_search: telvio-devsim did not get ready")
        variants = {
            "native": ["--protocol", "native", "--expect", str(args.devices)],
            "both": ["--expect", str(2 * args.devices)],
        }
        times = {name: [] for name in variants}
        rows = {name: [] for name in variants}
        ratios = []
        for _ in range(args.runs):
            for name, extra in variants.items():
                time.sleep(args.delay / 1000 + 0.3)  # the last search's answers are out
                start = time.monotonic()
                run = subprocess.run([cli, "search", "--wait", "10", "--format", "csv"] + extra,
                                     capture_output=True, text=True, stdin=subprocess.DEVNULL)
                times[name].append(time.monotonic() - start)
                rows[name].append(max(0, len(run.stdout.splitlines()) - 1))
                if run.returncode != 0:
                    print(f"{name}: exit {run.returncode}: {run.stderr.strip()}", file=sys.stderr)
            ratios.append(times["both"][-1] / (times["native"][-1] + args.delay / 1000))
        print(f"{args.devices} native + {args.devices} ONVIF devices, ONVIF delay up to "
              f"{args.delay} ms, {args.runs} rounds")
        for name in variants:
            t = [1000 * x for x in times[name]]
            print(f"  {name:7} min {min(t):7.1f} ms  median {statistics.median(t):7.1f} ms  "
                  f"max {max(t):7.1f} ms  fewest rows {min(rows[name])}")
        print(f"  both / (native + delay): median {statistics.median(ratios):.3f}, "
              f"max {max(ratios):.3f}")
    finally:
        sim.terminate()
        sim.wait()
        os.unlink(log)


if __name__ == "__main__":
    main()
