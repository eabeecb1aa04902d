"""The manual page against the program: the options it describes and what each does, the exit codes
and the forms of the command are those `--help` gives, and every example command line in it is one
the program's own option parser takes."""

import re
import shlex
import unittest
from pathlib import Path

from cli_support import ScratchTestCase, run_orvandel

PAGE = Path(__file__).resolve().parents[2] / "doc" / "Orvandel.1"

ESCAPES = {r"\-": "-", r"\(aq": "'", r"\(dq": '"', r"\(lq": '"', r"\(rq": '"', r"\(rs": "\\", r"\e": "\\",
           r"\~": " ", r"\ ": " ", r"\&": "", r"\fB": "", r"\fI": "", r"\fP": "", r"\fR": ""}
FONT_MACROS = {".B", ".I", ".BR", ".RB", ".BI", ".IB", ".IR", ".RI"}


def unescaped(text):
    return re.sub("|".join(re.escape(escape) for escape in ESCAPES), lambda match: ESCAPES[match.group(0)], text)


def plain(line):
    """A line of the page as it reads: a font macro's arguments run together, as roff sets them."""
    macro, _, rest = line.partition(" ")
    if macro in FONT_MACROS:
        words = [quoted if quoted or bare == "" else bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', rest)]
        return unescaped(("" if len(macro) == 3 else " ").join(words))
    return "" if line.startswith(".") else unescaped(line)


def flat(text):
    return " ".join(text.split()).lower()


def sections():
    """{section name: [its source lines]}."""
    found, current = {}, None
    for line in PAGE.read_text().splitlines():
        if line.startswith(".SH "):
            current = found.setdefault(line[4:].strip('"'), [])
        elif current is not None and not line.startswith('.\\"'):
            current.append(line)
    return found


def page_options():
    """{option: what the page says it does}, from each tag of OPTIONS that names options."""
    options, names, body = {}, None, []
    lines = sections()["OPTIONS"] + [".PP"]
    for number, line in enumerate(lines):
        if line in (".TP", ".PP") and names:
            for name in names:
                options[name] = " ".join(plain(text) for text in body)
            names = None
        if line == ".TP":
            tag = plain(lines[number + 1]).replace(",", " ").split()
            names, body = [word for word in tag[:2] if word.startswith("-")], []
            names = names if tag[0].startswith("-") else None
        elif names is not None and lines[number - 1] != ".TP":
            body.append(line)
    return options


def page_exit_codes():
    """{exit code: what the page says it means}."""
    codes, code = {}, None
    for number, line in enumerate(sections()["EXIT STATUS"]):
        if line == ".TP":
            continue
        if re.fullmatch(r"\.B \d", line):
            code = int(line[3:])
            codes[code] = ""
        elif code is not None:
            codes[code] += " " + plain(line)
    return codes


def page_synopsis():
    """The forms of the command the synopsis shows, one a line as the page sets them."""
    forms, words = [], []
    for line in sections()["SYNOPSIS"] + [".br"]:
        if line == ".br":
            forms.append(flat(" ".join(words)))
            words = []
        else:
            words.append(plain(line))
    return forms


def page_examples():
    """The lines of the examples' displays, as they read."""
    lines, inside = [], False
    for line in sections()["EXAMPLES"]:
        inside = (inside or line == ".EX") and line != ".EE"
        if inside and not line.startswith("."):
            lines.append(plain(line))
    return lines


def invocations(line):
    """The argument lists of each Orvandel the shell line runs."""
    found = []
    for command in re.split(r"&&|\|\||[;|{}]", line):
        words = [word for word in shlex.split(command) if not re.match(r"\d*[<>]", word)]  # redirections aside
        if words and Path(words[0]).name in ("Orvandel", "orvandel"):
            found.append(words[1:])
    return found


class Help:
    """`Orvandel --help`, read as the page is: its forms of the command, options and exit codes."""

    def __init__(self, text):
        self.forms = [flat(line.split(":", 1)[1]) for line in text.splitlines() if line.startswith(("Usage:", "   or:"))]
        self.options, self.codes = {}, {}
        options = text[text.index("\nOptions:\n"):text.index("\nExit status:\n")]
        for line in options.splitlines():
            start = re.match(r"^  (?:(-\w), )?\s*(--[\w-]*)\s{2,}(\S.*)$", line)
            if start:
                names = [name for name in start.groups()[:2] if name]
                meaning = start.group(3)
                for name in names:
                    self.options[name] = meaning
            elif line.startswith(" " * 17):
                for name in names:
                    self.options[name] += " " + line.strip()
        codes = text[text.index("\nExit status:\n"):]
        for line in codes.splitlines():
            start = re.match(r"^  (\d)  (.*)$", line)
            if start:
                code = int(start.group(1))
                self.codes[code] = start.group(2)
            elif line.startswith(" " * 5) and self.codes:
                self.codes[code] += " " + line.strip()


def modes(meaning):
    """The options an exit code's text names a meaning of its own for: "with --find and --restore: ..."."""
    return {option for phrase in re.findall(r"\bwith ((?:--[\w-]+(?:,? (?:and|or) )?)+):", meaning, re.I)
            for option in re.findall(r"--[\w-]+", phrase)}


class ManualPage(ScratchTestCase):
    def setUp(self):
        super().setUp()
        result = run_orvandel("--help", cwd=self.root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.help = Help(result.stdout)

    def test_it_describes_the_options_help_lists_each_as_help_says_it_first(self):
        described = page_options()
        self.assertEqual(set(described), set(self.help.options))
        for option, meaning in self.help.options.items():
            with self.subTest(option):
                self.assertTrue(flat(described[option]).startswith(flat(meaning)),
                                f"the page's {option} does not begin with --help's \"{meaning}\":\n{described[option]}")

    def test_its_exit_codes_are_those_of_help_with_a_meaning_for_the_same_options(self):
        described = page_exit_codes()
        self.assertEqual(sorted(described), sorted(self.help.codes))
        for code, meaning in self.help.codes.items():
            with self.subTest(code):
                self.assertEqual(modes(described[code]), modes(meaning), described[code])
        self.assertEqual(modes(self.help.codes[1]), {"--dry-run", "--check", "--verify", "--find", "--restore"})

    def test_its_synopsis_shows_the_forms_of_the_command_help_shows(self):
        forms = page_synopsis()
        for form in self.help.forms[1:]:  # the first names the script as the syntax line of a script does
            self.assertIn(form, forms)

    def test_every_example_command_line_is_one_the_program_takes(self):
        examples = [arguments for line in page_examples() for arguments in invocations(line)]
        self.assertGreaterEqual(len(examples), 10)  # the crontab's, the dry run's and check's, the searches'
        for arguments in examples:
            with self.subTest(" ".join(arguments)):
                self.assertLessEqual({word for word in arguments if word.startswith("-")}, set(self.help.options) | {"--to"})
                # What the example names is a scratch path that does not exist, so that nothing real is read,
                # written or deleted: the options and the count of paths are what the parser judges.
                scratch = [word if word.startswith("-") else str(self.root / f"missing-{number}")
                           for number, word in enumerate(arguments)]
                result = run_orvandel(*scratch, cwd=self.root)
                self.assertNotEqual(result.returncode, 2, result.stderr)
                self.assertNotIn("Try 'Orvandel --help'", result.stderr)


if __name__ == "__main__":
    unittest.main()
