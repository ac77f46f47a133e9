"""What every end-to-end test shares: the fake service, the binaries under test, and a run of one of them."""

import concurrent.futures
import dataclasses
import json
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fake"))

import fake_github  # noqa: E402
from fake_github import Reply  # noqa: E402,F401

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
with open(os.path.join(ROOT, "docs", "facts.json"), encoding="utf-8") as _facts:
    FACTS = json.load(_facts)


def fact(section, key):
    """A fact the documents state, from docs/facts.json; a test that holds one of the `runs` section reads it
    here, as test_documents checks that each is read."""
    return FACTS[section][key]


def limit_line(name):
    """The line a limit of docs/facts.json is met with, without what frames it."""
    return next(limit["line"] for limit in FACTS["limits"] if limit["name"] == name)


def size(text):
    """Bytes, from a size as the documents write it: "64 KiB", "256 MiB"."""
    number, unit = text.split()
    return int(number) << {"KiB": 10, "MiB": 20}[unit]


ISSUE_REPORT = os.environ.get("ISSUE_REPORT", "../../build/issue-report")
SEARCH_PROBE = os.environ.get("SEARCH_PROBE", "../../build/tests/search-probe")
SERVICE_HOST = "api.github.com"
ENDPOINT = f"https://{SERVICE_HOST}/search/issues"
# Under AddressSanitizer a process needs terabytes of address space for its shadow memory, and its runtime must be
# the first library loaded.
SANITIZED = os.environ.get("SANITIZED") == "1"
LOG_LINE = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ([^\n]*)\n")

_certificates_dir = tempfile.TemporaryDirectory(prefix="issue-report-ca-")
CERTIFICATES = fake_github.make_certificates(_certificates_dir.name)


@dataclasses.dataclass
class Run:
    stdout: str
    stderr: str
    status: int  # the exit status, or minus the signal that ended the run
    peak_memory: int  # bytes: the run's largest resident size

    def error(self):
        """The error text of the log line, which must be the only thing on standard error."""
        match = LOG_LINE.fullmatch(self.stderr)
        if not match:
            raise AssertionError(f"standard error is not one log line: {self.stderr!r}")
        return match.group(1)


class FakeServiceTest(unittest.TestCase):
    """Starts a fake service for each test; ALPN chooses HTTP/2 unless a subclass offers only HTTP/1.1."""

    alpn = ("h2", "http/1.1")
    certificate = "server"
    proxy_certificate = None  # a certificate makes the proxy an HTTPS one

    def setUp(self):
        self.fake = fake_github.FakeGitHub(CERTIFICATES, alpn=self.alpn, certificate=self.certificate,
                                           proxy_certificate=self.proxy_certificate)
        self.addCleanup(lambda: self.fake.close())

    def environment(self, **extra):
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower() and not k.startswith("SSL_")}
        env.update(HTTPS_PROXY=self.fake.proxy_url, SSL_CERT_FILE=CERTIFICATES["ca.pem"], TZ="UTC")
        env.update(extra)
        return env

    def answer(self, reply):
        self.fake.responder = lambda request: reply

    def run_binary(self, command, env=None, timeout=60, stdout=subprocess.PIPE, address_space=None, limits=None):
        """Runs a binary to its end, optionally with its address space limited to `address_space` bytes, and
        with the other resource limits in `limits` ({resource.RLIMIT_...: value}).

        GNU time starts it and reports its peak memory: the kernel counts a process's peak from before its exec,
        so a child of this test process would be charged with the test's own largest size.
        """
        limits = {**(limits or {}), **({resource.RLIMIT_AS: address_space} if address_space else {})}

        def limit():
            for which, value in limits.items():
                resource.setrlimit(which, (value, value))

        with tempfile.NamedTemporaryFile("r", prefix="time-") as report:
            process = run_to_the_end(["/usr/bin/time", "-f", "%M", "-o", report.name, *command],
                                     env=env or self.environment(), stdout=stdout, timeout=timeout,
                                     preexec_fn=limit if limits else None)
            lines = report.read().splitlines()
        status = process.returncode
        if lines and (ended_by := re.fullmatch(r"Command terminated by signal (\d+)", lines[0])):
            status = -int(ended_by.group(1))
        return Run((process.stdout or b"").decode("utf-8", "replace"), process.stderr.decode("utf-8", "replace"),
                   status, int(lines[-1]) * 1024)

    def issue_report(self, *terms, **kwargs):
        return self.run_binary([ISSUE_REPORT, *terms], **kwargs)

    def probe(self, path="/search/issues?q=x", timeout=60, env=None, address_space=None, **limits):
        """A search through the library with shortened limits, to the fake's own address."""
        url = f"https://127.0.0.1:{self.fake.port}{path}"
        return self.run_binary([SEARCH_PROBE, url, *(f"{k}={v}" for k, v in limits.items())], env=env, timeout=timeout,
                               address_space=address_space)


def run_to_the_end(command, timeout, stdout=subprocess.PIPE, input=None, **popen):
    """subprocess.run(command), capturing standard error, given `input` (bytes) if any, in a process group of its
    own that ends with it: once the command has ended, or `timeout` seconds have gone by (subprocess.TimeoutExpired
    then), every process it started that is still there is killed, however deep, so that no run outlives its test.
    A process that leaves the group (setsid) would escape it; nothing a test runs does.

    The group is killed before the command's own process is reaped, while its number cannot have gone to
    another."""
    process = subprocess.Popen(command, stdin=None if input is None else subprocess.PIPE, stdout=stdout,
                               stderr=subprocess.PIPE, start_new_session=True, **popen)
    output = {}  # standard output and error, read as they come, so that neither pipe fills

    def read(pipe):
        with pipe:
            output[pipe] = pipe.read()

    def write(pipe):
        with pipe:
            try:
                pipe.write(input)
            except BrokenPipeError:
                pass  # the command did not read it all: what it did with what it read is its outcome

    pumps = [threading.Thread(target=read, args=(pipe,), daemon=True) for pipe in (process.stdout, process.stderr)
             if pipe]
    if input is not None:
        pumps.append(threading.Thread(target=write, args=(process.stdin,), daemon=True))
    for pump in pumps:
        pump.start()
    try:
        ended = os.pidfd_open(process.pid)  # readable once the process has ended, reaped or not
        try:
            waiting = select.poll()
            waiting.register(ended, select.POLLIN)
            finished = bool(waiting.poll(None if timeout is None else timeout * 1000))
        finally:
            os.close(ended)
    finally:
        os.killpg(process.pid, signal.SIGKILL)  # a group lasts while its first process is unreaped
        for pump in pumps:
            pump.join()
        process.wait()
    if not finished:
        raise subprocess.TimeoutExpired(command, timeout)
    return subprocess.CompletedProcess(command, process.returncode, output.get(process.stdout),
                                       output[process.stderr])


def preloaded(test, library, **variables):
    """The environment that preloads tests/LIBRARY.c into a run, with the variables that choose what it does; the
    test is skipped under the sanitizers."""
    if SANITIZED:
        test.skipTest("AddressSanitizer's runtime must be the first library a process loads")
    path = os.environ.get(library.upper(), os.path.join(os.path.dirname(ISSUE_REPORT), "tests", f"lib{library}.so"))
    test.assertTrue(os.path.exists(path), path)
    return {"LD_PRELOAD": path, **variables}


def network_isolation(test):
    """The command that starts another in network and mount namespaces of its own, or skips the test."""
    isolated = ["unshare", "--net", "--mount"] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    if not shutil.which("unshare") or subprocess.run(isolated + ["true"], capture_output=True).returncode != 0:
        test.skipTest("cannot make network and mount namespaces here")
    return isolated


# For every look-up in the namespaces of silent_resolver.py, which put it in place of /etc/resolv.conf.
_resolv_conf = tempfile.NamedTemporaryFile("w", prefix="resolv-", suffix=".conf")
_resolv_conf.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
_resolv_conf.flush()


def silent_resolver(test, command, socks5_greeter=None, answering=False):
    """`command` where every name look-up goes to a name server that never answers, and nothing but loopback
    is there to reach, with a SOCKS5 proxy on port `socks5_greeter` that answers greetings alone, if given; or,
    `answering`, where the server answers api.github.com with 127.0.0.1, and the test's fake listens on port 443
    there (see silent_resolver.py)."""
    greeter = ["--socks5-greeter", str(socks5_greeter)] if socks5_greeter else []
    service = ["--answering", SERVICE_HOST, test.fake.take_listeners()] if answering else []
    return network_isolation(test) + [sys.executable, "silent_resolver.py", *greeter, *service, _resolv_conf.name,
                                      *command]


def runs_in_namespaces(test, command, runs, env, timeout=120):
    """The outcomes of `command` run once for each of `runs` (what runs_in_turn.py takes: {"limits": {...},
    "environment": {...}} each), in order, as runs_in_turn.py gives them, where the name server answers and the
    test's fake listens on port 443 (see silent_resolver). The runs are shared among many namespaces at once: most
    of a run's time is its own, and a run that waits (for a connect limit) holds up only its own namespace. Each
    namespace takes every so-many-th run, so that neighbouring ones, which tend to take as long, go to different
    ones."""
    namespaces = min(len(runs), max(2 * (os.cpu_count() or 1), 24))

    def share(first):
        taken = runs[first::namespaces]
        in_turn = silent_resolver(test, [sys.executable, "runs_in_turn.py", str(timeout), *command], answering=True)
        done = run_to_the_end(in_turn, timeout * len(taken) + 60, env=env,
                              input="".join(json.dumps(run) + "\n" for run in taken).encode())
        test.assertEqual(done.returncode, 0, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    outcomes = [None] * len(runs)
    with concurrent.futures.ThreadPoolExecutor(namespaces) as pool:
        for first, ended in enumerate(pool.map(share, range(namespaces))):
            test.assertEqual(len(ended), len(runs[first::namespaces]))
            outcomes[first::namespaces] = ended
    return outcomes


class HTTP1Only:
    """Mixed into a test class to make the fake offer HTTP/1.1 alone."""
    alpn = ("http/1.1",)
