# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The checker every boot runner fills, case by case, and the checks of the
client's records that several subjects share: a test block that must be
there and ended, a status that must be EFI_SUCCESS, the cleanup after a load,
a load that must succeed."""

from .. import expectations as ex
from ..lines import value

SETUP = " (test setup)"


class Checker:
    """Collects mismatches for one boot, one case (a scenario, a check or the
    boot itself) at a time, so that the summary counts cases."""

    MAX_PER_CASE = 25

    def __init__(self, processor):
        self.processor = processor
        self.cases = []  # (name, [mismatch, ...])
        self.skips = []  # (name, reason)
        self.notes = {}  # case name -> what to show beside it

    def case(self, name):
        self.cases.append((name, []))

    def note(self, text):
        self.notes[self.cases[-1][0]] = text

    def skip(self, name, reason):
        self.skips.append((name, reason))

    def skipped(self):
        return len(self.skips)

    def fail(self, what, expected, seen):
        name, problems = self.cases[-1]
        problems.append(f"{self.processor['name']}, {name}: {what}: expected {expected}, seen {seen}")

    def problem(self, text):
        """A mismatch said in a sentence of its own."""
        name, problems = self.cases[-1]
        problems.append(f"{self.processor['name']}, {name}: {text}")

    def expect(self, what, expected, seen, show=hex):
        """A mismatch when seen differs; -1 and None stand for a value the
        client did not report."""
        if expected != seen:
            self.fail(what, show(expected), "nothing reported" if seen is None or seen == -1 else show(seen))

    def passed(self):
        return sum(1 for _, problems in self.cases if not problems)

    def failed(self):
        return sum(1 for _, problems in self.cases if problems)

    def print_cases(self, label):
        """One line per case ("ok   <label>: <case> (<note>)" or "FAIL ..."),
        per skip ("skip ..."), then every mismatch."""
        for name, problems in self.cases:
            note = f" ({self.notes[name]})" if name in self.notes else ""
            print(f"{'FAIL' if problems else 'ok  '} {label}: {name}{note}")
        for name, reason in self.skips:
            print(f"skip {label}: {name} ({reason})")
        for message in self.messages():
            print("  " + message)

    def messages(self):
        out = []
        for _, problems in self.cases:
            out.extend(problems[:self.MAX_PER_CASE])
            if len(problems) > self.MAX_PER_CASE:
                out.append(f"  ... and {len(problems) - self.MAX_PER_CASE} more in the same case")
        return out


def block(check, run, name):
    """The test block, or None after a message saying why it is unusable."""
    test = run.block(name)
    if test is None:
        check.fail(f"the client's \"{name}\" lines", "reported", "missing")
        return None
    if not test.ended:
        check.fail(f"the end of the client's \"{name}\" lines", "reported",
                   f"missing: the client stopped after \"{test.last}\"")
        return None
    return test


def expect_status(check, what, values, key="status"):
    check.expect(what, ex.EFI_SUCCESS, value(values, key))


def expect_cleanup(check, test):
    for clean in test.all("CLEAN"):
        expect_status(check, "removing the settings hook protocol" + SETUP, clean, "hook")
        expect_status(check, "removing the shared buffer list protocol" + SETUP, clean, "heaplist")
    if not test.all("CLEAN"):
        check.fail("removing the protocols of the load" + SETUP, "reported", "missing")


def expect_load(check, label, values):
    check.expect(f"{label}: LoadImage status", ex.EFI_SUCCESS, value(values, "load"))
    check.expect(f"{label}: StartImage status", ex.EFI_SUCCESS, value(values, "start"))
