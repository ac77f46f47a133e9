"""A fake of GitHub's issue-search service on loopback, for tests and the offline demo.

It speaks HTTPS with a certificate from a test CA made at start, over HTTP/2 or HTTP/1.1 as ALPN settles, and
sits behind a CONNECT proxy (and a SOCKS5 one): the client under test is pointed at the proxy with HTTPS_PROXY
and trusts the CA through SSL_CERT_FILE, so it runs unchanged and still asks for api.github.com. The proxies
never connect anywhere but the fake itself. It also answers on listeners that other network namespaces hand over
(take_listeners), where api.github.com is looked up and reached on port 443 with no proxy, as users reach it.

Each answer is a Reply, chosen per request by a function the test sets; besides well-formed answers it can
stall, drip, cut a body short, reset or refuse a stream, or never finish the TLS handshake. Until a test sets
one, the service's own rules choose (github_service.py): the search is refused where GitHub would refuse it, and
is otherwise answered with no issues, in the shape of today's answers.
"""

import concurrent.futures
import os
import secrets
import select
import socket
import ssl
import struct
import subprocess
import tempfile
import threading
import zlib

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

import github_service
from exchange import Reply, Request, reason_phrase  # noqa: F401 (Reply and Request are the tests' words too)


# A host name of a length nothing else in a run has: each copy of it a library makes is an allocation a test can
# refuse by its size alone (tests/refuse_allocation.c).
LONG_NAME = ".".join(["a" * 59] * 72) + ".test"


def make_certificates(directory):
    """Test CAs and certificates, as PEM files in `directory`; returns their paths by name.

    "ca" signs "server" (for api.github.com and 127.0.0.1), "nosan" (api.github.com in the CN only),
    "san-email-only" and "san-uri-only" (api.github.com in the CN, the subjectAltName naming no host),
    "other-hosts-in-san" (api.github.com in the CN, the subjectAltName naming other.test and LONG_NAME alone),
    "expired", "not-yet-valid" and "wrong-host" (for other.test), and "intermediate-ca", which signs
    "via-intermediate"; "ca-renewed" has the subject of "ca" and a key of its own, and signs "from-renewed-ca";
    "other-ca", trusted by nobody, signs "untrusted"; "proxy-ca" signs "proxy" and "proxy-nosan" for an HTTPS
    proxy on 127.0.0.1, and "proxy-intermediate-ca", which signs "proxy-via-intermediate". A certificate signed
    by an intermediate CA is sent with it: its file holds both. "ca+proxy-ca.pem" holds both roots;
    "ca-trusted.pem" and "ca-rejected.pem" hold "ca" as a TRUSTED CERTIFICATE, trusted or rejected for servers.
    A certificate's key is beside it, NAME.key.
    """
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=directory, capture_output=True)

    def new_key_and_request(name, subject):
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", subject)

    def sign(name, ca, extensions):
        with open(os.path.join(directory, f"{name}.ext"), "w") as f:
            f.write("[v3]\n" + "\n".join(extensions) + "\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
        # A serial of its own rather than one counted in a file, so that one CA can sign several at once.
        run("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key",
            "-set_serial", str(secrets.randbits(63)), "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext",
            "-extensions", "v3")

    def make_ca(name, subject=None):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{name}.key", "-out", f"{name}.pem", "-days", "2",
            "-subj", subject or f"/CN=issue-report {name}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")

    def make_intermediate_ca(name, ca):
        new_key_and_request(name, f"/CN=issue-report {name}")
        sign(name, ca, ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"])

    def make_certificate(name, ca, common_name, alt_names, dates=None):
        new_key_and_request(name, f"/CN={common_name}")
        extensions = ["basicConstraints=critical,CA:FALSE", "extendedKeyUsage=serverAuth"]
        if alt_names:
            extensions.append(f"subjectAltName={alt_names}")
        if dates is None:
            sign(name, ca, extensions)
            if ca.endswith("intermediate-ca"):
                with open(os.path.join(directory, f"{name}.pem"), "a") as chain, \
                        open(os.path.join(directory, f"{ca}.pem")) as intermediate:
                    chain.write(intermediate.read())
            return
        # Only `openssl ca` sets the start of validity in OpenSSL 3.0; it wants a database of its own.
        with open(os.path.join(directory, f"{name}.ext"), "w") as f:
            f.write("[server]\n" + "\n".join(extensions) + "\n")
        database = os.path.join(directory, f"{name}.db")
        os.makedirs(database)
        open(os.path.join(database, "index.txt"), "w").close()
        with open(os.path.join(database, "serial"), "w") as f:
            f.write("01\n")
        with open(os.path.join(database, "ca.cnf"), "w") as f:
            f.write(f"[ca]\ndefault_ca = test\n[test]\ndatabase = {database}/index.txt\nnew_certs_dir = {database}\n"
                    f"serial = {database}/serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                    "[any]\ncommonName = supplied\n")
        run("ca", "-batch", "-config", f"{database}/ca.cnf", "-cert", f"{ca}.pem", "-keyfile", f"{ca}.key",
            "-in", f"{name}.csr", "-out", f"{name}.pem", "-startdate", dates[0], "-enddate", dates[1],
            "-extfile", f"{name}.ext", "-extensions", "server", "-notext")

    def all_at_once(function, *calls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for done in [pool.submit(function, *call) for call in calls]:
                done.result()

    github_names = "DNS:api.github.com,DNS:localhost,IP:127.0.0.1"
    all_at_once(make_ca, ("ca",), ("other-ca",), ("proxy-ca",), ("ca-renewed", "/CN=issue-report ca"))
    all_at_once(make_intermediate_ca, ("intermediate-ca", "ca"), ("proxy-intermediate-ca", "proxy-ca"))
    all_at_once(
        make_certificate,
        ("server", "ca", "api.github.com", github_names),
        ("nosan", "ca", "api.github.com", None),
        ("san-email-only", "ca", "api.github.com", "email:ops@api.github.com"),
        ("san-uri-only", "ca", "api.github.com", "URI:https://api.github.com/"),
        ("other-hosts-in-san", "ca", "api.github.com", f"DNS:other.test,DNS:{LONG_NAME}"),
        ("expired", "ca", "api.github.com", github_names, ("20200101000000Z", "20200102000000Z")),
        ("not-yet-valid", "ca", "api.github.com", github_names, ("20990101000000Z", "20990102000000Z")),
        ("wrong-host", "ca", "other.test", "DNS:other.test"),
        ("via-intermediate", "intermediate-ca", "api.github.com", github_names),
        ("from-renewed-ca", "ca-renewed", "api.github.com", github_names),
        ("untrusted", "other-ca", "api.github.com", github_names),
        ("proxy", "proxy-ca", "127.0.0.1", "IP:127.0.0.1"),
        ("proxy-nosan", "proxy-ca", "127.0.0.1", None),
        ("proxy-via-intermediate", "proxy-intermediate-ca", "127.0.0.1", "IP:127.0.0.1"))
    with open(os.path.join(directory, "ca+proxy-ca.pem"), "w") as bundle:
        for ca in ("ca", "proxy-ca"):
            with open(os.path.join(directory, f"{ca}.pem")) as f:
                bundle.write(f.read())
    run("x509", "-in", "ca.pem", "-addtrust", "serverAuth", "-out", "ca-trusted.pem")
    run("x509", "-in", "ca.pem", "-addreject", "serverAuth", "-out", "ca-rejected.pem")
    names = ("ca.pem", "other-ca.pem", "proxy-ca.pem", "ca-renewed.pem", "ca+proxy-ca.pem", "ca-trusted.pem",
             "ca-rejected.pem", "server", "nosan", "san-email-only", "san-uri-only", "other-hosts-in-san", "expired",
             "not-yet-valid", "wrong-host", "via-intermediate", "from-renewed-ca", "untrusted", "proxy", "proxy-nosan",
             "proxy-via-intermediate")
    return {name: os.path.join(directory, name) for name in names}


def body_chunks(reply):
    """The body as it goes on the wire, in chunks."""
    chunks = [reply.body] if isinstance(reply.body, (bytes, bytearray, memoryview)) else reply.body
    if not reply.gzip:
        yield from chunks
        return
    compressor = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    for chunk in chunks:
        out = compressor.compress(chunk)
        if out:
            yield out
    yield compressor.flush()


def wire_body(reply):
    """The body's bytes with the stalls, drips and cut of the reply applied, as (bytes, pause-after) pieces."""
    sent = 0
    stalled = False
    for chunk in body_chunks(reply):
        chunk = memoryview(chunk)  # slices of a view copy nothing
        while chunk:
            piece = chunk
            if reply.drip:
                piece = chunk[:reply.drip[0]]
            if reply.stall_after and not stalled:
                piece = piece[:max(0, reply.stall_after[0] - sent)] or piece
            if reply.cut_after is not None:
                piece = piece[:reply.cut_after - sent]
                if not piece:
                    return
            chunk = chunk[len(piece):]
            sent += len(piece)
            pause = reply.drip[1] if reply.drip else 0.0
            if reply.stall_after and not stalled and sent >= reply.stall_after[0]:
                stalled = True
                pause = reply.stall_after[1]
            yield bytes(piece), pause


class FakeGitHub:
    """The fake service and its proxy, each on its own loopback port, served from background threads."""

    def __init__(self, certificates, alpn=("h2", "http/1.1"), certificate="server", proxy_certificate=None):
        self.responder = github_service.Service()  # GitHub as it answers today, until a test chooses otherwise
        self.requests = []  # every Request, in order
        self.connect_targets = []  # the host:port of every CONNECT the proxy was asked for
        self.connect_heads = []  # and the whole head of each such request
        self.connect_headers = []  # (name, value) of each header the proxy's answer to a CONNECT holds
        self.socks_targets = []  # the host:port of every connection the SOCKS5 proxy was asked for
        # Or "close on accept", "stall handshake", "reset after handshake", or "refuse the first stream, then stall
        # handshakes": the first HTTP/2 stream is refused (REFUSED_STREAM), as a server that is going away refuses
        # it, and every handshake after that stalls.
        self.mode = "normal"
        self.refused_streams = 0
        self.handshake_delay = 0.0  # seconds every TLS handshake waits before it begins
        self.socks_delay = 0.0  # seconds the SOCKS5 proxy takes to reach the service for each CONNECT
        self._stop = threading.Event()
        self._context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        self._context.load_cert_chain(certificates[certificate] + ".pem", certificates[certificate] + ".key")
        self._context.set_alpn_protocols(list(alpn))
        self._proxy_context = None  # with a certificate, the proxy speaks TLS: an HTTPS proxy
        if proxy_certificate:
            self._proxy_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self._proxy_context.load_cert_chain(certificates[proxy_certificate] + ".pem",
                                                certificates[proxy_certificate] + ".key")
        self._handovers = None  # the Unix socket that take_listeners makes, once
        self._handovers_made = threading.Lock()
        self._server = self._listen()
        self._proxy = self._listen()
        self._socks = self._listen()
        self.port = self._server.getsockname()[1]
        self.socks_port = self._socks.getsockname()[1]
        scheme = "https" if proxy_certificate else "http"
        self.proxy_url = f"{scheme}://127.0.0.1:{self._proxy.getsockname()[1]}"
        for listener, serve in ((self._server, self._serve_tls), (self._proxy, self._serve_proxy),
                                (self._socks, self._serve_socks)):
            threading.Thread(target=self._accept, args=(listener, serve), daemon=True).start()

    @staticmethod
    def _listen():
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        listener.settimeout(0.2)
        return listener

    def close(self):
        self._stop.set()
        self._server.close()
        self._proxy.close()
        self._socks.close()
        if self._handovers:
            self._handovers.close()
            self._handovers_dir.cleanup()

    def take_listeners(self):
        """The path of a Unix socket on which another network namespace's process hands over a listener of its
        own (tests/e2e/silent_resolver.py --answering): the service answers there as on its own port, for as long
        as that process keeps its connection open, and closes the listener once it has closed it, so that the
        namespace can go. Listeners from any number of namespaces at once."""
        with self._handovers_made:
            if not self._handovers:
                self._handovers_dir = tempfile.TemporaryDirectory(prefix="fake-github-")
                self._handovers = socket.socket(socket.AF_UNIX)
                self._handovers.bind(os.path.join(self._handovers_dir.name, "listeners"))
                self._handovers.listen(64)
                self._handovers.settimeout(0.2)
                threading.Thread(target=self._accept_handovers, daemon=True).start()
        return self._handovers.getsockname()

    def _accept_handovers(self):
        while not self._stop.is_set():
            try:
                connection, _ = self._handovers.accept()
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self._serve_handed_over, args=(connection,), daemon=True).start()

    def _serve_handed_over(self, connection):
        with connection:
            _, descriptors, _, _ = socket.recv_fds(connection, 16, 1)
            if not descriptors:
                return
            with socket.socket(fileno=descriptors[0]) as listener:
                listener.setblocking(False)  # a client may be gone between the poll and the accept
                waiting = select.poll()  # not select(), which takes no descriptor above 1023
                for ready in (listener, connection):
                    waiting.register(ready, select.POLLIN)
                while not self._stop.is_set():
                    ready = [descriptor for descriptor, _ in waiting.poll(200)]
                    if connection.fileno() in ready:
                        return  # its namespace's process has ended, or is ending
                    if listener.fileno() in ready:
                        try:
                            client, _ = listener.accept()
                        except BlockingIOError:
                            continue
                        client.setblocking(True)
                        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                        threading.Thread(target=self._guarded, args=(self._serve_tls, client), daemon=True).start()

    def _accept(self, listener, serve):
        while not self._stop.is_set():
            try:
                connection, _ = listener.accept()
            except (socket.timeout, OSError):
                continue
            connection.settimeout(None)
            # Without it, small writes wait for delayed acknowledgements, and timings jump by 40 ms.
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._guarded, args=(serve, connection), daemon=True).start()

    def _guarded(self, serve, connection):
        try:
            serve(connection)
        except (OSError, ssl.SSLError, h2.exceptions.ProtocolError, h2.exceptions.StreamClosedError):
            pass  # the client went away or refused us: that is what some tests are about
        finally:
            connection.close()

    def _sleep(self, seconds):
        self._stop.wait(seconds)

    # The CONNECT proxy: whatever host is asked for, the tunnel leads to the fake.
    def _serve_proxy(self, client):
        if self._proxy_context:
            with self._proxy_context.wrap_socket(client, server_side=True) as tls_client:
                self._serve_proxy_requests(tls_client)
        else:
            self._serve_proxy_requests(client)

    def _serve_proxy_requests(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
        method, target, _ = request_line.split(" ", 2)
        if method != "CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        self.connect_targets.append(target)
        self.connect_heads.append(head.split(b"\r\n\r\n", 1)[0].decode("latin-1"))
        upstream = socket.create_connection(("127.0.0.1", self.port))
        upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        headers = b"".join(f"{name}: {value}\r\n".encode() for name, value in self.connect_headers)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n" + headers + b"\r\n")
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            upstream.sendall(rest)

        self._relay(client, upstream)
        upstream.close()

    # The SOCKS5 proxy (RFC 1928), without authentication; as the CONNECT proxy, every tunnel leads to the fake.
    def _serve_socks(self, client):
        def read(count):
            data = b""
            while len(data) < count:
                more = client.recv(count - len(data))
                if not more:
                    raise OSError("the client went away")
                data += more
            return data

        read(read(2)[1])  # the version, then the methods of authentication the client offers
        client.sendall(b"\x05\x00")
        _, command, _, kind = read(4)
        if kind == 1:
            host = socket.inet_ntop(socket.AF_INET, read(4))
        elif kind == 4:
            host = f"[{socket.inet_ntop(socket.AF_INET6, read(16))}]"
        else:  # a name, for the proxy to look up
            host = read(read(1)[0]).decode("latin-1")
        target = f"{host}:{struct.unpack('!H', read(2))[0]}"
        if command != 1:  # only CONNECT
            client.sendall(b"\x05\x07\x00\x01" + bytes(6))
            return
        self.socks_targets.append(target)
        self._sleep(self.socks_delay)
        upstream = socket.create_connection(("127.0.0.1", self.port))
        upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        client.sendall(b"\x05\x00\x00\x01" + bytes(6))
        self._relay(client, upstream)
        upstream.close()

    @staticmethod
    def _relay(client, upstream):
        """Copies bytes both ways until either side closes, on one thread: a TLS socket takes no two at once."""
        try:
            while True:
                # Bytes TLS has already decrypted wait inside the socket, where select cannot see them.
                ready = [client] if getattr(client, "pending", lambda: 0)() else \
                    select.select([client, upstream], [], [])[0]
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
        except OSError:
            pass
        finally:
            shut_down(client, upstream)

    def _serve_tls(self, raw):
        if self.mode == "close on accept":
            return
        if self.mode == "stall handshake" or \
                (self.mode == "refuse the first stream, then stall handshakes" and self.refused_streams):
            self._sleep(60)
            return
        self._sleep(self.handshake_delay)
        with self._context.wrap_socket(raw, server_side=True) as connection:
            if self.mode == "reset after handshake":
                # A zero linger makes the close a reset: whatever the client writes next fails.
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            if connection.selected_alpn_protocol() == "h2":
                self._serve_h2(connection)
            else:
                self._serve_http1(connection)

    def _serve_http1(self, connection):
        with connection.makefile("rb") as reader:
            self._serve_http1_requests(connection, reader)

    def _serve_http1_requests(self, connection, reader):
        while True:
            request_line = reader.readline(65536)
            if not request_line:
                return
            headers = {}
            while (line := reader.readline(65536)) not in (b"\r\n", b"\n", b""):
                name, _, value = line.decode("latin-1").partition(":")
                headers[name.strip().lower()] = value.strip()
            path = request_line.decode("latin-1").split(" ")[1]
            request = Request(path, headers, "http/1.1")
            self.requests.append(request)
            reply = self.responder(request)
            self._sleep(reply.stall_head)
            body = None
            if reply.content_length and not reply.drip and reply.stall_after is None:
                body = b"".join(body_chunks(reply))
            reason = reason_phrase(reply.status) if reply.reason is None else reply.reason
            head = reply.status_line if reply.status_line is not None else f"HTTP/1.1 {reply.status} {reason}".encode()
            lines = [head] + [f"{k}: {v}".encode("utf-8") for k, v in reply.headers]
            if reply.gzip:
                lines.append(b"Content-Encoding: gzip")
            if body is not None:
                lines.append(b"Content-Length: %d" % len(body))
            else:
                lines.append(b"Connection: close")
            self._send_head(connection, b"\r\n".join(lines) + b"\r\n\r\n", reply)
            if body is None:
                for piece, pause in wire_body(reply):
                    connection.sendall(piece)
                    self._sleep(pause)
                # Only the close ends this body; TLS's own close says it is the end, not a cut: without it,
                # OpenSSL 3.5 and libcurl 8 report the body as truncated, as they should.
                connection.unwrap()
                return
            connection.sendall(body[:reply.cut_after])  # a slice to None is the whole body
            if reply.cut_after is not None:
                return  # the close leaves the promised length unmet

    def _send_head(self, connection, head, reply):
        """Sends the head's bytes, a few at a time when the reply drips it."""
        size, pause = reply.head_drip or (max(len(head), 1), 0.0)
        for start in range(0, len(head), size):
            if start:
                self._sleep(pause)
            connection.sendall(head[start:start + size])

    def _serve_h2(self, connection):
        h2_connection = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        h2_connection.initiate_connection()
        connection.sendall(h2_connection.data_to_send())
        reset = set()

        def pump():
            data = connection.recv(65536)
            if not data:
                raise OSError("the client closed the connection")
            events = h2_connection.receive_data(data)
            connection.sendall(h2_connection.data_to_send())
            for event in events:
                if isinstance(event, h2.events.StreamReset):
                    reset.add(event.stream_id)
            return events

        while True:
            for event in pump():
                if not isinstance(event, h2.events.RequestReceived):
                    continue
                headers = {k.decode(): v.decode() for k, v in event.headers}
                request = Request(headers.get(":path", ""), headers, "h2")
                self.requests.append(request)
                if self.mode == "refuse the first stream, then stall handshakes" and not self.refused_streams:
                    self.refused_streams += 1
                    h2_connection.reset_stream(event.stream_id, h2.errors.ErrorCodes.REFUSED_STREAM)
                    connection.sendall(h2_connection.data_to_send())
                    continue
                try:
                    self._answer_h2(h2_connection, connection, event.stream_id, self.responder(request), pump, reset)
                except h2.exceptions.StreamClosedError:
                    pass  # the client reset the stream while the answer went out

    def _answer_h2(self, h2_connection, connection, stream, reply, pump, reset):
        self._sleep(reply.stall_head)
        headers = [(":status", str(reply.status))] + list(reply.headers)
        if reply.gzip:
            headers.append(("content-encoding", "gzip"))
        h2_connection.send_headers(stream, headers)
        self._send_head(connection, h2_connection.data_to_send(), reply)
        for piece, pause in wire_body(reply):
            piece = memoryview(piece)
            while piece:
                if stream in reset:
                    return
                size = min(len(piece), h2_connection.local_flow_control_window(stream),
                           h2_connection.max_outbound_frame_size)
                if size == 0:
                    pump()
                    continue
                h2_connection.send_data(stream, bytes(piece[:size]))
                connection.sendall(h2_connection.data_to_send())
                piece = piece[size:]
            self._sleep(pause)
        if stream in reset:
            return  # the client has heard enough, as it does of a redirect or a refusal
        if reply.cut_after is not None:
            h2_connection.reset_stream(stream, h2.errors.ErrorCodes.INTERNAL_ERROR)
        else:
            h2_connection.end_stream(stream)
        connection.sendall(h2_connection.data_to_send())


def shut_down(*sockets):
    """Ends both directions of each socket, whichever of them has already gone."""
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def zeros(total, chunk=1 << 20):
    """`total` zero bytes in chunks, without holding them all."""
    while total > 0:
        yield bytes(min(chunk, total))
        total -= chunk


def gzip_member(head, filler, count, tail):
    """A gzip member, in chunks, of `head`, then `filler` `count` times, then `tail`, made in milliseconds.

    Each filler block is compressed on its own after a full flush, which resets the compressor, so every block
    after the first compresses to the same bytes and is sent again as it stands instead of compressed anew.
    The trailer's checksum is computed only if a reader gets that far.
    """
    compressor = zlib.compressobj(6, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    yield compressor.compress(head) + compressor.flush(zlib.Z_FULL_FLUSH)
    if count > 0:
        yield compressor.compress(filler) + compressor.flush(zlib.Z_FULL_FLUSH)
    if count > 1:
        block = compressor.compress(filler) + compressor.flush(zlib.Z_FULL_FLUSH)
        for _ in range(count - 1):
            yield block
    # The compressor has seen `filler` only twice, so its own trailer would be wrong: end the stream by hand
    # with a final empty block and the trailer for all of it.
    checksum = zlib.crc32(head)
    for _ in range(count):
        checksum = zlib.crc32(filler, checksum)
    checksum = zlib.crc32(tail, checksum)
    raw = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    size = len(head) + len(filler) * count + len(tail)
    yield raw.compress(tail) + raw.flush() + struct.pack("<II", checksum, size & 0xFFFFFFFF)
