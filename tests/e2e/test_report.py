"""The age-grouped report, end to end: what the service answers and exactly what the person sees."""

import datetime
import unittest

from support import ENDPOINT, FakeServiceTest, Reply
from test_search import answer_body, issue

MONTH = "\n#Created less than a month ago\n"
YEAR = "\n#Created less than a year ago\n"
OLDER = "\n#Created at least a year ago\n"


def row(number, login, title):
    # Python's format counts code points, as the report must.
    return f"{number:<5} {login[:9]:>9} {title:>55}\n"


def days_ago(days, now=None):
    now = now or datetime.datetime.now(datetime.timezone.utc)
    return (now - datetime.timedelta(days=days)).strftime("%Y-%m-%dT%H:%M:%SZ")


class Report(FakeServiceTest):
    def report(self, items, total=None, **env):
        self.answer(Reply(body=answer_body(len(items) if total is None else total, items)))
        run = self.issue_report("is:issue", env=self.environment(**env))
        self.assertEqual((run.stderr, run.status), ("", 0))
        head = f"{ENDPOINT}?q=is%3Aissue\n{len(items) if total is None else total} issues:\n"
        self.assertTrue(run.stdout.startswith(head), run.stdout)
        return run.stdout[len(head):]

    def test_issues_of_all_ages_in_mixed_order(self):
        items = [
            issue(101, "ancient-user", "Old crash", days_ago(800)),
            issue(102, "mona", "Fresh bug", days_ago(2)),
            issue(103, "hubot", "Mid-year regression", days_ago(90)),
            issue(104, "ユーザー", "Ünïcödé títlé", days_ago(0)),
            issue(105, "zed", "Older still", "2011-03-04T05:06:07-07:00"),
            issue(106, "averyverylonglogin", "Half a year", days_ago(180)),
        ]
        self.assertEqual(self.report(items, total=4321),
                         MONTH + row(102, "mona", "Fresh bug") + row(104, "ユーザー", "Ünïcödé títlé")
                         + YEAR + row(103, "hubot", "Mid-year regression") + row(106, "averyverylonglogin", "Half a year")
                         + OLDER + row(101, "ancient-user", "Old crash") + row(105, "zed", "Older still"))

    def test_no_issues_print_nothing_after_the_count(self):
        self.assertEqual(self.report([], total=0), "")

    def test_only_old_issues_give_one_header(self):
        items = [issue(1, "a", "one", days_ago(400)), issue(2, "b", "two", "2001-01-01T00:00:00Z")]
        self.assertEqual(self.report(items), OLDER + row(1, "a", "one") + row(2, "b", "two"))

    def test_an_issue_without_a_date_is_old(self):
        item = issue(1, "a", "undated")
        del item["created_at"]
        self.assertEqual(self.report([item]), OLDER + row(1, "a", "undated"))

    def test_control_characters_from_the_service_never_reach_the_terminal(self):
        items = [issue(1, "evil\x1b[2J", "\x1b]0;owned\x07Title\r\n\x9b31m", days_ago(1))]
        out = self.report(items)
        self.assertEqual(out, MONTH + row(1, "evil\ufffd[2J", "\ufffd]0;owned\ufffdTitle\ufffd\ufffd\ufffd31m"))
        self.assertFalse(any(ord(c) < 0x20 and c != "\n" for c in out))

    def test_today_is_the_local_date(self):
        # 28 hours apart, two time zones never share a date; an issue created on the same day a year before the
        # western date is a year old there and older in the east.
        west = (datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(hours=14)).date()
        if (west.month, west.day) == (2, 29):
            self.skipTest("no 29 February a year before")
        created = west.replace(year=west.year - 1).strftime("%Y-%m-%dT12:00:00Z")
        items = [issue(1, "a", "t", created)]
        self.assertEqual(self.report(items, TZ="WEST+14"), YEAR + row(1, "a", "t"))
        self.assertEqual(self.report(items, TZ="EAST-14"), OLDER + row(1, "a", "t"))

    def test_the_date_is_read_in_the_offset_it_was_written_in(self):
        # The day before the same day last year, late in a zone far west: in UTC it is already that same day,
        # which would make it a year old; its own date makes it older.
        today = datetime.datetime.now(datetime.timezone.utc).date()
        if (today.month, today.day) == (2, 29):
            self.skipTest("no 29 February a year before")
        day_before = today.replace(year=today.year - 1) - datetime.timedelta(days=1)
        created = day_before.strftime("%Y-%m-%dT23:30:00-11:00")
        self.assertEqual(self.report([issue(1, "a", "t", created)], TZ="UTC"), OLDER + row(1, "a", "t"))

if __name__ == "__main__":
    unittest.main()
