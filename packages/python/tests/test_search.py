"""The client against the real binary inside the installed wheel."""

import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from helpers import TestCase, tree

import vorasek_search_sidecar as sidecar
from vorasek_search_sidecar import ReplyTooLargeError, RequestInvalidError, search


class Installation(TestCase):
    def test_imported_from_the_installation_and_binary_inside_the_package(self):
        expected = os.environ.get("SIDECAR_EXPECT_INSTALLED_UNDER")
        package_dir = Path(sidecar.__file__).resolve().parent
        if expected:
            self.assertTrue(package_dir.is_relative_to(Path(expected).resolve()), package_dir)
        binary = sidecar.find_binary(env={"PATH": ""})
        self.assertEqual(Path(binary), package_dir / "bin" / "vorasek-search-sidecar")
        self.assertTrue(os.access(binary, os.X_OK), "pip dropped the run bit")


class Searches(TestCase):
    def setUp(self):
        self.root = tree(self.scratch(), {
            "src/a.py": "needle = 1\nother\nneedle again\n",
            "src/b/c.py": "no match here\n",
            "src/b/d.md": "a needle in markdown\n",
            "node_modules/x/needle.py": "needle\n",
        })

    def test_grep_lines_relative_to_the_root_in_walk_order(self):
        reply = self.valid(search({"op": "grep", "root": self.root, "path": os.path.join(self.root, "src"), "pattern": "needle"}))
        self.assertTrue(reply["ok"])
        self.assertEqual(reply["matches"], [
            {"path": "src/a.py", "line_number": 1, "line": "needle = 1"},
            {"path": "src/a.py", "line_number": 3, "line": "needle again"},
            {"path": "src/b/d.md", "line_number": 1, "line": "a needle in markdown"},
        ])
        self.assertIsNone(reply["truncated_reason"])

    def test_glob_full_paths_excluded_directories_pruned(self):
        reply = self.valid(search({"op": "glob", "root": self.root, "path": self.root, "pattern": "**/*.py"}))
        self.assertEqual(reply["paths"], [os.path.join(self.root, "src/a.py"), os.path.join(self.root, "src/b/c.py")])
        self.assertEqual(reply["dirs_pruned"], 1)

    def test_array_forms_and_a_relative_root_against_cwd(self):
        for request in (["grep", ".", "src/b", "needle"], ("grep", ".", "src/b", "needle", 5.0)):
            reply = self.valid(search(request, cwd=self.root))
            self.assertEqual(reply["matches"], [{"path": "src/b/d.md", "line_number": 1, "line": "a needle in markdown"}])

    def test_refusals_are_replies_with_ok_false_and_their_code(self):
        outside = self.scratch()
        cases = [
            ({"op": "grep", "root": os.path.join(self.root, "nope"), "path": self.root, "pattern": "x"}, "bad_root"),
            ({"op": "grep", "root": self.root, "path": os.path.join(self.root, "nope"), "pattern": "x"}, "bad_path"),
            ({"op": "glob", "root": self.root, "path": outside, "pattern": "*"}, "sandbox_escape"),
            ({"op": "grep", "root": self.root, "path": self.root, "pattern": "("}, "bad_pattern"),
            ({"op": "glob", "root": self.root, "path": self.root, "pattern": "["}, "bad_pattern"),
        ]
        for request, code in cases:
            with self.subTest(code=code, request=request):
                reply = self.valid(search(request))
                self.assertFalse(reply["ok"])
                self.assertEqual(reply["error"]["code"], code)

    def test_max_results_cuts_the_reply_and_says_so(self):
        many = tree(self.scratch(), {f"f{i}.txt": "needle\n" for i in range(10)})
        grep = self.valid(search({"op": "grep", "root": many, "path": many, "pattern": "needle", "max_results": 3}))
        self.assertEqual([m["path"] for m in grep["matches"]], ["f0.txt", "f1.txt", "f2.txt"])
        self.assertEqual(grep["truncated_reason"], "max_results")
        glob = self.valid(search({"op": "glob", "root": many, "path": many, "pattern": "*.txt", "max_results": 2}))
        self.assertEqual(len(glob["paths"]), 2)
        self.assertEqual(glob["truncated_reason"], "max_results")

    def test_a_spent_wall_clock_budget_is_a_success_with_walltime(self):
        reply = self.valid(search({"op": "grep", "root": self.root, "path": self.root, "pattern": "needle", "walltime_ms": 0}))
        self.assertTrue(reply["ok"])
        self.assertEqual(reply["truncated_reason"], "walltime")

    def test_a_reply_past_the_byte_cap_is_an_error_not_a_cut_reply(self):
        long = tree(self.scratch(), {"min.js": "x" * 20000 + "needle\n"})
        request = {"op": "grep", "root": long, "path": long, "pattern": "needle"}
        with self.assertRaises(ReplyTooLargeError) as caught:
            search(request, max_reply_bytes=4096)
        self.assertEqual(caught.exception.max_reply_bytes, 4096)
        self.assertEqual(len(self.valid(search(request, max_reply_bytes=30000))["matches"]), 1)


class SymbolicLinksOutside(TestCase):
    def setUp(self):
        base = self.scratch()
        self.root = tree(os.path.join(base, "root"), {"inside.txt": "needle inside\n"})
        tree(os.path.join(base, "outside"), {"secret.txt": "needle outside\n"})
        os.symlink(os.path.join(base, "outside"), os.path.join(self.root, "dirlink"))
        os.symlink(os.path.join(base, "outside", "secret.txt"), os.path.join(self.root, "filelink.txt"))

    def test_a_target_reached_through_one_is_refused(self):
        for name in ("dirlink", "filelink.txt", "dirlink/secret.txt"):
            with self.subTest(name):
                reply = self.valid(search({"op": "grep", "root": self.root, "path": os.path.join(self.root, name), "pattern": "needle"}))
                self.assertEqual(reply["error"]["code"], "sandbox_escape")

    def test_a_walk_does_not_follow_them(self):
        grep = self.valid(search({"op": "grep", "root": self.root, "path": self.root, "pattern": "needle"}))
        self.assertEqual(grep["matches"], [{"path": "inside.txt", "line_number": 1, "line": "needle inside"}])
        glob = self.valid(search({"op": "glob", "root": self.root, "path": self.root, "pattern": "**"}))
        self.assertEqual(glob["paths"], [os.path.join(self.root, "inside.txt")])


class Paths(TestCase):
    def test_roots_named_with_spaces_quotes_backslashes_and_non_ascii(self):
        base = self.scratch()
        for name in ("with space", "it's \"quoted\"", "back\\slash", "ünïcødé 日本語", "-starts-with-dash", "$(touch pwned)"):
            with self.subTest(name):
                root = tree(os.path.join(base, name), {name + ".txt": "needle\n"})
                grep = self.valid(search({"op": "grep", "root": root, "path": root, "pattern": "needle"}, cwd=base))
                self.assertEqual(grep["matches"], [{"path": name + ".txt", "line_number": 1, "line": "needle"}])
                glob = self.valid(search({"op": "glob", "root": root, "path": root, "pattern": "*.txt"}, cwd=base))
                self.assertEqual(glob["paths"], [os.path.join(root, name + ".txt")])
        self.assertFalse(os.path.exists(os.path.join(base, "pwned")), "a shell ran the root's name as a command")


class Concurrency(TestCase):
    def test_64_concurrent_calls_get_64_replies_each_its_own(self):
        n = 64
        root = tree(self.scratch(), {f"f{i}.txt": f"token-{i}-end\n" for i in range(n)})

        def one(i):
            if i % 2 == 0:
                return search({"op": "grep", "root": root, "path": root, "pattern": f"token-{i}-end"})
            return search({"op": "glob", "root": root, "path": root, "pattern": f"f{i}.txt"})

        with ThreadPoolExecutor(max_workers=n) as pool:
            replies = list(pool.map(one, range(n)))
        for i, reply in enumerate(replies):
            self.valid(reply)
            if i % 2 == 0:
                self.assertEqual(reply["matches"], [{"path": f"f{i}.txt", "line_number": 1, "line": f"token-{i}-end"}])
            else:
                self.assertEqual(reply["paths"], [os.path.join(root, f"f{i}.txt")])


class RefusedRequests(TestCase):
    CASES = [
        ("an op not served", {"op": "grp", "root": ".", "path": ".", "pattern": "x"}, "/op", "#/$defs/served_op/enum"),
        ("no pattern", {"op": "grep", "root": ".", "path": "."}, "", "#/$defs/object_form/required"),
        ("a negative budget", {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_results": -1},
         "/max_results", "#/$defs/uint64/minimum"),
        ("a fraction", {"op": "grep", "root": ".", "path": ".", "pattern": "x", "walltime_ms": 1.5},
         "/walltime_ms", "#/$defs/uint64/type"),
        ("a boolean budget", {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_results": True},
         "/max_results", "#/$defs/uint64/type"),
        ("past 64 bits", {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_visited": 2 ** 64},
         "/max_visited", "#/$defs/uint64/maximum"),
        ("a name list that is a string", {"op": "glob", "root": ".", "path": ".", "pattern": "x", "exclude_dirs": ".git"},
         "/exclude_dirs", "#/$defs/exclude_dirs/type"),
        ("an array too short", ["grep", ".", "."], "", "#/$defs/array_form/minItems"),
        ("an array too long", ["grep", ".", ".", "x", 1, 1, 1, 1, [], "extra"], "/9", "#/$defs/array_form/items"),
        ("not a document", "grep", "", "#/$defs/document/oneOf"),
    ]

    def test_refused_before_anything_is_started(self):
        for name, request, instance_path, schema_path in self.CASES:
            with self.subTest(name):
                with self.assertRaises(RequestInvalidError) as caught:
                    search(request, binary="/nonexistent/binary")
                faults = caught.exception.faults
                self.assertIn((instance_path, schema_path), [(f.instance_path, f.schema_path) for f in faults])
                self.assertIn(schema_path, str(caught.exception))

    def test_unchecked_the_process_refuses_them_itself(self):
        d = self.scratch()
        for request, code in [
            ({"op": "grp", "root": d, "path": d, "pattern": "x"}, "unsupported_op"),
            ({"op": "grep", "root": d, "path": d}, "bad_request"),
            ({"op": "grep", "root": d, "path": d, "pattern": "x", "max_visited": 2 ** 64}, "bad_request"),
        ]:
            with self.subTest(code=code):
                reply = self.valid(search(request, validate_request=False))
                self.assertEqual(reply["error"]["code"], code)
