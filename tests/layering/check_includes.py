"""Fails when a folder of src/ includes a header of a folder that includes it,
or defines a member function of a class of another folder.

Every `#include "folder/name.h"` of a file in src/<folder>/ is an edge from
<folder> to the named folder. The folders must form a graph without cycles,
so that each one depends only on the folders below it. korlib's own sources
(src/utility) include their headers by bare name and must not include a
header of any other folder of src/.

A member function `Class::Name` defined in a .cc file must be defined in the
folder of the header that declares `Class`: a class's methods cannot be
spread over folders, where the include graph would not see the calls
between them.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)
# A class or struct with a body (not a forward declaration, not an enum).
CLASS = re.compile(r'(?<!enum )(?<![\w])(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::[^;{()]*)?\{')
# A definition at the start of a line: a qualified name, then its parameters.
DEFINITION = re.compile(r'^(?:[\w:<>,*&]+[ \t]+[*&]*)*((?:\w+::)+)(~?\w+)[ \t]*\(', re.MULTILINE)
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.DOTALL)
TEXT = re.compile(r'"(?:\\.|[^"\\\n])*"')


def code_of(path):
    """The file's text without comments and string literals."""
    text = path.read_text(encoding="utf-8", errors="replace")
    return COMMENT.sub(" ", TEXT.sub('""', text))


def declared_classes(src):
    """Each class declared in a header of src/, with the folders declaring it."""
    classes = {}
    for path in sorted(src.rglob("*.h")):
        folder = path.relative_to(src).parts[0]
        for name in CLASS.findall(code_of(path)):
            classes.setdefault(name, set()).add(folder)
    return classes


def misplaced_methods(src):
    """Member functions defined outside the folder of their class's header."""
    classes = declared_classes(src)
    problems = []
    for path in sorted(src.rglob("*.cc")):
        folder = path.relative_to(src).parts[0]
        code = code_of(path)
        own = set(CLASS.findall(code))
        for match in DEFINITION.finditer(code):
            owner = match.group(1).rstrip(":").split("::")[-1]
            if owner in own or owner not in classes or folder in classes[owner]:
                continue
            line = code.count("\n", 0, match.start()) + 1
            homes = ", ".join(f"{home}/" for home in sorted(classes[owner]))
            problems.append(f"{path.relative_to(src).as_posix()}:{line} defines {owner}::{match.group(2)}, "
                            f"a member of a class declared in {homes}")
    return problems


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
    problems.extend(misplaced_methods(src))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
