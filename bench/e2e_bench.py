"""Peak memory of one search from a fresh process: issue-report against curl, and issue-report given hostile
answers, from the local fake service.

Both clients go through the same CONNECT proxy to the same fake service over TLS, trusting the same test CA, with
the demo's environment: of the caller's, nothing that could lead them past the fake (curl is also kept from its
configuration file, -q).
Prints the median peak resident memory of each, and how they compare with the targets docs/facts.json gives: at
most curl's plus a few MiB for real answers, and within the bound for any answer, successful or not. (Time is search_bench.py's:
the fake, in Python, takes longer to answer than either client takes to start.)

Usage: e2e_bench.py ISSUE_REPORT [RUNS]
"""

import copy
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fake"))

import demo  # noqa: E402
import fake_github  # noqa: E402

URL = "https://api.github.com/search/issues?q=repo%3Aacme%2Fwidget+is%3Aopen"
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs", "facts.json")) as facts:
    FACTS = json.load(facts)
MEMORY_TARGET_MIB = int(FACTS["bench"]["memory_over_curl_mib"])  # at most curl's peak memory plus this
MEMORY_BOUND_MIB = int(FACTS["runs"]["memory_bound"].removesuffix(" MiB"))  # no answer takes a run past this
SMALLEST_STACK_KIB = int(FACTS["runs"]["smallest_stack"].removesuffix(" KiB"))  # the least the tool promises
NESTING = int(next(limit["value"] for limit in FACTS["limits"] if limit["name"] == "nesting").split()[0])


def answer(issues):
    """The recorded answer, dates moved up to today, grown to `issues` issues; every fifth has a long body."""
    recorded = json.loads(demo.answer_as_of(demo.RECORDED_ON))
    items = []
    for n in range(issues):
        item = copy.deepcopy(recorded["items"][n % len(recorded["items"])])
        item["number"] -= 1000 * (n // len(recorded["items"]))
        if n % 5 == 0:
            item["body"] = ("### Logs\n\n```\n" + "panic: runtime error: index out of range [3] with length 3\n" * 200
                            + "```\n\nÜbersetzung, 日本語, emoji 🎉.\n")
        items.append(item)
    return json.dumps({"total_count": 48213, "incomplete_results": False, "items": items}).encode()


def del_titles(count, length):
    """A gzipped answer of `count` issues whose titles are `length` DEL bytes each."""
    item = b'{"number":1,"title":"' + b"\x7f" * length + b'","created_at":"2020-01-01T00:00:00Z"},'
    return fake_github.Reply(
        body=list(fake_github.gzip_member(b'{"total_count":1,"items":[', item, count, b"{}]}")),
        headers=[("content-encoding", "gzip")])


HOSTILE = {
    "2,000,000 empty items, gzipped": lambda: fake_github.Reply(
        body=list(fake_github.gzip_member(b'{"total_count":1,"items":[', b"{}," * 100_000, 20, b"{}]}")),
        headers=[("content-encoding", "gzip")]),
    "a 60 MiB title of invalid bytes": lambda: fake_github.Reply(
        body=[b'{"total_count":1,"items":[{"title":"', b"\xff" * (60 << 20), b'"}]}']),
    "a 60 MiB title": lambda: fake_github.Reply(
        body=[b'{"total_count":1,"items":[{"title":"', b"t" * (60 << 20), b'"}]}']),
    # Answers that succeed, with a report three times their records: each DEL is printed as U+FFFD.
    "1,000 titles of 60,000 DELs, gzipped": lambda: del_titles(1000, 60_000),
    "7,500 titles of 8,000 DELs, gzipped": lambda: del_titles(7500, 8000),
}


def measure(command, env, report, check=True):
    """Wall time in seconds, peak resident memory in bytes and exit status of one run.

    The memory is GNU time's: the kernel counts a child's peak from before its exec, so a child forked from this
    Python process would be charged for the interpreter; GNU time is small enough not to matter.
    """
    started = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *command], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - started
    if check and process.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {process.stderr.decode(errors='replace')}")
    with open(report) as f:
        return elapsed, int(f.read().split()[-1]) * 1024, process.returncode


def nested(levels):
    """An answer nested `levels` levels deep, its own object included."""
    return b'{"total_count":3,"x":' + b"[" * (levels - 1) + b"0" + b"]" * (levels - 1) + b"}"


def least_stack(binary, certificates):
    """For the deepest answer the nesting limit admits, whole and a byte at a time over HTTP/2: the least stack
    limit, in KiB, 4 KiB at a time, under which a run reports it."""
    least = {}
    fake = fake_github.FakeGitHub(certificates)
    try:
        run_env = demo.offline_environment(fake, certificates["ca.pem"])
        for how, drip in (("whole", None), ("a byte at a time", (1, 0.0005))):
            fake.responder = lambda request, drip=drip: fake_github.Reply(body=nested(NESTING), drip=drip)
            for kib in range(8, SMALLEST_STACK_KIB + 1, 4):
                limit = lambda kib=kib: resource.setrlimit(resource.RLIMIT_STACK, (kib << 10, kib << 10))
                if subprocess.run([binary, "x"], env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  preexec_fn=limit).returncode == 0:
                    least[how] = kib
                    break
    finally:
        fake.close()
    return least


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory(prefix="issue-report-bench-") as directory:
        certificates = fake_github.make_certificates(directory)
        report = os.path.join(directory, "time")
        hostile = []
        fake = fake_github.FakeGitHub(certificates)
        try:
            env = demo.offline_environment(fake, certificates["ca.pem"])
            for what, reply in HOSTILE.items():
                fake.responder = lambda request, reply=reply(): reply
                hostile.append((what, *measure([binary, "x"], env, report, check=False)))
        finally:
            fake.close()
        rows = []
        for protocol, alpn in (("HTTP/2", ("h2", "http/1.1")), ("HTTP/1.1", ("http/1.1",))):
            fake = fake_github.FakeGitHub(certificates, alpn=alpn)
            try:
                for issues in (30, 100):
                    body = answer(issues)
                    fake.responder = lambda request, body=body: fake_github.Reply(body=body)
                    env = demo.offline_environment(fake, certificates["ca.pem"])
                    commands = {
                        "issue-report": [binary, "repo:acme/widget", "is:open"],
                        "curl": ["curl", "-q", "-s", "-o", "/dev/null", "--proxy", fake.proxy_url,
                                 "--cacert", certificates["ca.pem"], URL],
                    }
                    memory = {name: statistics.median(measure(command, env, report)[1] for _ in range(runs)) / 2**20
                              for name, command in commands.items()}
                    rows.append((protocol, issues, len(body), memory))
            finally:
                fake.close()
        stack = least_stack(binary, certificates)

    print(f"{'protocol':9} {'issues':>6} {'body':>8} | {'memory ours':>11} {'curl':>9} {'diff':>9}")
    verdicts = []
    for protocol, issues, size, memory in rows:
        ours, curl = memory["issue-report"], memory["curl"]
        print(f"{protocol:9} {issues:>6} {size / 1024:>6.0f}KB | {ours:>8.1f}MiB {curl:>6.1f}MiB {ours - curl:>+6.1f}MiB")
        verdicts.append((f"peak memory, {issues} issues over {protocol}", ours - curl <= MEMORY_TARGET_MIB,
                         f"{ours - curl:+.1f} MiB (target +{MEMORY_TARGET_MIB} MiB)"))
    print(f"\nmedians of {runs} runs each")
    print(f"\n{'hostile answer':40} | {'time':>7} {'peak memory':>12}  outcome")
    for what, elapsed, peak, status in hostile:
        outcome = "the report" if status == 0 else "one line" if status == 1 else f"status {status}"
        print(f"{what:40} | {elapsed * 1000:>5.0f}ms {peak / 2**20:>9.1f}MiB  {outcome}")
        verdicts.append((f"peak memory, {what}", peak / 2**20 <= MEMORY_BOUND_MIB,
                         f"{peak / 2**20:.1f} MiB (bound {MEMORY_BOUND_MIB} MiB)"))
    print(f"\nthe deepest answer the nesting limit admits ({NESTING} levels), reported under a stack limit of")
    for how in ("whole", "a byte at a time"):
        print(f"  {how:18} {stack[how]} KiB" if how in stack else f"  {how:18} none up to {SMALLEST_STACK_KIB} KiB")
        verdicts.append((f"stack, the deepest answer {how}", how in stack,
                         f"{stack.get(how, '-')} KiB (promised {SMALLEST_STACK_KIB} KiB)"))
    for what, met, figure in verdicts:
        print(f"{'met   ' if met else 'MISSED'} {what}: {figure}")


if __name__ == "__main__":
    main()
