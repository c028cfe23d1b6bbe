"""Checks the manual page: man and groff render it without a warning, it has
the sections a reader looks for, its version is the project's, and it
documents every option the program has, with its environment variable.

usage: check_manpage.py PAGE VERSION BINARY
"""

import json
import os
import re
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION SOURCES",
            "PARAMETER STORE", "ENVIRONMENT", "SIGNALS", "EXIT STATUS", "FILES", "SECURITY",
            "EXAMPLES", "SEE ALSO"]
# Options that -help leaves out but the page must still document.
HIDDEN = ["license", "q", "p", "n", "h", "build-version"]


def render_warnings(page):
    """Warnings of man and of groff; empty when the page is clean."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
    problems = []
    man = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if man.returncode != 0 or man.stderr:
        problems.append("man (status %d):\n%s" % (man.returncode, man.stderr))
    groff = subprocess.run(["groff", "-ww", "-z", "-man", page], env=env,
                           stderr=subprocess.PIPE, text=True)
    if groff.returncode != 0 or groff.stderr:
        problems.append("groff (status %d):\n%s" % (groff.returncode, groff.stderr))
    return problems


def plain(roff):
    """The page's source with the escapes this page uses turned into text."""
    roff = re.sub(r"\\f[BIRP]", "", roff)
    return roff.replace("\\%", "").replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")


def option_entries(roff):
    """Option name -> text of its .TP entry in OPTIONS (tag and body)."""
    text = plain(roff)
    start = text.find("\n.SH OPTIONS")
    if start < 0:
        return {}
    end = text.find("\n.SH ", start + 1)
    if end < 0:
        end = len(text)
    entries = {}
    for block in text[start:end].split("\n.TP\n")[1:]:
        tag = block.split("\n", 1)[0]
        for name in re.findall(r"(?<![\w-])-([A-Za-z][\w-]*)", tag):
            entries[name] = block
    return entries


def env_name(option):
    return "BW_" + option.upper().replace("-", "_")


def main():
    page, version, binary = sys.argv[1:4]
    roff = open(page, encoding="utf-8").read()
    problems = render_warnings(page)

    headings = re.findall(r"^\.SH (.*)$", plain(roff), re.M)
    headings = [h.strip('"') for h in headings]
    missing = [s for s in SECTIONS if s not in headings]
    if missing:
        problems.append("sections missing: %s" % missing)

    th = re.search(r'^\.TH BW-DUMP 1 \S+ "bw-dump ([^"]+)"', plain(roff), re.M)
    if not th or th.group(1) != version:
        problems.append(".TH does not name version %s: %r" % (version, th and th.group(0)))
    stale = sorted(set(v for v in re.findall(r"\b\d+\.\d+\.\d+\b", plain(roff)) if v != version))
    if stale:
        problems.append("versions other than %s in the page: %s" % (version, stale))

    usage = subprocess.run([binary, "-help-json"], capture_output=True, text=True,
                           env={"PATH": "/usr/bin:/bin"})
    if usage.returncode != 0:
        problems.append("%s -help-json failed: %s" % (binary, usage.stderr))
        options = {}
    else:
        options = {o["name"]: o["default"] for o in json.loads(usage.stdout)["options"]}
    entries = option_entries(roff)
    for name in sorted(options) + HIDDEN:
        body = entries.get(name)
        if body is None:
            problems.append("option -%s has no entry in OPTIONS" % name)
            continue
        default = options.get(name)
        if default is not None:
            shown = default if default else "empty"
            if not re.search(r"Default: %s\b" % re.escape(shown), body):
                problems.append("option -%s: the entry does not give its default %r" % (name, shown))
        # The environment name is lower-cased before matching, so only
        # lower-case options can be set from the environment.
        if name == name.lower():
            if env_name(name) not in body:
                problems.append("option -%s: the entry does not name %s" % (name, env_name(name)))
        elif "Environment: none" not in body:
            problems.append("option -%s cannot be set from the environment; its entry must say so" % name)

    if problems:
        print("\n".join(problems))
        return 1
    print("%s: renders cleanly, %d options documented" % (page, len(options) + len(HIDDEN)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
