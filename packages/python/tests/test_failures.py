"""Every way a run can go wrong without a reply ends in its own exception,
never in an empty result. Stand-in binaries play the faulty process."""

import os
import pickle
import platform
import shutil
import subprocess
from unittest import mock

from helpers import TestCase, fake_binary

import vorasek_search_sidecar as sidecar
from vorasek_search_sidecar import (
    AbnormalExitError,
    BinaryNotFoundError,
    DeadlineExceededError,
    KilledError,
    ReplyInvalidError,
    RequestInvalidError,
    ReplyUnparsableError,
    SpawnFailedError,
    UnexpectedExitError,
    search,
)

OK_REPLY = ('{"ok":true,"backend":"vorasek-search-sidecar","op":"grep","matches":[],"paths":[],"visited":1,'
            '"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,"truncated_reason":null,"error":null}')
REFUSAL = ('{"ok":false,"backend":"vorasek-search-sidecar","op":"grep","matches":[],"paths":[],"visited":0,'
           '"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,"truncated_reason":null,'
           '"error":{"code":"bad_root","message":"canonicalize x: No such file or directory (os error 2)"}}')


class Failures(TestCase):
    def setUp(self):
        self.dir = self.scratch()
        self.request = {"op": "grep", "root": self.dir, "path": self.dir, "pattern": "x"}

    def fake(self, name, script):
        return fake_binary(self.dir, name, script)

    def test_exit_101_carries_its_standard_error(self):
        binary = self.fake("exit101", "cat >/dev/null\necho 'out of file descriptors' >&2\nexit 101")
        with self.assertRaises(AbnormalExitError) as caught:
            search(self.request, binary=binary)
        self.assertEqual(caught.exception.stderr, "out of file descriptors\n")
        self.assertRegex(str(caught.exception), r"\(exit status 101\): out of file descriptors$")

    def test_an_exit_status_the_protocol_does_not_have(self):
        with self.assertRaises(UnexpectedExitError) as caught:
            search(self.request, binary=self.fake("exit1", "echo 'something else' >&2\nexit 1"))
        self.assertEqual(caught.exception.status, 1)

    def test_killed_by_a_signal(self):
        with self.assertRaises(KilledError) as caught:
            search(self.request, binary=self.fake("segv", "kill -SEGV $$"))
        self.assertEqual(caught.exception.signal, "SIGSEGV")

    def test_no_answer_before_walltime_plus_grace_is_killed(self):
        binary = self.fake("hang", "exec sleep 600")
        with self.assertRaises(DeadlineExceededError) as caught:
            search(dict(self.request, walltime_ms=50), binary=binary, grace_ms=50)
        self.assertEqual(caught.exception.after_ms, 100)

    def test_errors_come_through_pickling_whole(self):
        # As a process pool hands them from its worker to the caller.
        runs = [
            (AbnormalExitError, lambda: search(self.request, binary=self.fake("pickled101", "echo 'no memory' >&2\nexit 101"))),
            (RequestInvalidError, lambda: search(dict(self.request, max_results=-1))),
            (BinaryNotFoundError, lambda: search(self.request, binary=os.path.join(self.dir, "missing"))),
        ]
        for error, run in runs:
            with self.subTest(error.__name__):
                with self.assertRaises(error) as caught:
                    run()
                copy = pickle.loads(pickle.dumps(caught.exception))
                self.assertIs(type(copy), error)
                self.assertEqual((str(copy), vars(copy)), (str(caught.exception), vars(caught.exception)))

    def test_a_walltime_too_long_for_a_timed_wait_still_gives_a_reply(self):
        # Windows takes a wait's timeout in 32-bit milliseconds and overflows
        # past it; the same bound is put on the wait here.
        real_wait = subprocess.Popen.wait

        def bounded_wait(proc, timeout=None):
            if timeout is not None and timeout * 1000 > 0xFFFFFFFF:
                raise OverflowError("Python int too large to convert to C unsigned long")
            return real_wait(proc, timeout)

        binary = self.fake("unbounded", f"cat >/dev/null\necho '{OK_REPLY}'")
        with mock.patch.object(subprocess.Popen, "wait", bounded_wait):
            reply = search(dict(self.request, walltime_ms=2**64 - 1), binary=binary)
        self.assertTrue(reply["ok"])

    def test_output_that_is_not_a_reply(self):
        cases = [
            ("nothing", "exit 0", ReplyUnparsableError, "standard output is empty"),
            ("not JSON", "echo 'Segmentation fault'; exit 0", ReplyUnparsableError, "not JSON"),
            ("no line feed", f"printf '%s' '{OK_REPLY}'", ReplyUnparsableError, "no line feed"),
            ("two lines", f"echo '{OK_REPLY}'; echo '{OK_REPLY}'", ReplyUnparsableError, "more than one line"),
            ("not UTF-8", "printf '\\377\\n'", ReplyUnparsableError, "not UTF-8"),
            ("a member the schema lacks", "echo '" + OK_REPLY.replace('"error":null', '"error":null,"extra":1') + "'",
             ReplyInvalidError, "extra"),
            ("a refusal with status 0", f"echo '{REFUSAL}'", ReplyInvalidError, "exit status 0"),
            ("a success with status 2", f"echo '{OK_REPLY}'; exit 2", ReplyInvalidError, "exit status 2"),
        ]
        for i, (name, script, error, message) in enumerate(cases):
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    search(self.request, binary=self.fake(f"bad-{i}", "cat >/dev/null\n" + script))
                self.assertIn(message, str(caught.exception))

    def test_a_refusal_with_status_2_is_a_reply(self):
        reply = search(self.request, binary=self.fake("refuses", f"cat >/dev/null\necho '{REFUSAL}'\nexit 2"))
        self.assertFalse(reply["ok"])

    def test_unchecked_a_reply_must_still_agree_with_the_exit_status(self):
        odd = self.fake("odd", "cat >/dev/null\necho '{\"ok\":true,\"anything\":1}'")
        self.assertEqual(search(self.request, binary=odd, validate_reply=False), {"ok": True, "anything": 1})
        wrong = self.fake("odd2", "cat >/dev/null\necho '{\"ok\":true}'\nexit 2")
        with self.assertRaises(ReplyInvalidError):
            search(self.request, binary=wrong, validate_reply=False)

    def test_another_processors_binary_is_a_typed_error(self):
        own = platform.machine()
        machine, arch = (0x3E, "x86_64") if own == "aarch64" else (0xB7, "aarch64")
        foreign = os.path.join(self.dir, "foreign")
        shutil.copyfile(sidecar.find_binary(), foreign)
        with open(foreign, "r+b") as f:
            f.seek(18)
            f.write(machine.to_bytes(2, "little"))
        os.chmod(foreign, 0o755)
        with self.assertRaises(SpawnFailedError) as caught:
            search(self.request, binary=foreign)
        self.assertTrue(caught.exception.wrong_format)
        self.assertIn(f"ELF executable for {arch}, and this system is linux-{own}", str(caught.exception))

    def test_a_file_in_no_executable_format(self):
        garbage = os.path.join(self.dir, "garbage")
        with open(garbage, "wb") as f:
            f.write(b"rm -rf nothing-here\0\x01\x02")
        os.chmod(garbage, 0o755)
        with self.assertRaises(SpawnFailedError) as caught:
            search(self.request, binary=garbage)
        self.assertTrue(caught.exception.wrong_format)

    def test_the_kernel_refuses_what_the_check_lets_through(self):
        # A script with no line after #! passes the header check; exec gives ENOEXEC.
        empty = os.path.join(self.dir, "empty-interpreter")
        with open(empty, "w") as f:
            f.write("#!\n")
        os.chmod(empty, 0o755)
        with self.assertRaises(SpawnFailedError) as caught:
            search(self.request, binary=empty)
        self.assertEqual(caught.exception.errno_name, "ENOEXEC")

    def test_a_file_without_its_run_bit(self):
        path = os.path.join(self.dir, "no-run-bit")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(path, 0o644)
        with self.assertRaises(BinaryNotFoundError) as caught:
            search(self.request, binary=path)
        self.assertEqual(caught.exception.tried[0].reason, "not executable (no run permission)")

    def test_a_script_whose_interpreter_is_missing(self):
        path = os.path.join(self.dir, "no-interpreter")
        with open(path, "w") as f:
            f.write("#!/nonexistent/interpreter\n")
        os.chmod(path, 0o755)
        with self.assertRaises(SpawnFailedError) as caught:
            search(self.request, binary=path)
        self.assertEqual(caught.exception.errno_name, "ENOENT")

    def test_a_process_that_exits_before_reading_its_input(self):
        big = dict(self.request, exclude_dirs=["a-directory-name"] * 20000)
        with self.assertRaises(AbnormalExitError):
            search(big, binary=self.fake("early", "exit 101"))
