"""One search from a fresh process, as a person waits for it: issue-report against curl and against the floor.

The floor is bench/floor_client.cpp, the least a libcurl client does for the same search: a GET of the same URL
over HTTP/2 with the same trusted roots, the body discarded. issue-report also decodes and prints 100 issues.

All three fetch a 100-issue answer over HTTP/2 from nginx (in C, so that the server's own time hides nothing),
under GitHub's name, with two trust stores: one CA (SSL_CERT_FILE naming the test CA, curl given --cacert), and
the system's full store, as a person who sets nothing has it (SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE
unset for all three; this machine sets them everywhere). For that, the script runs itself again in private mount
and network namespaces (unshare): a copy of /etc/ssl/certs with the test CA added to the bundle and to the
directory is bind-mounted over the real one, and a hosts file of its own gives api.github.com a loopback address.
The real files stay untouched, and nothing can leave the machine.

On loopback the server answers at once, which no real search sees. So each store is measured twice: straight to
nginx, and through a small relay that holds back the server's first flight by 30 ms, as a network would. The
clients take turns, so that noise on the machine hits each alike. The targets are checked on the straight runs.

Usage: search_bench.py ISSUE_REPORT FLOOR_CLIENT [RUNS]
"""

import fcntl
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_bench  # noqa: E402
from e2e_bench import URL, fake_github  # noqa: E402

SYSTEM_CERTS = "/etc/ssl/certs"
BUNDLE = "ca-certificates.crt"
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")
TARGETS = e2e_bench.FACTS["bench"]
FLOOR_TARGET = float(TARGETS["floor_times"])  # issue-report's wall time at most this many times the floor's
CURL_TARGET = float(TARGETS["curl_times"])  # and at most this many times curl's
NETWORK_DELAY = 0.030  # seconds the relay holds the server's first flight back
SERVER = "127.0.0.1"  # nginx
RELAY = "127.0.0.2"  # the relay in front of it
# The worker runs as the user who started it, who alone can read the temporary files.
NGINX_CONF = """daemon on; user root root; pid {d}/nginx.pid; error_log {d}/nginx.log; worker_processes 1;
events {{ worker_connections 64; }}
http {{ access_log off; default_type application/json;
  server {{ listen {server}:443 ssl http2; ssl_certificate {d}/server.pem; ssl_certificate_key {d}/server.key;
    location /search/issues {{ alias {d}/answer.json; }} }} }}
"""


def timed(command, env):
    """Wall time and CPU time (user and system) in seconds of one run, started straight from here."""
    started = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {errors}")
    return wall, usage.ru_utime + usage.ru_stime


def prepare(directory, certificates):
    """The trust store with the test CA, the answer and nginx's configuration."""
    certs = os.path.join(directory, "certs")
    shutil.copytree(SYSTEM_CERTS, certs, symlinks=True)
    shutil.copy(certificates["ca.pem"], os.path.join(certs, "issue-report-test-ca.pem"))
    with open(certificates["ca.pem"]) as f, open(os.path.join(certs, BUNDLE), "a") as bundle:
        bundle.write(f.read())
    subprocess.run(["openssl", "rehash", certs], check=True, capture_output=True)
    with open(os.path.join(directory, "answer.json"), "wb") as f:
        f.write(e2e_bench.answer(100))
    with open(os.path.join(directory, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(d=directory, server=SERVER))


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH14x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP


def serve_relay(delay):
    """Listens on RELAY:443 and passes each connection on to nginx, its first answer held back `delay` s."""
    listener = socket.create_server((RELAY, 443))

    def pipe(source, target, hold):
        try:
            first = True
            while data := source.recv(65536):
                if first and hold:
                    time.sleep(hold)
                first = False
                target.sendall(data)
        except OSError:
            pass
        finally:
            fake_github.shut_down(source, target)

    def accept():
        while True:
            client, _ = listener.accept()
            upstream = socket.create_connection((SERVER, 443))
            for s in (client, upstream):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=pipe, args=(client, upstream, 0), daemon=True).start()
            threading.Thread(target=pipe, args=(upstream, client, delay), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def point_hosts_at(hosts, address):
    """The hosts file bind-mounted over /etc/hosts, rewritten in place: the mount shows the same file."""
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n{address} api.github.com\n")


def inside(directory, binary, floor, runs):
    """In the private namespaces: the files in place, nginx and the relay up, then the runs."""
    bring_up_loopback()
    hosts = os.path.join(directory, "hosts")
    point_hosts_at(hosts, SERVER)
    for source, target in ((os.path.join(directory, "certs"), SYSTEM_CERTS), (hosts, "/etc/hosts")):
        subprocess.run(["mount", "--bind", source, target], check=True)
    nginx = os.path.join(directory, "nginx.conf")
    subprocess.run(["nginx", "-c", nginx], check=True)
    serve_relay(NETWORK_DELAY)
    base = {k: v for k, v in os.environ.items() if k not in TRUST_VARIABLES and "proxy" not in k.lower()}
    ca = os.path.join(directory, "ca.pem")
    stores = {
        "one CA": (dict(base, SSL_CERT_FILE=ca), ["--cacert", ca]),
        "system store": (base, []),
    }
    with open(os.path.join(SYSTEM_CERTS, BUNDLE)) as f:
        roots = sum(1 for line in f if line.startswith("-----BEGIN"))
    report = os.path.join(directory, "time")
    results = {}  # (store, delayed) -> client -> (wall, cpu, memory)
    try:
        for delayed in (False, True):
            point_hosts_at(hosts, RELAY if delayed else SERVER)
            for store, (env, curl_options) in stores.items():
                commands = {
                    "issue-report": [binary, "repo:acme/widget", "is:open"],
                    "curl": ["curl", "-s", "-o", "/dev/null", *curl_options, URL],
                    "floor": [floor, URL],
                }
                for command in commands.values():  # warm the caches once, and fail early if one cannot verify
                    timed(command, env)
                samples = {name: [] for name in commands}
                for _ in range(runs):
                    for name, command in commands.items():
                        samples[name].append(timed(command, env))
                # Peak memory in runs of their own, as GNU time's own start would count in the wall time.
                results[store, delayed] = {
                    name: (statistics.median(s[0] for s in samples[name]),
                           statistics.median(s[1] for s in samples[name]),
                           statistics.median(e2e_bench.measure(commands[name], env, report)[1] for _ in range(3)))
                    for name in commands}
    finally:
        subprocess.run(["nginx", "-c", nginx, "-s", "stop"], capture_output=True)

    print(f"one search, 100 issues over HTTP/2 from nginx on loopback; the system's store holds {roots} roots")
    for delayed in (False, True):
        print("\nthe server's first flight held back 30 ms, as a network would" if delayed else
              "\nstraight to the server, which answers at once")
        print(f"{'trusted roots':14} {'client':13} {'wall':>8} {'cpu':>8} {'memory':>9} {'/ floor':>8} {'/ curl':>7}")
        for store in stores:
            row = results[store, delayed]
            for name, (wall, cpu, memory) in row.items():
                print(f"{store if name == 'issue-report' else '':14} {name:13} {wall * 1000:>6.1f}ms "
                      f"{cpu * 1000:>6.1f}ms {memory / 2**20:>6.1f}MiB {wall / row['floor'][0]:>8.2f} "
                      f"{wall / row['curl'][0]:>7.2f}")
    print(f"\nmedians of {runs} runs each, taking turns; peak memory, medians of 3")
    for store in stores:
        row = results[store, False]
        for target, against in ((FLOOR_TARGET, "floor"), (CURL_TARGET, "curl")):
            ratio = row["issue-report"][0] / row[against][0]
            print(f"{'met   ' if ratio <= target else 'MISSED'} wall time, {store}: {ratio:.2f} x "
                  f"{'the floor' if against == 'floor' else 'curl'} (target {target:.2f})")


def main():
    if sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return
    binary, floor = (os.path.abspath(path) for path in sys.argv[1:3])
    runs = sys.argv[3] if len(sys.argv) > 3 else "21"
    with tempfile.TemporaryDirectory(prefix="issue-report-search-") as directory:
        prepare(directory, fake_github.make_certificates(directory))
        isolated = ["unshare", "--mount", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        subprocess.run(isolated + [sys.executable, os.path.abspath(__file__), "--inside", directory, binary, floor,
                                   runs], check=True)


if __name__ == "__main__":
    main()
