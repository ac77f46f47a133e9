"""A broken or hostile server: every answer ends in bounded time and memory, with one clear line and status 1, or
with its report when it is within every limit.

Limits of time run through the search probe, shortened to a second or two; limits of size run through the
real binary with its real limits.
"""

import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from support import (CERTIFICATES, ENDPOINT, ISSUE_REPORT, SANITIZED, SEARCH_PROBE, SERVICE_HOST, FakeServiceTest,
                     FACTS, HTTP1Only, Reply, Run, fact, limit_line, preloaded, runs_in_namespaces, silent_resolver, size)
import fake_github
from fake_github import gzip_member, zeros

KiB = 1 << 10
MiB = 1 << 20
MEMORY_BOUND = size(fact("runs", "memory_bound"))  # no answer may make a run take more
SMALLEST_STACK = size(fact("runs", "smallest_stack"))  # the least stack limit the tool promises to run in
SHORT = dict(idle_ms=1000, total_ms=4000, tls_ms=1000)
HEAD_TOO_LARGE = f'Get "{ENDPOINT}?q=x": {limit_line("head")}'
RECORDS_TOO_LARGE = re.compile(rf"decoding the answer: {re.escape(limit_line('records'))} at byte (\d+)")
TOO_DEEP = re.compile(r"decoding the answer: arrays and objects nested deeper than (\d+) levels at byte (\d+)")
def in_libcurls_words(words):
    """A pattern for one of docs/facts.json's lines in libcurl's words: HOST the service's name, PATH any file's."""
    return re.escape(words).replace("HOST", re.escape(SERVICE_HOST)).replace("PATH", r"[^\n]+")


# What memory that ran short outside libcurl's counted allocations reads as, in libcurl's words: glibc's resolver
# or OpenSSL's reading of a file refused, or nghttp2, which allocates on its own; and a thread libcurl cannot
# start, its stack not mapped, which it names up to 8.19, and from 8.20 on keeps trying until the connect limit.
MEMORY_IN_LIBCURLS_WORDS = re.compile(
    f'Get "{re.escape(ENDPOINT)}\\?q=[^"]+": ('
    + "|".join([*map(in_libcurls_words, fact("runs", "memory_in_libcurls_words")),
                re.escape(fact("runs", "thread_refused")), re.escape(limit_line("connect"))]) + ")")


def too_little_to_start(run):
    """Whether the dynamic loader refused to start the run for want of memory: it says so in one of two ways, the
    second when it is left without room for the threads' variables of the program and its libraries."""
    loader = ("error while loading shared libraries", "cannot allocate TLS data structures for initial thread")
    return run.status == 127 and any(words in run.stderr for words in loader)


def how_it_ended(run):
    """How a run of runs_in_turn.py that did not exit ended, as docs/facts.json's faults say it: "no end", or its
    signal's name ("SIGSEGV"); None for a run that exited."""
    if run["status"] is None:
        return "no end"
    return signal.Signals(-run["status"]).name if run["status"] < 0 else None


def documented_fault(ended, refusal):
    """The fault of the libraries' own, of docs/facts.json's, that a run refused one allocation ended in, or None: by
    how it ended ("SIGSEGV", "no end", ...) and a function among the refused allocation's callers (called_from), or
    one its signal may be raised in (raised_in), as tests/refuse_nth_allocation.c writes them down (`refusal`)."""
    callers, _, raised_in = refusal.partition(", raised in\n")

    def named(fault):
        return (f"({fault['called_from']}+" in callers if "called_from" in fault
                else any(f"({function}+" in raised_in for function in fault["raised_in"]))

    return next((fault for fault in FACTS["faults"] if ended in fault["ends"] and named(fault)), None)


def refusal_of(records, name):
    """What tests/refuse_nth_allocation.c wrote of the allocation it refused, in the record file `name`."""
    with open(os.path.join(records, str(name)), "rb") as f:
        return f.read()[32:].rstrip(b"\0").decode("utf-8", "replace")


def a_thread_is_refused(prefix):
    """Whether a process started through the command `prefix` is refused a thread; False too where the prefix
    cannot start it at all."""
    refused = 10
    code = f"import sys, threading\ntry: threading.Thread(target=int).start()\nexcept RuntimeError: sys.exit({refused})"
    # From "/", where any user may be: the working directory may be closed to the one the prefix becomes.
    return subprocess.run([*prefix, sys.executable, "-c", code], cwd="/", capture_output=True).returncode == refused


def answer(items=1):
    return json.dumps({"total_count": items, "items": [
        {"number": n, "title": "t", "user": {"login": "u"}, "created_at": "2020-01-01T00:00:00Z"}
        for n in range(items)]}).encode()


def nested(levels):
    """An answer nested `levels` levels deep, its own object included: its count, then arrays under a key no field
    has."""
    return b'{"total_count":3,"x":' + b"[" * (levels - 1) + b"0" + b"]" * (levels - 1) + b"}"


def gzipped(chunks):
    """A reply whose body is these gzip chunks, as sent."""
    return Reply(body=list(chunks), headers=[("content-encoding", "gzip")])


def empty_items(count):
    """A gzipped search answer of `count` empty issues: three bytes each, a whole Issue each in memory."""
    return gzipped(gzip_member(b'{"total_count":1,"items":[', b"{}," * 100_000, count // 100_000, b"{}]}"))


def endless_string(total, key="padding"):
    """A search answer that is still inside one string after `total` bytes."""
    yield b'{"total_count": 1, "%s": "' % key.encode()
    for chunk in zeros(total):
        yield chunk.replace(b"\0", b"a")


class TimedProbe(FakeServiceTest):
    """Runs the search probe with its time limits shortened, and times it."""

    def timed_probe(self, reply, env=None, **limits):
        self.answer(reply)
        started = time.monotonic()
        run = self.probe(timeout=30, env=env, **{**SHORT, **limits})
        return run, time.monotonic() - started


class Timing(TimedProbe):
    """Each limit on the answer's time, shortened: silence, the whole search and its redirects. The run must end
    soon after it with a line that names it."""

    def test_a_head_that_never_comes(self):
        # Whatever TCP_INFO holds: a network stack may answer it with zeros (gVisor's does), which is no byte that
        # arrived. The whole search's limit is far off, so that only the silence limit can be what ends the run.
        for what, ways in (("TCP_INFO as the kernel gives it", None), ("TCP_INFO all zeros", {"BROKEN_TCP_INFO": "zeros"})):
            with self.subTest(what):
                env = self.environment(**preloaded(self, "broken_platform", **ways)) if ways else None
                run, took = self.timed_probe(Reply(stall_head=30, body=answer()), env=env, total_ms=8000)
                self.assertRegex(run.stderr,
                                 r'^Get "https://127.0.0.1:\d+/search/issues\?q=x": the server sent nothing for 1s\n$')
                self.assertEqual(run.status, 1)
                self.assertLess(took, 5)

    def test_a_body_that_stalls_midway(self):
        run, took = self.timed_probe(Reply(body=answer(50), stall_after=(100, 30)))
        self.assertEqual(run.stderr, "reading the answer: the server sent nothing for 1s, 100 bytes into the body\n")
        self.assertLess(took, 10)

    def test_a_slow_drip_meets_the_overall_limit(self):
        run, took = self.timed_probe(Reply(body=answer(50), drip=(10, 0.3)), total_ms=2000)
        self.assertRegex(run.stderr, r"^reading the answer: gave up after 2s in all, \d+ bytes into the body\n$")
        self.assertLess(took, 10)

    def test_a_head_that_trickles_within_the_silence_limit(self):
        # Every byte that arrives is something the server sent, though it makes no whole line or frame yet: a
        # status line, or an HTTP/2 HEADERS frame, in pieces 0.6 s apart, with 1 s of silence allowed.
        for alpn, headers in ((("http/1.1",), []), (("h2",), [("x-padding", "p" * 24)])):
            with self.subTest(alpn[0]):
                self.fake.close()
                self.fake = fake_github.FakeGitHub(CERTIFICATES, alpn=alpn)
                run, took = self.timed_probe(Reply(body=answer(), headers=headers, head_drip=(8, 0.6)),
                                             total_ms=10_000)
                self.assertEqual((run.stderr, run.status), ("", 0))
                self.assertGreater(took, 1.8)  # the head did trickle, for longer than the silence limit
                self.assertEqual(self.fake.requests[-1].protocol, alpn[0])

    def test_silence_after_a_redirect_while_the_server_before_it_goes_on_sending(self):
        # Over HTTP/2 the connection that brought a redirect to another host stays open, and its server may drip
        # bytes onto it: the silence limit is met all the same, on the connection the request went out on.
        def responder(request):
            if request.path.startswith("/search"):
                return Reply(status=302, headers=[("location", "https://api.github.com/moved")], body=b"x" * 100,
                             drip=(1, 0.3))
            return Reply(stall_head=30, body=answer())
        self.fake.responder = responder
        started = time.monotonic()
        run = self.probe(timeout=30, **SHORT)
        self.assertEqual((run.stderr, run.status),
                         ('Get "https://api.github.com/moved": the server sent nothing for 1s\n', 1))
        self.assertLess(time.monotonic() - started, 3.5)  # the whole search's limit, 4 s, is not what ended it
        self.assertEqual([r.protocol for r in self.fake.requests], ["h2", "h2"])

    def test_a_redirect_handled_after_the_whole_searchs_time_is_up(self):
        # The process held 2 s between the redirect's answer and the request it asks for (a Ctrl-Z, a starved
        # machine): the whole search's time is up before that request starts, and the line says so, on every
        # libcurl (from 8.15, libcurl refuses the negative time-out such a request would be given).
        def responder(request):
            if request.path.startswith("/search"):
                return Reply(status=302, headers=[("location", "/moved")])
            return Reply(body=answer())
        self.fake.responder = responder
        env = self.environment(**preloaded(self, "broken_platform", BROKEN_HOLD_AFTER_THE_FIRST_ANSWER_MS="2000"))
        run = self.probe(env=env, timeout=30, **{**SHORT, "total_ms": 1000})
        self.assertRegex(run.stderr, r'^Get "https://127.0.0.1:\d+/moved": gave up after 1s in all\n$')
        self.assertEqual(run.status, 1)
        self.assertEqual(len(self.fake.requests), 1)

    def test_a_slow_redirect_loop_meets_the_redirect_limit(self):
        self.fake.responder = lambda request: Reply(status=307, headers=[("location", request.path)], stall_head=0.1)
        run = self.probe(**SHORT)
        self.assertRegex(run.stderr, r'^Get "[^"]+": stopped after 10 redirects\n$')


class Connecting(TimedProbe):
    """Each limit on making a connection, shortened: connecting, the name look-up included, and the TLS handshake,
    for every connection and through every kind of proxy."""

    def port_that_never_connects(self):
        """A loopback port where connecting hangs.

        Relies on Linux: a listener whose queue of unaccepted connections is full drops new SYNs rather than
        refusing them (net.ipv4.tcp_abort_on_overflow is 0 by default), so the client keeps resending its SYN
        and connecting hangs. A backlog of 0 holds one connection; three fillers make sure it is full. Steady
        on these machines: ten runs in a row met the limit every time.
        """
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        for _ in range(3):
            filler = socket.socket()
            self.addCleanup(filler.close)
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", port))
        time.sleep(0.2)
        return port

    def test_a_connection_that_never_completes(self):
        port = self.port_that_never_connects()
        started = time.monotonic()
        run = self.probe(env=self.environment(HTTPS_PROXY=f"http://127.0.0.1:{port}"), timeout=30, connect_ms=1000)
        self.assertRegex(run.stderr, r'^Get "[^"]+": could not connect within 1s\n$')
        self.assertLess(time.monotonic() - started, 10)

    def test_a_redirect_to_a_connection_that_never_completes(self):
        # Over HTTP/2 the connection that brought the redirect stays open beside the new one, and must not pass
        # for it: the new one is still connecting, and the handshake's shorter limit is not the one it meets.
        port = self.port_that_never_connects()
        self.answer(Reply(status=302, headers=[("location", f"https://127.0.0.1:{port}/search/issues?q=x")]))
        run = self.probe(env=self.environment(NO_PROXY="127.0.0.1"), timeout=30, connect_ms=2000, tls_ms=1000)
        self.assertEqual(run.stderr, f'Get "https://127.0.0.1:{port}/search/issues?q=x": could not connect within 2s\n')
        self.assertEqual(self.fake.requests[0].protocol, "h2")

    def test_a_tls_handshake_that_never_finishes(self):
        # Whichever limit comes first names itself, the handshake's own or the whole search's: libcurl's
        # back-up time-outs, 2 s later, must not be what ends it. libcurl tries a refused stream again on a new
        # connection of its own accord, after the request went out: that connection meets the handshake's limit
        # as the first would, not the silence limit.
        for mode, limits, line in (
                ("stall handshake", dict(tls_ms=1000), "the TLS handshake did not finish within 1s"),
                ("stall handshake", dict(tls_ms=10_000, total_ms=1500), "gave up after 1500ms in all"),
                ("refuse the first stream, then stall handshakes", dict(tls_ms=1000),
                 "the TLS handshake did not finish within 1s")):
            with self.subTest(mode=mode, line=line):
                self.fake.mode = mode
                run, took = self.timed_probe(Reply(), **limits)
                self.assertRegex(run.stderr, f'^Get "[^"]+": {line}\n$')
                self.assertLess(took, 10)
        self.assertEqual(self.fake.refused_streams, 1)

    def test_connecting_and_the_handshake_take_none_of_the_silence_limit(self):
        # The silence limit counts from the request: a handshake slower than it, within its own limit, and a
        # prompt answer after it make a search that succeeds.
        self.fake.handshake_delay = 1.5
        run, took = self.timed_probe(Reply(body=answer()), idle_ms=1000, tls_ms=3000)
        self.assertEqual((run.stderr, run.status), ("", 0))
        self.assertGreater(took, 1.5)

    def test_a_name_look_up_that_never_answers_meets_the_connect_limit(self):
        # The resolver would wait 30 s five times over; the connect limit ends the run all the same.
        url = "https://silent-resolver.test/search/issues?q=x"
        env = self.environment()
        del env["HTTPS_PROXY"]
        started = time.monotonic()
        run = self.run_binary(silent_resolver(self, [SEARCH_PROBE, url, "connect_ms=1000"]), env=env, timeout=60)
        self.assertEqual((run.stderr, run.status), (f'Get "{url}": could not connect within 1s\n', 1))
        self.assertLess(time.monotonic() - started, 5)

    def test_through_a_socks_proxy_connecting_lasts_until_the_proxy_reaches_the_service(self):
        # The look-up of the service's name, which socks5 makes here once the proxy has answered its greeting, and
        # the proxy's own connection to the service are part of connecting; the TLS handshake, and its limit, begin
        # after them. The first case runs where no name server answers, with a proxy that answers greetings alone.
        socks = f"127.0.0.1:{self.fake.socks_port}"
        limits = ["connect_ms=2000", "tls_ms=1000", "idle_ms=1000", "total_ms=8000"]
        cases = [
            # what, HTTPS_PROXY, how the fake behaves, the line
            ("a look-up that never ends, after the proxy's greeting", "socks5://127.0.0.1:1080", {},
             "could not connect within 2s"),
            ("a proxy slow to reach the service", f"socks5h://{socks}", {"socks_delay": 30},
             "could not connect within 2s"),
            ("a TLS handshake that never finishes once it has", f"socks5h://{socks}", {"mode": "stall handshake"},
             "the TLS handshake did not finish within 1s"),
        ]
        for what, proxy, behaviour, line in cases:
            with self.subTest(what):
                for name, value in {"socks_delay": 0, "mode": "normal", **behaviour}.items():
                    setattr(self.fake, name, value)
                command = [SEARCH_PROBE, f"{ENDPOINT}?q=x", *limits]
                if proxy.startswith("socks5:"):
                    command = silent_resolver(self, command, socks5_greeter=1080)
                started = time.monotonic()
                run = self.run_binary(command, env=self.environment(HTTPS_PROXY=proxy), timeout=30)
                self.assertEqual((run.stderr, run.status), (f'Get "{ENDPOINT}?q=x": {line}\n', 1))
                self.assertLess(time.monotonic() - started, 5)


class Broken(FakeServiceTest):
    """Answers that break off, make no sense or ask for too much, through the real binary with its real limits;
    checked over HTTP/2 and HTTP/1.1."""

    def assert_fails(self, run, pattern):
        self.assertRegex(run.error(), pattern)
        self.assertEqual(run.stdout, f"{ENDPOINT}?q=x\n")
        self.assertEqual(run.status, 1)
        if not SANITIZED:  # AddressSanitizer holds freed memory back, and its own besides
            self.assertLess(run.peak_memory, MEMORY_BOUND)

    def test_a_connection_closed_right_after_accept(self):
        self.fake.mode = "close on accept"
        self.assert_fails(self.issue_report("x"), r'^Get "https://api.github.com/search/issues\?q=x": .+')

    def test_a_reset_connection_raises_no_sigpipe(self):
        # The probe, unlike the command, leaves SIGPIPE at its default, which ends a process. Straight to the
        # fake, so that the reset reaches the client: its writes after it, of the request and of TLS's closing
        # alert, must fail as errors, not as that signal.
        self.fake.mode = "reset after handshake"
        for _ in range(5):
            run = self.probe(env=self.environment(NO_PROXY="127.0.0.1"))
            self.assertEqual(run.status, 1, run.stderr)
            self.assertRegex(run.stderr, r'^Get "[^"]+": [^\n]+\n$')

    def test_a_truncated_gzip_stream(self):
        compressed = zlib.compress(answer(200), wbits=16 + zlib.MAX_WBITS)
        self.answer(Reply(body=compressed[:len(compressed) // 2], headers=[("content-encoding", "gzip")]))
        self.assert_fails(self.issue_report("x"), r"^decoding the answer: the body ended before its JSON value did")

    def test_a_gzip_bomb_stops_at_the_size_limit(self):
        self.answer(gzipped(gzip_member(b'{"total_count": 1, "padding": "', b"a" * MiB, 1024, b'"}')))
        self.assert_fails(self.issue_report("x", timeout=120),
                          rf"^reading the answer: {re.escape(limit_line('body'))}, \d+ bytes into the body$")

    def test_a_huge_plain_body_stops_at_the_size_limit(self):
        # The limit shortened, so that no more than a few MiB cross the fake's TLS.
        self.answer(Reply(body=endless_string(8 * MiB)))
        run = self.probe(max_body=MiB)
        self.assertRegex(run.stderr, r"^reading the answer: the answer is larger than 1 MiB, \d+ bytes into the body\n$")
        self.assertEqual(run.status, 1)

    def test_records_that_grow_past_their_budget(self):
        # Each case fits the body limit; in records, an empty item costs a whole Issue and an invalid byte three.
        cases = {
            "two million empty items, gzipped": empty_items(2_000_000),
            "a 60 MiB title of invalid bytes, gzipped":
                gzipped(gzip_member(b'{"total_count":1,"items":[{"title":"', b"\xff" * MiB, 60, b'"}]}')),
            "a 100 MiB title, gzipped":
                gzipped(gzip_member(b'{"total_count":1,"items":[{"title":"', b"t" * MiB, 100, b'"}]}')),
        }
        for what, reply in cases.items():
            with self.subTest(what):
                self.answer(reply)
                self.assert_fails(self.issue_report("x", timeout=120), RECORDS_TOO_LARGE.pattern + "$")

    def test_a_head_larger_than_its_limit(self):
        # A head as large as the limit, as the client counts it, is read; one byte more is refused. Several headers
        # make it up, as nghttp2 refuses a single field of more than 64 KiB on its own. Far beyond the limit,
        # libcurl's own buffer refuses the head first, and the line is the same.
        body = answer()
        cases = [
            ("exactly the limit", self.headers_making_a_head_of(64 * 1024, body), None),
            ("one byte more", self.headers_making_a_head_of(64 * 1024 + 1, body), HEAD_TOO_LARGE),
            ("160 kB of headers", [(f"x-h{n}", "a" * 8000) for n in range(20)], HEAD_TOO_LARGE),
        ]
        for what, headers, error in cases:
            with self.subTest(what):
                self.answer(Reply(headers=headers, body=body))
                run = self.issue_report("x")
                if error:
                    self.assertEqual((run.error(), run.status), (error, 1))
                else:
                    self.assertEqual((run.stderr, run.status), ("", 0))

    def headers_making_a_head_of(self, size, body):
        """Four headers that make a head of `size` bytes, as the client counts a head: its status line and header
        lines with their line ends, and the blank line that ends it."""
        lines = 4
        left = size - len(self.head_besides_the_headers(body)) - lines * len("x-fill-0: \r\n")
        return [(f"x-fill-{n}", "a" * (left // lines + (n < left % lines))) for n in range(lines)]

    def test_what_libcurl_counts_beside_the_answers_head(self):
        # libcurl counts the proxy's answer to the CONNECT in with the answer's head, which the head limit does not
        # see: its lines, 5000 at most from libcurl 8.14 (refused with the code of a line beyond libcurl's buffer),
        # and up to 8.6 its bytes, 300 KiB at most. A head far below the limit is never said to be larger than it.
        cases = [
            # what, the headers of the proxy's answer, the answer's
            ("5000 header lines in 49 kB", [], [(f"h{n}", "1") for n in range(5000)]),
            ("4990 header lines from the proxy", [(f"p{n}", "1") for n in range(4990)],
             [(f"h{n}", "1") for n in range(20)]),
            ("290 kB from the proxy", [(f"p{n}", "p" * 14_500) for n in range(20)], [("x-a", "a" * 20_000)]),
        ]
        for what, connect_headers, headers in cases:
            with self.subTest(what):
                self.fake.connect_headers = connect_headers
                self.answer(Reply(headers=headers, body=answer()))
                run = self.issue_report("x")
                if run.status != 0:
                    self.assertRegex(run.error(), f'^Get "{re.escape(ENDPOINT)}\\?q=x": ')
                    self.assertNotEqual(run.error(), HEAD_TOO_LARGE)

    def test_a_url_longer_than_its_limit(self):
        # The terms' URL, and a redirect's: one of exactly the limit is asked for; one byte longer is not sent.
        limit = size(next(row for row in FACTS["limits"] if row["name"] == "url")["value"])
        terms = "a" * (limit - len(f"{ENDPOINT}?q="))
        self.answer(Reply(body=answer()))
        self.assertEqual(self.issue_report(terms).status, 0)
        self.fake.requests.clear()
        run = self.issue_report(terms + "a")
        self.assertEqual((run.error(), run.status), (f'Get "{ENDPOINT}?q={terms}a": {limit_line("url")}', 1))
        self.assertEqual(self.fake.requests, [])
        moved = "https://api.github.com/moved"
        cases = [
            # what, the Location, the URL that would go out
            ("one byte too long", f"{moved}?" + "a" * (limit - len(moved)), None),
            # libcurl escapes a path's raw bytes as it sends it: each "é" goes out as six bytes
            ("a third of it, escaped", f"{moved}/" + "é" * ((limit - len(moved)) // 6 + 1),
             f"{moved}/" + "%C3%A9" * ((limit - len(moved)) // 6 + 1)),
        ]
        for what, location, sent in cases:
            with self.subTest(what):
                self.answer(Reply(status=302, headers=[("location", location)]))
                self.fake.requests.clear()
                redirected = f'Get "{sent or location}": {limit_line("url")}'
                # the escapes' hex digits in either case, as libcurls write them
                self.assert_fails(self.issue_report("x"), "(?i)^" + re.escape(redirected) + "$")
                self.assertEqual(len(self.fake.requests), 1)  # the search's alone

    def test_a_redirect_whose_location_cannot_be_copied(self):
        # Memory that runs out as the Location is taken is memory's line, not the redirect's status, nor a fault of
        # the Location, in which libcurl's parser words a copy of its password that it could not make: a malloc
        # preloaded into the run refuses the allocations of one size, which nothing else here asks for.
        moved = "/moved/" + "x" * 12_340
        password = "p" * 12_344
        cases = [
            # what, the Location, the size refused
            ("the Location", moved, len(moved) + 1),
            ("the password in it", f"https://ann:{password}@{SERVICE_HOST}/moved", len(password) + 1),
        ]
        for what, location, refused in cases:
            with self.subTest(what):
                self.answer(Reply(status=302, headers=[("location", location)]))
                run = self.issue_report("x", env=self.environment(
                    **preloaded(self, "refuse_allocation", REFUSE_ALLOCATION_OF=str(refused))))
                self.assert_fails(run, f'^Get "{re.escape(ENDPOINT)}\\?q=x": out of memory$')

    def nesting_limit(self):
        """The nesting limit, as the binary's own line gives it."""
        self.answer(Reply(body=b'{"x":' + b"[" * 100_000))
        run = self.issue_report("x")
        self.assert_fails(run, f"^{TOO_DEEP.pattern}$")
        return int(TOO_DEEP.fullmatch(run.error()).group(1))

    def test_the_deepest_answer_admitted_fits_the_smallest_stack(self):
        # The parser recurses once per level, on the stack of the thread libcurl calls back on, and resumes every
        # level open with each piece of the body that arrives inside them. The nesting limit is small enough that
        # the deepest answer it admits fits a stack of 64 KiB, libcurl's and OpenSSL's frames above it, whether it
        # arrives whole or a byte at a time; one level more is refused at the byte that opens it.
        limit = self.nesting_limit()
        for levels in (limit, limit + 1):
            for what, drip in (("whole", None), ("a byte at a time", (1, 0.0005))):
                with self.subTest(f"{levels} levels, {what}"):
                    self.answer(Reply(body=nested(levels), drip=drip))
                    run = self.issue_report("x", limits={resource.RLIMIT_STACK: SMALLEST_STACK})
                    if levels == limit:
                        self.assertEqual((run.stdout, run.stderr, run.status), (f"{ENDPOINT}?q=x\n3 issues:\n", "", 0))
                    else:
                        opening = nested(levels).rindex(b"[")  # the bracket of the deepest level
                        self.assert_fails(run, f"^{TOO_DEEP.pattern}$")
                        self.assertEqual(TOO_DEEP.fullmatch(run.error()).group(2), str(opening))


class BrokenOverHTTP1(HTTP1Only, Broken):
    @staticmethod
    def head_besides_the_headers(body):
        """What the fake sends of a head besides the headers it is given."""
        return f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\n\r\n"

    def test_a_body_that_ends_early_without_a_length(self):
        self.answer(Reply(body=answer(100), content_length=False, cut_after=1000))
        self.assert_fails(self.issue_report("x"), r"^decoding the answer: the body ended before its JSON value did")

    def test_odd_status_lines(self):
        cases = [
            (b"HTTP/1.1 403 \x1b]0;owned\x07Forbidden\xff", "search query failed: 403 \ufffd]0;owned\ufffdForbidden\ufffd"),
            (b"HTTP/1.1 500", "search query failed: 500 Internal Server Error"),
            (b"HTTP/1.1 404 " + "Ñot Føund".encode(), "search query failed: 404 Ñot Føund"),
        ]
        for status_line, error in cases:
            self.answer(Reply(status_line=status_line))
            self.assertEqual(self.issue_report("x").error(), error)
        for status_line in (b"HTTP/1.1 20 OK", b"HTTP/1.1 ABC Nope", b"SPDY/3 200 OK", b""):
            self.answer(Reply(status_line=status_line))
            self.assert_fails(self.issue_report("x"), r'^Get "https://api.github.com/search/issues\?q=x": .+')

    def test_the_status_is_the_one_libcurl_read(self):
        # Status lines that libcurl reads loosely are status lines if libcurl says so: libcurl 7.88 takes all of
        # these as 200, libcurl 8 refuses the first. Either way the outcome is libcurl's, in its words.
        for status_line in (b"HTTP/1.1  200 OK", b"http/1.1 200 OK", b"HTTP/1.1 200OK"):
            self.answer(Reply(status_line=status_line, body=answer(2)))
            run = self.issue_report("x")
            if run.status == 0:
                self.assertEqual(run.stderr, "", status_line)
                self.assertTrue(run.stdout.startswith(f"{ENDPOINT}?q=x\n2 issues:\n"), status_line)
            else:
                self.assertRegex(run.error(), f'^Get "{re.escape(ENDPOINT)}\\?q=x": ', status_line)
                self.assertNotIn("Failure writing output", run.error(), status_line)
        # Header lines that look like status lines are header lines, and a Location among them leads nowhere.
        for headers in ([("HTTP/1.1 302 Found", "x"), ("Location", "https://other.test/evil")],
                        [("HTTP/1.1 403 Forbidden", "x")]):
            self.fake.requests.clear()
            self.answer(Reply(headers=headers, body=answer(2)))
            run = self.issue_report("x")
            self.assertEqual((run.stderr, run.status), ("", 0), headers)
            self.assertEqual(len(self.fake.requests), 1)

    def test_a_header_line_beyond_libcurls_own_limit(self):
        # libcurl holds at most 100 KiB of one line and refuses the rest before the head limit can see it.
        self.answer(Reply(headers=[("x-big", "a" * 200_000)], body=answer()))
        self.assertEqual(self.issue_report("x").error(), HEAD_TOO_LARGE)


class BrokenOverHTTP2(Broken):
    @staticmethod
    def head_besides_the_headers(body):
        """The lines of a head, besides its headers, that libcurl writes for an HTTP/2 answer."""
        return "HTTP/2 200 \r\n\r\n"

    def test_a_stream_reset_midway(self):
        self.answer(Reply(body=answer(500), cut_after=5000))
        self.assert_fails(self.issue_report("x"), r"^reading the answer: .*, 5000 bytes into the body$")

    def test_a_header_field_beyond_the_http2_librarys_own_limit(self):
        # nghttp2 refuses one field of more than 64 KiB on the wire as a compression error and closes the
        # connection before libcurl or the head limit sees a line of it. The field is larger than the head limit
        # in any case; libcurl 7.88 can only tell that no answer came, libcurl 8 names the error.
        self.assertEqual(self.issue_report("x").status, 0)
        libcurl = re.search(r"libcurl/(\d+)\.", self.fake.requests[-1].headers["user-agent"]).group(1)
        cause = fact("runs", "field_too_large_libcurl7") if libcurl == "7" else fact("runs", "field_too_large_libcurl8")
        self.answer(Reply(headers=[("x-big", "a" * 140_000)], body=answer()))
        self.assertEqual(self.issue_report("x").error(), f'Get "{ENDPOINT}?q=x": {cause}')


del Broken  # run only through its two protocol-specific subclasses


class LargeReport(FakeServiceTest):
    """An answer within every limit whose report is far larger than its records: the run succeeds, its memory
    that of the records and little more."""

    def test_titles_that_triple_in_the_report(self):
        # DEL is legal raw in JSON and one byte in the records; the report shows each as U+FFFD, three bytes.
        # Each answer holds about 60 MiB of records, inside their budget of 64 MiB, and makes 172 MiB of report.
        head = f"{ENDPOINT}?q=x\n1 issues:\n\n#Created at least a year ago\n".encode()
        last = f"{0:<5} {'':>9} {'':>55}\n".encode()  # the closing {}, an issue of nothing
        for count, length in ((1_000, 60_000), (7_500, 8_000)):
            with self.subTest(f"{count:,} titles of {length:,} DEL bytes"):
                item = json.dumps({"number": 1, "title": "\x7f" * length, "user": {"login": "u"},
                                   "created_at": "2020-01-01T00:00:00Z"}, ensure_ascii=False).encode() + b","
                self.answer(gzipped(gzip_member(b'{"total_count":1,"items":[', item, count, b"{}]}")))
                row = f"{1:<5} {'u':>9} ".encode() + "\ufffd".encode() * length + b"\n"
                with tempfile.TemporaryFile() as stdout:
                    run = self.issue_report("x", stdout=stdout, timeout=120)
                    self.assertEqual((run.stderr, run.status), ("", 0))
                    self.assertEqual(stdout.tell(), len(head) + count * len(row) + len(last))
                    stdout.seek(0)
                    self.assertEqual(stdout.read(len(head) + len(row)), head + row)
                    stdout.seek(-len(last), os.SEEK_END)
                    self.assertEqual(stdout.read(), last)
                if not SANITIZED:  # AddressSanitizer holds freed memory back, and its own besides
                    self.assertLess(run.peak_memory, MEMORY_BOUND)


@unittest.skipIf(SANITIZED, "AddressSanitizer needs more address space than the limits leave")
class OutOfMemory(FakeServiceTest):
    """Memory that runs out anywhere ends the run with a line and status 1, never with a signal."""

    def test_the_library_reports_running_out_of_memory(self):
        # The record budget would stop this first; lifted, the address space runs out instead.
        self.answer(empty_items(2_000_000))
        run = self.probe(address_space=256 * MiB, max_records=1 << 40)
        self.assertRegex(run.stderr, r"^decoding the answer: out of memory at byte \d+\n$")
        self.assertEqual(run.status, 1)

    def test_a_name_look_up_whose_thread_cannot_start(self):
        # libcurl looks a name up on a thread of its own, with a stack as large as the stack limit: with a limit
        # of 1 GiB in 512 MiB of address space, everything fits but that thread; a user who may start no more tasks
        # (ulimit -u) is refused the thread with memory to spare. Nothing tells the two apart without a guess, so
        # the line is what happened, in libcurl's words: up to libcurl 8.19 the look-up fails at once; later ones
        # keep trying to start the thread, and the connect limit, shortened here, is met. Searched without a
        # proxy, as most people search, so that a name is looked up, and through a socks5 proxy, which has it looked
        # up here once the proxy has answered its greeting; a thread that did start would find no answer.
        url = f"{ENDPOINT}?q=x"
        refused = "could not connect within 1s" if self.libcurl() >= (8, 20) else fact("runs", "thread_refused")
        # Set on the probe alone, with prlimit: the proxy's greeter beside it needs a thread of its own.
        no_memory_for_the_thread = ["prlimit", f"--stack={1 << 30}", f"--as={512 * MiB}", "--"]
        cases = [
            # what, what the probe runs under, whether it runs where its user may start no more tasks, its proxy
            ("no memory for the thread's stack", no_memory_for_the_thread, False, None),
            ("no memory for the thread's stack, through a socks5 proxy", no_memory_for_the_thread, False,
             "socks5://127.0.0.1:1080"),
            ("no task left to the user", [], True, None),
        ]
        for what, under, no_task_left, proxy in cases:
            with self.subTest(what):
                env = self.environment(**({"HTTPS_PROXY": proxy} if proxy else {}))
                if not proxy:
                    del env["HTTPS_PROXY"]
                command = [SEARCH_PROBE, url, "connect_ms=1000"]
                if no_task_left:
                    command = self.with_no_task_left(command)
                command = [*under, *command]
                run = self.run_binary(silent_resolver(self, command, socks5_greeter=1080 if proxy else None), env=env)
                self.assertEqual((run.stderr, run.status), (f'Get "{url}": {refused}\n', 1))

    def test_a_socks5_proxy_that_never_greets_under_a_tight_address_space(self):
        # A proxy that takes the connection and never answers its greeting: connecting lasts until the proxy has
        # reached the service, so the connect limit is met, whatever the address space leaves (with a stack limit
        # of 64 MiB, no look-up thread's stack would fit in the least of these). Where the least is too little for
        # the loader to map the libraries (Debian 13's), that one is not a run; the largest always is.
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)  # the kernel completes each connection; no one ever reads from it
        env = self.environment(HTTPS_PROXY=f"socks5://127.0.0.1:{listener.getsockname()[1]}")
        url = f"{ENDPOINT}?q=x"
        for space in (24, 44, 64, 84):
            with self.subTest(f"{space} MiB"):
                run = self.run_binary([SEARCH_PROBE, url, "connect_ms=1000"], env=env,
                                      limits={resource.RLIMIT_STACK: 64 * MiB, resource.RLIMIT_AS: space * MiB})
                if space < 84 and too_little_to_start(run):
                    continue
                self.assertEqual((run.stderr, run.status), (f'Get "{url}": could not connect within 1s\n', 1))

    def test_memory_refused_as_the_proxy_variable_is_read(self):
        # libcurl's URL parser words some of its failed allocations as faults of the URL: "Bad login part" where it
        # could not copy a password, "URL decode error" where it could not decode one. Each copy of the proxy's
        # password is refused in turn, from the first on, until one past the last lets the search through.
        password = "p" * 12_344
        proxy = self.fake.proxy_url.replace("//", f"//ann:{password}@")
        self.answer(Reply(body=answer()))
        for first in range(1, 40):
            run = self.issue_report("x", env=self.environment(HTTPS_PROXY=proxy, **preloaded(
                self, "refuse_allocation", REFUSE_ALLOCATION_OF=str(len(password) + 1),
                REFUSE_ALLOCATION_FROM=str(first))))
            if run.status == 0:
                break
            self.assertEqual(run.error(), f'Get "{ENDPOINT}?q=x": out of memory', f"from the copy {first} on")
        self.assertEqual((run.stderr, run.status), ("", 0))

    def test_a_limit_met_once_memory_ran_out_reads_as_memory(self):
        # OpenSSL 3.0, refused the buffer of a TLS record (16,712 bytes) during the handshake, waits on until the
        # handshake's limit is met: the line is memory's, as the limit was met for want of it. Each such buffer is
        # refused in turn, from the first on. Another OpenSSL, whose buffers are of another size, refuses none.
        self.answer(Reply(body=answer()))
        lines = set()
        for first in range(1, 6):
            env = self.environment(**preloaded(self, "refuse_allocation", REFUSE_ALLOCATION_OF="16712",
                                               REFUSE_ALLOCATION_FROM=str(first)))
            run = self.probe(env=env, timeout=30, **SHORT)
            lines.add("report" if run.status == 0 else run.stderr)
        if lines == {"report"}:
            self.skipTest("no buffer of 16,712 bytes here")
        memory = f'Get "https://127.0.0.1:{self.fake.port}/search/issues?q=x": out of memory\n'
        self.assertLessEqual(lines, {"report", memory})

    def libcurl(self):
        """The version of the libcurl the binary runs with, as its User-Agent names it."""
        self.issue_report("x")
        return tuple(int(part) for part in re.search(
            r"libcurl/(\d+)\.(\d+)", self.fake.requests[-1].headers["user-agent"]).groups())

    def with_no_task_left(self, command):
        """`command` run with RLIMIT_NPROC at 1, by a user whom that limit binds, or the test skipped.

        The limit binds everyone but the machine's root and holders of CAP_SYS_RESOURCE or CAP_SYS_ADMIN in its
        first user namespace: root of a user namespace of its own (a container's, or the one scripts/offline makes
        for a user) is bound. So it is tried on this user first, then on uid 64999, which only a process that may
        change its uid can become, and only where its user namespace maps that uid. prlimit sets it as it execs
        the command: set on anything that forks on the way, it would refuse that fork instead.
        """
        limited = ["prlimit", "--nproc=1"]
        if a_thread_is_refused(limited):
            return [*limited, *command]
        user = 64999
        as_user = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"]
        if not a_thread_is_refused([*as_user, *limited]):
            self.skipTest(f"RLIMIT_NPROC does not bind this user, and this process cannot become uid {user}")
        # Where that user can run it: the build may be in a directory closed to others.
        folder = tempfile.TemporaryDirectory(prefix="probe-")
        self.addCleanup(folder.cleanup)
        os.chmod(folder.name, 0o755)
        return [*as_user, *limited, shutil.copy(command[0], folder.name), *command[1:]]

    def test_any_address_space_ends_in_a_line_or_a_report(self):
        # From too little to load the libraries to enough for the whole report, each run must end in the loader's
        # refusal, one line with status 1, or the report with status 0: never a signal. Finely, with the system's
        # trusted roots, which OpenSSL loads whole, through start-up, the handshake, a head within its limit but
        # for one long line (over HTTP/1.1, as the fake's HPACK takes 0.2 s for it), the body and the report,
        # until a whole MiB more has brought nothing but the report: about 55 runs, 5 s. Coarsely, with one root,
        # over HTTP/2, and 30,000 rows of 11 MB.
        system_roots = "/etc/ssl/certs/ca-certificates.crt"
        sweeps = [
            # what, trusted roots, protocols offered, rows, a header of this many bytes, address spaces in KiB
            ("the system's roots, 1,000 rows, 128 KiB steps", system_roots, ("http/1.1",), 1_000, 60_000,
             range(16 << 10, 40 << 10, 128)),
            ("one root, 30,000 rows, 8 MiB steps", None, ("h2", "http/1.1"), 30_000, 0,
             range(16 << 10, 97 << 10, 8 << 10)),
        ]
        item = json.dumps({"number": 1, "title": "t" * 300, "created_at": "2020-01-01T00:00:00Z"}).encode() + b","
        for what, roots, alpn, rows, header, spaces in sweeps:
            with self.subTest(what):
                if roots and not os.path.exists(roots):
                    self.skipTest(f"no {roots} on this machine")
                self.fake.close()
                self.fake = fake_github.FakeGitHub(CERTIFICATES, alpn=alpn)
                env = self.environment(**({"SSL_CERT_FILE": self.bundle_with_test_ca(roots)} if roots else {}))
                reply = gzipped(gzip_member(b'{"total_count":1,"items":[', item * 1000, rows // 1000, b"{}]}"))
                reply.headers.append(("x-padding", "a" * header))
                self.answer(reply)
                outcomes = self.sweep(spaces, env, rows + 1)
                self.assertIn("report", outcomes)
                self.assertTrue(outcomes & {"decoding the answer", "out of memory for the report"}, outcomes)

    def outcome_of(self, result, where, issues, also=None):
        """How a run of runs_in_turn.py ended, checked as `outcome` checks a run; `where` names the run."""
        self.assertIsNotNone(result["status"], f"{where}: still running when it was killed: {result['stderr']}")
        if result["status"] == 0:
            self.assertEqual(result["stderr"], "", where)
            self.assertEqual(result["stdout_lines"], 4 + issues if issues else 2, where)
            return "report"
        error = self.shortage(Run(result["stdout_head"], result["stderr"], result["status"], 0), where, also)
        return "loader" if error is None else error.split(":")[0]

    def test_memory_refused_while_libcurl_starts(self):
        # Memory that runs out while libcurl and OpenSSL start up reads as memory, whatever words they would give it
        # ("Insufficient randomness", a TLS context that cannot be made) and however they go on: an allocation of
        # libcurl's start-up (curl_global_init, which starts OpenSSL), refused, every eleventh of them in turn, one
        # run each, as users run it (see AsUsersRun). scripts/sweep-memory
        # refuses each allocation of a search.
        records = tempfile.mkdtemp(prefix="allocations-")
        self.addCleanup(shutil.rmtree, records)
        env = self.environment()
        del env["HTTPS_PROXY"]
        self.answer(Reply(body=answer(3)))

        def runs(numbers):
            return [{"environment": preloaded(self, "refuse_nth_allocation", REFUSE_ALLOCATION_NUMBER=str(number),
                                              REFUSE_ALLOCATION_RECORD=os.path.join(records, str(number)))}
                    for number in numbers]

        counted, = runs_in_namespaces(self, [ISSUE_REPORT, "x"], runs([0]), env)
        self.assertEqual(counted["status"], 0, counted["stderr"])
        with open(os.path.join(records, "0"), "rb") as f:
            began, ended = struct.unpack("<16xQQ", f.read(32))
        refused = range(began + 1, ended + 1, 11)
        outcomes = set()
        # A run that lasts ten seconds does not end: its start-up takes milliseconds.
        for number, run in zip(refused, runs_in_namespaces(self, [ISSUE_REPORT, "x"], runs(refused), env, timeout=10)):
            ended = how_it_ended(run)
            if ended and documented_fault(ended, refusal_of(records, number)):
                continue  # a fault of a library's own, as docs/limits.md names it
            outcomes.add(self.outcome_of(run, f"allocation {number} refused", 3, also=MEMORY_IN_LIBCURLS_WORDS))
        self.assertNotEqual(outcomes, {"report"}, "no refusal was met")

    def test_deep_nesting_at_any_address_space(self):
        # The parser's recursion grows the stack, into address space the heap may have taken by then. The deepest
        # answer the nesting limit admits, with the system's roots, over HTTP/1.1, under a stack limit of 64 KiB,
        # from too little to start until a MiB past the first report, in steps of 128 KiB: each run ends in the
        # loader's refusal, a line that memory ran short, or the report, never a signal.
        system_roots = "/etc/ssl/certs/ca-certificates.crt"
        if not os.path.exists(system_roots):
            self.skipTest(f"no {system_roots} on this machine")
        self.fake.close()
        self.fake = fake_github.FakeGitHub(CERTIFICATES, alpn=("http/1.1",))
        self.answer(Reply(body=b'{"x":' + b"[" * 100_000))
        limit = int(TOO_DEEP.fullmatch(self.issue_report("x").error()).group(1))
        self.answer(Reply(body=nested(limit)))
        env = self.environment(SSL_CERT_FILE=self.bundle_with_test_ca(system_roots))
        outcomes = self.sweep(range(16 << 10, 40 << 10, 128), env, 0, stack=SMALLEST_STACK)
        self.assertIn("report", outcomes)

    def sweep(self, spaces, env, issues, stack=None):
        """The outcomes of runs in each address space in turn, until a whole MiB more has brought nothing but the
        report."""
        outcomes = set()
        reports_since = None  # the least address space of the latest run of reports
        for space in spaces:
            outcome = self.outcome(space, env, issues, stack)
            outcomes.add(outcome)
            reports_since = (reports_since or space) if outcome == "report" else None
            if reports_since is not None and space - reports_since >= 1 << 10:
                break
        return outcomes

    def bundle_with_test_ca(self, roots):
        """The roots and the test CA, in a bundle file made now."""
        bundle = tempfile.NamedTemporaryFile("w", prefix="roots-", suffix=".pem")
        self.addCleanup(bundle.close)
        for path in (roots, CERTIFICATES["ca.pem"]):
            with open(path) as f:
                bundle.write(f.read())
        bundle.flush()
        return bundle.name

    def outcome(self, space_kib, env, issues, stack=None):
        """How a run with this much address space (and this stack limit, if given) ended, checked: "loader",
        "report", or its line's first part."""
        limits = {resource.RLIMIT_STACK: stack} if stack else None
        run = self.issue_report("x", address_space=space_kib << 10, env=env, limits=limits)
        where = f"{space_kib / 1024:.3f} MiB"
        if run.status == 0:
            self.assertEqual(run.stderr, "", where)
            # URL, count, then a blank, a header and the rows where there are issues
            self.assertEqual(run.stdout.count("\n"), 4 + issues if issues else 2, where)
            return "report"
        error = self.shortage(run, where)
        return "loader" if error is None else error.split(":")[0]

    def shortage(self, run, where, also=None):
        """The line of a run that failed for lack of memory, or that matches `also`, checked; None when it was too
        little to start."""
        self.assertGreaterEqual(run.status, 0, f"{where}: ended by signal {-run.status}: {run.stderr}")
        if too_little_to_start(run):
            return None
        self.assertEqual(run.status, 1, f"{where}: {run.stderr}")
        # GnuTLS, loaded for libcurl's LDAP and RTMP, says so when its own start-up runs short, before ours.
        run.stderr = re.sub(r"^Error in GnuTLS initialization: [^\n]*\n", "", run.stderr)
        error = run.error()
        if also and also.fullmatch(error):
            return error
        self.assertIn("out of memory", error, where)  # nothing else can go wrong here, and the line says so
        if not run.stdout:  # the URL line not out: the search had not begun
            self.assertEqual(error, "out of memory", where)
        return error

    def test_terms_that_take_the_last_of_the_memory(self):
        # The terms are copied and escaped first of all, before the URL line goes out: a run that runs out of
        # memory there has not begun its search, and its line says "out of memory" alone. From too little to
        # start, through 4 MiB more than starting took, or up to the first run that begins its search.
        terms = ["é" * 20_000] * 12  # 480 kB of arguments, 1.4 MB of URL once escaped
        lines = set()
        started = None  # the least address space that got past the loader
        for space_kib in range(16 << 10, 64 << 10, 128):
            run = self.issue_report(*terms, address_space=space_kib << 10)
            if run.stdout or (started and space_kib - started >= 4 << 10):
                break
            line = self.shortage(run, f"{space_kib / 1024:.3f} MiB")
            if line is not None and started is None:
                started = space_kib
            lines.add(line)
        self.assertIn("out of memory", lines)

    def test_a_report_without_memory_says_so(self):
        # An answer within every limit that decodes, and a report that finds no memory: the line is the
        # report's own. No address space shows it: the holes that the records' growing list of items leaves in
        # the heap hold the report's two allocations (its buffer, and a byte per item), so from too little for
        # decoding, 4 KiB at a time, the next outcome is the whole report. So a malloc preloaded into the run
        # refuses the byte-per-item allocation alone, whose size, 12,345 bytes, nothing else here asks for.
        items = 12_345
        self.answer(Reply(body=answer(items)))
        run = self.issue_report("x", env=self.environment(
            **preloaded(self, "refuse_allocation", REFUSE_ALLOCATION_OF=str(items))))
        self.assertEqual((run.error(), run.status), ("out of memory for the report", 1))
        self.assertEqual(run.stdout, f"{ENDPOINT}?q=x\n")


@unittest.skipIf(SANITIZED, "AddressSanitizer needs more address space than the limits leave")
class AsUsersRun(FakeServiceTest):
    """The memory sweep of runs as users run them: no proxy, the service's name looked up. Apart from OutOfMemory,
    whose checks it shares, so that the two take their time side by side."""

    outcome_of = OutOfMemory.outcome_of
    shortage = OutOfMemory.shortage
    bundle_with_test_ca = OutOfMemory.bundle_with_test_ca

    def test_any_address_space_with_the_name_looked_up(self):
        # As users search: no proxy, the service's name looked up on libcurl's resolver thread through glibc's name
        # service, from a name server that answers, and the fake on port 443. Every run ends in the loader's
        # refusal, one line with status 1, or the report, from too little to start until a whole MiB more has
        # brought nothing but the report: with the system's roots and with one, each with and without a first
        # answer that redirects with a Location of 30 kB (over HTTP/1.1, as the fake's HPACK takes 0.2 s for it).
        # 8 KiB at a time, which meets any band 8 KiB wide: faults were found in bands of 12. The look-up thread's
        # stack is as large as the stack limit, and what goes wrong near its start moves up with it: the limit is
        # 64 KiB here, where the sweep is shortest, and where few runs meet a libcurl (8.20 and later) that waits
        # for the connect limit when it cannot start the thread. scripts/sweep-memory sweeps 4 KiB at a time, at
        # 8 MiB too (SWEEP_STEP_KIB, SWEEP_STACKS_KIB).
        system_roots = "/etc/ssl/certs/ca-certificates.crt"
        stacks = [int(kib) for kib in os.environ.get("SWEEP_STACKS_KIB", "64").split(",")]
        step = int(os.environ.get("SWEEP_STEP_KIB", "8"))
        sweeps = [
            # what, trusted roots, protocols offered, whether a redirect comes first
            ("the system's roots", system_roots, ("h2", "http/1.1"), False),
            ("the system's roots, redirected with a 30 kB Location", system_roots, ("http/1.1",), True),
            ("one root", None, ("h2", "http/1.1"), False),
            ("one root, redirected with a 30 kB Location", None, ("http/1.1",), True),
        ]
        rows = 1_000
        item = json.dumps({"number": 1, "title": "t" * 300, "created_at": "2020-01-01T00:00:00Z"}).encode() + b","
        report = gzipped(gzip_member(b'{"total_count":1,"items":[', item * 1000, rows // 1000, b"{}]}"))
        moved = Reply(status=302, headers=[("location", f"{ENDPOINT}?q=x&padding={'a' * 30_000}")])
        for (what, roots, alpn, redirected), stack in [(sweep, stack) for stack in stacks for sweep in sweeps]:
            with self.subTest(what, stack_kib=stack):
                if roots and not os.path.exists(roots):
                    self.skipTest(f"no {roots} on this machine")
                self.fake.close()
                self.fake = fake_github.FakeGitHub(CERTIFICATES, alpn=alpn)
                self.fake.responder = lambda request: moved if redirected and "padding" not in request.path else report
                env = self.environment(**({"SSL_CERT_FILE": self.bundle_with_test_ca(roots)} if roots else {}))
                del env["HTTPS_PROXY"]
                outcomes = self.sweep_with_the_name_looked_up(env, stack << 10, step, rows + 1)
                self.assertIn("report", outcomes)
                self.assertTrue(self.fake.requests, "the fake was never reached")

    def sweep_with_the_name_looked_up(self, env, stack, step_kib, issues):
        """The outcomes of runs with the name looked up (see AsUsersRun), each
        checked: 128 KiB at a time up to the first run the loader starts, then `step_kib` at a time from 128 KiB
        below it, a MiB at once, until a whole MiB has brought nothing but the report."""
        def outcomes(spaces):
            limits = [{"limits": {"RLIMIT_AS": kib << 10, "RLIMIT_STACK": stack}} for kib in spaces]
            runs = runs_in_namespaces(self, [ISSUE_REPORT, "x"], limits, env)
            return [self.outcome_of(run, f"{kib} KiB", issues, also=MEMORY_IN_LIBCURLS_WORDS)
                    for kib, run in zip(spaces, runs)]

        started = None  # the least address space, 128 KiB at a time, that the loader starts a run in
        for first in range(16 << 10, 64 << 10, 4 << 10):
            coarse = range(first, first + (4 << 10), 128)
            started = next((kib for kib, outcome in zip(coarse, outcomes(coarse)) if outcome != "loader"), None)
            if started:
                break
        seen = set()
        reports_since = None  # the least address space of the latest run of reports
        for first in range(started - 128, 256 << 10, 1 << 10):
            spaces = range(first, first + (1 << 10), step_kib)
            for kib, outcome in zip(spaces, outcomes(spaces)):
                seen.add(outcome)
                reports_since = (reports_since or kib) if outcome == "report" else None
            if reports_since is not None and spaces[-1] + step_kib - reports_since >= 1 << 10:
                return seen
        self.fail("no whole MiB of reports below 256 MiB")


if __name__ == "__main__":
    unittest.main()
