"""Checks that every command README.md offers for setting up and testing is
one that CI runs, so that none of them can go stale unnoticed.

usage: check_readme.py SOURCE_DIR BUILD_DIR

The commands are those of the sections "Two commands" and "Development":
every line of a code block (a line joined with && is several commands, a
trailing # comment is dropped), and every inline code span whose first word
is ctest, cmake or an executable file of the repository.

The rule: a command passes when
  - CI runs it verbatim: it appears, word for word, in .ci/run or in a
    script CI runs (one under scripts/ that .ci/run runs, directly or through
    another such script). A job count is not part of a command (-j2 and
    -j"$jobs" are the same) and neither is a leading ./; or
  - it names a script CI runs (a mention such as `scripts/install-deps.sh`);
  - or it is `ctest --test-dir build -L LABEL`: CI runs every test of the
    build tree, so it passes when LABEL is a label of BUILD_DIR's tests or
    one the project's CMake files give tests (a sanitizer build leaves the
    package and roots tests out, and CI runs them in the plain build).
Anything else fails: a new or changed command in those sections needs CI
to run it (or a test to carry the label it selects).
"""

import os
import re
import subprocess
import sys

SECTIONS = ["Two commands", "Development"]


def sections(readme, titles):
    """The text of the level-2 sections with these titles."""
    parts = re.split(r"^## ", readme, flags=re.M)
    return "\n".join(p for p in parts if p.split("\n", 1)[0].strip() in titles)


def split_code(text):
    """(code lines, prose) of a section: fenced blocks, and indented blocks
    (four spaces or more, after a blank line; list text is indented less)."""
    code, prose = [], []
    fenced, in_block, prev_blank = False, False, True
    for line in text.split("\n"):
        stripped = line.strip()
        if stripped.startswith("```"):
            fenced = not fenced
            continue
        indent = len(line) - len(line.lstrip(" "))
        in_block = bool(stripped) and indent >= 4 and (prev_blank or in_block)
        if fenced or in_block:
            if stripped:
                code.append(stripped)
        else:
            prose.append(line)
        prev_blank = not stripped
    return code, "\n".join(prose)


def inline_commands(prose, root):
    """Inline code spans that are commands: ctest, cmake or an executable
    file of the repository first."""
    found = []
    for span in re.findall(r"`([^`\n]+)`", prose):
        first = span.split()[0]
        path = os.path.join(root, first[2:] if first.startswith("./") else first)
        if first in ("ctest", "cmake") or (os.path.isfile(path) and os.access(path, os.X_OK)):
            found.append(span)
    return found


def commands(readme, root):
    code, prose = split_code(sections(readme, SECTIONS))
    result = []
    for line in code + inline_commands(prose, root):
        line = re.sub(r"\s+#.*$", "", line)
        result += [c.strip() for c in line.split("&&") if c.strip()]
    return result


def normal(command):
    """Whitespace collapsed, no leading ./, -jN as -j."""
    words = []
    for w in command.split():
        if w.startswith("./"):
            w = w[2:]
        if re.match(r"^-j\S*$", w):
            w = "-j"
        words.append(w)
    return " ".join(words)


def ci_scripts(root):
    """.ci/run and every script under scripts/ it runs, directly or not."""
    scripts = {os.path.join("scripts", n) for n in os.listdir(os.path.join(root, "scripts"))}
    ci = {".ci/run"}
    grown = True
    while grown:
        text = "\n".join(open(os.path.join(root, f)).read() for f in ci)
        more = {s for s in scripts - ci if re.search(r"(^|[\s/\"'])" + re.escape(os.path.basename(s)) + r"\b", text, re.M)}
        grown = bool(more)
        ci |= more
    return ci


def ci_lines(root, ci):
    """Every line of the CI scripts, continuation lines joined, normalised."""
    lines = []
    for f in sorted(ci):
        text = open(os.path.join(root, f)).read().replace("\\\n", " ")
        lines += [normal(l) for l in text.split("\n") if not l.lstrip().startswith("#")]
    return lines


def runs_verbatim(command, lines):
    want = normal(command)
    return any(re.search(r"(^|[\s(;|&])" + re.escape(want) + r"($|[\s);|&>])", l) for l in lines)


def build_labels(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--print-labels"], capture_output=True,
                         text=True, check=True).stdout
    return {l.strip() for l in out.split("\n")[out.split("\n").index("All Labels:") + 1:] if l.strip()} \
        if "All Labels:" in out else set()


def source_labels(root):
    """The labels the project's CMake files give tests, in any build."""
    found = set()
    files = [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs
             if f == "CMakeLists.txt" or f.endswith(".cmake")]
    for path in files:
        if os.sep + "build" in path[len(root):]:
            continue
        for m in re.finditer(r"\bLABELS\s+\"?([A-Za-z0-9_;]+)", open(path).read()):
            found.update(x for x in m.group(1).split(";") if x)
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_readme.py SOURCE_DIR BUILD_DIR")
    root, build = sys.argv[1], sys.argv[2]
    readme = open(os.path.join(root, "README.md")).read()
    ci = ci_scripts(root)
    lines = ci_lines(root, ci)
    labels = build_labels(build) | source_labels(root)
    found = commands(readme, root)
    if not found:
        sys.exit("no command found in README.md's sections %s" % SECTIONS)
    failures = []
    for c in found:
        label = re.fullmatch(r"ctest --test-dir build -L (\S+)( -j\S*)?", normal(c))
        first = normal(c).split()[0]
        if len(c.split()) == 1 and first in ci:
            why = "a script CI runs"
        elif runs_verbatim(c, lines):
            why = "run by CI"
        elif label and label.group(1) in labels:
            why = "label of the build's tests"
        else:
            failures.append(c)
            continue
        print("ok   %s  (%s)" % (c, why))
    for c in failures:
        print("FAIL %s: not run by CI (%s) nor a ctest label of %s" % (c, ", ".join(sorted(ci)), build))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
