"""GitHub's service as it answers today: each refusal a user meets and an answer in today's shape, end to end
over HTTP/2 and HTTP/1.1; and the fake's reading of GitHub's rules, which those tests stand on."""

import json
import unittest
import urllib.parse

from support import ENDPOINT, FACTS, FakeServiceTest, HTTP1Only, Reply, fake_github
from test_report import MONTH, OLDER, YEAR, days_ago, row

import demo
import github_service
from github_service import Service, todays_answer, todays_item

UNPROCESSABLE = "search query failed: 422 Unprocessable Entity"
RATE_LIMITED = ("search query failed: 403 Forbidden", "search query failed: 403 rate limit exceeded")

# Each refusal as a user meets it: what, the refusal the fake sends, how the service stands, the searches made
# before it within the minute, the terms, and the line over HTTP/2 and over HTTP/1.1.
REFUSED = [
    ("a query that names no type, where the service asks for one", "no type", {"requires_type": True}, 0,
     ["repo:golang/go", "is:open", "json", "decoder"], UNPROCESSABLE, UNPROCESSABLE),
    ("a repository that does not exist", "unknown repository or account", {}, 0,
     ["repo:golang/og", "is:issue", "json"], UNPROCESSABLE, UNPROCESSABLE),
    ("an account that does not exist", "unknown repository or account", {}, 0,
     ["user:no-such-account", "is:issue"], UNPROCESSABLE, UNPROCESSABLE),
    ("257 characters of search text", "too long", {}, 0, ["is:issue", "label:bug", "x" * 257],
     UNPROCESSABLE, UNPROCESSABLE),
    ("six AND, OR and NOT", "too many operators", {}, 0,
     ["is:issue", *"a AND b AND c OR d OR e NOT f NOT g".split()], UNPROCESSABLE, UNPROCESSABLE),
    # On a clock that stands still, so that the minute lasts however slowly the searches before it run.
    ("the eleventh search within a minute", "rate limit", {"clock": lambda: 1_800_000_000}, 10, ["is:issue"],
     *RATE_LIMITED),
    ("the secondary rate limit, sent as 403", "secondary rate limit", {"secondary_limit": 403}, 0, ["is:issue"],
     "search query failed: 403 Forbidden", "search query failed: 403 Forbidden"),
    ("the secondary rate limit, sent as 429", "secondary rate limit", {"secondary_limit": 429}, 0, ["is:issue"],
     "search query failed: 429 Too Many Requests", "search query failed: 429 Too Many Requests"),
]


def url_of(terms):
    return f"{ENDPOINT}?q={urllib.parse.quote_plus(' '.join(terms), safe='')}"


class TodaysService(FakeServiceTest):
    """What every protocol must show alike; runs over HTTP/2 here and over HTTP/1.1 in the subclass."""

    line_column = 0  # which of the two lines of a REFUSED row this protocol gives

    def test_each_refusal_gives_its_line_and_the_url_line_alone(self):
        for what, refusal, setting, searches_before, terms, *lines in REFUSED:
            with self.subTest(what):
                self.fake.responder = service = Service(**setting)
                for _ in range(searches_before):
                    self.assertEqual(self.issue_report("is:issue").status, 0)
                run = self.issue_report(*terms)
                self.assertEqual((run.error(), run.status, run.stdout),
                                 (lines[self.line_column], 1, url_of(terms) + "\n"))
                self.assertEqual(service.refused, [refusal])

    def test_an_answer_in_todays_shape_gives_the_exact_report(self):
        # Each new value that holds keys of the records' own names says otherwise than the issue: a pinned comment
        # made long before or after it, and by someone else; a type created a year and more before; reactions
        # counted apart from the answer's count.
        items = [
            todays_item(48201, "mkowalski", "Decoder rejects an issue type of null", days_ago(2), issue_type="Bug",
                        pinned_comment=("maintainer", days_ago(800), "Seen on 1.4 too.")),
            todays_item(48190, None, "Filed by an account deleted since", days_ago(90),
                        pinned_comment=("hubot", days_ago(1), "Still open upstream.")),
            todays_item(47000, "octocat", "Original tracking issue", days_ago(800), issue_type="Task",
                        pinned_comment=("maintainer", days_ago(0), "The rest is on the v2 board.")),
            todays_item(47001, None, "Nobody's issue", days_ago(3)),
        ]
        self.fake.responder = Service(answer=Reply(body=todays_answer(4321, items)))
        terms = ["repo:acme/widget", "is:issue", "is:open"]
        run = self.issue_report(*terms)
        self.assertEqual((run.stderr, run.status), ("", 0))
        self.assertEqual(run.stdout, f"{url_of(terms)}\n4321 issues:\n"
                         + MONTH + row(48201, "mkowalski", "Decoder rejects an issue type of null")
                         + row(47001, "", "Nobody's issue")
                         + YEAR + row(48190, "", "Filed by an account deleted since")
                         + OLDER + row(47000, "octocat", "Original tracking issue"))


class TodaysServiceOverHTTP2(TodaysService):
    pass


class TodaysServiceOverHTTP1(HTTP1Only, TodaysService):
    line_column = 1


del TodaysService  # run only through its two protocol-specific subclasses


def search(service, query, path="/search/issues"):
    """The service's reply to a search for `query`, asked of it directly."""
    return service(fake_github.Request(f"{path}?{urllib.parse.urlencode({'q': query})}", {}, "h2"))


def rate_limit(reply):
    """The reply's x-ratelimit-* headers, by the rest of their names."""
    return {name.removeprefix("x-ratelimit-"): value for name, value in reply.headers
            if name.startswith("x-ratelimit-")}


class Facts(unittest.TestCase):
    def test_what_the_documents_say_of_the_service_is_the_fakes(self):
        # docs/facts.json's service section, each fact held to the fake's rule, which the tests above hold to
        # what users meet.
        words = ["none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
        recorded = json.loads(demo.answer_as_of(demo.RECORDED_ON))
        rules = {
            "searches_a_minute": str(github_service.SEARCHES_A_MINUTE),
            "search_text": str(github_service.MAX_TEXT),
            "operators": words[github_service.MAX_OPERATORS],
            "page": str(github_service.PAGE_SIZE),
            "rate_limit_reason": github_service.REFUSALS["rate limit"].reason,
        }
        for key, value in FACTS["service"].items():
            with self.subTest(key):
                self.assertIn(key, rules, "no rule of the fake holds this fact")
                self.assertEqual(value, rules[key])
        self.assertEqual(len(recorded["items"]), github_service.PAGE_SIZE, "the recorded answer is one page")


class Rules(unittest.TestCase):
    """How the fake reads the rules GitHub states in a few words, and the words and headers it sends."""

    def test_what_each_query_meets(self):
        text = "x" * github_service.MAX_TEXT
        cases = [
            # what, the query, whether a type is asked for, the refusal (None: answered)
            ("256 characters of text", text, False, None),
            ("257 characters of text", text + "x", False, "too long"),
            ("the blanks between words count", " ".join(["x" * 127, "x" * 128]), False, None),
            ("and one more character is too many", " ".join(["x" * 128, "x" * 128]), False, "too long"),
            ("qualifiers and operators aside", f'{text} repo:acme/widget label:"in progress" NOT is:pr', False, None),
            ("five operators", "a AND b OR c NOT d AND e OR f", False, None),
            ("six operators", "a AND b OR c NOT d AND e OR f NOT g", False, "too many operators"),
            ("operators are written in capitals", "a and b or c not d and e or f not g", False, None),
            ("no type, none asked for", "repo:acme/widget json", False, None),
            ("no type", "repo:acme/widget is:open json", True, "no type"),
            ("is:issue", "is:issue json", True, None),
            ("is:pr", "is:pr json", True, None),
            ("is:pull-request, in capitals", "IS:Pull-Request json", True, None),
            ("a type excluded is no type", "-is:issue json", True, "no type"),
            ("a repository, in any case", "repo:Acme/Widget is:issue", False, None),
            ("a repository that does not exist", "repo:acme/widgets is:issue", False, "unknown repository or account"),
            ("an account", "user:octocat org:golang is:issue", False, None),
            ("an organization that does not exist", "org:acme-corp is:issue", False, "unknown repository or account"),
            ("a query too long is refused for that first", f"repo:no/such {text}x", True, "too long"),
        ]
        for what, query, requires_type, refusal in cases:
            with self.subTest(what):
                service = Service(requires_type=requires_type)
                reply = search(service, query)
                self.assertEqual((reply.status, service.refused), (422, [refusal]) if refusal else (200, []))
                if refusal:
                    self.assertEqual(json.loads(reply.body), github_service.REFUSALS[refusal].body)

    def test_ten_searches_a_minute(self):
        # The minute starts with its first search: ten are answered, refused ones among them, and the rest refused
        # until it is over; then ten more.
        now = [1_800_000_000.25]
        service = Service(clock=lambda: now[0])
        replies = [search(service, "is:issue" if n != 3 else "repo:no/such") for n in range(12)]
        self.assertEqual([reply.status for reply in replies], [200, 200, 200, 422, 200, 200, 200, 200, 200, 200,
                                                               403, 403])
        for n, reply in enumerate(replies):
            used = min(n + 1, 10)
            self.assertEqual(rate_limit(reply), {"limit": "10", "remaining": str(10 - used), "used": str(used),
                                                 "reset": "1800000060", "resource": "search"}, n)
        refused = replies[-1]
        self.assertEqual((refused.reason, json.loads(refused.body)["message"]),
                         ("rate limit exceeded", "API rate limit exceeded for 203.0.113.7. (But here's the good "
                          "news: Authenticated requests get a higher rate limit. Check out the documentation for "
                          "more details.)"))
        now[0] = 1_800_000_059.99
        self.assertEqual(search(service, "is:issue").status, 403)
        now[0] = 1_800_000_060
        reply = search(service, "is:issue")
        self.assertEqual((reply.status, rate_limit(reply)["remaining"], rate_limit(reply)["reset"]),
                         (200, "9", "1800000120"))

    def test_the_secondary_rate_limit_says_when_to_come_back(self):
        for status in (403, 429):
            reply = search(Service(secondary_limit=status), "is:issue")
            self.assertEqual((reply.status, reply.reason), (status, None))
            self.assertIn(("retry-after", "60"), reply.headers)
            self.assertTrue(json.loads(reply.body)["message"].startswith("You have exceeded a secondary rate limit."))

    def test_only_the_search_is_there(self):
        service = Service()
        reply = search(service, "is:issue", path="/search/issuez")
        self.assertEqual((reply.status, json.loads(reply.body)["message"]), (404, "Not Found"))
        self.assertEqual(rate_limit(search(service, "is:issue"))["remaining"], "9")


if __name__ == "__main__":
    unittest.main()
