#!/usr/bin/env python3
"""plot_check.py PROGRAM MAKELINES: speedgauge-fleet summarize --plot draws valid SVG
with one bar a node, sorted, one colour a CPU model; a PNG; refuses to
overwrite; says so when gnuplot is missing. Exits 77 (skipped) without
gnuplot."""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def makelines(maker, *nodes):
    """The report lines of the nodes, (node, model, median_ms[, standard]), as
    the C++ tests make them."""
    args = []
    for n in nodes:
        node, model, median = n[:3]
        standard = n[3] if len(n) > 3 else True
        args += [node, model, str(median), "true" if standard else "false"]
    return subprocess.run([maker] + args, check=True, capture_output=True).stdout


def bars(svgfile):
    """Returns the bars of each plot of the picture: (fill, left x, height)."""
    root = ET.parse(svgfile).getroot()  # raises on anything but well-formed XML
    assert root.tag == SVG + "svg", root.tag
    plots = []
    for g in root.iter(SVG + "g"):
        if not g.get("id", "").startswith("gnuplot_plot_"):
            continue
        shapes = [p for p in g.iter(SVG + "polygon") if p.get("fill")]
        # A plot with a title in the key starts with the key's sample box.
        if any(t.text for t in g.iter(SVG + "text")):
            shapes = shapes[1:]
        found = []
        for p in shapes:
            points = [tuple(map(float, xy.split(","))) for xy in p.get("points").split()]
            xs = [x for x, _ in points]
            ys = [y for _, y in points]
            found.append((p.get("fill"), min(xs), max(ys) - min(ys)))
        plots.append(found)
    return plots


def large(program, maker, work):
    """A fleet far wider than a picture: every node has its bar, the picture
    stays within what Cairo and a screen take, and names are thinned, the
    slow nodes' kept."""
    count = 1500
    nodes = [("n%04d" % i, "M", 40000 + i + (9000 if i % 250 == 0 else 0))
             for i in range(count)]
    data = os.path.join(work, "large.jsonl")
    with open(data, "wb") as f:
        f.write(makelines(maker, *nodes))
    png = os.path.join(work, "large.png")
    run = subprocess.run([program, "summarize", "--plot", png, data], capture_output=True)
    assert run.returncode == 0, run
    with open(png, "rb") as f:
        header = f.read(24)
    width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
    assert width <= 4000 and height == 480, (width, height)
    svg = os.path.join(work, "large.svg")
    run = subprocess.run([program, "summarize", "--plot", svg, data], capture_output=True)
    assert run.returncode == 0, run
    assert sum(len(p) for p in bars(svg)) == count
    texts = [t.text for t in ET.parse(svg).getroot().iter(SVG + "text") if t.text]
    named = [t for t in texts if t.startswith("n") and t[1:].isdigit()]
    assert 100 < len(named) < count, len(named)
    for i in range(0, count, 250):  # the slow ones
        assert "n%04d" % i in named, i
    assert any(t.startswith("one node in ") for t in texts), texts


def main():
    program = sys.argv[1]
    if shutil.which("gnuplot") is None:
        print("skipped: gnuplot is not installed (apt-get install gnuplot-nox)")
        return 77
    work = tempfile.mkdtemp(prefix="speedgauge-plot-")
    try:
        lines = makelines(sys.argv[2], ("n1", "Model A", 40000), ("n2", "Model A", 40400),
                          ("n3", "Model A", 47000), ("b1", "Model B", 30000),
                          ("b2", "Model B", 31000), ("bad", "Model B", 30000, False),
                          # A name that would run a command if it reached gnuplot unquoted.
                          ("x`touch PWNED`'\nsystem 'touch PWNED2'", "Model C", 35000),
                          # Names that XML and gnuplot's markup would take for their own.
                          ("c]]>d", "Model A", 40200), ("<&>\"'{}^_@", "Model A", 40300))
        data = os.path.join(work, "lines.jsonl")
        with open(data, "wb") as f:
            f.write(lines)
        svg = os.path.join(work, "fleet.svg")
        run = subprocess.run([program, "summarize", "--plot", svg, data], cwd=work,
                             capture_output=True, text=True)
        assert run.returncode == 1, run  # the non-standard node failed
        assert not os.path.exists(os.path.join(work, "PWNED")), "gnuplot ran a command"
        assert not os.path.exists(os.path.join(work, "PWNED2")), "gnuplot ran a command"

        plots = bars(svg)
        assert [len(p) for p in plots] == [5, 2, 1], plots  # by model, the most nodes first
        for p in plots:
            assert len({fill for fill, _, _ in p}) == 1, p
        assert len({p[0][0] for p in plots}) == 3, "one colour a model"
        ordered = sorted((x, h) for p in plots for _, x, h in p)
        heights = [h for _, h in ordered]
        assert heights == sorted(heights), "bars sorted by allowance: %s" % ordered
        texts = [t.text for t in ET.parse(svg).getroot().iter(SVG + "text") if t.text]
        assert texts.count("slow") == 1, texts
        assert texts.count("failed") == 1, texts
        assert "bad" in texts and "n3" in texts, texts
        # Each name as the text form shows it: itself, control characters as escapes.
        for name in ["c]]>d", "<&>\"'{}^_@", "x`touch PWNED`'\\x0asystem 'touch PWNED2'"]:
            assert name in texts, (name, texts)
        assert any(t.startswith("fleet median 1600 s") for t in texts), texts

        with open(svg, "rb") as f:
            before = f.read()
        again = subprocess.run([program, "summarize", "--plot", svg, data], capture_output=True,
                               text=True)
        assert again.returncode == 1 and "exists already" in again.stderr, again
        with open(svg, "rb") as f:
            assert f.read() == before, "the plot was overwritten"

        png = os.path.join(work, "fleet.png")
        subprocess.run([program, "summarize", "--plot", png, data], capture_output=True)
        with open(png, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", "not a PNG"

        missing = os.path.join(work, "none.svg")
        nognuplot = subprocess.run([program, "summarize", "--plot", missing, data],
                                   capture_output=True, text=True,
                                   env=dict(os.environ, PATH="/nonexistent"))
        assert nognuplot.returncode == 1, nognuplot
        assert "gnuplot is not installed; install gnuplot-nox" in nognuplot.stderr, nognuplot
        assert "nodes: 8 reported, 1 failed" in nognuplot.stdout, nognuplot
        assert not os.path.exists(missing), "a plot file was left without a plot"

        large(program, sys.argv[2], work)
    finally:
        shutil.rmtree(work)
    print("plot checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
