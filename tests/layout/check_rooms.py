#!/usr/bin/env python3
"""Checks that every room of the host includes only what it may.

Each folder under host/ states in the opening comment of its CMakeLists.txt
which rooms it may include ("May include: host/base, host/block, frame.";
"every room of the host" allows all of host/).  A room may always include
itself.  Prints each include that breaks its room's statement, and exits 1
if there is any.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
host = root / "host"
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
faults = []
for cmake in sorted(host.glob("*/CMakeLists.txt")):
    room = cmake.parent.name
    statement = re.search(r"May include:(.*?)(?:\n(?!#)|\.\s*\n)",
                          cmake.read_text(), re.S)
    if not statement:
        faults.append(f"host/{room}: its CMakeLists.txt says nothing of what it may include")
        continue
    text = statement.group(1).replace("#", " ")
    every_room = "every room of the host" in text
    allowed = {f"host/{room}"} | set(re.findall(r"[a-z_]+(?:/[a-z_]+)?", text))
    for source in sorted(cmake.parent.iterdir()):
        if source.suffix not in (".h", ".cpp"):
            continue
        for target in include.findall(source.read_text()):
            parts = target.split("/")
            where = "/".join(parts[:2]) if parts[0] == "host" else parts[0]
            if where in allowed or (every_room and parts[0] == "host"):
                continue
            if len(parts) == 1:
                continue  # a system or library header by its bare name
            faults.append(f"{source.relative_to(root)} includes {target}, "
                          f"which host/{room} may not include")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
