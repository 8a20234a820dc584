#include "fleet/output/gnuplot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "common/display.hpp"
#include "common/io.hpp"
#include "common/tempfolder.hpp"
#include "process/child.hpp"
#include "process/stops.hpp"

namespace speedgauge::fleet {

namespace {

// One colour a CPU model, repeated when there are more models.
const char *const COLOURS[] = {"#4e79a7", "#f28e2b", "#59a14f", "#b07aa1",
                               "#76b7b2", "#edc948", "#9c755f", "#ff9da7"};
constexpr std::size_t NCOLOURS = std::size(COLOURS);

// GNUPLOT_LIMIT bounds a drawing: gnuplot draws 20000 bars in half a second
// here, so a drawing still going after two minutes is stuck.
constexpr auto GNUPLOT_LIMIT = std::chrono::seconds(120);
// GRACE is how long gnuplot has to end after SIGTERM before SIGKILL.
constexpr auto GRACE = std::chrono::seconds(2);

bool endswith(const std::string &text, const std::string &tail)
{
    if (text.size() < tail.size())
        return false;
    return std::equal(tail.rbegin(), tail.rend(), text.rbegin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// sealed is gnuplot's SVG made well-formed for any text: gnuplot escapes &
// and < in the text it writes, but not the > of "]]>", which XML forbids in
// character data. Its SVG holds no CDATA section of its own.
std::string sealed(const std::string &svg)
{
    std::string out;
    out.reserve(svg.size());
    std::size_t at = 0;
    for (std::size_t end; (end = svg.find("]]>", at)) != std::string::npos; at = end + 3)
        out.append(svg, at, end - at).append("]]&gt;");
    return out.append(svg, at, std::string::npos);
}

std::string filetext(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error("cannot read gnuplot's picture " + path);
    return text.str();
}

// rungnuplot has gnuplot run the script, its output the file at picture,
// until it ends, a stop comes or GNUPLOT_LIMIT passes; then gnuplot is
// stopped.
Drawn rungnuplot(const std::string &scriptpath, const std::string &picture, stops::Catching &stops)
{
    const int out = open(picture.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0)
        return {"cannot run gnuplot: " + std::string(std::strerror(errno)), 0};
    process::Setup setup;
    setup.out = process::Stream::descriptor(out);
    setup.err = process::Stream::inherit();
    process::Child gnuplot = process::start({"gnuplot", scriptpath}, setup);
    close(out);
    if (!gnuplot.started())
        return {gnuplot.error() == ENOENT
                    ? std::string("gnuplot is not installed; install gnuplot-nox "
                                  "(apt-get install gnuplot-nox) to draw the plot")
                    : "cannot run gnuplot: " + std::string(std::strerror(gnuplot.error())),
                0};
    const process::Woke woke =
        process::wait(gnuplot, process::Clock::now() + GNUPLOT_LIMIT, {{}, &stops});
    if (woke != process::Woke::ended)
        process::end(gnuplot, GRACE);
    if (woke == process::Woke::stopped)
        return {"stopped", stops.take()};
    if (woke == process::Woke::deadline)
        return {"gnuplot did not finish within " + std::to_string(GNUPLOT_LIMIT.count()) +
                    " s, and was stopped",
                0};
    if (gnuplot.status() != 0)
        return {"gnuplot failed with status " + std::to_string(gnuplot.status()), 0};
    return {"", 0};
}

// writepicture makes the file at path with the picture; "" when done, else
// the fault, and no file is left.
std::string writepicture(const std::string &path, const std::string &picture)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0)
        return "cannot make " + path + ": " + std::strerror(errno);
    std::string fault;
    if (!writeall(out, picture))
        fault = "cannot write " + path + ": " + std::strerror(errno);
    if (close(out) != 0 && fault.empty())
        fault = "cannot write " + path + ": " + std::strerror(errno);
    if (!fault.empty())
        unlink(path.c_str());
    return fault;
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

std::string barchart(PlotKind kind, int width, const std::string &title, const std::string &ylabel,
                     const std::string &fill, const std::string &right)
{
    std::string s = kind == PlotKind::svg ? "set terminal svg" : "set terminal pngcairo";
    s += " size " + std::to_string(width) + "," + std::to_string(HEIGHT) +
         " noenhanced font 'sans,10' background '#ffffff'\n";
    s += "set title " + title + "\n";
    s += "set ylabel " + ylabel + "\n";
    s += "set style fill " + fill + "\n";
    s += "set boxwidth 0.7\n";
    s += "set grid ytics\n";
    s += "set key outside top center horizontal\n";
    return s + "set xrange [-0.5:" + right + "]\n";
}

Drawn drawgnuplot(const std::string &path, const std::string &data,
                  const std::function<std::string(PlotKind, const std::string &)> &script)
{
    const auto kind = plotkind(path);
    if (!kind)
        return {"the plot's name must end in .svg or .png: " + path, 0};

    // A name that cannot be made fails before gnuplot runs; the file itself is
    // made only when the picture is whole, so that a kill while gnuplot draws,
    // which nothing here can catch, leaves no empty file to block a rerun.
    const int probe = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (probe < 0)
        return {"cannot make " + path + ": " + std::strerror(errno), 0};
    close(probe);
    unlink(path.c_str());
    stops::Catching stops;
    Drawn drawn{"", 0};
    try {
        TempFolder folder;
        const std::string datapath = folder.write("bars.dat", data);
        const std::string scriptpath = folder.write("plot.gp", script(*kind, datapath));
        // gnuplot draws into the folder; the file gets the picture when it is whole.
        const std::string picturepath = folder.write("picture", "");
        drawn = rungnuplot(scriptpath, picturepath, stops);
        if (drawn.fault.empty()) {
            const std::string picture = filetext(picturepath);
            drawn.fault = writepicture(path, *kind == PlotKind::svg ? sealed(picture) : picture);
        }
    } catch (const std::runtime_error &e) {
        drawn.fault = e.what();
    }
    // A stop leaves no picture, and the temporary folder is gone already; the
    // program ends by it once its callers have cleaned up too.
    if (const int late = stops.take(); drawn.stopsignal == 0 && late != 0)
        drawn.stopsignal = late;
    if (drawn.stopsignal != 0) {
        if (drawn.fault.empty())
            unlink(path.c_str());
        drawn.fault = "stopped by signal " + std::to_string(drawn.stopsignal);
    }
    return drawn;
}

}  // namespace speedgauge::fleet
