/*
 * Holds the steps the commands share around their own work: checks of the plot and page names
 * before it, reading input files into entries, and delivering the result after it. Delivery prints
 * the text first, then writes the page, then draws the plot, and folds their failures into one
 * exit status. Faults are told on standard error through complain, so standard output carries the
 * result alone.
 */
#include "fleet/commands/common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/display.hpp"
#include "common/io.hpp"
#include "fleet/output/summaryforms.hpp"
#include "fleet/output/summaryplot.hpp"

namespace speedgauge::fleet {

bool writeout(const std::string &text)
{
    // Cleared so that a failure that sets no errno is told as "output error" and not with the
    // reason of some earlier call.
    errno = 0;
    // stdout is buffered, so a full disk or a closed pipe may show only at the flush; without it
    // the command could return success for text that never got out.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        complain(std::string("cannot write the result: ") +
                 (errno != 0 ? std::strerror(errno) : "output error"));
        return false;
    }
    return true;
}

std::string checkplot(const std::string &plot)
{
    if (plot.empty())
        return "";
    if (!plotkind(plot))
        return "--plot: the name must end in .svg or .png: " + plot;
    if (access(plot.c_str(), F_OK) == 0)
        return "--plot: " + plot + " exists already; it is not overwritten";
    return "";
}

int plotfault(const std::string &plot, const std::string &fault)
{
    complain(fault);
    // A name of the wrong kind is a usage error, 2; a good name whose file exists already is a
    // failure, 1.
    return plotkind(plot) ? EXIT_FAILURE : USAGE;
}

bool pagetaken(const std::string &page)
{
    if (page.empty() || access(page.c_str(), F_OK) != 0)
        return false;
    complain("--page: " + page + " exists already; it is not overwritten");
    return true;
}

bool writepage(const std::string &page, const std::string &text)
{
    // O_EXCL makes the open fail if the file has appeared since pagetaken looked, so an existing
    // file is not overwritten even then.
    const int fd = open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        complain("no page: cannot make " + page + ": " + std::strerror(errno));
        return false;
    }
    const bool written = writeall(fd, text);
    // Kept now because close may change errno. The message below takes this value when the write
    // failed, and the errno of close when only that did.
    const int error = errno;
    if (close(fd) != 0 || !written) {
        complain("no page: cannot write " + page + ": " + std::strerror(written ? errno : error));
        // Removes the partial page. The file was made by the open above, so nothing older is lost,
        // and a later run does not find the name taken.
        unlink(page.c_str());
        return false;
    }
    return true;
}

stops::Outcome present(const std::string &text, int status, const Forms &forms,
                       const std::function<Drawn()> &draw, const std::function<std::string()> &html)
{
    // A failed step sets the status but does not end the function, so the page and the plot are
    // still tried when the text could not be printed.
    int result = status;
    if (!writeout(text))
        result = EXIT_FAILURE;
    if (!forms.page.empty() && !writepage(forms.page, html()))
        result = EXIT_FAILURE;
    const std::string &plot = forms.plot;
    if (!plot.empty()) {
        const Drawn drawn = draw();
        // A stop signal replaces the status gathered so far, since main has to end the program by
        // it.
        if (drawn.stopsignal != 0)
            return stops::Outcome::stopped(drawn.stopsignal);
        if (!drawn.fault.empty()) {
            complain("no plot: " + drawn.fault);
            result = EXIT_FAILURE;
        }
    }
    return result;
}

stops::Outcome present(const Summary &summary, const SummaryOptions &options)
{
    int result = status(summary);
    // A slow node changes the status only when it would be 0, so a failure is not hidden by it.
    if (options.slowstatus && result == 0 && !summary.slow.empty())
        result = SLOW_STATUS;
    return present(
        format(summary, options.format()), result, options,
        [&] { return drawplot(summary, options.plot); },
        [&] { return format(summary, Format::html); });
}

std::optional<std::size_t> readinput(const std::string &file, const EntrySink &sink)
{
    const bool standardinput = file == "-";
    const int fd = standardinput ? STDIN_FILENO : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot read " + file + ": " + std::strerror(errno));
        return std::nullopt;
    }
    std::optional<std::size_t> count;
    try {
        count = readentries(fd, file, sink);
    } catch (const ReadError &e) {
        // count stays empty, which tells the caller of the failure, and control goes on to the
        // close below. Any other exception, such as one from sink, closes the file and passes on.
        complain(e.what());
    } catch (...) {
        if (!standardinput)
            close(fd);
        throw;
    }
    if (!standardinput)
        close(fd);
    return count;
}

bool readinput(const std::string &file, std::vector<Entry> &entries)
{
    // A file that fails part-way is left out whole: its last line read may
    // be cut short.
    std::vector<Entry> lines;
    if (!readinput(file, [&lines](Entry &&e) { lines.push_back(std::move(e)); }))
        return false;
    entries.insert(entries.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
    return true;
}

void datefiles(Measured &measured, const std::vector<std::string> &files)
{
    // Cleared first, so that each early return leaves no time set.
    measured.filetime.reset();
    if (measured.undated == 0)
        return;
    std::optional<std::int64_t> latest;
    for (const std::string &file : files) {
        struct stat st {};
        // One file without a time leaves the whole set without one, as the latest of the others
        // could be too early.
        if (file == "-" || stat(file.c_str(), &st) != 0)
            return;
        latest = std::max(latest.value_or(st.st_mtime), static_cast<std::int64_t>(st.st_mtime));
    }
    measured.filetime = latest;
}

}  // namespace speedgauge::fleet
