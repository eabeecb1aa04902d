"""What `make windows` takes from this machine to cross-build Qt, against what scripts/setup-windows.sh
installs: every host file the cross configure reads or runs must belong to a package the script names
(or to one that such a package depends on, or to an essential one). Reads the files of the packages
installed here; builds nothing."""

import re
import subprocess
import unittest
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
SETUP = SOURCE / "scripts" / "setup-windows.sh"
BUILD_QT = SOURCE / "scripts" / "build-qt-windows.sh"
TOOLCHAIN = SOURCE / "cmake" / "mingw-w64.cmake"


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


def setup_packages():
    """The names in setup-windows.sh's `packages=( ... )`, comments left out."""
    listed = re.search(r"^packages=\((.*?)^\)", SETUP.read_text(), re.S | re.M).group(1)
    return {word for line in listed.splitlines() for word in line.split("#")[0].split()}


def toolchain_setting(name):
    return re.search(rf"^set\({name} (\S+)", TOOLCHAIN.read_text(), re.M).group(1)


def switched_off_features():
    """The features the Qt configure turns off (-DFEATURE_dbus=OFF: dbus)."""
    return {f.lower() for f in re.findall(r"-DFEATURE_(\w+)=OFF", BUILD_QT.read_text())}


def owners(paths):
    """Path -> the installed package that ships it (a path none ships is left out)."""
    found = run("dpkg-query", "-S", *map(str, paths)).stdout
    shipped = {}
    for line in found.splitlines():
        packages, _, path = line.partition(": ")
        shipped[Path(path)] = packages.split(",")[0].split(":")[0].strip()
    return shipped


def installed_fields(packages):
    """Package -> (its dependencies, each alternative counted; whether it is essential), for those installed."""
    listing = run("dpkg-query", "-W", "-f=${Package}\t${Essential}\t${Depends},${Pre-Depends}\n", *packages).stdout
    fields = {}
    for line in listing.splitlines():
        package, essential, dependencies = line.split("\t")
        fields[package] = ({re.split(r"[\s:(]", alternative.strip())[0] for part in dependencies.split(",")
                            for alternative in part.split("|") if alternative.strip()}, essential == "yes")
    return fields


def host_needs(host, cmake_dir):
    """The host's files that Qt's cross configure loads or runs: the host description, the tools
    packages of the modules it builds and the programs they name, and syncqt.pl with the Perl
    modules it uses."""
    needs = [cmake_dir / "Qt6HostInfo" / "Qt6HostInfoConfig.cmake"]
    off = switched_off_features()
    for tools in sorted(cmake_dir.glob("Qt6*Tools")):
        if tools.name[len("Qt6"):-len("Tools")].lower() in off:
            continue
        needs.append(tools / f"{tools.name}Config.cmake")
        for targets in tools.glob(f"{tools.name}Targets-*.cmake"):
            needs += [host / program for program in re.findall(r'IMPORTED_LOCATION_\w+ "\$\{_IMPORT_PREFIX\}/([^"]+)"',
                                                               targets.read_text())]
    syncqt = host / "lib" / "qt6" / "libexec" / "syncqt.pl"
    needs.append(syncqt)
    if syncqt.exists():
        needs.append(Path("/usr/bin/perl"))
        for module in re.findall(r"^use ([A-Z][\w:]*)", syncqt.read_text(), re.M):
            found = run("perl", f"-M{module}", "-e", f'print $INC{{"{module.replace("::", "/")}.pm"}}')
            needs.append(Path(found.stdout).resolve() if found.returncode == 0 else Path(f"(Perl module {module})"))
    return needs


class WindowsSetupTest(unittest.TestCase):
    def test_setup_installs_every_package_the_qt_cross_build_reads_from_the_host(self):
        host = Path(toolchain_setting("QT_HOST_PATH"))
        cmake_dir = Path(toolchain_setting("QT_HOST_PATH_CMAKE_DIR"))
        needs = host_needs(host, cmake_dir)
        shipped = owners(needs)
        if cmake_dir / "Qt6HostInfo" / "Qt6HostInfoConfig.cmake" not in shipped:
            self.skipTest("the host's Qt CMake files are not installed here: dpkg cannot tell their packages")
        listed = setup_packages()
        covered = listed | {dependency for dependencies, _ in installed_fields(listed).values() for dependency in dependencies}
        essential = {package for package, (_, is_essential) in installed_fields(set(shipped.values())).items() if is_essential}
        for path in needs:
            with self.subTest(str(path)):
                self.assertIn(path, shipped, f"{path}: no installed package ships it")
                self.assertTrue(shipped[path] in covered or shipped[path] in essential,
                                f"{path} comes from {shipped[path]}, which {SETUP.name} does not install")
    def test_no_package_of_the_list_is_met_through_another_choice_the_list_makes(self):
        # `wine` depends on wine64 or wine32: with wine32 in the same install, apt takes wine32 alone
        # and 64-bit programs had no Wine on a fresh machine. Where one dependency may be met by
        # several packages and the list names a later one, the first must be named too.
        listed = setup_packages()
        names = {package.split(":")[0] for package in listed}
        shown = run("apt-cache", "show", "--no-all-versions", *sorted(p for p in listed if ":" not in p)).stdout
        for entry in shown.split("\n\n"):
            package = re.search(r"^Package: (\S+)", entry, re.M)
            depends = re.search(r"^Depends: (.*)$", entry, re.M)
            if not package or not depends:
                continue
            for part in depends.group(1).split(","):
                choices = [re.split(r"[\s:(]", choice.strip())[0] for choice in part.split("|")]
                with self.subTest(package=package.group(1), dependency=part.strip()):
                    if any(choice in names for choice in choices[1:]):
                        self.assertTrue(choices[0] in names, f"{SETUP.name} installs {package.group(1)}, whose "
                                      f"'{part.strip()}' apt would meet with the later choice it also installs")


if __name__ == "__main__":
    unittest.main()
