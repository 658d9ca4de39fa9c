"""Fails when a folder of src/ includes a header of a folder that includes it.

Every `#include "folder/name.h"` of a file in src/<folder>/ is an edge from
<folder> to the named folder. The folders must form a graph without cycles,
so that each one depends only on the folders below it. korlib's own sources
(src/utility) include their headers by bare name and must not include a
header of any other folder of src/.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def edges(src):
    graph = {}
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target != folder and (src / target).is_dir():
                graph.setdefault(folder, {}).setdefault(target, path.relative_to(src).as_posix())
    return graph


def find_cycle(graph):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for target in sorted(graph.get(node, {})):
            if state.get(target) == "open":
                return trail[trail.index(target):] + [target] if target in trail else [node, target]
            if target not in state:
                found = visit(target, trail + [target])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main():
    src = pathlib.Path(sys.argv[1])
    graph = edges(src)
    problems = []
    for target, where in sorted(graph.get("utility", {}).items()):
        problems.append(f"korlib includes {target}/ ({where})")
    cycle = find_cycle(graph)
    if cycle:
        steps = [f"{a}/ -> {b}/ ({graph[a][b]})" for a, b in zip(cycle, cycle[1:])]
        problems.append("folders include each other: " + "; ".join(steps))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
