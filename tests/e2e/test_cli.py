"""End-to-end tests of the print-only options and of bad command lines: exact
standard output, standard error lines and exit statuses."""

import os
import re
import unittest

import harness as h

FATAL = re.compile(r"^\[bw-dump\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[FATAL\] pid\[\d+\] (.*)\n$")

SYNOPSIS = ("Brindlewick's Pcap Helper.\n"
            "See --license for the terms governing your usage of this program.")

LICENSE = ("Copyright (c) 2026 Brindlewick, Inc. All rights reserved.\n"
           "Use of this program is governed by the current Brindlewick Terms of Service,\n"
           "which can be found at https://www.brindlewick.com/legal/terms\n")

HELP_HEAD = (
    "bw-dump is " + SYNOPSIS + "\n\n"
    '  -B="2"                       Capture buffer size, in MiB\n'
    '  -config-file=""              Read configuration from this array of files\n'
    '  -f=""                        Packet filter in libpcap filter syntax\n'
    '  -help="false"                Show this usage message\n'
    '  -help-json="false"           Show this usage message as JSON\n'
    '  -i=""                        Network interface name\n'
    '  -parameter-store-prefix=""   Parameter store prefixes comma separated\n'
    '  -s="65552"                   Capture snapshot length, in bytes\n'
    '  -version="false"             Show version and exit\n'
    '  -w=""                        Name of file to save\n'
    "\n"
    "  Flag                         Current value\n"
    "--------------------------------------------\n")


def current_values(**over):
    values = {"B": "2", "config-file": "", "f": "", "help": "true", "help-json": "false", "i": "",
              "parameter-store-prefix": "", "s": "65552", "version": "false", "w": ""}
    values.update(over)
    return "".join('  -%-27s "%s"\n' % (k, values[k]) for k in sorted(values))


class PrintOnlyTest(unittest.TestCase):
    def test_version(self):
        self.assertEqual(h.run_plain(["-version"]), (0, b"bw-dump version 1.8.412\n", b""))

    def test_build_version(self):
        rc, out, err = h.run_plain(["-build-version"])
        self.assertEqual((rc, err), (0, b""))
        # The linkage named is the one the executable really has.
        linkage = "static" if h.is_static_executable(h.BINARY) else "dynamic"
        self.assertRegex(out.decode(), r"^# Built \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4} with .+ "
                                       r"linux/amd64 \(" + linkage + r"\) at [0-9a-f]{40}\n$")

    def test_license(self):
        self.assertEqual(h.run_plain(["-license"]), (0, LICENSE.encode(), b""))

    def test_version_wins_over_license(self):
        self.assertEqual(h.run_plain(["-license", "-version"]), (0, b"bw-dump version 1.8.412\n", b""))

    def test_help_and_h_show_the_same_text(self):
        for flag in ("-help", "-h", "--help"):
            with self.subTest(flag):
                self.assertEqual(h.run_plain([flag]), (0, (HELP_HEAD + current_values()).encode(), b""))

    def test_help_shows_final_values_from_every_source(self):
        rc, out, err = h.run_plain(["-help", "-i", "eth0", "-B", "0x10"], env={"BW_F": "tcp", "BW_I": "ignored"})
        self.assertEqual((rc, err), (0, b""))
        self.assertEqual(out.decode(), HELP_HEAD + current_values(i="eth0", B="16", f="tcp"))

    def test_help_json(self):
        rc, out, err = h.run_plain(["-help-json"])
        self.assertEqual((rc, err), (0, b""))
        text = out.decode()
        self.assertTrue(text.startswith('{"name":"bw-dump","version":"1.8.412","synopsis":"Brindlewick\'s Pcap '
                                        'Helper.\\nSee --license for the terms governing your usage of this '
                                        'program.","buildVersion":"# Built '), text)
        self.assertTrue(text.endswith('{"name":"w","description":"Name of file to save","default":""}]}\n'), text)
        self.assertIn('"options":[{"name":"B","description":"Capture buffer size, in MiB","default":"2"},', text)
        for hidden in ('"license"', '"q"', '"p"', '"n"', '"h"', '"build-version"', '"scope"'):
            self.assertNotIn('"name":' + hidden, text)
        self.assertNotIn("scope", text)


class BadCommandLineTest(unittest.TestCase):
    CASES = [
        ("unknown option", ["-x"], "flag provided but not defined: -x"),
        ("non-numeric -B", ["-B", "abc"], 'invalid value "abc" for flag -B: parse error'),
        ("out of range -s", ["-s", "99999999999999999999"],
         'invalid value "99999999999999999999" for flag -s: value out of range'),
        ("missing value", ["-i"], "flag needs an argument: -i"),
        ("bad boolean", ["-version=maybe"], 'invalid boolean value "maybe" for -version: parse error'),
        ("bad syntax", ["---i"], "bad flag syntax: ---i"),
        ("bad syntax with =", ["-=x"], "bad flag syntax: -=x"),
        ("unknown option after a value", ["-i", "lo", "-zz=1"], "flag provided but not defined: -zz"),
        ("quoted non-printable value", ["-B", "\x01\u00e9"], 'invalid value "\\x01\u00e9" for flag -B: parse error'),
    ]

    def test_bad_command_lines_are_one_fatal_line(self):
        for name, args, message in self.CASES:
            with self.subTest(name):
                rc, out, err = h.run_plain(args)
                self.assertEqual((rc, out), (1, b""), err)
                m = FATAL.match(err.decode())
                self.assertIsNotNone(m, err)
                self.assertEqual(m.group(1), message)

    def test_positional_argument_is_refused(self):
        rc, out, err = h.run_plain(["-i", "lo", "extra"])
        self.assertEqual((rc, out), (1, b""), err)
        self.assertIsNotNone(FATAL.match(err.decode()), err)

    def test_arbitrary_arguments_never_crash(self):
        cases = [["-i", "x" * 120000], ["-f"] + ["a"] * 5000, ["-" + "\xff" * 10], ["-B=" + "9" * 5000],
                 ["--"] + ["-x"] * 3]
        for args in cases:
            with self.subTest(args[0][:10]):
                rc, out, err = h.run_plain(["-version"] + args if args[0] == "--" else args + ["-version"])
                self.assertIn(rc, (0, 1))
                if rc == 1:
                    self.assertIsNotNone(FATAL.match(err.decode(errors="replace")), err[:200])


if __name__ == "__main__":
    unittest.main()
