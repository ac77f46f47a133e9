"""Runs a command with directories or files bind-mounted over others, seen by that command alone.

Usage: private_mounts.py SOURCE:TARGET [SOURCE:TARGET ...] -- COMMAND...

Meant to run as the first process of a fresh mount namespace (`unshare --mount`), whose mounts nobody else
sees: the real TARGET stays as it was for the rest of the machine. Exits with the command's status.
"""

import subprocess
import sys


def main():
    split = sys.argv.index("--")
    for mount in sys.argv[1:split]:
        source, target = mount.split(":", 1)
        subprocess.run(["mount", "--bind", source, target], check=True)
    return subprocess.run(sys.argv[split + 1:]).returncode


if __name__ == "__main__":
    sys.exit(main())
