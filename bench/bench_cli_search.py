#!/usr/bin/env python3
"""telvio-cli search ending as soon as the answers are in, as whole processes.

    tests/net/netns-run -- python3 bench/bench_cli_search.py [--runs N] [--devices N] [--build DIR]

Two namespaces over one veth pair: this one (10.0.0.1/16) runs the searches, a child namespace
behind the other end (10.0.255.254/16) runs telvio-devsim with DEVICES devices (default 250,
addresses 10.0.0.2 on), so that every request and reply crosses a link. No device has the
searcher's address or a broadcast address: the simulator answers from each device's own
address, and the searcher's kernel drops a datagram from either as a martian. Each variant is a whole
process, start-up included, and the variants take turns round by round. Printed per variant:
min, median and max of the wall time, the fewest rows it listed, and the median of its ratios
to the bare searches of the same rounds.

Baselines, independent of the tool's code: a bare broadcast search (one socket, one request,
receive until DEVICES replies) written in C, compiled here with cc, and the same in Python's
standard library; the same C search linked to Qt Core (the library and those it needs are
loaded and initialised, none of it is called, and it ends without their destructors: the
least that linking Qt Core costs any program); `nmap -sn` of the same /24 when nmap is installed (said so when not). The
simulator's namespace carries the devices' addresses too, so that nmap finds the same DEVICES
live hosts that the search finds.

Then, unless --spread-devices is 0, replies spread over time: the simulator restarted with
SPREAD_DEVICES devices whose replies are spread over SPREAD_MS milliseconds, and the CPU time
(user + system, the process and its threads) that the bare C search and `telvio-cli search
--expect SPREAD_DEVICES` spend collecting them, round by round.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LOCAL = "10.0.0.1"
PEER = "10.0.255.254"
PREFIX = "/16"
SUBNET = "10.0.0.0/24"

BARE_C = r"""
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int want = atoi(argv[2]);
  const long long deadline = now_us() + atoll(argv[3]) * 1000LL;
  int s = socket(AF_INET, SOCK_DGRAM, 0), one = 1, size = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  struct sockaddr_in local = {0}, to = {0};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, argv[1], &local.sin_addr);
  if (bind(s, (struct sockaddr*)&local, sizeof local) != 0) return 3;
  unsigned char request[256] = {0}, reply[512];
  memcpy(request, "search.....", 11);
  request[12] = 2;
  strcpy((char*)request + 13, argv[1]);
  to.sin_family = AF_INET;
  to.sin_port = htons(6789);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const long long sent = now_us();
  sendto(s, request, sizeof request, 0, (struct sockaddr*)&to, sizeof to);
  int got = 0;
  long long last = sent;
  while (got < want) {
    long long left = (deadline - now_us()) / 1000;
    struct pollfd p = {s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
    ssize_t n = recv(s, reply, sizeof reply, 0);
    if (n >= 13 && memcmp(reply, "search.....", 12) == 0 && reply[12] == 1) {
      ++got;
      last = now_us();
    }
  }
  printf("%d %lld\n", got, last - sent);
#ifdef END_AT_ONCE
  fflush(stdout);
  _exit(got == want ? 0 : 1);
#endif
  return got == want ? 0 : 1;
}
"""

BARE_PY = r"""
import select, socket, sys, time
local, want, wait_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
deadline = time.monotonic() + wait_ms / 1000
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
s.bind((local, 0))
request = bytearray(256)
request[0:11] = b"search....."
request[12] = 2
request[13:13 + len(local)] = local.encode()
sent = time.monotonic()
s.sendto(bytes(request), ("255.255.255.255", 6789))
got, last = 0, sent
while got < want:
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([s], [], [], left)[0]:
        break
    reply = s.recv(512)
    if len(reply) >= 13 and reply[:12] == b"search.....\0" and reply[12] == 1:
        got += 1
        last = time.monotonic()
print(got, int((last - sent) * 1e6))
sys.exit(0 if got == want else 1)
"""


def refuse_outside_private_namespace():
    if os.environ.get("TELVIO_PRIVATE_NETNS") != "1":
        sys.exit("bench_cli_search: refusing to run outside a private namespace; run it as: "
                 "tests/net/netns-run -- python3 bench/bench_cli_search.py")
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    names = {line.split(": ")[1].split("@")[0] for line in links.splitlines() if ": " in line}
    if names != {"lo"}:
        sys.exit("bench_cli_search: refusing: this namespace already has " + ", ".join(sorted(names)))


def run(*args):
    subprocess.run(list(args), check=True)


def start_simulator(devsim, devices, extra=""):
    """telvio-devsim in a child namespace behind the peer end of a new veth pair; the devices'
    addresses (10.0.0.2 on, at most 253 of them) are the namespace's own, so they answer ARP
    and echo as live hosts do."""
    # A pair left by an earlier simulator goes first (its namespace's end went with it).
    subprocess.run(["ip", "link", "del", "tvs0"], capture_output=True)
    for _ in range(200):
        if subprocess.run(["ip", "link", "show", "tvs0"], capture_output=True).returncode != 0:
            break
        time.sleep(0.01)
    run("ip", "link", "add", "tvs0", "type", "veth", "peer", "name", "tvs0p")
    run("ip", "addr", "add", LOCAL + PREFIX, "dev", "tvs0")
    run("ip", "link", "set", "tvs0", "up")
    read_end, write_end = os.pipe()
    hosts = " ".join("10.0.0.%d" % (2 + i) for i in range(min(devices, 253) if devices else 0))
    # The child waits until its end of the pair has been moved into its namespace.
    script = ("read go <&{fd}; exec {fd}<&-; ip link set lo up; "
              "ip addr add {peer}{prefix} dev tvs0p; "
              "for a in {hosts}; do ip addr add $a/32 dev tvs0p; done; ip link set tvs0p up; "
              "exec \"$0\" --count {n} --base-ip 10.0.0.2 {extra}").format(
                  fd=read_end, peer=PEER, prefix=PREFIX, n=devices, hosts=hosts, extra=extra)
    sim = subprocess.Popen(["unshare", "--net", "--", "bash", "-c", script, devsim],
                           pass_fds=(read_end,), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    os.close(read_end)
    own = os.readlink("/proc/self/ns/net")
    while os.readlink("/proc/%d/ns/net" % sim.pid) == own:
        time.sleep(0.005)
    run("ip", "link", "set", "tvs0p", "netns", str(sim.pid))
    os.write(write_end, b"go\n")
    os.close(write_end)
    if sim.stdout.readline().strip() != "ready":
        sim.kill()
        sys.exit("bench_cli_search: the simulator did not start")
    return sim


class Variant:
    def __init__(self, name, argv, rows_from):
        self.name, self.argv, self.rows_from = name, argv, rows_from
        self.times, self.rows, self.stops, self.paces, self.cpu = [], [], [], [], []

    def once(self):
        """One whole process: wall seconds; rows listed; seconds from the last row to the end."""
        start = time.perf_counter()
        process = subprocess.Popen(self.argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # Lines are only timed while the process runs and parsed after it has ended, so that
        # this reader's own parsing never holds the process's pipe up or counts as its time.
        rows, last_row, lines, times = 0, None, [], []
        for line in process.stdout:
            lines.append(line)
            times.append(time.perf_counter())
        _, _, usage = os.wait4(process.pid, 0)
        process.returncode = 0
        end = time.perf_counter()
        self.cpu.append(usage.ru_utime + usage.ru_stime)
        if self.rows_from == "jsonl":
            for line, seen in zip(lines, times):
                if b'"index"' in line and "index" in json.loads(line):
                    rows += 1
                    last_row = seen
        if self.rows_from == "nmap":
            for line in lines:  # "Nmap done: 256 IP addresses (250 hosts up) scanned in ..."
                words = line.split()
                for i, word in enumerate(words[1:], 1):
                    count = words[i - 1].lstrip(b"(")
                    if word in (b"host", b"hosts") and count.isdigit():
                        rows = int(count)
        if self.rows_from == "bare" and lines:
            rows = int(lines[0].split()[0])
            self.paces.append(int(lines[0].split()[1]) / 1e6)
        self.times.append(end - start)
        self.rows.append(rows)
        if last_row is not None:
            self.stops.append(end - last_row)


def describe(values, scale=1000.0, unit="ms"):
    return "%.1f / %.1f / %.1f %s" % (min(values) * scale, statistics.median(values) * scale,
                                      max(values) * scale, unit)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--devices", type=int, default=250)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--spread-devices", type=int, default=500)
    parser.add_argument("--spread-ms", type=int, default=2000)
    options = parser.parse_args()
    refuse_outside_private_namespace()
    binaries = os.path.join(os.path.abspath(options.build), "bin")
    cli, devsim = os.path.join(binaries, "telvio-cli"), os.path.join(binaries, "telvio-devsim")
    n = options.devices
    wait_ms = "2000"

    scratch = tempfile.mkdtemp(prefix="bench-cli-search-")
    variants = []
    compiler = shutil.which("cc")
    if compiler:
        source = os.path.join(scratch, "bare.c")
        with open(source, "w") as out:
            out.write(BARE_C)
        subprocess.run([compiler, "-O2", "-o", os.path.join(scratch, "bare"), source], check=True)
        variants.append(Variant("bare search (C)", [os.path.join(scratch, "bare"), LOCAL, str(n),
                                                    wait_ms], "bare"))
    variants.append(Variant("bare search (Python)", [sys.executable, "-S", "-c", BARE_PY, LOCAL,
                                                     str(n), wait_ms], "bare"))
    if compiler:
        # The same C search with Qt Core and what it loads mapped and initialised, calling
        # none of it, and ending without their destructors: the least that linking Qt Core
        # costs any program.
        qt = subprocess.run(["pkg-config", "--libs", "Qt6Core"], capture_output=True, text=True)
        libraries = qt.stdout.split() if qt.returncode == 0 else ["-lQt6Core"]
        floor = os.path.join(scratch, "bare-qtcore")
        if subprocess.run([compiler, "-O2", "-DEND_AT_ONCE", "-o", floor, source,
                           "-Wl,--no-as-needed"] + libraries,
                          capture_output=True).returncode == 0:
            variants.append(Variant("bare search (C) loading Qt Core", [floor, LOCAL, str(n),
                                                                        wait_ms], "bare"))
        else:
            print("bench_cli_search: cannot link the C search to Qt Core: no floor figure")
    variants.append(Variant("telvio-cli search --expect %d" % n,
                            [cli, "search", "--expect", str(n), "--format", "jsonl"], "jsonl"))
    variants.append(Variant("telvio-cli search --settle 0.05",
                            [cli, "search", "--settle", "0.05", "--format", "jsonl"], "jsonl"))
    default = Variant("telvio-cli search (default: the full 2 s)",
                      [cli, "search", "--format", "jsonl"], "jsonl")
    variants.append(default)
    nmap = shutil.which("nmap")
    if nmap:
        variants.append(Variant("nmap -sn " + SUBNET, [nmap, "-sn", "-n", SUBNET], "nmap"))

    spread = []
    m = options.spread_devices
    if m > 0 and compiler:
        spread_wait = str(options.spread_ms + 1000)
        spread.append(Variant("bare search (C)", [os.path.join(scratch, "bare"), LOCAL, str(m),
                                                  spread_wait], "bare"))
        spread.append(Variant("telvio-cli search --expect %d" % m,
                              [cli, "search", "--expect", str(m), "--wait",
                               "%.1f" % (int(spread_wait) / 1000), "--format", "jsonl"], "jsonl"))

    def rounds(sim_args, extra, chosen):
        sim = start_simulator(devsim, sim_args, extra)
        try:
            for variant in chosen:  # warm-up, not counted
                variant.once()
                variant.__init__(variant.name, variant.argv, variant.rows_from)
            for _ in range(options.runs):
                for variant in chosen:
                    variant.once()
        finally:
            sim.terminate()
            sim.wait()

    try:
        rounds(n, "", variants)
        if spread:
            rounds(m, "--spread %d" % options.spread_ms, spread)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    baselines = [v for v in variants if v.rows_from == "bare"]
    print("bench_cli_search: %d devices behind a veth pair, %d rounds, whole processes "
          "(min / median / max)" % (n, options.runs))
    print("| variant | wall time | CPU time | fewest rows | " +
          " | ".join("ratio to " + b.name for b in baselines) + " |")
    print("|---|---|---|---|" + "---|" * len(baselines))
    for variant in variants:
        ratios = ["%.2f" % statistics.median(t / b for t, b in zip(variant.times, base.times))
                  for base in baselines]
        rows = "%d of %d" % (min(variant.rows), n) + (" hosts up" if variant.rows_from == "nmap" else "")
        print("| %s | %s | %s | %s | %s |" % (variant.name, describe(variant.times),
                                              describe(variant.cpu), rows, " | ".join(ratios)))
    for variant in baselines:
        print("%s: from the request to the last reply %s (the simulator's pace)" %
              (variant.name, describe(variant.paces)))
    for variant in variants:
        if variant.stops and variant is not default:
            print("%s: from its last row to the end of the process %s" %
                  (variant.name, describe(variant.stops)))
    print("%s: beyond its 2 s wait %s (start-up, stop)" %
          (default.name, describe([t - 2.0 for t in default.times])))
    if not nmap:
        print("nmap is not installed: no nmap -sn figure (apt-get install nmap)")
    else:
        nmap_times = variants[-1].times
        print("nmap -sn finds the devices' addresses as live hosts (ARP), not the devices")
        for variant in variants:
            if variant.rows_from == "jsonl":
                print("nmap -sn / %s: %.1f (median of rounds)" % (
                    variant.name, statistics.median(m / t for m, t in zip(nmap_times, variant.times))))
    if spread:
        bare = spread[0]
        print("\nreplies spread over time: %d devices over %d ms, %d rounds; CPU time = user + "
              "system of the whole process (min / median / max)" % (m, options.spread_ms,
                                                                     options.runs))
        print("| variant | CPU time | wall time | fewest rows | CPU ratio to the bare search (C) |")
        print("|---|---|---|---|---|")
        for variant in spread:
            ratio = statistics.median(c / b for c, b in zip(variant.cpu, bare.cpu) if b > 0) \
                if all(b > 0 for b in bare.cpu) else float("nan")
            print("| %s | %s | %s | %d of %d | %.2f |" % (
                variant.name, describe(variant.cpu), describe(variant.times), min(variant.rows),
                m, ratio))
    short = [v for v in variants if v.rows_from == "jsonl" and min(v.rows) < n]
    short += [v for v in spread if v.rows_from == "jsonl" and min(v.rows) < m]
    for variant in short:
        print("%s listed fewer than %d rows in some round" % (variant.name, n))
    return 1 if short else 0


if __name__ == "__main__":
    sys.exit(main())
