#!/usr/bin/env python3
"""Runs the commands of README.md and docs/selfpatch.md as a reader would.

Every fenced block marked ```sh or ```console is run in a scratch copy of
the checkout, from its top folder, in a fresh bash, with out/ holding the
programs that ./run build leaves there (out/ is also on the PATH, as the
manual asks of a reader who has not installed the package).

  ```sh        the block is a script: each command must succeed.
  ```console   lines that begin with "$ " are commands (a line ending in
               a backslash goes on on the next one); the lines up to the
               next command are what the command prints, its stdout and
               stderr together, as on a terminal. They must match, with
               these marks:
                 ...       a line of its own: any number of lines
                 ~NUMBER   a number that differs from one machine or
                           checkout to the next (a stub's size, a date, a
                           CRC-32 over a date): any digits (and, for hex,
                           letters A to F) in its place, the punctuation
                           between them as shown. "~32256" matches any size,
                           "~2024-05-01 12:58" any date and time.
               Blank lines at the end of an output are not compared.
  ```toml FILE  the block shows the file FILE of the checkout: the two must
               be the same, so that the description a reader sees is the one
               the commands run on.
  ```sh not-run, ```console not-run
               shown, not run: the commands that build the whole project
               (./run test, the by-hand cmake lines), which the test itself
               is part of.

Usage: run_docs.py --source DIR --tool SELFPATCH --stub PATCHER.EXE --work DIR
Exit 0 when every block ran as written; otherwise each difference is shown
as the docs have it against what the tool printed.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys

DOCS = ["README.md", "docs/selfpatch.md"]


def blocks(path):
    """(line number, language, info, text) of each fenced block."""
    found = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\w*)\s*(.*)$", lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        j = start
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        found.append((start, m.group(1), m.group(2), "\n".join(lines[start:j])))
        i = j + 1
    return found


def commands(text):
    """The console block as [(command, [expected lines])]."""
    result = []
    pending = None
    for line in text.split("\n"):
        if pending is not None and pending.endswith("\\"):
            pending += "\n" + line
            result[-1] = (pending, [])
            continue
        if line.startswith("$ "):
            pending = line[2:]
            result.append((pending, []))
        elif result:
            pending = None
            result[-1][1].append(line)
    return result


def line_pattern(line):
    """A regular expression for one expected line, with its ~ marks."""
    out = ""
    pos = 0
    for m in re.finditer(r"~([0-9A-F][0-9A-F,.:\- ]*[0-9A-F]|[0-9A-F])", line):
        out += re.escape(line[pos:m.start()])
        token = m.group(1)
        out += "".join("[0-9A-F]+" if re.match(r"[0-9A-F]", part) else re.escape(part)
                       for part in re.findall(r"[0-9A-F]+|[^0-9A-F]+", token))
        pos = m.end()
    return re.compile(out + re.escape(line[pos:]) + r"\Z")


def matches(expected, actual):
    """Whether the actual lines are the expected ones, "..." spanning any."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and line_pattern(expected[0]).match(actual[0]) is not None and \
        matches(expected[1:], actual[1:])


def trimmed(lines):
    lines = list(lines)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def scratch_copy(source, tool, stub, work):
    root = os.path.join(work, "checkout")
    shutil.rmtree(work, ignore_errors=True)
    # The checkout as cloned: tracked files only, none of a reader's leftovers.
    try:
        names = subprocess.run(["git", "-C", source, "ls-files", "-z"], check=True,
                               capture_output=True).stdout.decode().split("\0")
    except (OSError, subprocess.CalledProcessError):
        names = []
    names = [n for n in names if n]
    if names:
        for name in names:
            target = os.path.join(root, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.isfile(os.path.join(source, name)):
                shutil.copy2(os.path.join(source, name), target)
    else:
        shutil.copytree(source, root, ignore=shutil.ignore_patterns("build", "build-*", "out", ".git"))
    os.makedirs(os.path.join(root, "out"), exist_ok=True)
    shutil.copy2(tool, os.path.join(root, "out", "selfpatch"))
    shutil.copy2(stub, os.path.join(root, "out", "patcher.exe"))
    return root


def run_bash(script, root):
    """Runs script in a fresh bash from root; a block that hangs is ended
    whole, with everything it started."""
    env = dict(os.environ)
    env["PATH"] = os.path.join(root, "out") + os.pathsep + env.get("PATH", "")
    env["LC_ALL"] = "C.UTF-8"
    process = subprocess.Popen(["bash", "-c", script], cwd=root, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        output, _ = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        output += b"\n(ended after 120 seconds)"
    return subprocess.CompletedProcess(process.args, process.returncode, output)


def run_console(text, root):
    """Runs the block's commands in one shell; [(command, expected, actual)]."""
    steps = commands(text)
    marker = "@@selfpatch-docs-command@@"
    script = "exec 2>&1\n"
    for command, _ in steps:
        # The marker keeps $? for an "echo $?" that follows.
        script += "status=$?; echo %s; (exit $status)\n%s\n" % (marker, command)
    output = run_bash(script, root).stdout.decode("utf-8", "replace")
    parts = output.split(marker + "\n")[1:]
    parts += [""] * (len(steps) - len(parts))
    return [(c, trimmed(e), trimmed(p.split("\n"))) for (c, e), p in zip(steps, parts)]


def check_marks():
    """The comparison itself must tell a difference: a few cases, checked
    on every run."""
    cases = [
        (["wrote x: ~32490 bytes (stub ~32256)"], ["wrote x: 40001 bytes (stub 39767)"], True),
        (["wrote x: ~32490 bytes"], ["wrote x: many bytes"], False),
        (["  date: \"~2024-05-01 12:58\""], ["  date: \"2026-12-12 21:25\""], True),
        (["CRC-32 ~2BF2C702"], ["CRC-32 DC38C140"], True),
        (["block 234"], ["block 235"], False),
        (["a", "...", "z"], ["a", "b", "c", "z"], True),
        (["a", "...", "z"], ["a", "b"], False),
        (["a"], ["a", "b"], False),
    ]
    for expected, actual, same in cases:
        if matches(expected, actual) != same:
            sys.exit("the comparison is wrong for %r against %r" % (expected, actual))


def main():
    check_marks()
    args = argparse.ArgumentParser()
    args.add_argument("--source", required=True)
    args.add_argument("--tool", required=True)
    args.add_argument("--stub", required=True)
    args.add_argument("--work", required=True)
    a = args.parse_args()
    root = scratch_copy(a.source, a.tool, a.stub, a.work)
    failures = ran = 0
    for doc in DOCS:
        for line, language, info, text in blocks(os.path.join(a.source, doc)):
            where = "%s:%d" % (doc, line)
            if language == "toml" and info:
                shown = os.path.join(a.source, info.split()[0])
                if not os.path.isfile(shown) or open(shown, encoding="utf-8").read() != text + "\n":
                    failures += 1
                    print("%s: the block is not %s as it stands" % (where, info.split()[0]))
                continue
            if language not in ("sh", "console") or "not-run" in info.split():
                continue
            ran += 1
            if language == "sh":
                result = run_bash("set -e\n" + text, root)
                if result.returncode != 0:
                    failures += 1
                    print("%s: the block failed (exit %d):\n%s" % (where, result.returncode,
                          result.stdout.decode("utf-8", "replace")))
                continue
            for command, expected, actual in run_console(text, root):
                if not matches(expected, actual):
                    failures += 1
                    print("%s: $ %s\n--- the docs show:\n%s\n--- the tool printed:\n%s\n" %
                          (where, command, "\n".join(expected), "\n".join(actual)))
    print("%d blocks run, %d differences" % (ran, failures))
    return 1 if failures or not ran else 0


if __name__ == "__main__":
    sys.exit(main())
