#!/usr/bin/env python3
"""markdown_check.py PROGRAM MAKELINES: the Markdown forms of speedgauge-fleet
summarize and compare, rendered by a GitHub-flavoured Markdown renderer (cmark-gfm),
shows every cell and line as the plain text it holds: the names as the text
form shows them (control characters as escapes), no HTML, link, emphasis or
code made of them. Exits 77 (skipped) without cmark-gfm."""
import html.parser
import shutil
import subprocess
import sys
import tempfile

# A name, and how the text form (and so the rendered Markdown) shows it.
NAMES = [
    ("a\x1b[31mred", "a\\x1b[31mred"),
    ("n\nbuild: fake", "n\\x0abuild: fake"),
    ("c1\u009b2J", "c1\\u009b2J"),
    ("rl\u202eo", "rl\\u202eo"),
    ("<script>alert(1)</script>", "<script>alert(1)</script>"),
    ("<b>bold</b>", "<b>bold</b>"),
    ("[l](javascript:alert(1))", "[l](javascript:alert(1))"),
    ("*x* _y_ **z**", "*x* _y_ **z**"),
    ("bs\\|y", "bs\\|y"),
    ("`code`", "`code`"),
    ("&amp; &#65;", "&amp; &#65;"),
    ("end\\", "end\\"),
    ("~~gone~~ https://example.org", "~~gone~~ https://example.org"),
]


class Rendered(html.parser.HTMLParser):
    """The text of each table row's cells and of each list item, and every
    tag met."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.items, self.tags = [], [], set()
        self.cell = self.item = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag == "li":
            self.item = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.rows[-1].append(self.cell)
            self.cell = None
        elif tag == "li":
            self.items.append(self.item)
            self.item = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        if self.item is not None:
            self.item += data


def render(renderer, markdown):
    page = subprocess.run([renderer, "-e", "table"], input=markdown, check=True,
                          capture_output=True).stdout.decode()
    rendered = Rendered()
    rendered.feed(page)
    unexpected = rendered.tags - {"table", "thead", "tbody", "tr", "th", "td", "ul", "li", "p"}
    assert not unexpected, "the names made %s: %s" % (unexpected, page)
    return rendered


def checkcompare(program, makelines, renderer, tmp):
    """compare's Markdown: each name is shown as the text form shows it, and
    the lines after the table are the text form's."""
    old, new = [], []
    for i, (name, _) in enumerate(NAMES):
        old += [name, "M", "40000", "true"]
        # Each node slower than the next, so that the table is in the order of NAMES.
        new += [name, "M", str(40000 + 400 * (len(NAMES) - i)), "true"]
    # Twenty nodes of another model that did not change: the fleet's spread,
    # which the 13 of M take, is theirs, 0, so that P decides.
    for i in range(20):
        old += ["f%d" % i, "F", "40000", "true"]
        new += ["f%d" % i, "F", "40000", "true"]
    files = []
    for which, args in (("old", old), ("new", new)):
        files.append("%s/%s.jsonl" % (tmp, which))
        with open(files[-1], "wb") as f:
            f.write(subprocess.run([makelines] + args, check=True, capture_output=True).stdout)
    # Every node but the middle one changed, so that the names are in the lines too.
    strict = ["--change-percent", "0.5"]
    markdown = subprocess.run([program, "compare", "--markdown"] + strict + files,
                              capture_output=True).stdout
    text = subprocess.run([program, "compare"] + strict + files,
                          capture_output=True).stdout.decode()
    assert text.count("\nchanged: ") == len(NAMES) - 1, text
    rendered = render(renderer, markdown)
    header, rows = rendered.rows[0], rendered.rows[1:]
    assert header == ["node", "cpu model", "old ms", "new ms", "median change", "fast runs ms",
                      "change", "common", "beyond", "node threshold", "verdict"], header
    rows = [row for row in rows if row[1] == "M"]
    assert len(rows) == len(NAMES), rows
    for row, (_, shown) in zip(rows, NAMES):
        assert row[0] == shown, (row, shown)
    after = text.split("\n\n", 1)[1].splitlines()
    assert rendered.items == after, (rendered.items, after)


def main():
    program, makelines = sys.argv[1:3]
    renderer = shutil.which("cmark-gfm")
    if renderer is None:
        print("skipped: cmark-gfm is not installed (apt-get install cmark-gfm)")
        return 77
    args = []
    for i, (name, _) in enumerate(NAMES):
        args += [name, name, str(40000 + 100 * i), "true"]
    lines = subprocess.run([makelines] + args, check=True, capture_output=True).stdout
    markdown = subprocess.run([program, "summarize", "--markdown", "-"], input=lines,
                              capture_output=True).stdout
    text = subprocess.run([program, "summarize", "-"], input=lines,
                          capture_output=True).stdout.decode()
    rendered = render(renderer, markdown)
    header, rows = rendered.rows[0], rendered.rows[1:]
    assert header == ["node", "cpu model", "median ms", "spread", "allowance s", "warnings"], header
    assert len(rows) == len(NAMES), rows
    for row, (_, shown) in zip(rows, NAMES):  # the table is sorted by median, as NAMES is
        assert row[0] == shown and row[1] == shown, (row, shown)
    # The lines after the table are the text form's, word for word.
    after = text.split("\n\n", 1)[1].splitlines()
    assert rendered.items == after, (rendered.items, after)
    tmp = tempfile.mkdtemp(prefix="speedgauge-markdown-")
    try:
        checkcompare(program, makelines, renderer, tmp)
    finally:
        shutil.rmtree(tmp)
    print("markdown checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
