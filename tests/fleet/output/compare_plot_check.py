#!/usr/bin/env python3
"""compare_plot_check.py PROGRAM MAKELINES: speedgauge-fleet compare --plot draws, as
valid SVG, one bar a compared node whose height is its change beyond its CPU
model's (read against the JSON form), sorted largest first, one colour a
model, the +-P band around zero, and the changed nodes labelled; a PNG too.
Exits 77 (skipped) without gnuplot."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_check import SVG, bars, makelines  # noqa: E402

BAND_FILL = "rgb(228, 228, 228)"


def band(svgfile):
    """Returns the top and bottom y of the grey band."""
    for p in ET.parse(svgfile).getroot().iter(SVG + "polygon"):
        if p.get("fill") == BAND_FILL:
            ys = [float(xy.split(",")[1]) for xy in p.get("points").split()]
            return min(ys), max(ys)
    raise AssertionError("no band in the picture")


def main():
    program = sys.argv[1]
    if shutil.which("gnuplot") is None:
        print("skipped: gnuplot is not installed (apt-get install gnuplot-nox)")
        return 77
    work = tempfile.mkdtemp(prefix="speedgauge-compare-plot-")
    try:
        # Model A 8 % slower, model B 2 % faster; a3 20 % slower, b2 15 % faster.
        old, new = [], []
        for i, base in enumerate([40000, 40200, 40400, 40600, 40800, 41000], 1):
            old.append(("a%d" % i, "Model A", base))
            new.append(("a%d" % i, "Model A", int(base * (1.20 if i == 3 else 1.08))))
        for i, base in enumerate([30000, 30300, 30600, 30900], 1):
            old.append(("b%d" % i, "Model B", base))
            new.append(("b%d" % i, "Model B", int(base * (0.85 if i == 2 else 0.98))))
        # A name that would end XML character data, or run a command if it
        # reached gnuplot unquoted.
        hostile = "x]]>`touch PWNED`'\nsystem 'touch PWNED2'"
        old.append((hostile, "Model B", 30500))
        new.append((hostile, "Model B", 29890))
        paths = []
        for name, nodes in (("old.jsonl", old), ("new.jsonl", new)):
            paths.append(os.path.join(work, name))
            with open(paths[-1], "wb") as f:
                f.write(makelines(sys.argv[2], *nodes))
        svg = os.path.join(work, "compare.svg")
        run = subprocess.run([program, "compare", "--json", "--plot", svg] + paths, cwd=work,
                             capture_output=True, text=True)
        assert run.returncode == 4, run
        assert not os.path.exists(os.path.join(work, "PWNED")), "gnuplot ran a command"
        assert not os.path.exists(os.path.join(work, "PWNED2")), "gnuplot ran a command"
        nodes = json.loads(run.stdout)["nodes"]

        plots = bars(svg)
        assert [len(p) for p in plots] == [6, 5], plots  # by model, the most nodes first
        for p in plots:
            assert len({fill for fill, _, _ in p}) == 1, p
        assert plots[0][0][0] != plots[1][0][0], "one colour a model"

        # Every bar starts at zero, the middle of the band.
        top, bottom = band(svg)
        zero = (top + bottom) / 2
        pixels = (bottom - top) / 2 / 5.0  # the band is +-5 %
        shapes = []
        for g in ET.parse(svg).getroot().iter(SVG + "g"):
            if g.get("id", "").startswith("gnuplot_plot_"):
                polys = [p for p in g.iter(SVG + "polygon") if p.get("fill")][1:]
                for p in polys:
                    pts = [tuple(map(float, xy.split(","))) for xy in p.get("points").split()]
                    ys = [y for _, y in pts]
                    far = min(ys) if abs(max(ys) - zero) < 0.6 else max(ys)
                    assert abs(max(ys) - zero) < 0.6 or abs(min(ys) - zero) < 0.6, (ys, zero)
                    shapes.append((min(x for x, _ in pts), (zero - far) / pixels))
        shapes.sort()
        drawn = [percent for _, percent in shapes]
        wanted = [n["beyond_percent"] for n in nodes]
        assert len(drawn) == len(wanted), (drawn, wanted)
        for d, w in zip(drawn, wanted):
            assert abs(d - w) < 0.15, "bar of %.2f %% drawn as %.2f %%" % (w, d)
        assert drawn == sorted(drawn, reverse=True), "bars sorted, largest first: %s" % drawn

        texts = [t.text for t in ET.parse(svg).getroot().iter(SVG + "text") if t.text]
        labels = [t for t in texts if t.startswith(("a3 ", "b2 "))]
        assert sorted(labels) == ["a3 +12.0 %", "b2 -13.0 %"], texts
        # The key names each model with its threshold.
        assert "Model A: threshold ±5.0 %, resolution 0.0 %" in texts, texts
        assert "Model B: threshold ±5.0 %, resolution 0.0 %" in texts, texts
        assert "x]]>`touch PWNED`'\\x0asystem 'touch PWNED2'" in texts, texts

        png = os.path.join(work, "compare.png")
        subprocess.run([program, "compare", "--plot", png] + paths, capture_output=True)
        with open(png, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n", "not a PNG"

        # Too many nodes to name: the picture keeps its width and names none.
        many = [("m%03d" % i, "Model A", 40000 + 10 * i) for i in range(200)]
        moved = [(n, m, t * (125 if n == "m007" else 100) // 100) for n, m, t in many]
        for name, nodes in (("many-old.jsonl", many), ("many-new.jsonl", moved)):
            with open(os.path.join(work, name), "wb") as f:
                f.write(makelines(sys.argv[2], *nodes))
        wide = os.path.join(work, "many.svg")
        subprocess.run([program, "compare", "--plot", wide, os.path.join(work, "many-old.jsonl"),
                        os.path.join(work, "many-new.jsonl")], capture_output=True, check=False)
        root = ET.parse(wide).getroot()
        assert float(root.get("width")) <= 4000, root.get("width")
        texts = [t.text for t in root.iter(SVG + "text") if t.text]
        assert not [t for t in texts if t.startswith("m0")], texts
        assert "the 200 compared nodes, in the order of the table; 1 changed, named in the " \
            "text" in texts, texts
        assert sum(len(p) for p in bars(wide)) == 200

        again = subprocess.run([program, "compare", "--plot", svg] + paths, capture_output=True,
                               text=True)
        assert again.returncode == 1 and "exists already" in again.stderr, again
    finally:
        shutil.rmtree(work)
    print("compare plot checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
