#!/usr/bin/env python3
"""Valid search replies from ever new addresses, as fast as one process sends them.

    tests/net/netns-run --veth 10.0.0.5/24 -- python3 bench/flood_replies.py PORT COUNT [DELAY]

Sends COUNT 208-byte replies of type IPCAMERA, addresses 10.x.y.z and MACs 02:00:x:y:z
counting up, from 10.0.0.5 to 10.0.0.5:PORT, unpaced, after DELAY seconds (default 0.3),
so that telvio-cli search --source-port PORT started beside it meets a flood of distinct
devices. Only inside the private test namespace of netns-run.
"""

import os
import socket
import sys
import time

ADDRESS = "10.0.0.5"


def main():
    if os.environ.get("TELVIO_PRIVATE_NETNS") != "1":
        print("flood_replies: refusing to run outside a private test namespace; run it as: "
              "tests/net/netns-run --veth 10.0.0.5/24 -- python3 " + sys.argv[0] + " PORT COUNT",
              file=sys.stderr)
        return 3
    if len(sys.argv) not in (3, 4):
        print("usage: flood_replies.py PORT COUNT [DELAY]", file=sys.stderr)
        return 2
    port, count = int(sys.argv[1]), int(sys.argv[2])
    time.sleep(float(sys.argv[3]) if len(sys.argv) == 4 else 0.3)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ADDRESS, 0))
    base = bytearray(208)
    base[0:13] = b"search.....\0\1"
    base[13:21] = b"IPCAMERA"
    base[30:39] = b"255.0.0.0"
    base[159] = 80  # HTTP port, big-endian
    start = time.time()
    for n in range(count):
        reply = bytearray(base)
        ip = b"10.%d.%d.%d" % ((n >> 16) & 255, (n >> 8) & 255, n & 255)
        reply[60:60 + len(ip)] = ip
        reply[23:29] = bytes([2, 0, (n >> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255])
        try:
            s.sendto(reply, (ADDRESS, port))
        except OSError:
            pass  # a full send buffer: that datagram is lost, as on a real link
    print("flood_replies: sent %d in %.2f s" % (count, time.time() - start), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
