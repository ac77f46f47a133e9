"""Runs a command once for each line of standard input, one run after another.

Usage: runs_in_turn.py TIMEOUT COMMAND...

Each line of standard input is a JSON object that says what is set on that run alone: {"limits": {"RLIMIT_AS":
bytes, ...}, "environment": {NAME: VALUE, ...}}, each optional, the environment added to this process's. For each
run, one JSON line goes to standard output: {"status": the exit status or minus the signal that ended the run,
"stdout_lines": how many lines the run wrote, "stdout_head": its first 200 bytes, "stderr": all it wrote there}.
A run still going after TIMEOUT seconds is killed, and reads as status null. Meant to run inside a namespace of
silent_resolver.py, so that many runs share one name server and one listener, and a sweep of thousands of runs
costs little more than the runs.
"""

import json
import os
import resource
import subprocess
import sys


def main():
    timeout, command = float(sys.argv[1]), sys.argv[2:]
    for line in sys.stdin:
        run = json.loads(line)
        limits = {getattr(resource, name): value for name, value in run.get("limits", {}).items()}
        env = {**os.environ, **run.get("environment", {})}

        def limit():
            for which, value in limits.items():
                resource.setrlimit(which, (value, value))

        try:
            ended = subprocess.run(command, capture_output=True, timeout=timeout, env=env, preexec_fn=limit)
            status, stdout, stderr = ended.returncode, ended.stdout, ended.stderr
        except subprocess.TimeoutExpired as expired:  # killed: the command's process starts none of its own
            status, stdout, stderr = None, expired.stdout or b"", expired.stderr or b""
        print(json.dumps({"status": status, "stdout_lines": stdout.count(b"\n"),
                          "stdout_head": stdout[:200].decode("utf-8", "replace"),
                          "stderr": stderr.decode("utf-8", "replace")}), flush=True)


if __name__ == "__main__":
    main()
