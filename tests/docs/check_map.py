"""Checks the folder map (docs/ARCHITECTURE.md) against the tree: every
folder its table names exists, and every top-level folder of the repository
is in it (as a row of its own or as the start of one).

usage: check_map.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys


def map_folders(root):
    folders = []
    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\| `([^`]+)` \|", line)
            if m:
                folders.append(m.group(1).rstrip("/"))
    return folders


def top_level_folders(root):
    """Folders the repository holds files in (build trees are not in it)."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files"], capture_output=True, text=True,
                             check=True).stdout.split()
        return {p.split("/")[0] for p in out if "/" in p and not p.startswith(".")}
    except (OSError, subprocess.CalledProcessError):
        return {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))
                and not d.startswith(".") and not d.startswith("build")}


def main():
    root = sys.argv[1]
    folders = map_folders(root)
    failures = []
    if not folders:
        failures.append("docs/ARCHITECTURE.md has no folder table")
    for folder in folders:
        if not os.path.isdir(os.path.join(root, folder)):
            failures.append("the map names %s, which is not a folder" % folder)
    tops = {f.split("/")[0] for f in folders}
    for top in sorted(top_level_folders(root) - tops):
        failures.append("the top-level folder %s is not in the map" % top)
    for f in failures:
        print("FAIL " + f)
    if not failures:
        print("ok: %d folders in the map" % len(folders))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
