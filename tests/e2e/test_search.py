"""A person's sessions with issue-report: the command, what the service answers, and exactly what is printed."""

import base64
import json
import os
import re
import resource
import subprocess
import tempfile
import threading
import time
import unittest

from support import (CERTIFICATES, ENDPOINT, ISSUE_REPORT, SEARCH_PROBE, FakeServiceTest, HTTP1Only, Reply, Run,
                     fact, fake_github, limit_line, network_isolation, preloaded)


def issue(number, login="octocat", title="A title", created_at="2020-01-02T03:04:05Z"):
    return {"url": f"https://api.github.com/repos/o/r/issues/{number}", "number": number,
            "html_url": f"https://github.com/o/r/issues/{number}", "title": title, "state": "open",
            "user": {"login": login, "id": 1, "html_url": f"https://github.com/{login}"},
            "labels": [{"id": 1, "name": "bug", "color": "d73a4a"}], "comments": 3,
            "created_at": created_at, "updated_at": created_at, "body": "Steps:\n1. run it\n"}


def answer_body(total_count, items):
    return json.dumps({"total_count": total_count, "incomplete_results": False, "items": items}).encode()


class Search(FakeServiceTest):
    """What every protocol must do alike; runs over HTTP/2 here and over HTTP/1.1 in the subclass."""

    def test_prints_the_url_and_the_count(self):
        self.answer(Reply(body=answer_body(1234, [issue(1), issue(2)])))
        run = self.issue_report("repo:golang/go", "is:open", "json", "decoder")
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 0)
        self.assertTrue(run.stdout.startswith(
            f"{ENDPOINT}?q=repo%3Agolang%2Fgo+is%3Aopen+json+decoder\n1234 issues:\n"), run.stdout)
        request = self.fake.requests[-1]
        self.assertEqual(request.path, "/search/issues?q=repo%3Agolang%2Fgo+is%3Aopen+json+decoder")
        self.assertEqual(request.protocol, self.expected_protocol)
        self.assertRegex(request.headers["user-agent"], r"^issue-report/\d+\.\d+\.\d+ libcurl/")
        self.assertEqual(request.headers["accept-encoding"], "gzip")
        self.assertNotIn("authorization", request.headers)
        self.assertEqual(self.fake.connect_targets, ["api.github.com:443"])

    expected_protocol = "h2"

    def test_every_argument_is_a_term_and_none_is_an_empty_query(self):
        for terms, query in (([], ""), (["-v", "--help"], "-v+--help"), (["naïve café"], "na%C3%AFve+caf%C3%A9")):
            run = self.issue_report(*terms)
            self.assertEqual(run.stdout, f"{ENDPOINT}?q={query}\n0 issues:\n")
            self.assertEqual(run.status, 0)

    def test_the_count_is_printed_as_the_service_says(self):
        self.answer(Reply(body=answer_body(-5, [])))
        self.assertEqual(self.issue_report("x").stdout, f"{ENDPOINT}?q=x\n-5 issues:\n")
        self.answer(Reply(body=answer_body(1, [])))
        self.assertEqual(self.issue_report("x").stdout, f"{ENDPOINT}?q=x\n1 issues:\n")

    def test_a_refused_search_logs_the_status_and_exits_1(self):
        self.answer(Reply(status=403, body=b'{"message":"API rate limit exceeded"}'))
        run = self.issue_report("x")
        self.assertEqual(run.error(), "search query failed: 403 Forbidden")
        self.assertEqual(run.stdout, f"{ENDPOINT}?q=x\n")
        self.assertEqual(run.status, 1)

    def test_a_redirect_is_followed(self):
        for status in (301, 302, 303, 307, 308):
            with self.subTest(status):
                self.fake.requests.clear()
                self.fake.responder = lambda request, status=status: (
                    Reply(status=status, headers=[("location", "/moved/search?q=x")])
                    if request.path.startswith("/search") else Reply(body=answer_body(9, [])))
                run = self.issue_report("x")
                self.assertEqual((run.stdout, run.stderr, run.status), (f"{ENDPOINT}?q=x\n9 issues:\n", "", 0))
                self.assertEqual([r.path for r in self.fake.requests], ["/search/issues?q=x", "/moved/search?q=x"])

    def test_the_tenth_redirect_fails_the_search(self):
        self.fake.responder = lambda request: Reply(status=301, headers=[("location", f"/r{len(self.fake.requests)}")])
        run = self.issue_report("x")
        self.assertEqual(run.error(), f'Get "https://api.github.com/r9": {limit_line("requests")}')
        self.assertEqual(len(self.fake.requests), 10)
        self.assertEqual(run.status, 1)

    def test_other_3xx_answers_are_final(self):
        for status, text in ((300, "300 Multiple Choices"), (304, "304 Not Modified"), (302, "302 Found")):
            headers = [("location", "/elsewhere")] if status != 302 else []  # a 302 without a Location stays
            self.answer(Reply(status=status, headers=headers))
            run = self.issue_report("x")
            self.assertEqual((run.error(), run.status), (f"search query failed: {text}", 1))

    def test_a_redirect_to_another_scheme_is_refused(self):
        for location in ("file:///etc/passwd", "ftp://example.com/x"):
            self.answer(Reply(status=302, headers=[("location", location)]))
            run = self.issue_report("x")
            self.assertRegex(run.error(), r'^Get "https://api.github.com/search/issues\?q=x": refused a redirect to '
                                          r'(file|ftp): only http and https are followed$')

    def test_a_gzip_body_is_undone(self):
        self.answer(Reply(body=answer_body(77, [issue(1, "gzipped")]), gzip=True))
        stdout = self.issue_report("x").stdout
        self.assertTrue(stdout.startswith(f"{ENDPOINT}?q=x\n77 issues:\n"), stdout)
        self.assertIn(" gzipped ", stdout)

    def test_an_empty_200_body_fails_decoding(self):
        self.answer(Reply(body=b""))
        run = self.issue_report("x")
        self.assertEqual((run.error(), run.status),
                         ("decoding the answer: the body ended before its JSON value did at byte 0", 1))

    def test_a_body_that_is_no_search_answer_fails_decoding(self):
        self.answer(Reply(body=b'{"total_count": 1, "items": [{"number": 12.5}]}'))
        run = self.issue_report("x")
        self.assertEqual(run.error(), 'decoding the answer: "number" of item 1 must be an integer within 64 bits, '
                                      'got 12.5 at byte 44')
        self.assertEqual(run.stdout, f"{ENDPOINT}?q=x\n")

    def test_a_body_cut_short_fails(self):
        body = answer_body(3, [issue(1), issue(2)])
        self.answer(Reply(body=body, cut_after=100))
        run = self.issue_report("x")
        self.assertEqual(run.status, 1)
        self.assertRegex(run.error(), r"^reading the answer: .*, 100 bytes into the body$")

    def test_a_null_item_is_passed_over(self):
        self.answer(Reply(body=b'{"total_count": 2, "items": [null, ' + json.dumps(issue(1)).encode() + b"]}"))
        run = self.issue_report("x")
        self.assertEqual((run.stderr, run.status), ("", 0))

    def test_an_unpaired_surrogate_in_a_title_does_not_fail_the_search(self):
        self.answer(Reply(body=b'{"total_count":1,"items":[{"number":1,"title":"cut \\ud83d"}]}'))
        run = self.issue_report("x")
        self.assertEqual((run.stderr, run.status), ("", 0))

    def test_the_status_says_whether_the_report_was_written_whole(self):
        # 3,000 rows, 351 kB: more than a pipe holds, so that a reader that is late or gone meets the report
        # midway, not only its first line.
        count = 3000
        report_reply = Reply(body=answer_body(count, [issue(n) for n in range(count)]))
        report = (f"{ENDPOINT}?q=x\n{count} issues:\n\n#Created at least a year ago\n" +
                  "".join(f"{n:<5} {'octocat':>9} {'A title':>55}\n" for n in range(count))).encode()
        refused = Reply(status=403)
        cases = [
            # what, the answer, standard output, the line on standard error (None: none, and status 0; else
            # status 1), what standard output must hold (None: anything)
            ("a full device", report_reply, self.full_device, "writing the report: No space left on device", None),
            ("a full device, the search refused", refused, self.full_device,
             "writing the report: No space left on device", None),
            ("a pipe closed before the run", report_reply, self.closed_pipe, None, None),
            ("a pipe closed after the first line", report_reply, self.pipe_read_for_one_line, None, None),
            ("a non-blocking pipe, full at the start and read late", report_reply, self.late_non_blocking_pipe,
             None, report),
            ("a file that may grow to 1,000 bytes", report_reply, self.file_of_at_most(1000),
             "writing the report: File too large", report[:1000]),
            ("a device that takes nothing and names no error", report_reply,
             self.broken_file(BROKEN_WRITE_TO_STDOUT="0"), "writing the report: No space left on device", b""),
            ("a file whose closing fails, as NFS reports a write that failed", report_reply,
             self.broken_file(BROKEN_CLOSE_OF_STDOUT="EIO"), "writing the report: Input/output error", report),
            ("a non-blocking pipe for both outputs, full again when the line goes out",
             Reply(status=403, stall_head=1), self.shared_non_blocking_pipe, "search query failed: 403 Forbidden",
             f"{ENDPOINT}?q=x\n"),
        ]
        for what, reply, standard_output, line, holds in cases:
            with self.subTest(what):
                self.answer(reply)
                run, written = standard_output()
                if line is None:
                    self.assertEqual((run.stderr, run.status), ("", 0))
                else:
                    self.assertEqual((run.error(), run.status), (line, 1))
                if holds is not None:
                    self.assertEqual(written, holds)

    # Each kind of standard output runs the search for "x" into it, and returns the run and what it was given.

    def full_device(self):
        with open("/dev/full", "wb") as stdout:
            return self.issue_report("x", stdout=stdout), None

    def closed_pipe(self):
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return self.issue_report("x", stdout=writer), None
        finally:
            os.close(writer)

    def pipe_read_for_one_line(self):
        """`issue-report x | head -1`."""
        reader, writer = os.pipe()

        def read_one_line():
            with os.fdopen(reader, "rb") as lines:
                lines.readline()

        thread = threading.Thread(target=read_one_line)
        thread.start()
        try:
            return self.issue_report("x", stdout=writer), None
        finally:
            os.close(writer)
            thread.join()

    @staticmethod
    def read_while_running(reader, writer, read, run):
        """Returns what `run` returns, `read` draining the pipe on a thread of its own meanwhile; closes both ends."""
        thread = threading.Thread(target=read)
        thread.start()
        try:
            return run()
        finally:
            os.close(writer)
            thread.join()
            os.close(reader)

    def late_non_blocking_pipe(self):
        """A pipe that another process left non-blocking, as full as it gets when the run starts, whose reader
        comes late twice: the URL line, then the report, meet a pipe that is not ready."""
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filled = 0
        try:
            while True:
                filled += os.write(writer, b"." * 65536)
        except BlockingIOError:
            pass
        received = bytearray()

        def read_late():
            time.sleep(0.5)
            while b"\n" not in received and (chunk := os.read(reader, 65536)):
                received.extend(chunk)
            time.sleep(1)
            while chunk := os.read(reader, 65536):
                received.extend(chunk)

        run = self.read_while_running(reader, writer, read_late, lambda: self.issue_report("x", stdout=writer))
        self.assertEqual(bytes(received[:filled]), b"." * filled)
        return run, bytes(received[filled:])

    def shared_non_blocking_pipe(self):
        """Standard output and standard error into one pipe that another process left non-blocking, which another
        writer fills again once the URL line is read and which is read again a second later: the line on standard
        error meets a pipe that is not ready. What comes after the URL line is taken for standard error."""
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        filler = b"~"  # a byte neither output holds
        received = bytearray()

        def read_late():
            while b"\n" not in received and (chunk := os.read(reader, 65536)):
                received.extend(chunk)
            try:
                while True:
                    os.write(writer, filler * 4096)
            except BlockingIOError:
                pass
            time.sleep(2)
            while chunk := os.read(reader, 65536):
                received.extend(chunk)

        process = self.read_while_running(reader, writer, read_late, lambda: subprocess.run(
            [ISSUE_REPORT, "x"], env=self.environment(), stdout=writer, stderr=writer, timeout=60))
        stdout, _, stderr = bytes(received).replace(filler, b"").decode().partition("\n")
        return Run(stdout + "\n", stderr, process.returncode, 0), stdout + "\n"

    def broken_file(self, **ways):
        """A file, as a platform broken in these ways (tests/broken_platform.c) gives it."""
        def standard_output():
            env = self.environment(**preloaded(self, "broken_platform", **ways))
            with tempfile.TemporaryFile() as stdout:
                run = self.issue_report("x", stdout=stdout, env=env)
                stdout.seek(0)
                return run, stdout.read()
        return standard_output

    def file_of_at_most(self, limit):
        """A file that may grow to `limit` bytes (`ulimit -f`)."""
        def standard_output():
            with tempfile.TemporaryFile() as stdout:
                run = self.issue_report("x", stdout=stdout, limits={resource.RLIMIT_FSIZE: limit})
                stdout.seek(0)
                return run, stdout.read()
        return standard_output


class SearchOverHTTP1(HTTP1Only, Search):
    expected_protocol = "http/1.1"

    def test_the_reason_phrase_is_the_one_sent(self):
        for status, reason in ((403, "Forbidden"), (422, "Unprocessable Entity"), (403, "Rate Limited"),
                               (599, "Whatever")):
            self.answer(Reply(status=status, reason=reason))
            run = self.issue_report("x")
            self.assertEqual((run.error(), run.status), (f"search query failed: {status} {reason}", 1))

    def test_an_empty_reason_phrase_leaves_no_trailing_blank(self):
        # "HTTP/1.1 429 ": the customary phrase stands in, as over HTTP/2; a code without one stands alone.
        for status, text in ((429, "429 Too Many Requests"), (599, "599")):
            self.answer(Reply(status=status, reason=""))
            run = self.issue_report("x")
            self.assertEqual((run.error(), run.status), (f"search query failed: {text}", 1))

    def test_a_body_cut_short_without_a_length_fails_decoding(self):
        self.answer(Reply(body=answer_body(3, [issue(1)]), content_length=False, cut_after=50))
        run = self.issue_report("x")
        self.assertEqual(run.error(), "decoding the answer: the body ended before its JSON value did at byte 50")


class SearchOverHTTP2(Search):
    def test_the_registered_reason_phrase_stands_in(self):
        for status, text in ((403, "403 Forbidden"), (422, "422 Unprocessable Entity"), (599, "599")):
            self.answer(Reply(status=status))
            run = self.issue_report("x")
            self.assertEqual((run.error(), run.status), (f"search query failed: {text}", 1))


del Search  # run only through its two protocol-specific subclasses


# A certificate from a CA that is not trusted, in libcurl's words: the handshake's failure, or (libcurl 8.2x,
# where the handshake may finish first) its own check after it.
UNKNOWN_ISSUER = re.compile(rf'^Get "{re.escape(ENDPOINT)}\?q=x": SSL certificate '
                            r"(problem|(OpenSSL )?verify result): unable to get local issuer certificate( \(20\))?$")


class Trust(FakeServiceTest):
    certificate = "untrusted"

    def test_a_certificate_from_an_unknown_ca_is_refused(self):
        run = self.issue_report("x")
        self.assertRegex(run.error(), UNKNOWN_ISSUER)
        self.assertEqual((run.stdout, run.status), (f"{ENDPOINT}?q=x\n", 1))
        self.assertEqual(self.fake.requests, [])

    def test_without_the_test_ca_the_system_roots_do_not_trust_the_fake_either(self):
        env = self.environment()
        del env["SSL_CERT_FILE"]
        run = self.issue_report("x", env=env)
        self.assertRegex(run.error(), UNKNOWN_ISSUER)
        self.assertEqual((run.status, self.fake.requests), (1, []))

    def test_a_libcurl_that_does_not_speak_tls_through_openssl_makes_no_connection(self):
        # Only OpenSSL lets the client check that a certificate names its host in a subjectAltName: a libcurl built
        # on another TLS library, swapped in under the binary, ends the run before any connection.
        env = self.environment(**preloaded(self, "broken_platform", BROKEN_TLS_LIBRARY="GnuTLS/3.8.9"))
        run = self.issue_report("x", env=env)
        self.assertEqual((run.error(), run.status), (
            f'Get "{ENDPOINT}?q=x": libcurl speaks TLS through GnuTLS/3.8.9, and issue-report needs OpenSSL', 1))
        self.assertEqual(self.fake.connect_targets, [])


NO_SUBJECT_ALT_NAME = ("SSL certificate problem: the certificate names no host in a subjectAltName (a CN alone is "
                       "not accepted)")


class CertificateNames(FakeServiceTest):
    """A certificate must name its host in a subjectAltName, the service's and an HTTPS proxy's alike; the CAs
    above it name none, and a chain through an intermediate CA, as every real chain is, stays trusted."""

    def test_only_a_subjectaltname_names_the_host(self):
        cases = [
            # what, the service's certificate, the proxy's (None: a plain proxy), refused
            ("the host in the CN only", "nosan", None, True),
            ("an email address as the only subjectAltName", "san-email-only", None, True),
            ("a URI as the only subjectAltName", "san-uri-only", None, True),
            ("a chain through an intermediate CA", "via-intermediate", None, False),
            ("a proxy named in its CN only", "server", "proxy-nosan", True),
            ("a proxy's chain through an intermediate CA", "server", "proxy-via-intermediate", False),
            ("both chains through intermediate CAs", "via-intermediate", "proxy-via-intermediate", False),
        ]
        for what, certificate, proxy_certificate, refused in cases:
            with self.subTest(what):
                self.fake.close()
                self.fake = fake_github.FakeGitHub(CERTIFICATES, certificate=certificate,
                                                   proxy_certificate=proxy_certificate)
                run = self.issue_report("x", env=self.environment(SSL_CERT_FILE=CERTIFICATES["ca+proxy-ca.pem"]))
                if refused:
                    self.assertEqual((run.error(), run.status), (f'Get "{ENDPOINT}?q=x": {NO_SUBJECT_ALT_NAME}', 1))
                    self.assertEqual(self.fake.requests, [])
                else:
                    self.assertEqual((run.stderr, run.status), ("", 0))
                    self.assertEqual(len(self.fake.requests), 1)

    def test_a_subjectaltname_read_without_memory_is_not_passed_over(self):
        # libcurl matches the host against the subjectAltName, and where it cannot read one, as when an allocation
        # fails, against the CN. A certificate for other hosts that has the service's name in its CN is refused
        # all the same, whichever copy of its long name runs out of memory: OpenSSL's, the client's, libcurl's, or
        # none (the first of them refused, then the second, and so on past the last), and no run sends the request.
        # The line is memory's, or where no copy was refused, libcurl's refusal of a name that does not match.
        self.fake.close()
        self.fake = fake_github.FakeGitHub(CERTIFICATES, certificate="other-hosts-in-san")
        mismatch = self.issue_report("x").error()
        for first in range(1, 9):
            with self.subTest(f"from the copy {first} of the long name on"):
                self.fake.requests.clear()
                run = self.issue_report("x", env=self.environment(**preloaded(
                    self, "refuse_allocation", REFUSE_ALLOCATION_OF=str(len(fake_github.LONG_NAME) + 1),
                    REFUSE_ALLOCATION_FROM=str(first))))
                self.assertEqual(run.status, 1, run.stderr)
                self.assertIn(run.error(), (f'Get "{ENDPOINT}?q=x": out of memory', mismatch))
                self.assertEqual(self.fake.requests, [])


class HTTPSProxy(FakeServiceTest):
    """A proxy reached over TLS is checked against the same roots as the server."""

    proxy_certificate = "proxy"

    def environment(self, **extra):
        return super().environment(**{"SSL_CERT_FILE": CERTIFICATES["ca+proxy-ca.pem"], **extra})

    def test_a_proxy_whose_ca_is_in_ssl_cert_file_is_trusted(self):
        run = self.issue_report("x")
        self.assertEqual((run.stderr, run.status), ("", 0))
        self.assertEqual(self.fake.connect_targets, ["api.github.com:443"])

    def test_a_proxy_whose_ca_is_not_trusted_is_refused(self):
        run = self.issue_report("x", env=self.environment(SSL_CERT_FILE=CERTIFICATES["ca.pem"]))
        self.assertRegex(run.error(), f'^Get "{re.escape(ENDPOINT)}\\?q=x": .+')
        self.assertEqual(run.status, 1)
        self.assertEqual(self.fake.connect_targets, [])


class Transport(FakeServiceTest):
    def test_a_transport_error_is_framed_with_the_method_and_url(self):
        run = self.issue_report("a", "b", env=self.environment(HTTPS_PROXY="http://127.0.0.1:9"))
        self.assertRegex(run.error(), r'^Get "https://api.github.com/search/issues\?q=a\+b": .+')
        self.assertEqual((run.stdout, run.status), (f"{ENDPOINT}?q=a+b\n", 1))

    def test_the_lower_case_proxy_variable_counts(self):
        env = self.environment()
        env["https_proxy"] = env.pop("HTTPS_PROXY")
        self.assertEqual(self.issue_report("x", env=env).status, 0)
        self.assertEqual(self.fake.connect_targets, ["api.github.com:443"])

    def test_no_proxy_exempts_a_host(self):
        # The probe goes to the fake's own address, so that an exempted request stays on this machine too.
        self.assertEqual(self.probe().status, 0)
        self.assertEqual(len(self.fake.connect_targets), 1)
        for variable in ("NO_PROXY", "no_proxy"):
            run = self.probe(env=self.environment(**{variable: "127.0.0.1"}))
            self.assertEqual(run.status, 0)
            self.assertEqual(len(self.fake.connect_targets), 1, variable)
        self.assertEqual(len(self.fake.requests), 3)

    def test_the_hosts_no_proxy_exempts(self):
        # In a network namespace of its own, where neither the proxy nor any name server can be reached: a run the
        # proxy would carry fails to reach it, in words that name the proxy's address ("to 127.0.0.1 port N" up to
        # libcurl 8.19, "to api.github.com port 443 via 127.0.0.1" in 8.20, "to api.github.com:443 over proxy
        # 127.0.0.1" from 8.21), and one NO_PROXY exempts looks the service's name up itself, and fails on that.
        # libcurl up to 8.8 also takes a blank between two names as a comma; from 8.9, a blank that no comma follows
        # ends the list.
        self.assertEqual(self.issue_report("x").status, 0)
        libcurl = tuple(int(part) for part in re.search(
            r"libcurl/(\d+)\.(\d+)", self.fake.requests[-1].headers["user-agent"]).groups())
        ends_the_list_from = tuple(int(part) for part in fact("runs", "no_proxy_blank_ends_the_list_from").split("."))
        blank_splits = "exempt" if libcurl < ends_the_list_from else "proxied"
        cases = [
            # NO_PROXY, whether it exempts api.github.com
            ("api.github.com", "exempt"),
            ("github.com", "exempt"),
            (".github.com", "exempt"),
            ("GitHub.COM", "exempt"),
            ("*", "exempt"),
            ("example.com,github.com", "exempt"),
            ("example.com, github.com", "exempt"),
            ("example.com github.com", blank_splits),
            ("notgithub.com", "proxied"),
            ("api.github.co", "proxied"),
            ("github.com.example", "proxied"),
            ("127.0.0.0/8", "proxied"),
        ]
        for no_proxy, expected in cases:
            with self.subTest(no_proxy):
                run = self.run_binary([*network_isolation(self), ISSUE_REPORT, "x"],
                                      env=self.environment(NO_PROXY=no_proxy))
                cause = run.error().removeprefix(f'Get "{ENDPOINT}?q=x": ')
                if expected == "exempt":
                    self.assertEqual(cause, "Could not resolve host: api.github.com")
                else:
                    self.assertRegex(cause, r"^Failed to connect to .*\b127\.0\.0\.1\b")

    def test_an_address_in_no_proxy_exempts_a_url_that_names_it(self):
        # The probe asks the fake's own address: exempted, it goes there straight, past the proxy.
        for no_proxy, proxied in (("127.0.0.0/8", 0), ("127.0.0.1", 0), ("::1", 1), ("10.0.0.0/8", 1)):
            with self.subTest(no_proxy):
                self.fake.connect_targets.clear()
                self.assertEqual(self.probe(env=self.environment(NO_PROXY=no_proxy)).status, 0)
                self.assertEqual(len(self.fake.connect_targets), proxied)

    def test_proxy_credentials_reach_the_proxy_and_no_line_shows_a_password(self):
        # Decoded once, as the URL writes them, whatever the libcurl: up to 8.7 it decodes what it is given again.
        for written, sent in (("ann:s3cr%3At", b"ann:s3cr:t"), ("ann:100%25ab", b"ann:100%ab"),
                              ("%2541nn:%252F", b"%41nn:%2F")):
            with self.subTest(written):
                self.fake.connect_heads.clear()
                proxy = self.fake.proxy_url.replace("http://", f"http://{written}@")
                self.assertEqual(self.issue_report("x", env=self.environment(HTTPS_PROXY=proxy)).status, 0)
                self.assertIn("Proxy-Authorization: Basic " + base64.b64encode(sent).decode(),
                              self.fake.connect_heads[0].split("\r\n"))
        for proxy, cause in (("http://ann:s3cret@[bad:3128", "HTTPS_PROXY is not a valid URL: Bad IPv6 address"),
                             ("htp://ann:s3cret@127.0.0.1:9", "HTTPS_PROXY has the scheme htp, which is not supported: "
                                                              "use http, https, socks5 or socks5h")):
            run = self.issue_report("x", env=self.environment(HTTPS_PROXY=proxy))
            self.assertEqual((run.error(), run.status), (f'Get "{ENDPOINT}?q=x": {cause}', 1))

    def test_the_schemes_a_proxy_may_have(self):
        # Through the probe, to localhost, which libcurl looks up without a name server: socks5 looks the name up
        # here and asks the proxy for an address, socks5h asks it for the name.
        tls_proxied = fake_github.FakeGitHub(CERTIFICATES, proxy_certificate="proxy")
        self.addCleanup(tls_proxied.close)
        reached = {"http": self.fake.connect_targets, "https": tls_proxied.connect_targets,
                   "socks": self.fake.socks_targets}
        http, https = self.fake.proxy_url.removeprefix("http://"), tls_proxied.proxy_url.removeprefix("https://")
        socks = f"127.0.0.1:{self.fake.socks_port}"
        url = f"https://localhost:{self.fake.port}/search/issues?q=x"
        named, looked_up = f"localhost:{self.fake.port}", rf"(127\.0\.0\.1|\[::1\]):{self.fake.port}"
        cases = [
            # HTTPS_PROXY, the proxy it reaches (None: refused), the target that proxy is asked for or the scheme
            (f"http://{http}", "http", named),
            (f"HTTP://{http}", "http", named),
            (http, "http", named),
            (f"https://{https}", "https", named),
            (f"socks5://{socks}", "socks", looked_up),
            (f"socks5h://{socks}", "socks", named),
            (f"socks4://{socks}", None, "socks4"),
            (f"socks4a://{socks}", None, "socks4a"),
            (f"socks://{socks}", None, "socks"),
            (f"ftp://{http}", None, "ftp"),
        ]
        for proxy, kind, expected in cases:
            with self.subTest(proxy):
                for targets in reached.values():
                    targets.clear()
                run = self.run_binary([SEARCH_PROBE, url], env=self.environment(
                    HTTPS_PROXY=proxy, SSL_CERT_FILE=CERTIFICATES["ca+proxy-ca.pem"]))
                if kind is None:
                    self.assertEqual((run.stderr, run.status), (
                        f'Get "{url}": HTTPS_PROXY has the scheme {expected}, which is not supported: use http, https, '
                        'socks5 or socks5h\n', 1))
                    self.assertEqual([name for name, targets in reached.items() if targets], [])
                else:
                    self.assertEqual((run.stderr, run.status), ("", 0))
                    self.assertEqual([name for name, targets in reached.items() if targets], [kind])
                    self.assertEqual(len(reached[kind]), 1)
                    self.assertRegex(reached[kind][0], f"^{expected}$")

    def test_a_password_in_a_redirect_is_not_shown(self):
        self.fake.responder = lambda request: Reply(status=302, headers=[("location", "https://ann:s3cret@api.github.com/r")])
        run = self.issue_report("x")
        self.assertEqual(run.error(), f'Get "https://ann:xxxxx@api.github.com/r": {limit_line("requests")}')

    def test_all_proxy_is_not_honoured(self):
        # In a network namespace of its own, where nothing answers: a run that took ALL_PROXY would fail to reach
        # that proxy, one that ignores it looks up the service's name itself, and fails on that.
        for variable in ("ALL_PROXY", "all_proxy"):
            with self.subTest(variable):
                env = self.environment(**{variable: self.fake.proxy_url, "NO_PROXY": ""})
                del env["HTTPS_PROXY"]
                run = self.run_binary([*network_isolation(self), ISSUE_REPORT, "x"], env=env)
                self.assertRegex(run.error(), rf'^Get "{re.escape(ENDPOINT)}\?q=x": '
                                              r"(Could not resolve host: |Failed to connect to )api\.github\.com\b")
                self.assertEqual(self.fake.connect_targets, [])


if __name__ == "__main__":
    unittest.main()
