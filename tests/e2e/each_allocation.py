"""Each allocation a search makes, refused once, one run each: the real binary as users run it (no proxy, the
service's name looked up on libcurl's resolver thread, the fake on port 443), with tests/refuse_nth_allocation.c
preloaded to refuse its first allocation, then its second, and so on to its last (17,000 to 22,000 runs). Too
long for the suite: scripts/sweep-memory runs it, from tests/e2e with the environment CTest gives the end-to-end
tests (ISSUE_REPORT, REFUSE_NTH_ALLOCATION):

    python3 -m unittest each_allocation

Every run must end as the memory sweeps require (test_hostile.OutOfMemory): in the report, one line that says
memory ran out (or a look-up that memory cut short, in libcurl's words), the loader's refusal, or one of the
libraries' own faults that docs/facts.json names (test_hostile.documented_fault). It prints what
it found: how many runs ended each way, in which lines, and each signal with the refused allocation's callers and,
where gdb is installed, a backtrace of a run that refused the same allocation again; it fails on any run that
ended otherwise.
"""

import collections
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import unittest

from support import (CERTIFICATES, ENDPOINT, ISSUE_REPORT, LOG_LINE, FakeServiceTest, Reply, Run, preloaded,
                     runs_in_namespaces)
import fake_github
import test_hostile

COUNTING_RUNS = 3  # runs that refuse nothing, to count the allocations; the sweep goes to the largest count


def normalised(line):
    """A run's line with what varies from run to run in it (byte counts, a long URL) made one, to count alike
    lines together."""
    line = re.sub(r"a{100,}", "a...", line)
    return re.sub(r"(at byte|,) \d+", r"\1 N", line)


class EachAllocationRefused(FakeServiceTest):
    shortage = test_hostile.OutOfMemory.shortage  # what a run that ran out of memory may end in

    def test_each_allocation_refused_once(self):
        # One root, as the trusted roots of a system are a few hundred thousand allocations more of OpenSSL's
        # reading them, each like the last. Over HTTP/2, as GitHub answers; and over HTTP/1.1 redirected first
        # with a Location of 30 kB, which the client copies.
        answer = Reply(body=test_hostile.answer(30))
        moved = Reply(status=302, headers=[("location", f"{ENDPOINT}?q=x&padding={'a' * 30_000}")])
        scenarios = [
            # what, protocols offered, the answers
            ("HTTP/2", ("h2", "http/1.1"), lambda request: answer),
            ("HTTP/1.1, redirected with a 30 kB Location", ("http/1.1",),
             lambda request: answer if "padding" in request.path else moved),
        ]
        failures = []
        for what, alpn, responder in scenarios:
            self.fake.close()
            self.fake = fake_github.FakeGitHub(CERTIFICATES, alpn=alpn)
            self.fake.responder = responder
            failures += self.sweep(what)
        self.assertEqual(failures, [], "runs that did not end in the report, one line or the loader's refusal")

    def sweep(self, what):
        """Refuses each allocation of a run in turn; prints what the runs ended in, and returns what no run may."""
        env = self.environment()
        del env["HTTPS_PROXY"]
        records = tempfile.mkdtemp(prefix="allocations-")
        self.addCleanup(shutil.rmtree, records)

        def runs(numbers, names=None):
            """Runs that refuse allocation `number` (0: none), each keeping its record under its name."""
            return [{"environment": preloaded(self, "refuse_nth_allocation", REFUSE_ALLOCATION_NUMBER=str(number),
                                              REFUSE_ALLOCATION_RECORD=os.path.join(records, str(name)))}
                    for number, name in zip(numbers, names or numbers)]

        def record(name):
            """The count of allocations, whether the one was refused, and what was written of it."""
            with open(os.path.join(records, str(name)), "rb") as f:
                data = f.read()
            count, refused = struct.unpack("<QQ", data[:16])
            return count, refused == 1, data[32:].rstrip(b"\0").decode("utf-8", "replace")

        counting = [f"counted-{n}" for n in range(COUNTING_RUNS)]
        counted = runs_in_namespaces(self, [ISSUE_REPORT, "x"], runs([0] * COUNTING_RUNS, counting), env)
        self.assertEqual([run["status"] for run in counted], [0] * COUNTING_RUNS, counted)
        total = max(record(name)[0] for name in counting)
        started = time.monotonic()
        ended = runs_in_namespaces(self, [ISSUE_REPORT, "x"], runs(range(1, total + 1)), env)
        took = time.monotonic() - started

        allowed = collections.Counter()
        refused = collections.defaultdict(list)  # what no run may end in: the allocations whose runs did
        signals = collections.defaultdict(list)  # (signal, the refused allocation's callers): its runs
        not_refused = 0
        for number, run in enumerate(ended, 1):
            _, was_refused, refusal = record(number)
            not_refused += not was_refused
            outcome = self.outcome(run)
            ending = test_hostile.how_it_ended(run)
            fault = test_hostile.documented_fault(ending, refusal) if ending else None
            if fault:
                where = fault.get("called_from") or " or ".join(fault["raised_in"])
                allowed[f"{ending}: a fault of the libraries' own that docs/limits.md names ({where})"] += 1
            elif outcome.startswith("signal"):
                callers = "\n".join(refusal.splitlines()[1:5])  # the first four callers tell one site from another
                signals[(outcome, callers)].append((number, refusal))
            elif outcome.startswith("not "):
                refused[outcome].append(number)
            else:
                allowed[outcome] += 1

        print(f"\n== {what}: {total:,} allocations, each refused once, one run each: {took:.0f}s;"
              f" {not_refused:,} runs made fewer allocations and refused none")
        for outcome, count in allowed.most_common():
            print(f"   {count:6,}  {outcome}")
        failures = []
        for outcome, numbers in sorted(refused.items(), key=lambda item: -len(item[1])):
            failures.append(f"{len(numbers):6,}  {outcome}; allocations {self.spans(numbers)}")
        for (outcome, _), refusals in signals.items():
            numbers = [number for number, _ in refusals]
            failures.append(f"{len(numbers):6,}  {outcome}, allocations {self.spans(numbers)}; the first:\n"
                            + "\n".join("              " + line for line in refusals[0][1].rstrip().splitlines())
                            + "\n" + "\n".join("              " + line
                                                for line in self.backtrace(refusals[0][0], records, env)))
        if failures:
            print("   what no run may end in:")
        for failure in failures:
            print(f"   {failure}")
        sys.stdout.flush()
        return [failure.split("\n")[0].strip() for failure in failures]

    def outcome(self, run):
        """What a run of runs_in_turn.py ended in: "the report", "the loader's refusal", its line, "signal NAME",
        or "not ...", which no run may end in."""
        if run["status"] is None:
            return "not ended: still running when it was killed"
        if run["status"] < 0:
            return f"signal {test_hostile.how_it_ended(run)}"
        if run["status"] == 0:
            if run["stderr"] == "":
                return "the report"
            # GnuTLS, which libcurl loads, says so when its own start-up runs short, and the tool goes on.
            if re.fullmatch(r"Error in GnuTLS initialization: [^\n]*\n", run["stderr"]):
                return "the report, after GnuTLS's line on its own start-up"
            return f"not the report alone: {run['stderr']!r}"
        try:
            line = self.shortage(Run(run["stdout_head"], run["stderr"], run["status"], 0), "",
                                 also=test_hostile.MEMORY_IN_LIBCURLS_WORDS)
        except AssertionError as failed:
            lines = LOG_LINE.findall(run["stderr"])
            if run["status"] == 1 and len(lines) == 1:
                return f"not a line of memory: {normalised(lines[0])}"
            return f"not one line, status 1: {normalised(str(failed))}"
        return "the loader's refusal" if line is None else normalised(line)

    @staticmethod
    def spans(numbers, most=12):
        """1, 2, 3, 7 as "1-3, 7", the first `most` spans of them."""
        spans = []
        for number in numbers:
            if spans and spans[-1][1] == number - 1:
                spans[-1][1] = number
            else:
                spans.append([number, number])
        shown = ", ".join(f"{a}" if a == b else f"{a}-{b}" for a, b in spans[:most])
        return shown + (f" and {len(spans) - most} more" if len(spans) > most else "")

    def backtrace(self, number, records, env):
        """The lines of gdb's backtrace of a run that refuses allocation `number` again, of the thread the signal ended; the
        binary is run by gdb itself, so that the preload reaches the binary alone."""
        if not shutil.which("gdb"):
            return ["(no gdb here for a backtrace)"]
        library = preloaded(self, "refuse_nth_allocation")["LD_PRELOAD"]
        gdb = ["gdb", "-q", "-batch", "-ex", "set startup-with-shell off", "-ex",
               f"set environment LD_PRELOAD={library}", "-ex", "run", "-ex", "bt 24", "--args", ISSUE_REPORT, "x"]
        gdb = ["sh", "-c", 'exec "$@" >&2', "sh", *gdb]  # all of what gdb says, on standard error
        again = os.path.join(records, f"{number}-again")
        run, = runs_in_namespaces(self, gdb, [{"environment": {"REFUSE_ALLOCATION_NUMBER": str(number),
                                                               "REFUSE_ALLOCATION_RECORD": again}}], env)
        frames = [line for line in run["stderr"].splitlines() if re.match(r"#\d+ ", line) or "received signal" in line]
        return ["gdb, the allocation refused again:", *frames] if frames else \
            ["gdb, the allocation refused again: no signal this time"]


if __name__ == "__main__":
    unittest.main()
