"""One search with the system's full trust store, issue-report against curl, side by side.

Both take their trusted roots from their built-in defaults, the system's CA bundle and its hashed directory, as
they do for a person who sets nothing: SSL_CERT_FILE, SSL_CERT_DIR and CURL_CA_BUNDLE are unset for both (this
machine sets them everywhere). For a local server to be trusted that way, and found under GitHub's name, the
script runs itself again in private mount and network namespaces (unshare): a copy of /etc/ssl/certs with the
test CA added to the bundle and to the directory is bind-mounted over the real one, a hosts file gives
api.github.com the loopback address, and nginx serves a 100-issue answer over HTTP/2 on it. The real files stay
untouched, and nothing can leave the machine. nginx rather than the fake service: the fake, in Python, takes
longer to answer than either client takes to start, and would hide what is measured. The two take turns.
Prints wall time, CPU time and peak memory of each, and the ratio of wall times. There is no target: both
load the same store through OpenSSL, so what the figures show is what the system store costs a search.

Usage: trust_store_bench.py ISSUE_REPORT [RUNS]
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
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import e2e_bench  # noqa: E402
from e2e_bench import URL, fake_github  # noqa: E402

SYSTEM_CERTS = "/etc/ssl/certs"
BUNDLE = "ca-certificates.crt"
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")
# The worker runs as the user who started it, who alone can read the temporary files.
NGINX_CONF = """daemon on; user root root; pid {d}/nginx.pid; error_log {d}/nginx.log; worker_processes 1;
events {{ worker_connections 64; }}
http {{ access_log off; default_type application/json;
  server {{ listen 127.0.0.1:443 ssl http2; ssl_certificate {d}/server.pem; ssl_certificate_key {d}/server.key;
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
    """The trust store with the test CA, the hosts file, the answer and nginx's configuration."""
    certs = os.path.join(directory, "certs")
    shutil.copytree(SYSTEM_CERTS, certs, symlinks=True)
    shutil.copy(certificates["ca.pem"], os.path.join(certs, "issue-report-test-ca.pem"))
    with open(certificates["ca.pem"]) as f, open(os.path.join(certs, BUNDLE), "a") as bundle:
        bundle.write(f.read())
    subprocess.run(["openssl", "rehash", certs], check=True, capture_output=True)
    with open(os.path.join(directory, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost api.github.com\n")
    with open(os.path.join(directory, "answer.json"), "wb") as f:
        f.write(e2e_bench.answer(100))
    with open(os.path.join(directory, "nginx.conf"), "w") as f:
        f.write(NGINX_CONF.format(d=directory))


def bring_up_loopback():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", b"lo", 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH14x", b"lo", flags | 1))  # SIOCSIFFLAGS, IFF_UP


def inside(directory, binary, runs):
    """In the private namespaces: the files in place, nginx up, then the runs."""
    bring_up_loopback()
    for source, target in ((os.path.join(directory, "certs"), SYSTEM_CERTS),
                           (os.path.join(directory, "hosts"), "/etc/hosts")):
        subprocess.run(["mount", "--bind", source, target], check=True)
    nginx = os.path.join(directory, "nginx.conf")
    subprocess.run(["nginx", "-c", nginx], check=True)
    env = {k: v for k, v in os.environ.items() if k not in TRUST_VARIABLES and "proxy" not in k.lower()}
    commands = {
        "issue-report": [binary, "repo:acme/widget", "is:open"],
        "curl": ["curl", "-s", "-o", "/dev/null", URL],
    }
    with open(os.path.join(SYSTEM_CERTS, BUNDLE)) as f:
        roots = sum(1 for line in f if line.startswith("-----BEGIN"))
    report = os.path.join(directory, "time")
    try:
        for command in commands.values():  # warm the caches once, and fail early if either cannot verify
            timed(command, env)
        samples = {name: [] for name in commands}
        for _ in range(runs):
            for name, command in commands.items():
                samples[name].append(timed(command, env))
        # Peak memory in runs of their own, as GNU time's own start would count in the wall time.
        memory = {name: statistics.median(e2e_bench.measure(command, env, report)[1] for _ in range(5))
                  for name, command in commands.items()}
    finally:
        subprocess.run(["nginx", "-c", nginx, "-s", "stop"], capture_output=True)

    print(f"one search, 100 issues over HTTP/2 from nginx on loopback, trusting the system's {roots} roots "
          "(bundle and hashed directory)")
    print(f"{'':13} {'wall':>8} {'cpu':>8} {'memory':>9}")
    medians = {}
    for name, runs_of in samples.items():
        wall, cpu = (statistics.median(sample[i] for sample in runs_of) for i in range(2))
        medians[name] = wall
        print(f"{name:13} {wall * 1000:>6.1f}ms {cpu * 1000:>6.1f}ms {memory[name] / 2**20:>6.1f}MiB")
    ratio = medians["issue-report"] / medians["curl"]
    print(f"medians of {runs} runs each, alternating")
    print(f"wall time with the full trust store: {ratio:.2f} x curl")


def main():
    if sys.argv[1] == "--inside":
        inside(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    binary = os.path.abspath(sys.argv[1])
    runs = sys.argv[2] if len(sys.argv) > 2 else "21"
    with tempfile.TemporaryDirectory(prefix="issue-report-trust-") as directory:
        prepare(directory, fake_github.make_certificates(directory))
        isolated = ["unshare", "--mount", "--net"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
        subprocess.run(isolated + [sys.executable, os.path.abspath(__file__), "--inside", directory, binary, runs],
                       check=True)


if __name__ == "__main__":
    main()
