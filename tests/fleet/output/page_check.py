#!/usr/bin/env python3
"""page_check.py PROGRAM MAKELINES: the HTML pages of summarize, compare and
limits, in a real browser. For each kind of page, headless Chromium loads it
from a file with no network to reach, and the DOM after its script ran is
read back: one row a node with the text form's values; hostile node names
as text, with no element or script of theirs; a #sort= fragment orders the
rows by that column, again reversed; a #filter= fragment leaves the matching
rows. A screenshot of each page is a picture of the window's size, not
blank. The page parses without error in a strict HTML5 parser. Exits 77
(skipped) without chromium or python3-html5lib."""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

# Names that would be markup, a script, an attribute or a control sequence
# if any reached the page raw.
HOSTILE = ["<img src=x onerror=alert(1)>", "\"><script>alert(2)</script>",
           "n'x\" onmouseover=alert(3) a=\"", "a\x1b[31mb", "&amp;&lt;"]
WIDTH, HEIGHT = 1200, 900


def skip(why):
    print("skipped: " + why)
    sys.exit(77)


def visible(text):
    """A name as every form shows it: each control character as \\xHH."""
    return "".join("\\x%02x" % ord(c) if ord(c) < 32 or ord(c) == 127 else c for c in text)


def makelines(maker, nodes):
    args = []
    for node, model, median in nodes:
        args += [node, model, str(median), "true"]
    return subprocess.run([maker] + args, check=True, capture_output=True).stdout


def chromium():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def unsandboxed(browser):
    """Why Chromium cannot sandbox itself here, or None: as another user than
    root it needs a user namespace of its own or its setuid helper."""
    if os.geteuid() == 0:
        return None
    made = shutil.which("unshare") and subprocess.run(
        ["unshare", "--user", "--map-root-user", "true"], capture_output=True)
    if made and made.returncode == 0:
        return None
    helpers = ["/usr/lib/chromium/chrome-sandbox",
               os.path.join(os.path.dirname(os.path.realpath(browser)), "chrome-sandbox")]
    if any(os.path.exists(h) and os.stat(h).st_uid == 0 and os.stat(h).st_mode & 0o4000
           for h in helpers):
        return None
    said = made.stderr.decode(errors="replace").strip().splitlines()[-1:] if made else []
    return ("Chromium has no sandbox here: no user namespace can be made (%s) and its setuid "
            "helper is not installed (apt-get install chromium-sandbox)"
            % (visible(said[0]) if said else "no unshare"))


def browse(browser, url, profile, extra):
    """Runs the browser headless on url in a network namespace of its own
    where one can be made (nothing to reach), else with every name lookup
    refused and a proxy that goes nowhere; returns what it printed."""
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile,
             "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=socks5://127.0.0.1:9",
             "--window-size=%d,%d" % (WIDTH, HEIGHT), "--virtual-time-budget=10000"]
    isolated = shutil.which("unshare") and subprocess.run(
        ["unshare", "--net", "--map-root-user", "true"], capture_output=True).returncode == 0
    command = [browser] + flags + extra + [url]
    # Chromium will not start as root without it; inside a user namespace
    # of its own it is root there.
    if isolated or os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    if isolated:
        command = ["unshare", "--net", "--map-root-user"] + command
    done = subprocess.run(command, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-2000:]
    return done.stdout.decode()


class Dom:
    """The table and the elements of a DOM, as html5lib reads them."""

    def __init__(self, text):
        import html5lib
        self.tree = html5lib.parse(text, namespaceHTMLElements=False)

    def rows(self):
        """The body rows of the table: (cells' texts, hidden)."""
        table = [t for t in self.tree.iter("table") if t.get("id") == "nodes"][0]
        body = table.find("tbody")
        return [(["".join(td.itertext()) for td in tr.findall("td")], tr.get("hidden") is not None)
                for tr in body.findall("tr")]

    def heads(self):
        table = [t for t in self.tree.iter("table") if t.get("id") == "nodes"][0]
        return [th.get("data-key") for th in table.find("thead").iter("th")]

    def elements(self, tag):
        return list(self.tree.iter(tag))


def textrows(text):
    """The rows of the text form's table, each split at its runs of two
    spaces or more, before the blank line and the failures."""
    lines = text.split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("node "))
    rows = []
    for line in lines[start + 1:]:
        if not line.strip() or line.startswith("failed: "):
            break
        rows.append(re.split(r" {2,}", line.strip()))
    return rows


def strictparse(page):
    import html5lib
    html5lib.HTMLParser(strict=True).parse(page)  # raises at the first error


def firstnumber(cell):
    m = re.search(r"[-+]?[0-9]+(\.[0-9]+)?", cell)
    return float(m.group(0)) if m else float("inf")


def pngsize_and_colours(path):
    """The width and height of a PNG of 8-bit RGB or RGBA, and how many
    colours its pixels hold."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height, depth, kind = 8, b"", 0, 0, 0, 0
    while pos < len(data):
        length, name = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind = struct.unpack(">IIBB", chunk[:10])
        elif name == b"IDAT":
            idat += chunk
        pos += 12 + length
    assert depth == 8 and kind in (2, 6), (depth, kind)
    channels = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    colours = set()
    for y in range(height):
        at = y * (stride + 1)
        kind_of_filter, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind_of_filter == 1:
                line[x] = (line[x] + a) & 255
            elif kind_of_filter == 2:
                line[x] = (line[x] + b) & 255
            elif kind_of_filter == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        if y % 8 == 0:
            for x in range(0, stride, channels * 4):
                colours.add(bytes(line[x:x + 3]))
        previous = line
    return width, height, len(colours)


def check_page(browser, folder, kind, page, text, filtered, verdicts=None):
    """Checks one kind of page against its text form."""
    path = os.path.join(folder, kind + ".html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    strictparse(page)
    assert "http://" not in page.replace("http://www.w3.org/2000/svg", "") and \
        "https://" not in page, "the page names an address"
    url = "file://" + path
    profile = os.path.join(folder, "profile-" + kind)

    dom = Dom(browse(browser, url, profile, ["--dump-dom"]))
    rows = dom.rows()
    want = textrows(text)
    assert len(rows) == len(want), (kind, len(rows), len(want))
    for (cells, hidden), expected in zip(rows, want):
        assert not hidden, cells
        shown = list(cells[:len(expected)])
        if verdicts:
            shown[-1] = verdicts.get(shown[-1], shown[-1])
        assert shown == expected, (kind, shown, expected)
    # The hostile names are text in their cells, and nothing of them is an
    # element: the one script is the page's own, no image, no handler.
    names = [r[0][0] for r in rows]
    for name in HOSTILE:
        assert visible(name) in names, (kind, visible(name), names)
    assert len(dom.elements("script")) == 1, kind
    assert not dom.elements("img"), kind
    for element in dom.tree.iter():
        for attribute in element.attrib:
            assert not attribute.lower().startswith("on"), (kind, element.tag, attribute)

    # Sorted by a number column, then reversed; by a text column.
    heads = dom.heads()
    number = "median_ms" if "median_ms" in heads else "new_ms"
    column = heads.index(number)
    for fragment, reverse in (("#sort=" + number, False), ("#sort=-" + number, True)):
        sorted_rows = Dom(browse(browser, url + fragment, profile, ["--dump-dom"])).rows()
        values = [firstnumber(c[column]) for c, _ in sorted_rows]
        assert values == sorted(values, reverse=reverse), (kind, fragment, values)
        assert len(sorted_rows) == len(rows)
    byname = Dom(browse(browser, url + "#sort=node", profile, ["--dump-dom"])).rows()
    assert [c[0].lower() for c, _ in byname] == sorted(c[0].lower() for c, _ in byname), kind

    # Filtered: the rows whose node or model holds the text, whatever its
    # case, and the fragment's text decoded.
    wanted = Dom(browse(browser, url + "#filter=" + filtered.replace(" ", "%20"), profile,
                        ["--dump-dom"])).rows()
    shown = [c[0] for c, hidden in wanted if not hidden]
    expected = [c[0] for c, _ in rows
                if filtered.lower() in c[0].lower() or filtered.lower() in c[1].lower()]
    assert sorted(shown) == sorted(expected) and expected, (kind, shown, expected)

    # A screenshot: a picture of the window's size with the page on it.
    shot = os.path.join(folder, kind + ".png")
    browse(browser, url, profile, ["--screenshot=" + shot])
    width, height, colours = pngsize_and_colours(shot)
    assert (width, height) == (WIDTH, HEIGHT), (kind, width, height)
    assert colours >= 8, (kind, "blank:", colours, "colours")


def main():
    program, maker = sys.argv[1], sys.argv[2]
    browser = chromium()
    if not browser:
        skip("chromium is not installed (apt-get install chromium)")
    why = unsandboxed(browser)
    if why:
        skip(why)
    try:
        import html5lib  # noqa: F401
    except ImportError:
        # Debian's html5lib is for Debian's python3, which may not be the
        # first on PATH.
        system = "/usr/bin/python3"
        if os.path.realpath(sys.executable) != os.path.realpath(system) and \
                os.access(system, os.X_OK) and subprocess.run(
                    [system, "-c", "import html5lib"], capture_output=True).returncode == 0:
            os.execv(system, [system] + sys.argv)
        skip("python3-html5lib is not installed (apt-get install python3-html5lib)")
    folder = tempfile.mkdtemp(prefix="speedgauge-page-")
    try:
        nodes = [("n%02d" % i, "Xeon Gold" if i % 3 else "EPYC 7763", 40000 + 97 * i)
                 for i in range(1, 13)]
        nodes[4] = ("n05", "Xeon Gold", 52000)  # slow
        nodes += [(name, "Xeon Gold", 40500 + 10 * i) for i, name in enumerate(HOSTILE)]
        cal = os.path.join(folder, "cal.jsonl")
        with open(cal, "wb") as f:
            f.write(makelines(maker, nodes))
        run = lambda *args: subprocess.run([program] + list(args), capture_output=True,
                                           check=False).stdout.decode()
        check_page(browser, folder, "summary", run("summarize", "--html", cal),
                   run("summarize", cal), "epyc")

        later = [(n, m, ms * 103 // 100 if n != "n07" else ms * 120 // 100) for n, m, ms in nodes]
        new = os.path.join(folder, "new.jsonl")
        with open(new, "wb") as f:
            f.write(makelines(maker, later))
        check_page(browser, folder, "compare", run("compare", "--html", cal, new),
                   run("compare", cal, new), "n0", {"same": "-"})

        check_page(browser, folder, "limits",
                   run("limits", "--html", "--limit", "5000", "--reference", "n01", cal),
                   "\n".join(l for l in run("limits", "--limit", "5000", "--reference", "n01",
                                            cal).split("\n") if not l.startswith("# ")),
                   "xeon gold")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
