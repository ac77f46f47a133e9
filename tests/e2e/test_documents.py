"""What the README and the manual page quote of the tool's output, run as tests: the demo's report, and each
error line of the README's examples, made by the real binary; the kinds of error line the two documents list, the
same in both; the refusals they explain, the ones the tool meets, and GitHub's words on docs/refusals.md, the
fake's; and every search they show naming a type. (The limits table of docs/limits.md is held to the code by
tests/documents_test.cpp.)"""

import json
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

from support import ENDPOINT, FACTS, ISSUE_REPORT, LOG_LINE, ROOT, FakeServiceTest, Reply, fact, network_isolation
from test_service import REFUSED

import demo
import github_service


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def section(markdown, heading):
    """The text under a README heading, up to the next heading of its level."""
    return re.search(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", markdown, re.M | re.S).group(1)


def first_block(text):
    """The lines of the first fenced block in the text."""
    return re.search(r"^```\n(.*?)^```$", text, re.M | re.S).group(1).splitlines()


def manual_page():
    """The manual page as the build makes it, its facts filled in."""
    with open(os.environ.get("MANUAL_PAGE", os.path.join(ROOT, "build", "test", "issue-report.1")),
              encoding="utf-8") as f:
        return f.read()


def grouped(lines):
    """The rows of a report's lines, each with the group header it stands under."""
    header, rows = None, []
    for line in lines[2:]:
        if line.startswith("#"):
            header = line
        elif line:
            rows.append((header, line))
    return rows


def run_demo(*terms):
    return subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fake", "demo.py"), ISSUE_REPORT, *terms],
                          capture_output=True, text=True, timeout=60)


# The lines the tool gives for the refusals GitHub sends today, over either protocol.
REFUSAL_LINES = {line for *_, over_http2, over_http1 in REFUSED for line in (over_http2, over_http1)}
TYPES = {f"is:{value}" for value in github_service.TYPES}
# A search as a document shows it: variables set for it, the command, and at least one term.
# What follows a comment, a pipe or a redirection is not the search's.
SEARCH = re.compile(r"(?:[A-Z_]+=\S+ )*(?:\S*/)?(?:issue-report|scripts/run|scripts/demo) +"
                    r"([^#|>]*[^#|>\s])(?:\s*[#|>].*)?")


class Readme(FakeServiceTest):
    def test_the_demo_prints_what_the_readme_shows(self):
        # The demo moves the recorded answer's dates up to today, so which group a row falls in can change from day
        # to day; the lines above the groups, the headers and the rows themselves cannot.
        shown = first_block(section(read("README.md"), "What it prints"))
        query = re.search(r"\?q=(.*)$", shown[0]).group(1)
        terms = query.replace("%3A", ":").replace("%2F", "/").split("+")
        run = run_demo(*terms)
        self.assertEqual((run.stderr, run.returncode), ("", 0))
        printed = run.stdout.splitlines()
        self.assertEqual(shown[:2], printed[:2])
        # Each row the README shows, under the header the demo prints it under, and in the demo's order.
        self.assertEqual([row for row in grouped(shown) if row[1] in printed],
                         [row for row in grouped(printed) if row[1] in shown])
        self.assertTrue(all(row[1] in printed for row in grouped(shown)), "rows the demo does not print")

    def test_each_error_line_the_readme_shows_is_the_tools(self):
        for example in FACTS["examples"]["error_log"]:
            line = LOG_LINE.fullmatch(example + "\n").group(1)
            with self.subTest(line):
                self.assertEqual(self.line_of(line), line)

    def line_of(self, example):
        """The line the tool prints in the situation the example stands for."""
        if example.startswith("search query failed: "):
            self.answer(Reply(status=int(example.split()[3])))
            run = self.issue_report("x")
        elif example.startswith('Get "'):
            # The example's terms, with no proxy and no name server to reach.
            terms = urllib.parse.unquote_plus(re.match(r'Get "[^"?]*\?q=([^"]*)"', example).group(1)).split()
            env = self.environment()
            del env["HTTPS_PROXY"]
            run = self.run_binary([*network_isolation(self), ISSUE_REPORT, *terms], env=env)
        elif example.startswith("decoding the answer: "):
            # An answer whose third item has this number, ending at this byte.
            number, at = re.search(r"got (\S+) at byte (\d+)$", example).groups()
            items = [{"number": 1, "title": "first"}, {"number": 2, "title": "second"}, {"title": "", "number": 0}]
            body = json.dumps({"total_count": 3, "items": items}).replace(": 0}", f": {number}}}")
            padding = int(at) - (body.index(number) + len(number))
            self.answer(Reply(body=body.replace('"title": ""', f'"title": "{"t" * padding}"').encode()))
            run = self.issue_report("x")
        elif example == "writing the report: No space left on device":
            with open("/dev/full", "wb") as full:
                run = self.issue_report("x", stdout=full)
        else:
            self.fail(f"the README shows a line no test makes: {example}")
        self.assertEqual(run.status, 1)
        return run.error()


    def test_the_refusals_it_explains_are_the_ones_the_tool_meets(self):
        refusals = section(read("README.md"), "When GitHub refuses a search")
        self.assertEqual(set(re.findall(r"`(search query failed: [^`]+)`", refusals)), REFUSAL_LINES)
        for command in re.findall(r"`scripts/demo ([^`]+)`", refusals):
            with self.subTest(command):
                run = run_demo(*command.split())
                self.assertEqual((run.returncode, LOG_LINE.fullmatch(run.stderr).group(1)),
                                 (1, "search query failed: 422 Unprocessable Entity"))


def depth(value):
    """How many arrays and objects nest in a JSON value, its own included."""
    children = value.values() if isinstance(value, dict) else value if isinstance(value, list) else None
    return 0 if children is None else 1 + max(map(depth, children), default=0)


class Facts(unittest.TestCase):
    """The facts of docs/facts.json that only a run shows are each held by an end-to-end test, which reads it
    there."""

    def test_each_fact_of_runs_is_read_by_a_test(self):
        here = os.path.dirname(os.path.abspath(__file__))
        sources = "".join(read(os.path.join("tests", "e2e", name)) for name in sorted(os.listdir(here))
                          if name.startswith("test_") and name.endswith(".py"))
        for key in FACTS["runs"]:
            with self.subTest(key):
                self.assertTrue(f'fact("runs", "{key}")' in sources, "no end-to-end test reads it")

    def test_the_recorded_answer_nests_as_the_documents_say(self):
        answer = json.loads(read(os.path.join("tests", "fake", "recorded-answer.json")))
        self.assertEqual(str(depth(answer)), fact("runs", "recorded_answer_nesting"))

    def test_the_bench_takes_its_targets_from_them(self):
        # scripts/bench's scripts run outside the suite: loading them here is what keeps them loadable.
        sys.path.insert(0, os.path.join(ROOT, "bench"))
        import e2e_bench
        import search_bench
        bench = FACTS["bench"]
        self.assertEqual((search_bench.FLOOR_TARGET, search_bench.CURL_TARGET, e2e_bench.MEMORY_TARGET_MIB),
                         (float(bench["floor_times"]), float(bench["curl_times"]), int(bench["memory_over_curl_mib"])))


class RefusalsPage(unittest.TestCase):
    def test_it_quotes_what_the_fake_sends_as_githubs(self):
        quoted = re.findall(r"^```json\n(.*?)\n```$", read("docs/refusals.md"), re.M | re.S)
        sent = [github_service.compact_json(refusal.body).decode() for refusal in github_service.REFUSALS.values()]
        self.assertEqual(sorted(quoted), sorted(sent))


# The kinds of line a failed run prints, as each document names them: their fixed start.
KINDS = ["search query failed", 'Get "URL"', "reading the answer", "decoding the answer", "writing the report",
         "out of memory", "internal error"]


class Manual(unittest.TestCase):
    def test_the_readme_and_the_manual_page_list_the_same_kinds_of_error_line(self):
        readme = section(read("README.md"), "Exit status and errors")
        # Each bullet opens with the lines it is about: "- `a: ...` and `b: ...`: what they mean".
        listed = [span for line in readme.splitlines() if line.startswith("- `")
                  for span in re.findall(r"`([^`]+)`", line.split("`:")[0] + "`")]
        manual = manual_page()
        exit_status = manual[manual.index(".SH \"EXIT STATUS\""):manual.index(".SH ENVIRONMENT")]
        named = re.findall(r"^\.TP\n\.B (.+)$", exit_status, re.M)
        for document, lines in (("README.md", listed), ("the manual page", named)):
            with self.subTest(document):
                kinds = [kind for kind in KINDS
                         if any(line.replace("\\(dq", '"').startswith(kind) for line in lines)]
                self.assertEqual(kinds, KINDS, lines)

    def test_it_gives_each_refusals_status(self):
        manual = manual_page()
        exit_status = manual[manual.index(".SH \"EXIT STATUS\""):manual.index(".SH ENVIRONMENT")]
        for line in REFUSAL_LINES:
            self.assertIn(line.removeprefix("search query failed: "), exit_status)


class Examples(unittest.TestCase):
    def test_every_search_the_documents_show_names_a_type(self):
        readme = read("README.md")
        blocks = re.findall(r"^```sh\n(.*?)^```$", readme, re.M | re.S)
        shown = {"README.md": [*re.findall(r"`([^`\n]+)`", readme), *"".join(blocks).splitlines()],
                 # Each line of text in a macro's words, such as .B or .BR "issue-report x | head -1" ,
                 "the manual page": [re.sub(r'^\.\w+ "?|"? ?[,.;]?$', "", line).replace("\\-", "-")
                                     for line in manual_page().splitlines() if line.startswith(".B")]}
        for document, texts in shown.items():
            searches = [match.group(1).split() for match in map(SEARCH.fullmatch, texts) if match]
            with self.subTest(document):
                self.assertGreaterEqual(len(searches), 2, texts)
                for terms in searches:
                    self.assertTrue(TYPES & set(terms), terms)
        self.assertTrue(TYPES & set(demo.DEFAULT_TERMS), "the demo's own terms")


if __name__ == "__main__":
    unittest.main()
