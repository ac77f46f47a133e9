"""What the README and the manual page quote of the tool's output, run as tests: the demo's report, and each
error line of the README's examples, made by the real binary; and the kinds of error line the two documents
list, the same in both. (The limits table of docs/limits.md is held to the code by tests/documents_test.cpp.)"""

import json
import os
import re
import subprocess
import sys
import unittest

from support import ENDPOINT, ISSUE_REPORT, LOG_LINE, FakeServiceTest, Reply, network_isolation

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def section(markdown, heading):
    """The text under a README heading, up to the next heading of its level."""
    return re.search(rf"^## {re.escape(heading)}\n(.*?)(?=^## |\Z)", markdown, re.M | re.S).group(1)


def first_block(text):
    """The lines of the first fenced block in the text."""
    return re.search(r"^```\n(.*?)^```$", text, re.M | re.S).group(1).splitlines()


class Readme(FakeServiceTest):
    def test_the_demo_prints_what_the_readme_shows(self):
        # The demo moves the recorded answer's dates up to today, so which group a row falls in can change from day
        # to day; the lines above the groups, the headers and the rows themselves cannot.
        shown = first_block(section(read("README.md"), "What it prints"))
        query = re.search(r"\?q=(.*)$", shown[0]).group(1)
        terms = query.replace("%3A", ":").replace("%2F", "/").split("+")
        demo = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "fake", "demo.py"), ISSUE_REPORT, *terms],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((demo.stderr, demo.returncode), ("", 0))
        printed = demo.stdout.splitlines()
        self.assertEqual(shown[:2], printed[:2])
        for line in shown[2:]:
            self.assertIn(line, printed)

    def test_each_error_line_the_readme_shows_is_the_tools(self):
        examples = first_block(section(read("README.md"), "Exit status and errors"))
        for example in examples:
            line = LOG_LINE.fullmatch(example + "\n").group(1)
            with self.subTest(line):
                self.assertEqual(self.line_of(line), line)

    def line_of(self, example):
        """The line the tool prints in the situation the example stands for."""
        if example.startswith("search query failed: "):
            self.answer(Reply(status=int(example.split()[3])))
            run = self.issue_report("x")
        elif example.startswith('Get "'):
            # No proxy, and no name server to reach.
            env = self.environment()
            del env["HTTPS_PROXY"]
            run = self.run_binary([*network_isolation(self), ISSUE_REPORT, "x"], env=env)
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


# The kinds of line a failed run prints, as each document names them: their fixed start.
KINDS = ["search query failed", 'Get "URL"', "reading the answer", "decoding the answer", "writing the report",
         "out of memory", "internal error"]


class Manual(unittest.TestCase):
    def test_the_readme_and_the_manual_page_list_the_same_kinds_of_error_line(self):
        readme = section(read("README.md"), "Exit status and errors")
        # Each bullet opens with the lines it is about: "- `a: ...` and `b: ...`: what they mean".
        listed = [span for line in readme.splitlines() if line.startswith("- `")
                  for span in re.findall(r"`([^`]+)`", line.split("`:")[0] + "`")]
        manual = read("man/issue-report.1.in")
        exit_status = manual[manual.index(".SH \"EXIT STATUS\""):manual.index(".SH ENVIRONMENT")]
        named = re.findall(r"^\.TP\n\.B (.+)$", exit_status, re.M)
        for document, lines in (("README.md", listed), ("the manual page", named)):
            with self.subTest(document):
                kinds = [kind for kind in KINDS
                         if any(line.replace("\\(dq", '"').startswith(kind) for line in lines)]
                self.assertEqual(kinds, KINDS, lines)


if __name__ == "__main__":
    unittest.main()
