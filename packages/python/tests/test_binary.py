"""Where the binary is looked for: the argument, the package folder, the
environment variable, PATH."""

import os
from unittest import mock

from helpers import TestCase, fake_binary

from vorasek_search_sidecar import BINARY_ENV, BinaryNotFoundError, _binary, find_binary


class Order(TestCase):
    def setUp(self):
        base = self.scratch()
        self.dirs = {}
        for place in ("explicit", "package", "env", "path1", "path2"):
            self.dirs[place] = os.path.join(base, place)
            os.mkdir(self.dirs[place])
        self.binaries = {
            place: fake_binary(self.dirs[place], "vorasek-search-sidecar", "exit 0")
            for place in ("explicit", "package", "env", "path2")
        }
        self.env = {BINARY_ENV: self.binaries["env"], "PATH": os.pathsep.join([self.dirs["path1"], self.dirs["path2"]])}
        self.package = mock.patch.object(_binary, "PACKAGE_BIN_DIR", _binary.Path(self.dirs["package"]))
        self.package.start()
        self.addCleanup(self.package.stop)

    def without_package(self):
        return mock.patch.object(_binary, "PACKAGE_BIN_DIR", _binary.Path(self.dirs["path1"]))

    def test_argument_then_package_folder_then_variable_then_path(self):
        self.assertEqual(find_binary(self.binaries["explicit"], env=self.env), self.binaries["explicit"])
        self.assertEqual(find_binary(env=self.env), self.binaries["package"])
        with self.without_package():
            self.assertEqual(find_binary(env=self.env), self.binaries["env"])
            self.assertEqual(find_binary(env={"PATH": self.env["PATH"]}), self.binaries["path2"])

    def test_an_argument_that_names_nothing_is_an_error_not_a_fall_back(self):
        with self.assertRaises(BinaryNotFoundError):
            find_binary(os.path.join(self.dirs["explicit"], "missing"), env=self.env)

    def test_nothing_anywhere_lists_every_place_tried(self):
        env = {BINARY_ENV: os.path.join(self.dirs["env"], "missing"), "PATH": self.dirs["path1"]}
        with self.without_package(), self.assertRaises(BinaryNotFoundError) as caught:
            find_binary(env=env)
        self.assertEqual([(c.source, c.reason) for c in caught.exception.tried], [
            ("package", "no such file"),
            ("env", "no such file"),
            ("PATH", "not in any of 1 directories"),
        ])
        self.assertIn(BINARY_ENV, str(caught.exception))
