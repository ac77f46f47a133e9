"""A broken or hostile server: every answer ends in bounded time and memory, with one clear line and status 1.

Limits of time run through the search probe, shortened to a second or two; limits of size run through the
real binary with its real limits.
"""

import json
import socket
import time
import unittest
import zlib

from support import ENDPOINT, FakeServiceTest, HTTP1Only, Reply
from fake_github import zeros

GiB = 1 << 30
MiB = 1 << 20
SHORT = dict(idle_ms=1000, total_ms=4000, tls_ms=1000)


def answer(items=1):
    return json.dumps({"total_count": items, "items": [
        {"number": n, "title": "t", "user": {"login": "u"}, "created_at": "2020-01-01T00:00:00Z"}
        for n in range(items)]}).encode()


def endless_string(total, key="padding"):
    """A search answer that is still inside one string after `total` bytes."""
    yield b'{"total_count": 1, "%s": "' % key.encode()
    for chunk in zeros(total):
        yield chunk.replace(b"\0", b"a")


class Timing(FakeServiceTest):
    """Each time limit, shortened; the run must end soon after it with a line that names it."""

    def timed_probe(self, reply, **limits):
        self.answer(reply)
        started = time.monotonic()
        run = self.probe(timeout=30, **{**SHORT, **limits})
        return run, time.monotonic() - started

    def test_a_head_that_never_comes(self):
        run, took = self.timed_probe(Reply(stall_head=30, body=answer()))
        self.assertRegex(run.stderr, r'^Get "https://127.0.0.1:\d+/search/issues\?q=x": the server sent nothing for 1s\n$')
        self.assertEqual(run.status, 1)
        self.assertLess(took, 10)

    def test_a_body_that_stalls_midway(self):
        run, took = self.timed_probe(Reply(body=answer(50), stall_after=(100, 30)))
        self.assertEqual(run.stderr, "reading the answer: the server sent nothing for 1s, 100 bytes into the body\n")
        self.assertLess(took, 10)

    def test_a_slow_drip_meets_the_overall_limit(self):
        run, took = self.timed_probe(Reply(body=answer(50), drip=(10, 0.3)))
        self.assertRegex(run.stderr, r"^reading the answer: gave up after 4s in all, \d+ bytes into the body\n$")
        self.assertLess(took, 12)

    def test_a_connection_that_never_completes(self):
        # A listener whose queue of unaccepted connections is full drops new SYNs, so connecting to it hangs.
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
        started = time.monotonic()
        run = self.probe(env=self.environment(HTTPS_PROXY=f"http://127.0.0.1:{port}"), timeout=30, connect_ms=1000)
        self.assertRegex(run.stderr, r'^Get "[^"]+": could not connect within 1s\n$')
        self.assertLess(time.monotonic() - started, 10)

    def test_a_tls_handshake_that_never_finishes(self):
        self.fake.mode = "stall handshake"
        run, took = self.timed_probe(Reply())
        self.assertRegex(run.stderr, r'^Get "[^"]+": the TLS handshake did not finish within 1s\n$')
        self.assertLess(took, 10)

    def test_a_slow_redirect_loop_meets_the_redirect_limit(self):
        self.fake.responder = lambda request: Reply(status=307, headers=[("location", request.path)], stall_head=0.1)
        run = self.probe(**SHORT)
        self.assertRegex(run.stderr, r'^Get "[^"]+": stopped after 10 redirects\n$')


class Broken(FakeServiceTest):
    """Answers that break off or make no sense, through the real binary; checked over HTTP/2 and HTTP/1.1."""

    def assert_fails(self, run, pattern):
        self.assertRegex(run.error(), pattern)
        self.assertEqual(run.stdout, f"{ENDPOINT}?q=x\n")
        self.assertEqual(run.status, 1)
        self.assertLess(run.peak_memory, GiB)

    def test_a_connection_closed_right_after_accept(self):
        self.fake.mode = "close on accept"
        self.assert_fails(self.issue_report("x"), r'^Get "https://api.github.com/search/issues\?q=x": .+')

    def test_a_truncated_gzip_stream(self):
        compressed = zlib.compress(answer(200), wbits=16 + zlib.MAX_WBITS)
        self.answer(Reply(body=compressed[:len(compressed) // 2], headers=[("content-encoding", "gzip")]))
        self.assert_fails(self.issue_report("x"), r"^decoding the answer: the body ended before its JSON value did")

    def test_a_gzip_bomb_stops_at_the_size_limit(self):
        self.answer(Reply(body=endless_string(1 * GiB), gzip=True))
        self.assert_fails(self.issue_report("x", timeout=120),
                          r"^reading the answer: the answer is larger than 64 MiB, \d+ bytes into the body$")

    def test_a_huge_plain_body_stops_at_the_size_limit(self):
        self.answer(Reply(body=endless_string(200 * MiB)))
        self.assert_fails(self.issue_report("x", timeout=120),
                          r"^reading the answer: the answer is larger than 64 MiB, \d+ bytes into the body$")

    def test_a_huge_title_stops_at_the_size_limit_too(self):
        body = b'{"total_count":1,"items":[{"number":1,"title":"' + b"t" * (100 * MiB) + b'"}]}'
        self.answer(Reply(body=body))
        self.assert_fails(self.issue_report("x", timeout=120), r"^reading the answer: the answer is larger than 64 MiB")

    def test_a_huge_header(self):
        for headers in ([("x-big", "a" * 200_000)], [(f"x-h{n}", "a" * 8000) for n in range(200)]):
            self.answer(Reply(headers=headers, body=answer()))
            self.assert_fails(self.issue_report("x"), r'^Get "https://api.github.com/search/issues\?q=x": .+')

    def test_deep_nesting_in_an_unknown_value(self):
        self.answer(Reply(body=b'{"x":' + b"[" * 10_000 + b"]" * 10_000 + b',"total_count":3}'))
        run = self.issue_report("x")
        self.assertEqual((run.stdout, run.status), (f"{ENDPOINT}?q=x\n3 issues:\n", 0))
        self.answer(Reply(body=b'{"x":' + b"[" * 1_000_000))
        self.assert_fails(self.issue_report("x"), r"^decoding the answer: arrays and objects nested deeper than")


class BrokenOverHTTP1(HTTP1Only, Broken):
    def test_a_body_that_ends_early_without_a_length(self):
        self.answer(Reply(body=answer(100), content_length=False, cut_after=1000))
        self.assert_fails(self.issue_report("x"), r"^decoding the answer: the body ended before its JSON value did")

    def test_odd_status_lines(self):
        cases = [
            (b"HTTP/1.1 403 \x1b]0;owned\x07Forbidden\xff", "search query failed: 403 \ufffd]0;owned\ufffdForbidden\ufffd"),
            (b"HTTP/1.1 500", "search query failed: 500 "),
            (b"HTTP/1.1 404 " + "Ñot Føund".encode(), "search query failed: 404 Ñot Føund"),
        ]
        for status_line, error in cases:
            self.answer(Reply(status_line=status_line))
            self.assertEqual(self.issue_report("x").error(), error)
        for status_line in (b"HTTP/1.1 20 OK", b"HTTP/1.1 ABC Nope", b"SPDY/3 200 OK", b""):
            self.answer(Reply(status_line=status_line))
            self.assert_fails(self.issue_report("x"), r'^Get "https://api.github.com/search/issues\?q=x": .+')


class BrokenOverHTTP2(Broken):
    def test_a_stream_reset_midway(self):
        self.answer(Reply(body=answer(500), cut_after=5000))
        self.assert_fails(self.issue_report("x"), r"^reading the answer: .*, 5000 bytes into the body$")


del Broken  # run only through its two protocol-specific subclasses


if __name__ == "__main__":
    unittest.main()
