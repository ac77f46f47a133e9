"""Runs issue-report against the fake service with a recorded answer, its dates moved up to today.

Usage: demo.py ISSUE_REPORT [TERMS...]. Prints what issue-report prints and exits with its status; the fake,
its proxy and its test CA are gone afterwards.
"""

import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

import fake_github

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDED_ON = datetime.datetime(2026, 12, 15, 9, 30, tzinfo=datetime.timezone.utc)
TIMESTAMP = re.compile(r'"((?:created|updated)_at)": "([0-9T:-]+)Z"')


def answer_as_of(now):
    """The recorded answer with every date moved by the time since it was recorded."""
    with open(os.path.join(HERE, "recorded-answer.json"), encoding="utf-8") as f:
        text = f.read()
    shift = now - RECORDED_ON

    def moved(match):
        when = datetime.datetime.fromisoformat(match.group(2)).replace(tzinfo=datetime.timezone.utc) + shift
        return f'"{match.group(1)}": "{when.strftime("%Y-%m-%dT%H:%M:%S")}Z"'

    return json.dumps(json.loads(TIMESTAMP.sub(moved, text))).encode("utf-8")


def main():
    binary, terms = sys.argv[1], sys.argv[2:] or ["repo:acme/widget", "is:open"]
    body = answer_as_of(datetime.datetime.now(datetime.timezone.utc))
    with tempfile.TemporaryDirectory(prefix="issue-report-demo-") as directory:
        fake = fake_github.FakeGitHub(fake_github.make_certificates(directory))
        fake.responder = lambda request: fake_github.Reply(body=body, gzip=True)
        try:
            env = dict(os.environ, HTTPS_PROXY=fake.proxy_url, SSL_CERT_FILE=os.path.join(directory, "ca.pem"))
            env.pop("https_proxy", None)
            return subprocess.run([binary, *terms], env=env).returncode
        finally:
            fake.close()


if __name__ == "__main__":
    sys.exit(main())
