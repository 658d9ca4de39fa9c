"""Cases of check_includes.py on small trees: what it must refuse and what it
must let pass."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_includes  # noqa: E402

HEADER = '#include "korlib.h"\nnamespace xrb::schema {\nclass Description : public Base {\npublic:\n    int Build();\n};\n}\n'
OWN_DEFINITION = '#include "schema/description.h"\nnamespace xrb::schema {\nint Description::Build() { return 1; }\n}\n'


def problems_of(files):
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root)
        for name, text in files.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        graph = check_includes.edges(src)
        cycle = check_includes.find_cycle(graph)
        return ([f"cycle {cycle}"] if cycle else []) + check_includes.misplaced_methods(src)


class CheckIncludes(unittest.TestCase):
    CASES = [
        # (what, files, the text every problem must hold, or None when none)
        ("methods in their class's folder", {"schema/description.h": HEADER, "schema/description.cc": OWN_DEFINITION},
         None),
        ("a method defined in another folder",
         {"schema/description.h": HEADER, "file/journal.cc": "int Description::Build() { return 0; }\n"},
         "file/journal.cc:1 defines Description::Build, a member of a class declared in schema/"),
        ("a fully qualified method in another folder",
         {"schema/description.h": HEADER,
          "object/library.cc": "// Description::Build\nbool xrb::schema::Description::Build() {}\n"},
         "object/library.cc:2 defines Description::Build"),
        ("a constructor in another folder",
         {"schema/description.h": HEADER, "points/area.cc": "Description::Description() : Base(1) {}\n"},
         "defines Description::Description"),
        ("a class of the same name declared in the .cc itself",
         {"schema/description.h": HEADER,
          "bulk/read.cc": "namespace {\nclass Description {\n    int Build();\n};\nint Description::Build() { return 2; }\n}\n"},
         None),
        ("a call, a comment and a text that name a method",
         {"schema/description.h": HEADER,
          "file/journal.cc": '// int Description::Build() is\nconst char* k = "Description::Build()";\n'
                             'int F() {\n    return Description::Build();\n}\n'},
         None),
        ("an enum class is no class of methods",
         {"schema/kinds.h": "enum class Kind { kA };\n", "file/use.cc": "int Kind::Value() { return 0; }\n"}, None),
        ("two folders that include each other",
         {"schema/a.h": '#include "file/b.h"\n', "file/b.h": '#include "schema/a.h"\n'}, "cycle"),
    ]

    def test_cases(self):
        for what, files, expected in self.CASES:
            with self.subTest(what):
                problems = problems_of(files)
                if expected is None:
                    self.assertEqual([], problems)
                else:
                    self.assertEqual(1, len(problems), problems)
                    self.assertIn(expected, problems[0])


if __name__ == "__main__":
    unittest.main()
