#!/usr/bin/env python3
"""The host's map held by the build: the calls between the files of
src/platform, read from their objects with nm, must be those that the
table "Who calls whom" of docs/design.md lists, and no files may call each
other in a loop.

    python3 tests/call_map.py BUILD_DIR [docs/design.md]

A file calls another when its object leaves undefined a symbol that only
the other's object defines (a symbol that several objects define, an
inline function or a template, is nobody's).  Prints what differs and
exits 1; exits 0 with one line where the map holds.
"""
import glob
import os
import re
import subprocess
import sys


def symbols(obj):
    """(defined, undefined) symbols of an object, mangled: a mangled name
    holds no blank, so each line of nm splits into its fields."""
    defined, undefined = set(), set()
    out = subprocess.run(["nm", obj], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] == "U":
            undefined.add(fields[1])
        elif len(fields) == 3 and fields[1] in "TDBRVW":
            defined.add(fields[2])
    return defined, undefined


def calls_in(build):
    """{file: set of files it calls}, from the objects below build."""
    objs = glob.glob(os.path.join(build, "**", "src", "platform", "*.cpp.o"), recursive=True)
    defined, undefined = {}, {}
    for obj in objs:
        name = os.path.basename(obj)[:-len(".cpp.o")]
        if name in defined:
            continue  # another target's object of the same file
        defined[name], undefined[name] = symbols(obj)
    owners = {}
    for name, syms in defined.items():
        for sym in syms:
            owners.setdefault(sym, set()).add(name)
    return {name: {next(iter(owners[s])) for s in syms if len(owners.get(s, ())) == 1} - {name}
            for name, syms in undefined.items()}


def listed_in(design):
    """{file: set of files it calls}, from the table of the design note."""
    with open(design, encoding="utf-8") as f:
        text = f.read()
    start = text.index("Who calls whom")
    listed = {}
    for line in text[start:].splitlines()[1:]:
        if line.startswith("| file |") or line.startswith("|---"):
            continue
        if not line.startswith("|"):
            if listed:
                break
            continue
        files, called = line.strip("|").split("|")
        callees = set(re.findall(r"`([a-z_]+)`", called))
        for name in re.findall(r"`([a-z_]+)\.cpp`", files):
            listed[name] = callees
    return listed


def loops(calls):
    """The files that lie on a loop of calls."""
    on_loop = set()
    for start in calls:
        seen, todo = set(), list(calls[start])
        while todo:
            f = todo.pop()
            if f == start:
                on_loop.add(start)
                break
            if f not in seen:
                seen.add(f)
                todo.extend(calls.get(f, ()))
    return on_loop


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[3].strip())
        return 2
    build = sys.argv[1]
    design = sys.argv[2] if len(sys.argv) == 3 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "docs", "design.md")
    calls = calls_in(build)
    if not calls:
        print("no objects of src/platform below %s" % build)
        return 2
    listed = listed_in(design)
    wrong = []
    for name in sorted(set(calls) | set(listed)):
        made, said = calls.get(name, set()), listed.get(name, set())
        if name not in listed:
            wrong.append("%s.cpp is not in the table" % name)
        elif name not in calls:
            wrong.append("%s.cpp is in the table but has no object" % name)
        for callee in sorted(made - said):
            wrong.append("%s.cpp calls %s, which the table does not list" % (name, callee))
        for callee in sorted(said - made):
            wrong.append("%s.cpp is listed as calling %s, which it does not" % (name, callee))
    for name in sorted(loops(calls)):
        wrong.append("%s.cpp lies on a loop of calls" % name)
    if wrong:
        print("\n".join(wrong))
        return 1
    print("the calls between the %d files of src/platform are those of %s, with no loop"
          % (len(calls), os.path.relpath(design)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
