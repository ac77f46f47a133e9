"""What passes between a client and the fake service: the request it made, and the reply a responder chooses."""

import dataclasses
import http
import typing


# The phrases servers send, GitHub's among them, where Python's table (3.13 on) follows RFC 9110's new names.
ESTABLISHED_PHRASES = {413: "Request Entity Too Large", 414: "Request-URI Too Long", 416: "Requested Range Not Satisfiable",
                       422: "Unprocessable Entity"}


def reason_phrase(status):
    if status in ESTABLISHED_PHRASES:
        return ESTABLISHED_PHRASES[status]
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


@dataclasses.dataclass
class Reply:
    status: int = 200
    reason: typing.Optional[str] = None  # HTTP/1.1 reason phrase; None gives the usual one
    headers: list = dataclasses.field(default_factory=list)
    body: typing.Union[bytes, typing.Iterable[bytes]] = b""  # bytes, or chunks for a body too big to hold
    gzip: bool = False  # compress the body and say so
    content_length: bool = True  # HTTP/1.1 without it: the body ends when the connection closes
    cut_after: typing.Optional[int] = None  # send this many body bytes, then close (or reset the stream)
    stall_head: float = 0.0  # wait this long before the head
    stall_after: typing.Optional[typing.Tuple[int, float]] = None  # after N body bytes, wait S seconds
    drip: typing.Optional[typing.Tuple[int, float]] = None  # send N bytes, then wait S seconds, again and again
    head_drip: typing.Optional[typing.Tuple[int, float]] = None  # the head on the wire likewise, frame or lines
    status_line: typing.Optional[bytes] = None  # HTTP/1.1: this status line, sent as it stands


@dataclasses.dataclass
class Request:
    path: str
    headers: dict
    protocol: str  # "h2" or "http/1.1"
