#!/usr/bin/env python3
"""modify --plan of thousands of rows: how many modify requests reach the devices' socket.

    tests/net/netns-run -- python3 bench/bench_plan_pacing.py [--devices N] [--runs N]
                           [--build DIR] [--old-cli PATH] [--dry-run-rows N]

Two namespaces over one veth pair: this one (10.0.0.5/8) runs telvio-cli, a child namespace
behind the other end (10.0.0.1/8) runs telvio-devsim with DEVICES devices (default 5000,
10.0.16.1 on) and its socket's receive buffer at a stock system's 212992 bytes (as the kernel
counts it). The plan gives every device a new mask where it is (no echo probes, every change
verifiable); rows whose address ends in 0 or 255 are left out, as the checks would skip them.
Each variant starts a fresh simulator, runs one whole plan and counts the modify requests in
the simulator's log. The baseline of the same run is the plan sent without pauses
(--rate 100000: as fast as the sending loop goes); --old-cli adds a binary without pacing.

--dry-run-rows N times instead a dry run of N sendable rows whose new addresses are free
addresses of the local network (each draws an ICMP echo that nobody answers), against the
search alone of the same devices in the same run.
"""

import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

LOCAL = "10.0.0.5"
PEER = "10.0.0.1"
BASE = (10 << 24) | (16 << 8) | 1  # 10.0.16.1


def dotted(value):
    return "%d.%d.%d.%d" % (value >> 24, (value >> 16) & 255, (value >> 8) & 255, value & 255)


def refuse_outside_private_namespace():
    if os.environ.get("TELVIO_PRIVATE_NETNS") != "1":
        sys.exit("bench_plan_pacing: refusing to run outside a private namespace; run it as: "
                 "tests/net/netns-run -- python3 bench/bench_plan_pacing.py")
    links = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    names = {line.split(": ")[1].split("@")[0] for line in links.splitlines() if ": " in line}
    if names - {"lo", "tvs0"}:
        sys.exit("bench_plan_pacing: refusing: this namespace already has " +
                 ", ".join(sorted(names)))


def run(*args):
    subprocess.run(list(args), check=True)


def start_simulator(devsim, devices, log):
    """telvio-devsim in a child namespace behind the peer end of a new veth pair."""
    run("ip", "link", "add", "tvs0", "type", "veth", "peer", "name", "tvs0p")
    run("ip", "addr", "add", LOCAL + "/8", "dev", "tvs0")
    run("ip", "link", "set", "tvs0", "up")
    read_end, write_end = os.pipe()
    script = ("read go <&{fd}; exec {fd}<&-; ip link set lo up; "
              "ip addr add {peer}/8 dev tvs0p; ip link set tvs0p up; "
              "exec \"$0\" --count {n} --base-ip {base} --receive-buffer 212992 --log {log}"
              ).format(fd=read_end, peer=PEER, n=devices, base=dotted(BASE), log=log)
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
        sys.exit("bench_plan_pacing: the simulator did not start")
    return sim


def stop_simulator(sim):
    sim.terminate()
    sim.wait()
    subprocess.run(["ip", "link", "del", "tvs0"], stderr=subprocess.DEVNULL)


def write_plan(path, devices):
    rows = 0
    with open(path, "w") as plan:
        plan.write("oldIp,newIp,subnetMask,gateway\n")
        for ip in range(BASE, BASE + devices):
            if ip & 255 in (0, 255):
                continue
            plan.write("%s,%s,255.255.0.0,10.0.0.1\n" % (dotted(ip), dotted(ip)))
            rows += 1
    return rows


def once(argv, devsim, devices, directory):
    """One plan against a fresh simulator: (modify requests received, rows verified, seconds)."""
    log = os.path.join(directory, "sim.log")
    sim = start_simulator(devsim, devices, log)
    try:
        start = time.perf_counter()
        done = subprocess.run(argv, capture_output=True, text=True)
        seconds = time.perf_counter() - start
    finally:
        stop_simulator(sim)
    with open(log) as lines:
        received = sum(1 for line in lines if line.startswith("rx ") and " type=3" in line)
    table = list(csv.reader(done.stdout.splitlines()))
    column = table[0].index("verified") if table else 0
    verified = sum(1 for row in table[1:] if len(row) > column and row[column] == "true")
    return received, verified, seconds


def write_probed_plan(path, devices):
    """DEVICES rows, each device to a free address of the local /8 (x.2 to x.254): each is
    probed. The devices they need, addresses ending in 0 or 255 included."""
    rows, fresh, ip = 0, (10 << 24) | (64 << 16) | 2, BASE
    with open(path, "w") as plan:
        plan.write("oldIp,newIp,subnetMask,gateway\n")
        for ip in range(BASE, BASE + devices * 2):
            if rows == devices:
                break
            if ip & 255 in (0, 255):
                continue
            while fresh & 255 in (0, 1, 255):
                fresh += 1
            plan.write("%s,%s,255.255.0.0,\n" % (dotted(ip), dotted(fresh)))
            fresh += 1
            rows += 1
    return ip - BASE


def time_dry_run(cli, devsim, rows, runs, directory):
    plan = os.path.join(directory, "probed.csv")
    devices = write_probed_plan(plan, rows)
    results = {"search alone (the baseline)": [], "modify --plan --dry-run": []}
    argv = {"search alone (the baseline)": [cli, "search", "--wait", "10", "--expect",
                                            str(devices), "--format", "csv"],
            "modify --plan --dry-run": [cli, "modify", "--plan", plan, "--dry-run", "--yes",
                                        "--wait", "10", "--expect", str(devices), "--format",
                                        "csv"]}
    log = os.path.join(directory, "sim.log")
    for _ in range(runs):
        for name in results:
            sim = start_simulator(devsim, devices, log)
            try:
                start = time.perf_counter()
                done = subprocess.run(argv[name], capture_output=True, text=True)
                results[name].append((time.perf_counter() - start, done))
            finally:
                stop_simulator(sim)
    print("bench_plan_pacing: a dry run of %d rows, every new address probed, %d run(s)" %
          (rows, runs))
    baseline = statistics.median(t for t, _ in results["search alone (the baseline)"])
    for name, runs_of in results.items():
        seconds = statistics.median(t for t, _ in runs_of)
        last = runs_of[-1][1]
        decisions = {}
        if "plan" in name:
            table = list(csv.reader(last.stdout.splitlines()))
            for row in table[1:]:
                key = row[6] + (" " + row[7] if row[7] else "")
                decisions[key] = decisions.get(key, 0) + 1
        print("  %-30s %.1f s (%.2fx the baseline)%s" % (
            name, seconds, seconds / baseline,
            (", exit %d, rows: %s" % (last.returncode, ", ".join(
                "%s %d" % item for item in sorted(decisions.items())))) if decisions else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--devices", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--build", default="build")
    parser.add_argument("--old-cli", help="a telvio-cli without pacing, for comparison")
    parser.add_argument("--dry-run-rows", type=int, default=0)
    args = parser.parse_args()
    refuse_outside_private_namespace()
    cli = os.path.join(args.build, "bin", "telvio-cli")
    devsim = os.path.join(args.build, "bin", "telvio-devsim")
    if args.dry_run_rows:
        with tempfile.TemporaryDirectory(prefix="telvio-pacing-") as directory:
            time_dry_run(cli, devsim, args.dry_run_rows, args.runs, directory)
        return
    with tempfile.TemporaryDirectory(prefix="telvio-pacing-") as directory:
        plan = os.path.join(directory, "plan.csv")
        rows = write_plan(plan, args.devices)
        common = ["modify", "--plan", plan, "--yes", "--wait", "5", "--expect", str(args.devices),
                  "--verify-wait", "20", "--format", "csv"]
        variants = [("unpaced (--rate 100000), the baseline", [cli] + common + ["--rate", "100000"]),
                    ("--rate 2000", [cli] + common + ["--rate", "2000"]),
                    ("default (500 a second)", [cli] + common)]
        if args.old_cli:
            variants.append(("without pacing (--old-cli)", [args.old_cli] + common))
        results = {name: [] for name, _ in variants}
        for _ in range(args.runs):
            for name, argv in variants:
                results[name].append(once(argv, devsim, args.devices, directory))
    print("bench_plan_pacing: %d rows to %d simulated devices, their socket's receive buffer "
          "212992 bytes, %d run(s) per variant" % (rows, args.devices, args.runs))
    baseline = statistics.median(r[0] for r in results[variants[0][0]])
    for name, _ in variants:
        received = statistics.median(r[0] for r in results[name])
        verified = statistics.median(r[1] for r in results[name])
        seconds = statistics.median(r[2] for r in results[name])
        print("  %-40s received %5d of %d (lost %5d, %.2fx the baseline's), verified %5d, "
              "%.1f s" % (name, received, rows, rows - received,
                          received / baseline if baseline else 0.0, verified, seconds))


if __name__ == "__main__":
    main()
