#include "fleet/plot.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/display.hpp"
#include "common/io.hpp"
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
constexpr int MARGINS = 200;  // the axis, its label and the sides
// A large fleet: Cairo draws at most 32767 pixels a side, and a picture much
// wider than a screen is read only by scrolling. Past MAX_WIDTH the picture
// stays that wide and the bars narrow (past 135 nodes); when the names no
// longer fit, one a LABEL_PIXELS, every k-th node is named, and every slow or
// failed one.
constexpr int MAX_WIDTH = 4000;
constexpr int LABEL_PIXELS = 14;
constexpr int MIN_BORDERED_PIXELS = 6;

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
    const int width = static_cast<int>(
        std::clamp<std::size_t>(bars * WIDTH_PER_BAR + MARGINS, MIN_WIDTH, MAX_WIDTH));
    const std::size_t names = static_cast<std::size_t>((width - MARGINS) / LABEL_PIXELS);
    const std::size_t every = bars <= names ? 1 : (bars + names - 1) / names;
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
    // A border would cover a bar of a few pixels.
    const bool borders = (width - MARGINS) / static_cast<int>(bars) >= MIN_BORDERED_PIXELS;
    s += std::string("set style fill solid 0.9 ") +
         (borders ? "border rgb '#333333'" : "noborder") + "\n";
    s += "set boxwidth 0.7\n";
    s += "set grid ytics\n";
    s += "set key outside top center horizontal\n";
    s += "set xrange [-0.5:" + right + "]\n";
    s += "set yrange [0:" + std::to_string(static_cast<double>(top) * 1.2) + "]\n";
    if (every > 1)
        s += "set xlabel 'one node in " + std::to_string(every) +
             " named, and each slow or failed one'\n";
    std::string tics;
    for (std::size_t x = 0; x < summary.rows.size(); x++)
        if (x % every == 0 || summary.rows[x].slow)
            tics += (tics.empty() ? "" : ", ") + gnuplotquote(summary.rows[x].node) + " " +
                    std::to_string(x);
    for (std::size_t i = 0; i < summary.failed.size(); i++) {
        const Failed &f = summary.failed[i];
        tics += (tics.empty() ? "" : ", ") + gnuplotquote(f.node.empty() ? f.where : f.node) + " " +
                std::to_string(summary.rows.size() + i);
    }
    s += "set xtics rotate by -45 scale 0 (" + tics + ")\n";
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

namespace {

// While gnuplot draws, a stop signal is caught here: gnuplot is stopped, the
// temporary folder and the file are removed, and then this program ends by
// that signal, as it would have without the plot.
constexpr int STOPSIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t stopsignal = 0;

void onstop(int signo)
{
    stopsignal = signo;
}

class CatchStops {
  public:
    CatchStops()
    {
        stopsignal = 0;
        struct sigaction action {};
        action.sa_handler = onstop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(STOPSIGNALS); i++) {
            sigaction(STOPSIGNALS[i], &action, &previous_[i]);
            // A signal ignored (nohup) stays so.
            if (previous_[i].sa_handler == SIG_IGN)
                sigaction(STOPSIGNALS[i], &previous_[i], nullptr);
        }
    }
    ~CatchStops()
    {
        for (std::size_t i = 0; i < std::size(STOPSIGNALS); i++)
            sigaction(STOPSIGNALS[i], &previous_[i], nullptr);
    }
    CatchStops(const CatchStops &) = delete;
    CatchStops &operator=(const CatchStops &) = delete;

  private:
    struct sigaction previous_[std::size(STOPSIGNALS)];
};

// GNUPLOT_LIMIT bounds a drawing: gnuplot draws 20000 bars in half a second
// here, so a drawing still going after two minutes is stuck.
constexpr auto GNUPLOT_LIMIT = std::chrono::seconds(120);
// GRACE is how long gnuplot has to end after SIGTERM before SIGKILL.
constexpr auto GRACE = std::chrono::seconds(2);
constexpr auto POLL = std::chrono::milliseconds(10);

struct Watched {
    int status;    // gnuplot's exit status, or 128 + the signal that ended it
    bool overdue;  // it ran past GNUPLOT_LIMIT and was stopped
};

// watch waits for gnuplot, the leader of its own process group, until it
// ends, a stop signal comes or GNUPLOT_LIMIT passes; then it stops the group
// (SIGTERM, and SIGKILL after GRACE) and waits for gnuplot.
Watched watch(pid_t pid)
{
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> stopped;
    bool overdue = false;
    for (;;) {
        int wstatus = 0;
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus), overdue};
        if (done < 0 && errno != EINTR)
            return {128, overdue};
        const auto now = std::chrono::steady_clock::now();
        if (!stopped && (stopsignal != 0 || now - start > GNUPLOT_LIMIT)) {
            overdue = stopsignal == 0;
            kill(-pid, SIGTERM);
            stopped = now;
        } else if (stopped && now - *stopped > GRACE) {
            kill(-pid, SIGKILL);
        }
        std::this_thread::sleep_for(POLL);
    }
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

std::string readall(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        throw std::runtime_error("cannot read gnuplot's picture " + path);
    return text.str();
}

}  // namespace

std::string drawgnuplot(const std::string &path, const std::string &data,
                        const std::function<std::string(PlotKind, const std::string &)> &script)
{
    const auto kind = plotkind(path);
    if (!kind)
        return "the plot's name must end in .svg or .png: " + path;

    // A name that cannot be made fails before gnuplot runs; the file itself is
    // made only when the picture is whole, so that a kill while gnuplot draws,
    // which nothing here can catch, leaves no empty file to block a rerun.
    const auto makefile = [&path] {
        return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    };
    const int probe = makefile();
    if (probe < 0)
        return "cannot make " + path + ": " + std::strerror(errno);
    close(probe);
    unlink(path.c_str());
    int out = -1;
    std::string fault;
    int stopped = 0;
    {
        const CatchStops catching;
        try {
            TempFolder folder;
            const std::string datapath = folder.write("bars.dat", data);
            const std::string scriptpath = folder.write("plot.gp", script(*kind, datapath));
            // gnuplot draws into the folder; the file gets the picture when it is whole.
            const std::string picturepath = folder.write("picture", "");
            const int picture = open(picturepath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const Spawned child = picture < 0 ? Spawned{-1, errno}
                                              : spawn({"gnuplot", scriptpath}, in, picture,
                                                      STDERR_FILENO, true, SIGKILL);
            if (in >= 0)
                close(in);
            if (picture >= 0)
                close(picture);
            if (child.pid < 0) {
                fault = child.error == ENOENT
                            ? std::string("gnuplot is not installed; install gnuplot-nox "
                                          "(apt-get install gnuplot-nox) to draw the plot")
                            : "cannot run gnuplot: " + std::string(std::strerror(child.error));
            } else if (const Watched w = watch(child.pid); stopsignal != 0) {
                fault = "stopped";
            } else if (w.overdue) {
                fault = "gnuplot did not finish within " + std::to_string(GNUPLOT_LIMIT.count()) +
                        " s, and was stopped";
            } else if (w.status != 0) {
                fault = "gnuplot failed with status " + std::to_string(w.status);
            } else {
                std::string picturetext = readall(picturepath);
                if (*kind == PlotKind::svg)
                    picturetext = sealed(picturetext);
                out = makefile();
                if (out < 0)
                    fault = "cannot make " + path + ": " + std::strerror(errno);
                else if (!writeall(out, picturetext))
                    fault = "cannot write " + path + ": " + std::strerror(errno);
            }
        } catch (const std::runtime_error &e) {
            fault = e.what();
        }
        stopped = stopsignal;
    }
    if (out >= 0) {
        if (close(out) != 0 && fault.empty())
            fault = "cannot write " + path + ": " + std::strerror(errno);
        if (!fault.empty() || stopped != 0)
            unlink(path.c_str());
    }
    if (stopped != 0) {
        std::signal(stopped, SIG_DFL);
        std::raise(stopped);
    }
    return fault;
}

}  // namespace speedgauge::fleet
