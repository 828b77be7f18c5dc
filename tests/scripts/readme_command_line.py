#!/usr/bin/python3
"""The README gives the order in which the program reads its command line:
its synopsis names the words in the order ParseCommandLine
(shell/DMP2Main.Settings.cpp) tests them, and each command it shows with
several words writes them in that order.

    readme_command_line.py SOURCE-FOLDER"""

import os
import re
import sys
import unittest

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
WORDS = ("/ins", "/cps", "dmp://", "--port", "/log")


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def parser_order():
    """The words in the order the parser tests them."""
    body = re.search(r"TCommandLine ParseCommandLine\(.*?\n}\n", read("shell/DMP2Main.Settings.cpp"), re.S).group(0)
    found = []
    for match in re.finditer(r'QLatin1String\("([^"]+)"\)|DmpScheme', body):
        word = match.group(1) or "dmp://"
        if word in WORDS and word not in found:
            found.append(word)
    return found


def order_in(text):
    return sorted((text.index(w), w) for w in WORDS if w in text)


class ReadmeCommandLine(unittest.TestCase):
    def test_synopsis_follows_the_parser(self):
        readme = read("README.md")
        synopsis = re.search(r"`carvelin2 (\[[^`]+)`", readme)
        self.assertIsNotNone(synopsis, "the README gives no synopsis `carvelin2 [...]` of the command line")
        self.assertEqual([w for _, w in order_in(synopsis.group(1))], parser_order())
        self.assertEqual(parser_order(), list(WORDS))

    def test_commands_shown_write_the_words_in_order(self):
        readme = read("README.md")
        commands = re.findall(r"`bash scripts/run\.sh ([^`]+)`", readme)
        self.assertTrue(commands)
        # The command said to be read short is the only one out of order.
        for command in commands:
            words = [w for _, w in order_in(command)]
            in_order = words == [w for w in WORDS if w in words]
            if not in_order:
                self.assertRegex(readme, re.escape(command) + r"`\s+opens the log window\s+but starts no REST server")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
