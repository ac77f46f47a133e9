"""Runs issue-report against the fake service with a recorded answer, its dates moved up to today.

Usage: demo.py ISSUE_REPORT [TERMS...], the terms DEFAULT_TERMS if none are given. Prints what issue-report prints
and exits with its status; the fake, its proxy and its test CA are gone afterwards. The fake applies GitHub's
rules to the terms (github_service.py) and refuses them where GitHub would, a `repo:` other than acme/widget
among them; any search it lets through is answered with the recorded answer.

It stays on this machine whatever the caller's environment holds: issue-report is given only the variables in
PASSED_ON and the LC_ ones, besides HTTPS_PROXY naming the fake's proxy and SSL_CERT_FILE naming the test CA, so
that no NO_PROXY, other proxy or trust setting can lead it past the fake, whose proxy hands every tunnel to it.
"""

import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

import fake_github
import github_service

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED_ON = datetime.datetime(2026, 12, 15, 9, 30, tzinfo=datetime.timezone.utc)
TIMESTAMP = re.compile(r'"((?:created|updated)_at)": "([0-9T:-]+)Z"')
# Where programs are found, the time zone and the locale (and every LC_ variable): how the report reads, never
# where a request goes.
PASSED_ON = ("PATH", "TZ", "LANG", "LANGUAGE", "TERM")
DEFAULT_TERMS = ("repo:acme/widget", "is:issue", "is:open")  # what the recorded answer answers


def answer_as_of(now):
    """The recorded answer with every date moved by the time since it was recorded."""
    with open(os.path.join(HERE, "recorded-answer.json"), encoding="utf-8") as f:
        text = f.read()
    shift = now - RECORDED_ON

    def moved(match):
        when = datetime.datetime.fromisoformat(match.group(2)).replace(tzinfo=datetime.timezone.utc) + shift
        return f'"{match.group(1)}": "{when.strftime("%Y-%m-%dT%H:%M:%S")}Z"'

    return json.dumps(json.loads(TIMESTAMP.sub(moved, text))).encode("utf-8")


def offline_environment(fake, ca):
    """The environment for a client of `fake` that trusts `ca`: of the caller's, only PASSED_ON and LC_ ones."""
    env = {name: value for name, value in os.environ.items() if name in PASSED_ON or name.startswith("LC_")}
    env.update(HTTPS_PROXY=fake.proxy_url, SSL_CERT_FILE=ca)
    return env


def main():
    binary, terms = sys.argv[1], sys.argv[2:] or list(DEFAULT_TERMS)
    body = answer_as_of(datetime.datetime.now(datetime.timezone.utc))
    with tempfile.TemporaryDirectory(prefix="issue-report-demo-") as directory:
        fake = fake_github.FakeGitHub(fake_github.make_certificates(directory))
        fake.responder = github_service.Service(answer=fake_github.Reply(body=body, gzip=True))
        try:
            env = offline_environment(fake, os.path.join(directory, "ca.pem"))
            return subprocess.run([binary, *terms], env=env).returncode
        finally:
            fake.close()


if __name__ == "__main__":
    sys.exit(main())
