#include "fleet/plot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/display.hpp"
#include "fleet/process.hpp"

namespace speedgauge::fleet {

namespace {

// One colour a CPU model, repeated when there are more models.
const char *const COLOURS[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1",
                               "#76b7b2", "#edc948", "#9c755f", "#ff9da7"};
constexpr std::size_t NCOLOURS = sizeof COLOURS / sizeof COLOURS[0];

constexpr int HEIGHT = 480;
constexpr int MIN_WIDTH = 640;
constexpr int WIDTH_PER_BAR = 28;

bool endswith(const std::string &text, const std::string &tail)
{
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.rbegin(), tail.rend(), text.rbegin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string modelname(const std::optional<std::string> &m)
{
    return m ? *m : "unknown CPU model";
}

}  // namespace

std::optional<PlotKind> plotkind(const std::string &path)
{
    if (endswith(path, ".svg"))
        return PlotKind::svg;
    if (endswith(path, ".png"))
        return PlotKind::png;
    return std::nullopt;
}

const char *plotcolour(std::size_t model)
{
    return COLOURS[model % NCOLOURS];
}

std::string gnuplotquote(const std::string &text)
{
    std::string out = "'";
    for (char ch : display::visible(text))
        out += ch == '\'' ? std::string("''") : std::string(1, ch);
    return out + "'";
}

std::string plotdata(const Summary &summary)
{
    std::string out;
    for (std::size_t m = 0; m < summary.models.size(); m++) {
        if (m > 0)
            out += "\n\n";
        out += "# " + std::to_string(m) + "\n";
        for (std::size_t x = 0; x < summary.rows.size(); x++)
            if (summary.rows[x].cpumodel == summary.models[m].cpumodel)
                out += std::to_string(x) + " " + std::to_string(summary.rows[x].allowanceseconds) +
                       "\n";
    }
    return out;
}

std::string plotscript(const Summary &summary, PlotKind kind, const std::string &datapath)
{
    const std::size_t bars = summary.rows.size() + summary.failed.size();
    const int width = std::max(MIN_WIDTH, static_cast<int>(bars) * WIDTH_PER_BAR + 200);
    std::int64_t top = 1;
    for (const Row &row : summary.rows)
        top = std::max(top, row.allowanceseconds);
    const std::string right = std::to_string(static_cast<double>(bars) - 0.5);

    std::string s;
    s += kind == PlotKind::svg ? "set terminal svg" : "set terminal pngcairo";
    s += " size " + std::to_string(width) + "," + std::to_string(HEIGHT) +
         " noenhanced font 'sans,10' background '#ffffff'\n";
    s += "set title 'Allowance by node (seconds); the dashed line is the fleet median'\n";
    s += "set ylabel 'allowance (s)'\n";
    s += "set style fill solid 0.9 border rgb '#333333'\n";
    s += "set boxwidth 0.7\n";
    s += "set grid ytics\n";
    s += "set key outside top center horizontal\n";
    s += "set xrange [-0.5:" + right + "]\n";
    s += "set yrange [0:" + std::to_string(static_cast<double>(top) * 1.2) + "]\n";
    s += "set xtics rotate by -45 scale 0 (";
    for (std::size_t x = 0; x < summary.rows.size(); x++)
        s += (x > 0 ? ", " : "") + gnuplotquote(summary.rows[x].node) + " " + std::to_string(x);
    for (std::size_t i = 0; i < summary.failed.size(); i++) {
        const Failed &f = summary.failed[i];
        s += (summary.rows.empty() && i == 0 ? "" : ", ") +
             gnuplotquote(f.node.empty() ? f.where : f.node) + " " +
             std::to_string(summary.rows.size() + i);
    }
    s += ")\n";
    if (summary.fleet) {
        const std::string median = std::to_string(summary.fleet->medianseconds);
        s += "set arrow from -0.5," + median + " to " + right + "," + median +
             " nohead front dashtype 2 linewidth 2 linecolor rgb '#000000'\n";
        // At the left, over the fastest bar, which is never above the median.
        s += "set label 'fleet median " + median + " s' at -0.5," + median +
             " left offset 0.5,0.8 front\n";
    }
    for (std::size_t x = 0; x < summary.rows.size(); x++)
        if (summary.rows[x].slow)
            s += "set label 'slow' at " + std::to_string(x) + "," +
                 std::to_string(summary.rows[x].allowanceseconds) +
                 " center offset 0,0.8 front textcolor rgb '#c00000'\n";
    for (std::size_t i = 0; i < summary.failed.size(); i++)
        s += "set label 'failed' at " + std::to_string(summary.rows.size() + i) +
             ",0 rotate by 90 left offset 0,0.5 front textcolor rgb '#c00000'\n";
    s += "plot ";
    for (std::size_t m = 0; m < summary.models.size(); m++)
        s += std::string(m > 0 ? ", " : "") + gnuplotquote(datapath) + " index " +
             std::to_string(m) + " using 1:2 with boxes linecolor rgb '" + plotcolour(m) +
             "' title " + gnuplotquote(modelname(summary.models[m].cpumodel));
    return s + "\n";
}

std::string drawplot(const Summary &summary, const std::string &path)
{
    if (summary.rows.empty() && plotkind(path))
        return "no node reported: there is nothing to plot";
    return drawgnuplot(path, plotdata(summary), [&](PlotKind kind, const std::string &data) {
        return plotscript(summary, kind, data);
    });
}

std::string drawgnuplot(const std::string &path, const std::string &data,
                        const std::function<std::string(PlotKind, const std::string &)> &script)
{
    const auto kind = plotkind(path);
    if (!kind)
        return "the plot's name must end in .svg or .png: " + path;

    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return "cannot make " + path + ": " + std::strerror(errno);
    std::string fault;
    try {
        TempFolder folder;
        const std::string datapath = folder.write("bars.dat", data);
        const std::string scriptpath = folder.write("plot.gp", script(*kind, datapath));
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const Spawned child = spawn({"gnuplot", scriptpath}, in, out, STDERR_FILENO, false);
        if (in >= 0)
            close(in);
        if (child.pid < 0) {
            fault = child.error == ENOENT
                        ? std::string("gnuplot is not installed; install gnuplot-nox "
                                      "(apt-get install gnuplot-nox) to draw the plot")
                        : "cannot run gnuplot: " + std::string(std::strerror(child.error));
        } else if (const int status = waitfor(child.pid); status != 0) {
            fault = "gnuplot failed with status " + std::to_string(status);
        }
    } catch (const std::runtime_error &e) {
        fault = e.what();
    }
    if (close(out) != 0 && fault.empty())
        fault = "cannot write " + path + ": " + std::strerror(errno);
    if (!fault.empty())
        unlink(path.c_str());
    return fault;
}

}  // namespace speedgauge::fleet
