"""Runs a command where every name look-up goes to a name server that never answers.

Usage: silent_resolver.py [--socks5-greeter PORT] RESOLV_CONF COMMAND...

Meant to run as the first process of fresh network and mount namespaces (`unshare --net --mount`): it brings up
their loopback interface, puts RESOLV_CONF in place of /etc/resolv.conf inside the mount namespace only, and
binds 127.0.0.1:53 without ever reading from it, so that queries are neither answered nor refused. The network
namespace holds nothing but loopback, so nothing can leave the machine. With --socks5-greeter, a SOCKS5 proxy on
127.0.0.1:PORT answers each client's greeting and nothing after it: a client that looks the service's name up
itself does so then. Exits with the command's status.
"""

import fcntl
import socket
import struct
import subprocess
import sys
import threading

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14x", b"lo", flags | IFF_UP))


def greet_socks5_clients(listener):
    """Accepts every client, takes its greeting, allows it in without authentication, and reads on."""
    def greet(client):
        with client:
            if client.recv(257):
                client.sendall(b"\x05\x00")
                while client.recv(4096):
                    pass

    while True:
        client, _ = listener.accept()
        threading.Thread(target=greet, args=(client,), daemon=True).start()


def main():
    arguments = sys.argv[1:]
    bring_up_loopback()
    if arguments[0] == "--socks5-greeter":
        listener = socket.create_server(("127.0.0.1", int(arguments[1])))
        threading.Thread(target=greet_socks5_clients, args=(listener,), daemon=True).start()
        arguments = arguments[2:]
    resolv_conf, command = arguments[0], arguments[1:]
    subprocess.run(["mount", "--bind", resolv_conf, "/etc/resolv.conf"], check=True)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
        silent.bind(("127.0.0.1", 53))
        return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
