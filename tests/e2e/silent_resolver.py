"""Runs a command where every name look-up goes to a name server that never answers.

Usage: silent_resolver.py RESOLV_CONF COMMAND...

Meant to run as the first process of fresh network and mount namespaces (`unshare --net --mount`): it brings up
their loopback interface, puts RESOLV_CONF in place of /etc/resolv.conf inside the mount namespace only, and
binds 127.0.0.1:53 without ever reading from it, so that queries are neither answered nor refused. The network
namespace holds nothing but loopback, so nothing can leave the machine. Exits with the command's status.
"""

import fcntl
import socket
import struct
import subprocess
import sys

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def main():
    resolv_conf, command = sys.argv[1], sys.argv[2:]
    bring_up_loopback()
    subprocess.run(["mount", "--bind", resolv_conf, "/etc/resolv.conf"], check=True)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
        silent.bind(("127.0.0.1", 53))
        return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
