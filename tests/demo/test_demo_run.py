"""demo/run and demo/build, as a newcomer meets them: the whole demo with its
output going to a file, a build that fails, and the whole demo built from
scratch where GoogleTest cannot be found.

The demo takes the built programs from DEMO_BUILD."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def sections(text):
    """The demo's sections, by their headings ("# ...", a heading wrapped
    over lines a "# " line each)."""
    text = re.sub(r"^(# .*)\n# ", r"\1 ", text, flags=re.M)
    while re.search(r"^# .*\n# ", text, flags=re.M):
        text = re.sub(r"^(# .*)\n# ", r"\1 ", text, flags=re.M)
    parts = re.split(r"^# (.*)$", text, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def own_lines(text):
    """The lines the demo writes itself: its headings and its command lines."""
    lines, going_on = [], False
    for line in text.splitlines():
        if line.startswith(("# ", "$ ")) or going_on:
            lines.append(line)
        going_on = line.startswith(("$ ", "    ")) and line.endswith(" \\") and \
            (going_on or line.startswith("$ "))
    return lines


def copy_sources(tree):
    """Copies what a build of the project needs into tree, and no build."""
    for name in ("CMakeLists.txt", "CMakePresets.json", "bin_roundtrip", "fork_demo",
                 "arg_env_print", "tools", "forklanes", "demo", "tests"):
        source = os.path.join(ROOT, name)
        copy = shutil.copytree if os.path.isdir(source) else shutil.copy
        copy(source, os.path.join(tree, name))


def without_demo_build():
    return {k: v for k, v in os.environ.items() if k not in ("DEMO_BUILD", "COLUMNS")}


@unittest.skipUnless(os.environ.get("DEMO_BUILD"), "DEMO_BUILD names no build")
class DemoRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
        result = subprocess.run([os.path.join(ROOT, "demo", "run")], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
        cls.status, cls.text = result.returncode, result.stdout.decode()

    def test_runs_to_the_end_as_plain_text(self):
        self.assertEqual(self.status, 0, self.text)
        self.assertNotIn("\r", self.text)
        self.assertNotIn("\033", self.text)
        self.assertTrue(all(len(line) <= 100 for line in self.text.splitlines()
                            if line.startswith(("pid ", "─"))), self.text)

    def test_its_own_words_wrap_at_words_within_80_columns(self):
        lines = own_lines(self.text)
        self.assertGreater(len([line for line in lines if line.startswith("# ")]), 15)
        for line in lines:
            with self.subTest(line=line):
                self.assertLessEqual(len(line), 80)
        titles = sections(self.text)
        self.assertIn('duplicate_commands_example through a pipe: "before fork" is still '
                      'buffered at the fork, so both processes print it', titles)
        # A command wrapped as a shell would take it, each line but the last with " \".
        command = re.search(r"^\$ env -i .*?''$", self.text, flags=re.M | re.S).group(0)
        self.assertIn(" \\\n    ", command)
        self.assertEqual(re.sub(r" \\\n    ", " ", command).split()[-3:],
                         ["one", "'two", "words'", "''"][-3:])

    def test_its_own_words_follow_columns(self):
        env = dict(os.environ, COLUMNS="50")
        result = subprocess.run([os.path.join(ROOT, "demo", "run")], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=120)
        text = result.stdout.decode()
        self.assertEqual(result.returncode, 0, text)
        headings = [line for line in text.splitlines() if line.startswith("# ")]
        self.assertGreater(len(headings), len(sections(text)))  # some wrapped
        for line in own_lines(text):
            with self.subTest(line=line):  # longer only where one word is (a path)
                words = line.removesuffix(" \\").split()[1 if line[0] in "#$" else 0:]
                self.assertTrue(len(line) <= 50 or len(words) == 1)
        self.assertEqual(set(sections(text)), set(sections(self.text)))

    def test_every_duplicate_run_shows_both_processes(self):
        runs = {title: body for title, body in sections(self.text).items()
                if "duplicate_commands_example" in title}
        self.assertEqual(len(runs), 4, list(sections(self.text)))
        for title, body in runs.items():
            with self.subTest(title):
                pids = set(re.findall(r"^my pid- (\d+)$", body, flags=re.M))
                self.assertEqual(len(pids), 2, body)
                self.assertEqual(len(re.findall(r"^after fork$", body, flags=re.M)), 2, body)
                before = len(re.findall(r"^before fork$", body, flags=re.M))
                self.assertEqual(before, 1 if "terminal" in title else 2, body)

    def test_traced_runs_are_drawn(self):
        traced = [body for title, body in sections(self.text).items()
                  if title.startswith("forklanes/trace")]
        self.assertEqual(len(traced), 3)
        for body in traced:
            self.assertRegex(body, r"pid \d+ \w+ +pid \d+ \w+, child of \d+")
        self.assertIn("file.txt 12", traced[0])

    def test_the_pages_are_kept_and_named(self):
        pages = sections(self.text)["the three timelines as pages, to open in a browser"]
        paths = pages.split()
        self.assertEqual([os.path.basename(p) for p in paths],
                         ["fork_demo.html", "duplicate_pipe.html", "duplicate_terminal.html"])
        for path in paths:
            with open(path, encoding="utf-8") as file:
                page = file.read()
            self.assertTrue(page.startswith("<!DOCTYPE html>"), path)
            self.assertIn("<svg", page)


class DemoBuild(unittest.TestCase):
    def test_a_build_dir_without_programs(self):
        with tempfile.TemporaryDirectory() as empty:
            result = subprocess.run([os.path.join(ROOT, "demo", "run")],
                                    env=dict(os.environ, DEMO_BUILD=empty),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode(),
                         f"demo/build: DEMO_BUILD={empty} holds no built programs\n")

    def test_a_failed_build_shows_its_log(self):
        with tempfile.TemporaryDirectory() as tree:
            copy_sources(tree)
            with open(os.path.join(tree, "arg_env_print", "CMakeLists.txt"), "a") as file:
                file.write("\nadd_lean_program(\n")  # the configure step fails
            result = subprocess.run([os.path.join(tree, "demo", "build")],
                                    env=without_demo_build(),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=280)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        err = result.stderr.decode()
        self.assertTrue(err.startswith("building the programs (build/programs): failed; "
                                       "the build says:\n"), err)
        self.assertIn("arg_env_print/CMakeLists.txt", err)
        self.assertIn("CMake Error", err)

    def test_the_demo_needs_no_googletest(self):
        # The copy's build/programs is configured first with GoogleTest made
        # unfindable; the demo's own build keeps that setting, so anything in
        # that build that asks for GoogleTest fails its configure step.
        with tempfile.TemporaryDirectory() as tree:
            copy_sources(tree)
            configured = subprocess.run(
                ["cmake", "--preset", "programs", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
                cwd=tree, env=without_demo_build(), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            self.assertEqual(configured.returncode, 0, configured.stdout.decode())
            result = subprocess.run([os.path.join(tree, "demo", "run")], env=without_demo_build(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, timeout=280)
            text = result.stdout.decode()
            built = [name for name in ("programs", "default")
                     if os.path.isdir(os.path.join(tree, "build", name))]
        self.assertEqual(result.returncode, 0, text)
        self.assertIn("building the programs (build/programs): done\n", text)
        self.assertEqual(built, ["programs"], text)
        traced = [body for title, body in sections(text).items()
                  if title.startswith("forklanes/trace")]
        self.assertEqual(len(traced), 3, list(sections(text)))
        for body in traced:
            self.assertRegex(body, r"pid \d+ \w+ +pid \d+ \w+, child of \d+")


if __name__ == "__main__":
    unittest.main()
