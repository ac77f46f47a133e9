"""GitHub's issue search as it answers an anonymous search today: the responder the fake service stands behind
unless a test chooses its own, and the shape of today's answers.

What the service refuses, with which status, headers and words, is GitHub's own, from its REST documentation and
from answers recorded in 2025 and 2026 (docs/refusals.md quotes them). How the rules are read where GitHub says
no more than their names (which characters count towards 256, the order in which they are tried, the accounts
that exist) is the fake's, held by tests/e2e/test_service.py.
"""

import dataclasses
import json
import re
import threading
import time
import typing
import urllib.parse

from exchange import Reply, Request

SEARCHES_A_MINUTE = 10  # anonymous searches from one address; the minute starts with its first search
MAX_TEXT = 256  # characters of search text, qualifiers and operators aside
MAX_OPERATORS = 5  # AND, OR and NOT, together
PAGE_SIZE = 30  # the issues one answer carries, of its total_count, unless the request asks for another page size
TYPES = ("issue", "pr", "pull-request")  # the values of `is:` that name a type
# The address GitHub names in its rate limit's words: the client's own, which the fake's proxy hides from it.
CLIENT_ADDRESS = "203.0.113.7"

# What exists, as far as the fake knows: a `repo:`, `user:` or `org:` naming anything else is refused, as one
# that does not exist or that the client may not see is refused. Names are compared without regard to case.
REPOSITORIES = frozenset({"acme/widget", "golang/go", "octocat/hello-world"})
ACCOUNTS = frozenset({"acme", "golang", "octocat"})


@dataclasses.dataclass(frozen=True)
class Refusal:
    """One of GitHub's refusals of a search, as it sends it."""
    status: int
    body: dict
    reason: typing.Optional[str] = None  # the HTTP/1.1 reason phrase, where it is not the customary one
    headers: tuple = ()


def validation_failed(message):
    return {"message": "Validation Failed",
            "errors": [{"message": message, "resource": "Search", "field": "q", "code": "invalid"}],
            "documentation_url": "https://docs.github.com/v3/search/", "status": "422"}


REFUSALS = {
    # Applied to some kinds of request only (a GitHub App's user token first, more kinds since): a test asks.
    "no type": Refusal(422, {
        "message": "Query must include 'is:issue' or 'is:pull-request'",
        "documentation_url": "https://docs.github.com/rest/search/search#search-issues-and-pull-requests",
        "status": "422"}),
    "unknown repository or account": Refusal(422, validation_failed(
        "The listed users and repositories cannot be searched either because the resources do not exist or you "
        "do not have permission to view them.")),
    "too long": Refusal(422, validation_failed(f"The search is longer than {MAX_TEXT} characters.")),
    "too many operators": Refusal(422, validation_failed("More than five AND / OR / NOT operators were used.")),
    "rate limit": Refusal(403, {
        "message": f"API rate limit exceeded for {CLIENT_ADDRESS}. (But here's the good news: Authenticated "
                   "requests get a higher rate limit. Check out the documentation for more details.)",
        "documentation_url": "https://docs.github.com/rest/overview/resources-in-the-rest-api#rate-limiting"},
        reason="rate limit exceeded"),
    # Sent as 403 or as 429, when GitHub judges a client to ask too much too fast, by rules it does not publish.
    "secondary rate limit": Refusal(403, {
        "message": "You have exceeded a secondary rate limit. Please wait a few minutes before you try again. If "
                   "you reach out to GitHub Support for help, please include the request ID "
                   "C0DE:2A2B:1F3D4E:2B6C7D:6759A1B2.",
        "documentation_url": "https://docs.github.com/free-pro-team@latest/rest/overview/rate-limits-for-the-rest-api"
                             "#about-secondary-rate-limits"},
        headers=(("retry-after", "60"),)),
}

NOT_FOUND = Refusal(404, {"message": "Not Found", "documentation_url": "https://docs.github.com/rest", "status": "404"})

# A term: a run of characters other than blanks, in which a quoted phrase may hold blanks (label:"in progress").
TERM = re.compile(r'(?:[^\s"]+|"[^"]*"?)+')
QUALIFIER = re.compile(r"(-?)([A-Za-z][\w-]*):(.+)", re.S)
OPERATORS = ("AND", "OR", "NOT")


def refusal_of(query, requires_type=False, repositories=REPOSITORIES, accounts=ACCOUNTS):
    """The name of the refusal in REFUSALS that the query meets first, or None."""
    terms = TERM.findall(query)
    qualifiers = [match.groups() for match in map(QUALIFIER.fullmatch, terms) if match]
    text = " ".join(term for term in terms if not QUALIFIER.fullmatch(term) and term not in OPERATORS)
    wanted = {(key.lower(), value.strip('"').casefold()) for negated, key, value in qualifiers if not negated}
    if len(text) > MAX_TEXT:
        return "too long"
    if sum(term in OPERATORS for term in terms) > MAX_OPERATORS:
        return "too many operators"
    if requires_type and not any(key == "is" and value in TYPES for key, value in wanted):
        return "no type"
    known = {"repo": {name.casefold() for name in repositories},
             "user": {name.casefold() for name in accounts}, "org": {name.casefold() for name in accounts}}
    if any(key in known and value not in known[key] for key, value in wanted):
        return "unknown repository or account"
    return None


def compact_json(value):
    """JSON as GitHub writes it, without blanks."""
    return json.dumps(value, separators=(",", ":")).encode()


def json_reply(refusal, headers=()):
    return Reply(status=refusal.status, reason=refusal.reason, body=compact_json(refusal.body),
                 headers=[("content-type", "application/json; charset=utf-8"), *headers, *refusal.headers])


@dataclasses.dataclass
class Service:
    """A responder that answers as GitHub does: a search that its rules let through gets `answer` (a Reply, or a
    function of the Request that gives one), with the rate limit's headers added; any other is refused in
    GitHub's words."""

    answer: typing.Union[Reply, typing.Callable[[Request], Reply]] = dataclasses.field(
        default_factory=lambda: Reply(body=todays_answer(0, [])))
    requires_type: bool = False  # refuse a query that names no type, as GitHub does for some kinds of request
    secondary_limit: typing.Optional[int] = None  # 403 or 429: every search meets the secondary rate limit
    repositories: frozenset = REPOSITORIES
    accounts: frozenset = ACCOUNTS
    clock: typing.Callable[[], float] = time.time
    refused: list = dataclasses.field(default_factory=list, init=False)  # the name of each refusal sent, in order
    _reset: typing.Optional[int] = dataclasses.field(default=None, init=False, repr=False)
    _used: int = dataclasses.field(default=0, init=False, repr=False)
    _lock: threading.Lock = dataclasses.field(default_factory=threading.Lock, init=False, repr=False)

    def __call__(self, request):
        url = urllib.parse.urlsplit(request.path)
        if url.path != "/search/issues":
            return json_reply(NOT_FOUND)
        headers, spent = self._count_search()
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True).get("q", [""])[0]
        if spent:
            refusal = "rate limit"
        elif self.secondary_limit:
            refusal = "secondary rate limit"
        else:
            refusal = refusal_of(query, self.requires_type, self.repositories, self.accounts)
        if refusal is None:
            reply = self.answer(request) if callable(self.answer) else self.answer
            return dataclasses.replace(reply, headers=[*headers, *reply.headers])
        self.refused.append(refusal)
        sent = REFUSALS[refusal]
        if refusal == "secondary rate limit":
            sent = dataclasses.replace(sent, status=self.secondary_limit)
        return json_reply(sent, headers)

    def _count_search(self):
        """The rate limit's headers once this search is counted, and whether the minute's searches were spent."""
        now = self.clock()
        with self._lock:
            if self._reset is None or now >= self._reset:
                self._reset, self._used = int(now) + 60, 0
            spent = self._used >= SEARCHES_A_MINUTE
            if not spent:  # a refused search leaves the count where it was
                self._used += 1
            headers = [("x-ratelimit-limit", str(SEARCHES_A_MINUTE)),
                       ("x-ratelimit-remaining", str(SEARCHES_A_MINUTE - self._used)),
                       ("x-ratelimit-used", str(self._used)), ("x-ratelimit-reset", str(self._reset)),
                       ("x-ratelimit-resource", "search")]
        return headers, spent


# Today's answers: a "search_type" beside the count, and items with keys that answers recorded before 2025 lack.
# Several of the new values hold keys of their own that the records also have (the type's and a pinned comment's
# "created_at", a pinned comment's "user", the reactions' "total_count"): none of them may be taken for the
# issue's or the answer's own.

ISSUE_TYPES = {
    name: {"id": 1000 + n, "node_id": f"IT_kwDOAbCdEf4A{n:04d}", "name": name, "description": description,
           "color": color, "created_at": "2024-07-01T10:00:00Z", "updated_at": "2025-03-12T08:00:00Z",
           "is_enabled": True}
    for n, (name, description, color) in enumerate((
        ("Bug", "An unexpected problem or behavior", "red"),
        ("Feature", "A request, idea, or new functionality", "blue"),
        ("Task", "A specific piece of work", "yellow")))}


def todays_answer(total_count, items, incomplete_results=False):
    return json.dumps({"total_count": total_count, "incomplete_results": incomplete_results,
                       "search_type": "lexical", "items": items}).encode()


def todays_user(login, number=1):
    return {"login": login, "id": number, "node_id": f"U_kgDOAAAA{number:04d}",
            "avatar_url": f"https://avatars.githubusercontent.com/u/{number}?v=4", "gravatar_id": "",
            "url": f"https://api.github.com/users/{login}", "html_url": f"https://github.com/{login}",
            "type": "User", "user_view_type": "public", "site_admin": False}


def todays_item(number, login="octocat", title="A title", created_at="2020-01-02T03:04:05Z", issue_type=None,
                pinned_comment=None, repository="acme/widget"):
    """An issue as a search answers it today. A login of None is a `user` of null; `issue_type` names one of
    ISSUE_TYPES (None: a `type` of null); `pinned_comment` is (login, created_at, body), or None."""
    issue_url = f"https://api.github.com/repos/{repository}/issues/{number}"
    comment = None
    if pinned_comment:
        commenter, commented_at, text = pinned_comment
        comment = {"url": f"https://api.github.com/repos/{repository}/issues/comments/{number}01",
                   "html_url": f"https://github.com/{repository}/issues/{number}#issuecomment-{number}01",
                   "id": number * 100 + 1, "node_id": f"IC_kwDOAbCdEf{number:08d}", "body": text,
                   "user": todays_user(commenter, 2), "created_at": commented_at, "updated_at": commented_at,
                   "author_association": "MEMBER"}
    return {
        "url": issue_url, "repository_url": f"https://api.github.com/repos/{repository}",
        "labels_url": f"{issue_url}/labels{{/name}}", "comments_url": f"{issue_url}/comments",
        "events_url": f"{issue_url}/events", "html_url": f"https://github.com/{repository}/issues/{number}",
        "id": 3000000000 + number, "node_id": f"I_kwDOAbCdEf{number:08d}", "number": number, "title": title,
        "user": todays_user(login) if login is not None else None,
        "labels": [{"id": 100, "node_id": "LA_kwDOAbCdEf8AAAAB", "url": f"https://api.github.com/repos/{repository}"
                    "/labels/bug", "name": "bug", "color": "d73a4a", "default": True, "description": None}],
        "state": "open", "locked": False, "assignee": None, "assignees": [], "milestone": None,
        "comments": 1 if comment else 0, "created_at": created_at, "updated_at": created_at, "closed_at": None,
        "author_association": "NONE", "type": ISSUE_TYPES[issue_type] if issue_type else None,
        "active_lock_reason": None,
        "sub_issues_summary": {"total": 2, "completed": 1, "percent_completed": 50},
        "issue_dependencies_summary": {"blocked_by": 0, "total_blocked_by": 0, "blocking": 1, "total_blocking": 1},
        "body": "Steps:\n1. run it\n",
        "reactions": {"url": f"{issue_url}/reactions", "total_count": 7, "+1": 5, "-1": 0, "laugh": 0,
                      "hooray": 0, "confused": 0, "heart": 2, "rocket": 0, "eyes": 0},
        "timeline_url": f"{issue_url}/timeline", "performed_via_github_app": None, "state_reason": None,
        "pinned_comment": comment, "score": 1.0}
