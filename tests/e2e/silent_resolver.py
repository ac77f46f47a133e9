"""Runs a command where every name look-up goes to a name server on loopback that never answers, or that answers
one name alone.

Usage: silent_resolver.py [--socks5-greeter PORT] [--answering NAME SOCKET] RESOLV_CONF COMMAND...

Meant to run as the first process of fresh network and mount namespaces (`unshare --net --mount`): it brings up
their loopback interface, puts RESOLV_CONF in place of /etc/resolv.conf inside the mount namespace only, and
binds 127.0.0.1:53 without ever reading from it, so that queries are neither answered nor refused. The network
namespace holds nothing but loopback, so nothing can leave the machine. With --socks5-greeter, a SOCKS5 proxy on
127.0.0.1:PORT answers each client's greeting and nothing after it: a client that looks the service's name up
itself does so then.

With --answering, the name server answers instead: NAME is 127.0.0.1 (with no IPv6 address), and no other name
exists. A listener on 127.0.0.1:443 is made here, inside the namespace, and handed to the fake service through
the Unix socket at SOCKET (FakeGitHub.take_listeners): a client reaches the service as users reach GitHub, its
name looked up and no proxy between. The fake serves the listener until this process ends. Exits with the
command's status, or by the signal that ended it.
"""

import contextlib
import fcntl
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import threading

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
TYPE_A = 1
CLASS_IN = 1
NAME_ERROR = 3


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


def reply(query, name):
    """The answer to a query of one question (RFC 1035, 4.1): `name` has one address, 127.0.0.1, and no record
    of another type; any other name does not exist."""
    end = 12  # the question's name begins after the header, as a row of labels ending in an empty one
    labels = []
    while query[end]:
        labels.append(query[end + 1:end + 1 + query[end]])
        end += 1 + query[end]
    question = query[12:end + 5]  # the name, its type and its class
    kind, = struct.unpack("!H", query[end + 1:end + 3])
    exists = b".".join(labels).decode("ascii", "replace").lower() == name
    records = []
    if exists and kind == TYPE_A:  # pointing at the question's name, at byte 12
        records.append(b"\xc0\x0c" + struct.pack("!HHIH", TYPE_A, CLASS_IN, 60, 4) + socket.inet_aton("127.0.0.1"))
    recursion_desired = query[2] & 0x01
    flags = 0x8480 | recursion_desired << 8 | (0 if exists else NAME_ERROR)  # an authoritative answer
    return query[:2] + struct.pack("!HHHHH", flags, 1, len(records), 0, 0) + question + b"".join(records)


def answer_queries(server, name):
    while True:
        query, client = server.recvfrom(512)
        server.sendto(reply(query, name), client)


def hand_over_a_listener(path):
    """Hands a listener on 127.0.0.1:443 to the fake through the Unix socket at `path`; returns the connection
    to the fake, whose close, as this process ends, tells it the listener is done with."""
    with socket.create_server(("127.0.0.1", 443)) as listener:
        fake = socket.socket(socket.AF_UNIX)
        fake.connect(path)
        socket.send_fds(fake, [b"443"], [listener.fileno()])
    return fake


def main():
    arguments = sys.argv[1:]
    bring_up_loopback()
    answering = None
    handed_over = contextlib.nullcontext()  # the connection to the fake, held open until the command has ended
    if arguments[0] == "--socks5-greeter":
        listener = socket.create_server(("127.0.0.1", int(arguments[1])))
        threading.Thread(target=greet_socks5_clients, args=(listener,), daemon=True).start()
        arguments = arguments[2:]
    if arguments[0] == "--answering":
        answering = arguments[1].lower()
        handed_over = hand_over_a_listener(arguments[2])
        arguments = arguments[3:]
    resolv_conf, command = arguments[0], arguments[1:]
    subprocess.run(["mount", "--bind", resolv_conf, "/etc/resolv.conf"], check=True)
    with handed_over, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server:
        server.bind(("127.0.0.1", 53))
        if answering:
            threading.Thread(target=answer_queries, args=(server, answering), daemon=True).start()
        return subprocess.run(command).returncode


def end_as(status):
    """Ends with the command's status, or by the signal that ended it, so that whoever waits for this process
    sees which."""
    if status < 0:
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # the command's core, if any, was its own to leave
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    sys.exit(status)


if __name__ == "__main__":
    end_as(main())
