"""`make package`'s Debian packages, orvandel (the program) and orvandel-gui (its windows), built from
this build tree into a scratch folder and inspected."""

import functools
import gzip
import itertools
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

CPACK = os.environ.get("CPACK", "cpack")
BUILD = Path(os.environ["ORVANDEL_BUILD"])
BINARY = os.environ["ORVANDEL"]
SOURCE = Path(__file__).resolve().parents[2]
CHANGELOG = SOURCE / "packaging" / "changelog.Debian"
EXAMPLES = SOURCE / "packaging" / "examples"
COMPLETION_LOADER = Path("/usr/share/bash-completion/bash_completion")


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


@functools.cache
def built_packages():
    """The packages, built once for every test here into a scratch folder that tearDownModule removes:
    the folder, orvandel's .deb and orvandel-gui's."""
    scratch = Path(tempfile.mkdtemp(prefix="orvandel-package-"))
    built = run(CPACK, "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(scratch))
    assert built.returncode == 0, built.stdout + built.stderr
    architecture = run("dpkg", "--print-architecture").stdout.strip()
    return scratch, scratch / f"orvandel_2.1-1_{architecture}.deb", scratch / f"orvandel-gui_2.1-1_{architecture}.deb"


def contents(package):
    listing = run("dpkg-deb", "-c", str(package)).stdout
    return {line.split()[-1].lstrip(".") for line in listing.splitlines()}


def field(package, name):
    return run("dpkg-deb", "-f", str(package), name).stdout.strip()


def loaded_files(result):
    """The files the dynamic loader opened, from its LD_DEBUG=files report on standard error."""
    return [line.split("file=", 1)[1].split()[0] for line in result.stderr.splitlines() if "file=" in line]


def lintian_findings(package):
    """lintian's errors and warnings, and its exit code; the one warning a package outside Debian keeps
    (no "intent to package" bug to close) left out."""
    result = run("lintian", "--fail-on", "error", "--tag-display-limit", "0", str(package))
    findings = [line for line in result.stdout.splitlines()
                if re.match(r"[EW]: ", line) and "initial-upload-closes-no-bugs" not in line]
    return result.returncode, findings


def tearDownModule():
    if built_packages.cache_info().currsize:
        shutil.rmtree(built_packages()[0])


def guide_overrides():
    """The lines the operator's guide shows under each `sudo systemctl edit UNIT`, indented further, by unit."""
    overrides = {}
    lines = (SOURCE / "doc" / "operators-guide.md").read_text().splitlines()
    for number, line in enumerate(lines):
        edit = re.match(r"    sudo systemctl edit (\S+)", line)
        if edit:
            body = itertools.takewhile(lambda text: text.startswith(" " * 8), lines[number + 1:])
            overrides[edit.group(1)] = "".join(text[8:] + "\n" for text in body)
    return overrides


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"), "dpkg-dev is not installed")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch, cls.package, _ = built_packages()
        cls.tree = cls.scratch / "tree"
        subprocess.run(["dpkg-deb", "-x", str(cls.package), str(cls.tree)], check=True)
        cls.control = cls.scratch / "control"
        subprocess.run(["dpkg-deb", "-e", str(cls.package), str(cls.control)], check=True)

    def field(self, name):
        return field(self.package, name)

    def test_holds_the_program_its_page_units_and_documents_and_no_window(self):
        held = contents(self.package)
        for path in ("/usr/bin/Orvandel",
                     "/usr/share/man/man1/Orvandel.1.gz",
                     "/usr/lib/systemd/system/orvandel@.service",
                     "/usr/lib/systemd/system/orvandel@.timer",
                     "/usr/lib/systemd/system/orvandel-verify@.service",
                     "/usr/lib/systemd/system/orvandel-verify@.timer",
                     "/usr/lib/systemd/system/orvandel-failure@.service",
                     "/usr/share/doc/orvandel/copyright",
                     "/usr/share/doc/orvandel/changelog.Debian.gz",
                     "/usr/share/bash-completion/completions/orvandel"):
            self.assertIn(path, held)
        # The user's and the operator's guides, word for word.
        for guide in ("users-guide.md", "operators-guide.md"):
            with gzip.open(self.tree / "usr/share/doc/orvandel" / f"{guide}.gz") as packed:
                self.assertEqual(packed.read(), (SOURCE / "doc" / guide).read_bytes(), guide)
        # The examples are the files of packaging/examples, every one of them and nothing else.
        examples = self.tree / "usr/share/doc/orvandel/examples"
        self.assertEqual({path.relative_to(examples): path.read_bytes() for path in examples.rglob("*") if path.is_file()},
                         {path.relative_to(EXAMPLES): path.read_bytes() for path in EXAMPLES.rglob("*") if path.is_file()})
        self.assertFalse([path for path in held if path.startswith("/usr/local")])
        self.assertFalse([path for path in held if "orvandel-windows" in path or "/icons/" in path
                          or "/applications/" in path])

    def test_the_lower_case_names_link_to_the_program_its_page_and_completion(self):
        for link, target in (("usr/bin/orvandel", "usr/bin/Orvandel"),
                             ("usr/share/man/man1/orvandel.1.gz", "usr/share/man/man1/Orvandel.1.gz"),
                             ("usr/share/bash-completion/completions/Orvandel",
                              "usr/share/bash-completion/completions/orvandel")):
            with self.subTest(link):
                self.assertTrue((self.tree / link).is_symlink())
                self.assertEqual((self.tree / link).resolve(), (self.tree / target).resolve(strict=True))
        version = run(str(self.tree / "usr/bin/orvandel"), "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertTrue(version.stdout.startswith("Orvandel 2.1"), version.stdout)

    def test_names_itself_depends_on_its_libraries_without_qt_and_recommends_its_windows(self):
        self.assertEqual((self.field("Package"), self.field("Version")), ("orvandel", "2.1-1"))
        depends = self.field("Depends")
        self.assertRegex(depends, r"(^|, )libzip4\b")  # from shlibdeps
        self.assertRegex(depends, r"(^|, )libarchive13\b")  # the check's second reader
        self.assertNotRegex(depends, r"qt|xcb|fonts")
        self.assertEqual(self.field("Recommends"), "orvandel-gui")

    def test_the_installed_files_name_the_installed_program(self):
        unit = (self.tree / "usr/lib/systemd/system/orvandel@.service").read_text()
        self.assertIn("ExecStart=/usr/bin/Orvandel /etc/orvandel/%i.txt\n", unit)
        verify = (self.tree / "usr/lib/systemd/system/orvandel-verify@.service").read_text()
        self.assertIn("ExecStart=/usr/bin/Orvandel --verify %f\n", verify)
        for text in (unit, verify):  # a failure is told by the unit that comes with them
            self.assertIn("\nOnFailure=orvandel-failure@%n.service\n", text)
        self.assertIn("MIT", (self.tree / "usr/share/doc/orvandel/copyright").read_text())

    def test_the_maintainer_is_the_one_that_signs_the_changelog_and_there_is_no_homepage(self):
        maintainer = self.field("Maintainer")
        self.assertRegex(maintainer, r"^[A-Z][^<>]* <[^<>@\s]+@[^<>@\s]+\.[a-z]+>$")
        self.assertIn(f"\n -- {maintainer}  ", CHANGELOG.read_text())
        self.assertIn(f"Upstream-Contact: {maintainer}\n", (self.tree / "usr/share/doc/orvandel/copyright").read_text())
        self.assertEqual(self.field("Homepage"), "")

    @unittest.skipUnless(shutil.which("readelf"), "binutils is not installed")
    def test_the_program_is_built_hardened(self):
        program = str(self.tree / "usr/bin/Orvandel")
        dynamic = run("readelf", "--wide", "--dynamic", program).stdout
        headers = run("readelf", "--wide", "--program-headers", program).stdout
        symbols = run("readelf", "--wide", "--dyn-syms", program).stdout
        for what, found in (("bound at start-up (-z now)", re.search(r"\(FLAGS\).*\bBIND_NOW\b", dynamic)),
                            ("read-only relocations (-z relro)", "GNU_RELRO" in headers),
                            ("position-independent", re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic)),
                            ("the stack protector", "__stack_chk_fail" in symbols),
                            ("fortified functions", re.search(r"\b__\w+_chk\b", symbols.replace("__stack_chk_fail", "")))):
            with self.subTest(what):
                self.assertTrue(found)

    def test_the_example_script_runs_as_the_service_runs_it(self):
        # /usr/share/doc/orvandel/examples/daily.txt, its /srv/ moved into a scratch folder, run from a
        # working folder of its own as orvandel@.service runs it.
        example = (self.tree / "usr/share/doc/orvandel/examples/daily.txt").read_bytes()
        lines = example.split(b"\r\n")
        self.assertEqual((len(lines), lines[-1], example.count(b"\n")), (9, b"", 8))  # eight lines, each CR LF
        self.assertEqual((lines[0], lines[3]), (b"/srv/journals/", b"/srv/archive/daily/"))
        root = self.scratch / "srv-example"
        (root / "srv/journals").mkdir(parents=True)
        (root / "srv/archive/daily").mkdir(parents=True)
        (root / "state").mkdir()
        (root / "srv/journals/journal.txt").write_text("a day's notes\n")
        script = root / "journals.txt"
        script.write_bytes(example.replace(b"/srv/", f"{root}/srv/".encode()))
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = run(BINARY, str(script), cwd=root / "state", env=env)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertEqual([path.name[:4] for path in (root / "srv/archive/daily").iterdir()], ["Day_"])
        self.assertEqual(list((root / "srv/journals").iterdir()), [])  # Delete
        self.assertFalse((root / "state/Day.zip").exists())  # the working archive went with the store

    @unittest.skipUnless(COMPLETION_LOADER.exists(), "bash-completion is not installed (scripts/setup.sh installs it)")
    def test_bash_completes_the_options_and_the_script_path_for_both_names(self):
        folder = self.scratch / "completion"
        folder.mkdir()
        for name in ("daily.txt", "-odd.txt", "Day_2026_12_15.zip"):
            (folder / name).touch()
        (folder / "scripts").mkdir()
        for words, expected in ((["--d"], ["--dry-run"]),
                                (["--v"], ["--verbose", "--verify", "--version"]),
                                (["--c"], ["--check"]),
                                (["-"], ["--", "--check", "--dry-run", "--find", "--help", "--restore", "--to", "--verbose",
                                         "--verify", "--version", "-V", "-h", "-n", "-v"]),
                                (["--restore", "till1.log", "--to", ""], ["scripts"]),
                                (["--find", "till1.log", ""], ["Day_2026_12_15.zip", "scripts"]),
                                (["da"], ["daily.txt"]),
                                (["-n", ""], ["-odd.txt", "Day_2026_12_15.zip", "daily.txt", "scripts"]),
                                (["--verify", ""], ["Day_2026_12_15.zip", "scripts"]),
                                (["--verify", "--", ""], ["Day_2026_12_15.zip", "scripts"]),
                                (["--", "-"], ["-odd.txt"])):
            for command in ("Orvandel", "orvandel"):
                with self.subTest(command=command, words=words):
                    self.assertEqual(self.completions([command, *words], folder), expected)

    def completions(self, words, folder):
        # bash-completion finds the file by the command's name, as in an interactive shell.
        shell = f"""source {COMPLETION_LOADER}
__load_completion "$1" || exit 3
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${{#COMP_LINE}}
function=$(complete -p "$1" | sed -n 's/.* -F \\([^ ]*\\) .*/\\1/p')
"$function" "$1" "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD - 1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        env = {**os.environ, "BASH_COMPLETION_USER_DIR": str(self.tree / "usr/share/bash-completion")}
        result = run("bash", "-c", shell, "complete", *words, cwd=folder, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(line for line in result.stdout.splitlines() if line)

    def test_the_maintainer_scripts_remove_only_the_links_of_enabled_timers_on_removal(self):
        for name in ("postinst", "prerm", "postrm"):
            self.assertEqual(stat.S_IMODE((self.control / name).stat().st_mode), 0o755, name)
        # An administrator's system under DPKG_ROOT, as dpkg --root gives it: two jobs enabled, a link
        # of the administrator's own copy of the timer, and another package's.
        root = self.scratch / "dpkg-root"
        units = root / "etc/systemd/system"
        wants = units / "timers.target.wants"
        wants.mkdir(parents=True)
        enabled = {"orvandel@journals.timer": "/usr/lib/systemd/system/orvandel@.timer",
                   "orvandel@monthly.timer": "/lib/systemd/system/orvandel@.timer",
                   "orvandel-verify@srv-archive.timer": "/usr/lib/systemd/system/orvandel-verify@.timer"}
        kept = {"orvandel@own.timer": "/etc/systemd/system/orvandel@own.timer",
                "orvandel-verify@own.timer": "/etc/systemd/system/orvandel-verify@own.timer",
                "logrotate.timer": "/lib/systemd/system/logrotate.timer"}
        for name, target in {**enabled, **kept}.items():
            (wants / name).symlink_to(target)
        for script, argument, left in (("postinst", "configure", {**enabled, **kept}),
                                       ("prerm", "upgrade", {**enabled, **kept}),
                                       ("postrm", "upgrade", {**enabled, **kept}),
                                       ("prerm", "remove", kept),
                                       ("postrm", "remove", kept),
                                       ("postrm", "purge", kept)):
            with self.subTest(script=script, argument=argument):
                result = run(str(self.control / script), argument, env={**os.environ, "DPKG_ROOT": str(root)})
                self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
                self.assertEqual({link.name: os.readlink(link) for link in wants.iterdir()}, left)

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed (scripts/setup.sh installs it)")
    def test_lintian_finds_no_error_and_no_warning(self):
        self.assertEqual(lintian_findings(self.package), (0, []))

    @unittest.skipUnless(shutil.which("man"), "man-db is not installed")
    def test_the_manual_page_formats_without_a_warning(self):
        page = self.tree / "usr/share/man/man1/Orvandel.1.gz"
        result = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", str(page),
                     env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"})
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        shown = run("man", "-P", "cat", "-l", str(page), env={**os.environ, "MANWIDTH": "80"}).stdout
        for heading in ("SYNOPSIS", "SCRIPT FILE", "WHAT A RUN DOES", "RE-RUNS AND LOCKING", "EXIT STATUS",
                        "FILES", "EXAMPLES"):
            self.assertIn(f"\n{heading}\n", shown)

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd is not installed")
    def test_systemd_accepts_the_units(self):
        # The units as packaged, pointed at the program built here since none is installed, in one
        # folder with what an administrator puts into /etc/systemd/system: the examples' drop-ins, and
        # the overrides the operator's guide has `systemctl edit` write, as drop-ins of the units they are for.
        units = self.scratch / "units"
        units.mkdir()
        for name in ("orvandel@.service", "orvandel@.timer", "orvandel-verify@.service", "orvandel-verify@.timer",
                     "orvandel-failure@.service"):
            text = (self.tree / "usr/lib/systemd/system" / name).read_text()
            (units / name).write_text(text.replace("/usr/bin/Orvandel", BINARY))
        shutil.copytree(self.tree / "usr/share/doc/orvandel/examples/systemd", units, dirs_exist_ok=True)
        overrides = guide_overrides()
        self.assertEqual(overrides, {"orvandel@.service": "[Unit]\nOnFailure=\n",
                                     "orvandel-verify@.service": "[Service]\nSuccessExitStatus=\n"})
        for unit, text in overrides.items():
            (units / f"{unit}.d").mkdir()
            (units / f"{unit}.d/override.conf").write_text(text)
        instances = [f"orvandel@{job}.{kind}" for job in ("daily", "monthly", "yearly") for kind in ("service", "timer")]
        result = run("systemd-analyze", "verify", "--man=no", *(str(units / name) for name in (
            "orvandel@.service", "orvandel@.timer", "orvandel-verify@.service", "orvandel-verify@.timer",
            "orvandel-failure@.service", *instances, "orvandel-failure@orvandel@daily.service.service",
            "orvandel-verify@srv-archive-yearly.service")))
        # A line it cannot parse is only reported, never a failure of its own.
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("systemd-analyze"), "systemd is not installed")
    def test_the_verify_instance_names_its_folder_by_its_absolute_path(self):
        # The program is swapped for a path that does not exist, so that systemd names the command
        # line it made from the instance orvandel-verify@srv-journals-daily (systemd-escape --path).
        units = self.scratch / "instance"
        units.mkdir()
        text = (self.tree / "usr/lib/systemd/system/orvandel-verify@.service").read_text()
        (units / "orvandel-verify@.service").write_text(text.replace("/usr/bin/Orvandel --verify ", "/nonexistent"))
        instance = units / "orvandel-verify@srv-journals-daily.service"
        instance.symlink_to("orvandel-verify@.service")
        result = run("systemd-analyze", "verify", "--man=no", str(instance))
        self.assertIn("Command /nonexistent/srv/journals/daily is not executable", result.stdout + result.stderr)


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"), "dpkg-dev is not installed")
class WindowsPackage(unittest.TestCase):
    """orvandel-gui: the windows module, the menu entry and the icons, with Qt and the fonts."""

    @classmethod
    def setUpClass(cls):
        cls.scratch, cls.program, cls.package = built_packages()
        if not cls.package.exists():
            raise unittest.SkipTest("the windows are not built (ORVANDEL_WINDOWS=OFF)")
        # Both unpacked into one tree, as on a system where both are installed.
        cls.tree = cls.scratch / "both"
        for package in (cls.program, cls.package):
            subprocess.run(["dpkg-deb", "-x", str(package), str(cls.tree)], check=True)

    def test_holds_the_module_the_menu_entry_the_icons_and_its_documents(self):
        held = contents(self.package)
        [module] = [path for path in held if path.endswith("/orvandel-windows.so")]
        self.assertRegex(module, r"^/usr/lib/([a-z0-9_]+-linux-gnu[a-z0-9_]*/)?orvandel/orvandel-windows\.so$")
        for path in ("/usr/share/applications/orvandel.desktop",
                     "/usr/share/icons/hicolor/16x16/apps/orvandel.png",
                     "/usr/share/icons/hicolor/256x256/apps/orvandel.png",
                     "/usr/share/icons/hicolor/scalable/apps/orvandel.svg",
                     "/usr/share/doc/orvandel-gui/copyright",
                     "/usr/share/doc/orvandel-gui/changelog.Debian.gz"):
            self.assertIn(path, held)
        self.assertFalse([path for path in held if path.startswith(("/usr/bin", "/usr/local", "/usr/share/doc/orvandel/"))])
        self.assertIn("Exec=/usr/bin/Orvandel\n", (self.tree / "usr/share/applications/orvandel.desktop").read_text())

    def test_depends_on_the_same_program_qt_and_the_fonts(self):
        self.assertEqual((field(self.package, "Package"), field(self.package, "Version")), ("orvandel-gui", "2.1-1"))
        depends = field(self.package, "Depends")
        for package in ("orvandel (= 2.1-1)", "fonts-liberation2", "libqt6widgets6"):  # the last from shlibdeps
            self.assertRegex(depends, rf"(^|, ){re.escape(package)}")

    def test_the_installed_program_finds_the_installed_module(self):
        # A quiet day (an empty source folder) ends the windows before any appears.
        root = self.scratch / "windows-job"
        (root / "journals").mkdir(parents=True)
        script = root / "daily.txt"
        script.write_bytes(f"{root}/journals/\r\n6\r\nDay\r\n{root}/\r\nAfter\r\nDay\r\n0\r\nLeave\r\n".encode())
        env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=str(root), LD_DEBUG="files")
        result = run(str(self.tree / "usr/bin/Orvandel"), "--verbose", str(script), cwd=root, env=env, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, "Nothing to archive; nothing was stored.\n"))
        [module] = [path for path in contents(self.package) if path.endswith("/orvandel-windows.so")]
        self.assertIn(f"{self.tree}{module}", loaded_files(result))

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed (scripts/setup.sh installs it)")
    def test_lintian_finds_no_error_and_no_warning(self):
        self.assertEqual(lintian_findings(self.package), (0, []))


def dpkg_unusable():
    """Why the package cannot be installed on this machine for a test, or None."""
    if os.geteuid() != 0:
        return "installing a package needs root"
    if not (shutil.which("apt-get") and shutil.which("dpkg") and shutil.which("systemctl")):
        return "apt-get, dpkg or systemctl is missing"
    for package in ("orvandel", "orvandel-gui"):
        if run("dpkg-query", "-W", "-f", "${Status}", package).stdout.endswith(" installed"):
            return f"{package} is installed on this machine already: not ours to remove"
    if not os.access("/var/lib/dpkg", os.W_OK):
        return "the dpkg database may not be written"
    return None


class InstalledPackage(unittest.TestCase):
    """The package installed, upgraded and purged on this machine with apt, a timer enabled meanwhile."""

    APT = ("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=600")
    TIMER_LINK = Path("/etc/systemd/system/timers.target.wants/orvandel@journals.timer")

    def setUp(self):
        reason = dpkg_unusable()
        if reason:
            self.skipTest(reason)
        _, self.package, self.windows = built_packages()
        self.addCleanup(self.purge)

    def purge(self):
        for package in ("orvandel-gui", "orvandel"):  # apt knows orvandel-gui only once it was installed
            run(*self.APT, "purge", package)
        self.TIMER_LINK.unlink(missing_ok=True)

    def apt(self, *arguments):
        result = run(*self.APT, *arguments, env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_an_enabled_timer_survives_an_upgrade_and_leaves_no_link_when_purged(self):
        self.apt("install", str(self.package))
        for command in ("/usr/bin/Orvandel", "/usr/bin/orvandel"):
            self.assertTrue(run(command, "--version").stdout.startswith("Orvandel 2.1"), command)
        # The unit a failed job starts is a unit of the system's, not an example to copy.
        self.assertIn("\nOnFailure=orvandel-failure@%n.service\n", Path("/usr/lib/systemd/system/orvandel@.service").read_text())
        self.assertTrue(Path("/usr/lib/systemd/system/orvandel-failure@.service").is_file())
        enabled = run("systemctl", "enable", "orvandel@journals.timer")
        self.assertEqual(enabled.returncode, 0, enabled.stderr)
        self.assertTrue(self.TIMER_LINK.is_symlink())

        self.apt("install", "--reinstall", str(self.package))
        self.assertTrue(self.TIMER_LINK.exists())

        self.apt("purge", "orvandel")
        self.assertFalse(os.path.lexists(self.TIMER_LINK))
        dangling = [str(path) for path in Path("/etc/systemd/system").rglob("orvandel*")
                    if path.is_symlink() and not path.exists()]
        self.assertEqual(dangling, [])
        for path in ("/usr/bin/Orvandel", "/usr/bin/orvandel", "/usr/lib/systemd/system/orvandel@.timer",
                     "/usr/lib/systemd/system/orvandel-failure@.service"):
            self.assertFalse(os.path.lexists(path), path)

    def test_the_program_alone_runs_a_job_and_its_windows_come_with_their_package(self):
        self.apt("install", "--no-install-recommends", str(self.package))
        self.assertNotEqual(run("dpkg-query", "-W", "-f", "${Status}", "orvandel-gui").stdout, "install ok installed")
        root = Path(tempfile.mkdtemp(prefix="orvandel-installed-"))
        self.addCleanup(shutil.rmtree, root)
        (root / "journals").mkdir()
        (root / "journals/journal.txt").write_text("a day's notes\n")
        script = root / "daily.txt"
        script.write_bytes(f"{root}/journals/\r\n6\r\nDay\r\n{root}/\r\nAfter\r\nDay\r\n0\r\nDelete\r\n".encode())
        # A display named but, without orvandel-gui, no windows: the job runs as without a display.
        env = {**os.environ, "QT_QPA_PLATFORM": "offscreen"}
        result = run("/usr/bin/orvandel", str(script), cwd=root, env=env, timeout=60)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        [archive] = root.glob("Day_*.zip")
        self.assertEqual(run("unzip", "-t", str(archive)).returncode, 0)
        self.assertEqual(list((root / "journals").iterdir()), [])

        if not self.windows.exists():
            self.skipTest("the windows are not built (ORVANDEL_WINDOWS=OFF)")
        self.apt("install", str(self.windows))
        found = run("/usr/bin/Orvandel", "--verbose", str(script), cwd=root, timeout=60,
                    env={**env, "XDG_RUNTIME_DIR": str(root), "LD_DEBUG": "files"})
        self.assertEqual((found.returncode, found.stdout), (0, "Nothing to archive; nothing was stored.\n"))
        [module] = [path for path in contents(self.windows) if path.endswith("/orvandel-windows.so")]
        self.assertIn(module, loaded_files(found))


if __name__ == "__main__":
    unittest.main()
