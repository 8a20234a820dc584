// macho_loader [OPTION...] PROGRAM [ARG...]: loads the slice of the macOS
// program PROGRAM for this machine's processor (x86_64 or arm64) on Linux and
// runs it with the arguments, as dyld would start it on a Mac: the slice's
// segments are mapped, its pointers rebased, its imports from libSystem bound
// to the C library's functions of the same meaning, and its entry (LC_MAIN)
// called as main(argc, argv, envp, apple); the process exits with what main
// returns. Built for aarch64 Linux, it runs the arm64 slice under qemu-aarch64.
//
// The machine code is the program's own, so what runs here is what a Mac
// runs, down to the binding of each import. On x86_64 both systems call
// functions by the same convention (System V AMD64); on arm64 they differ for
// variadic calls, which fprintf and snprintf are bound through a shim for. What
// it cannot show is macOS's own library: the imports do their work here in
// glibc.
//
// It knows only what speedgauge_mac needs: opcode-style dyld information
// (LC_DYLD_INFO), libSystem as the one library, no weak binding, no thread
// locals. Anything else, and an import it has no binding for, it refuses
// with status 125, a status the program itself never exits with.
//
// Its options, for the tests:
//   --work FILE     once main has returned, writes the work of the solve, read
//                   through the program's symbol table, to FILE: "stores N",
//                   "root ply N", "opening MOVES" (the position left on the
//                   board) and "msecs N" (the time it took), a line each
//   --refuse BYTES  malloc and calloc refuse every request of BYTES or more,
//                   as a system out of memory would (ENOMEM)
//   --copies DIR    at the program's first write to its standard output (the
//                   result, once the solve is done), two copies of the process
//                   go on from there with that output on /dev/full and on a
//                   pipe whose reader has gone: DIR/full-output.err and
//                   DIR/closed-pipe.err hold what each wrote on standard
//                   error, DIR/full-output.status and DIR/closed-pipe.status
//                   "exit N" or "signal N"; then the process itself goes on
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int LOADER_FAILED = 125;

[[noreturn]] void refuse(const std::string &what)
{
    std::fprintf(stderr, "macho_loader: %s\n", what.c_str());
    std::exit(LOADER_FAILED);
}

// ---------------------------------------------------------------------------
// The bindings: each import of speedgauge_mac from libSystem, and what it
// means here.

// macOS's struct rusage has the layout of Linux's on x86_64 and on arm64
// (aarch64), but for its
// timevals' tv_usec: a 32-bit int there, a long here. Both are little-endian
// and macOS pads the int to 8 bytes, so the microseconds that glibc writes
// are read whole by the program (they are below 10^6) and the upper half
// falls into the padding. RUSAGE_SELF is 0 on both.
static_assert(sizeof(rusage) == 144, "two timevals and fourteen longs, as on macOS");
static_assert(offsetof(rusage, ru_utime) == 0 && offsetof(rusage, ru_stime) == 16,
              "the user and system times at macOS's offsets");
static_assert(sizeof(timeval) == 16 && offsetof(timeval, tv_usec) == 8,
              "tv_usec at macOS's offset, its low half where macOS keeps it");
static_assert(RUSAGE_SELF == 0, "RUSAGE_SELF as on macOS");

// macOS's signal numbers, where they differ from Linux's; the others, among
// them SIGPIPE (13), have the same number on both.
struct SignalNumber {
    int mac;
    int linux;
};
constexpr SignalNumber MAC_SIGNALS[] = {
    {10, SIGBUS},  {12, SIGSYS},  {16, SIGURG}, {17, SIGSTOP}, {18, SIGTSTP},
    {19, SIGCONT}, {20, SIGCHLD}, {23, SIGIO},  {30, SIGUSR1}, {31, SIGUSR2},
};
constexpr int MAC_SIGNAL_COUNT = 31;  // 7 (SIGEMT) and 29 (SIGINFO) have no Linux twin

using Handler = void (*)(int);

// macsignal is libSystem's signal. Only SIG_DFL and SIG_IGN are passed on,
// whose values are the same on both: a handler would be called with the
// Linux number of its signal.
Handler macsignal(int sig, Handler handler)
{
    if (handler != SIG_DFL && handler != SIG_IGN)
        refuse("signal: the program installs a handler, which the loader does not pass on");
    int number = sig;
    for (const auto &s : MAC_SIGNALS)
        if (s.mac == sig)
            number = s.linux;
    if (sig < 1 || sig > MAC_SIGNAL_COUNT || sig == 7 || sig == 29 || number == SIGKILL ||
        number == SIGSTOP) {
        errno = EINVAL;
        return SIG_ERR;
    }
    return std::signal(number, handler);
}

// macbzero is libSystem's bzero (___bzero is what x86_64 code calls).
void macbzero(void *block, std::size_t size)
{
    std::memset(block, 0, size);
}

// refusefrom is --refuse's size: requests of at least that many bytes fail.
std::size_t refusefrom = SIZE_MAX;

void *macmalloc(std::size_t size)
{
    if (size >= refusefrom) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::malloc(size);
}

void *maccalloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > (refusefrom - 1) / size) {
        errno = ENOMEM;
        return nullptr;
    }
    // The program's request as it made it, of 0 bytes too.
    return std::calloc(count, size);  // NOLINT(clang-analyzer-optin.portability.UnixAPI)
}

// --copies: the folder, and whether this process is one of the copies.
std::string copiesdir;
bool acopy = false;

void writefile(const std::string &path, const std::string &text)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fputs(text.c_str(), f) < 0 || std::fclose(f) != 0)
        refuse("cannot write " + path + ": " + std::strerror(errno));
}

// makecopy starts the copy NAME with output on the descriptor out; it
// returns in the copy, and in this process once the copy has ended.
void makecopy(const std::string &name, int out)
{
    const std::string err = copiesdir + "/" + name + ".err";
    const int errfd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errfd < 0)
        refuse("cannot create " + err + ": " + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0)
        refuse(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
        // The copy has a write and a flush left to make: ten seconds bound
        // it, and it dies with the process that waits for it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        alarm(10);
        if (dup2(out, STDOUT_FILENO) < 0 || dup2(errfd, STDERR_FILENO) < 0)
            std::_Exit(LOADER_FAILED);
        close(out);
        close(errfd);
        acopy = true;
        return;
    }
    close(errfd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            refuse(std::string("cannot wait for a copy: ") + std::strerror(errno));
    writefile(copiesdir + "/" + name + ".status",
              WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) + "\n"
                                : "signal " + std::to_string(WTERMSIG(status)) + "\n");
}

// makecopies makes the two copies of --copies.
void makecopies()
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        refuse(std::string("cannot open /dev/full: ") + std::strerror(errno));
    makecopy("full-output", full);
    if (acopy)
        return;
    close(full);
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        refuse(std::string("cannot make a pipe: ") + std::strerror(errno));
    close(pipefd[0]);
    makecopy("closed-pipe", pipefd[1]);
    if (!acopy)
        close(pipefd[1]);
}

std::size_t macfwrite(const void *data, std::size_t size, std::size_t count, std::FILE *out)
{
    static bool copied = false;
    if (out == stdout && !copiesdir.empty() && !copied) {
        copied = true;
        std::fflush(stderr);
        makecopies();
    }
    return std::fwrite(data, size, count, out);
}

#if defined(__aarch64__)
// On arm64 macOS passes every variadic argument on the stack, each in an
// 8-byte slot, where Linux passes them in registers as the named ones. The
// shims below take the named arguments in their registers and give vfprintf
// and vsnprintf a va_list whose register parts count as used up, so that each
// va_arg reads the next stack slot: the first of them is where the caller put
// its first variadic argument. long double is 8 bytes on macOS and 16 here,
// so a format that reads one (%L) is refused.
void checkformat(const char *format)
{
    for (const char *p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
        const std::size_t modifiers = std::strspn(p + 1, "-+ #0123456789.*hljztqL");
        if (std::memchr(p + 1, 'L', modifiers) != nullptr)
            refuse(std::string("a format reads a long double, of another size here: ") + format);
        p += 1 + modifiers + (p[1 + modifiers] != '\0' ? 1 : 0);
    }
}

// AAPCS64's va_list: the next stack argument, the tops of the saved general
// and vector registers, and the offsets below them of the next ones, which
// count up to 0 as the registers are used up.
struct VaList {
    void *stack;
    void *grtop;
    void *vrtop;
    int groffs;
    int vroffs;
};
static_assert(sizeof(VaList) == sizeof(va_list), "va_list as AAPCS64 lays it out");

void fromstack(va_list &args)
{
    VaList layout;
    std::memcpy(&layout, &args, sizeof layout);
    layout.groffs = 0;
    layout.vroffs = 0;
    std::memcpy(&args, &layout, sizeof layout);
}

int macfprintf(std::FILE *out, const char *format, ...)
{
    checkformat(format);
    va_list args;
    va_start(args, format);
    fromstack(args);
    const int n = std::vfprintf(out, format, args);
    va_end(args);
    return n;
}

int macsnprintf(char *text, std::size_t size, const char *format, ...)
{
    checkformat(format);
    va_list args;
    va_start(args, format);
    fromstack(args);
    const int n = std::vsnprintf(text, size, format, args);
    va_end(args);
    return n;
}
#endif

// The program's dyld_stub_binder: never reached, since every lazy pointer is
// bound before the program starts.
void stubbinder()
{
    refuse("dyld_stub_binder was called: a lazy pointer was left unbound");
}

template <class F> std::uintptr_t address(F *f)
{
    return reinterpret_cast<std::uintptr_t>(f);
}

// bindings maps each import to its address here.
const std::map<std::string, std::uintptr_t> &bindings()
{
    static const std::map<std::string, std::uintptr_t> table = {
        {"___error", address(&__errno_location)},  // the address of the thread's errno
        {"___stderrp", address(&stderr)},          // a FILE * variable on both
        {"___stdoutp", address(&stdout)},          // likewise
#if defined(__x86_64__)
        {"___bzero", address(&macbzero)},      // what x86_64 code calls for bzero
        {"_fprintf", address(&std::fprintf)},  // variadic calls pass %al alike
        {"_snprintf", address(&std::snprintf)},
#elif defined(__aarch64__)
        {"_bzero", address(&macbzero)},
        {"_fprintf", address(&macfprintf)},  // variadic arguments: see above
        {"_snprintf", address(&macsnprintf)},
#endif
        {"_abort", address(&std::abort)},
        {"_calloc", address(&maccalloc)},  // --refuse
        {"_exit", address(&std::exit)},
        {"_fflush", address(&std::fflush)},
        {"_free", address(&std::free)},
        {"_fwrite", address(&macfwrite)},     // --copies
        {"_getrusage", address(&getrusage)},  // struct rusage: see above
        {"_malloc", address(&macmalloc)},
        {"_memcpy", address(&std::memcpy)},
        {"_signal", address(&macsignal)},        // the signal numbers differ
        {"_strerror", address(&std::strerror)},  // errno holds glibc's numbers here
        {"_strlen", address(&std::strlen)},
        {"dyld_stub_binder", address(&stubbinder)},
    };
    return table;
}

// ---------------------------------------------------------------------------
// The Mach-O file

constexpr std::uint32_t FAT_MAGIC = 0xcafebabe;  // stored big-endian
constexpr std::uint32_t MH_MAGIC_64 = 0xfeedfacf;
#if defined(__x86_64__)
constexpr std::uint32_t CPU_TYPE = 0x01000007;  // CPU_TYPE_X86_64
constexpr const char *CPU_NAME = "x86_64";
#elif defined(__aarch64__)
constexpr std::uint32_t CPU_TYPE = 0x0100000c;  // CPU_TYPE_ARM64
constexpr const char *CPU_NAME = "arm64";
#else
#error "macho_loader runs x86_64 or arm64 code, on a processor of the same kind"
#endif
constexpr std::uint32_t MH_EXECUTE = 2;
constexpr std::uint32_t LC_SYMTAB = 0x2;
constexpr std::uint32_t LC_SEGMENT_64 = 0x19;
constexpr std::uint32_t LC_LOAD_DYLIB = 0xc;
constexpr std::uint32_t LC_DYLD_INFO = 0x22;
constexpr std::uint32_t LC_DYLD_INFO_ONLY = 0x80000022;
constexpr std::uint32_t LC_MAIN = 0x80000028;
constexpr std::uint32_t LC_DYLD_CHAINED_FIXUPS = 0x80000034;
constexpr std::uint32_t SECTION_TYPE = 0xff;
constexpr std::uint32_t S_MOD_INIT_FUNC_POINTERS = 0x9;
constexpr std::uint32_t S_THREAD_LOCAL_REGULAR = 0x11;
constexpr std::uint32_t S_INIT_FUNC_OFFSETS = 0x16;
constexpr std::size_t SEGMENT_COMMAND_SIZE = 72;
constexpr std::size_t SECTION_SIZE = 80;

// Bytes is a view of the file that reads little-endian integers at offsets
// it checks.
class Bytes {
  public:
    explicit Bytes(std::vector<unsigned char> data) : data_(std::move(data)) {}

    template <class T> T at(std::uint64_t offset) const
    {
        if (offset > data_.size() || data_.size() - offset < sizeof(T))
            refuse("the file ends inside a structure at offset " + std::to_string(offset));
        T value;
        std::memcpy(&value, data_.data() + offset, sizeof(T));
        return value;
    }

    std::uint32_t big32(std::uint64_t offset) const
    {
        return __builtin_bswap32(at<std::uint32_t>(offset));
    }

    const unsigned char *span(std::uint64_t offset, std::uint64_t size) const
    {
        if (offset > data_.size() || data_.size() - offset < size)
            refuse("a range of the file lies outside it");
        return data_.data() + offset;
    }

    std::size_t size() const { return data_.size(); }

  private:
    std::vector<unsigned char> data_;
};

struct Segment {
    std::string name;
    std::uint64_t vmaddr, vmsize, fileoff, filesize;
    std::uint32_t initprot;
};

struct Section {
    std::uint64_t addr, size;
    std::uint32_t type;
};

struct Image {
    std::uint64_t slice = 0;  // offset of the slice in the file
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::vector<std::string> dylibs;
    std::uint64_t entryoff = 0;
    bool hasmain = false;
    std::uint32_t rebaseoff = 0, rebasesize = 0, bindoff = 0, bindsize = 0;
    std::uint32_t weakbindsize = 0, lazybindoff = 0, lazybindsize = 0;
    std::uint32_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
};

// findslice returns the offset of the slice for this processor, of a
// universal file or of a thin one.
std::uint64_t findslice(const Bytes &file)
{
    if (file.at<std::uint32_t>(0) == MH_MAGIC_64)
        return 0;
    if (file.big32(0) != FAT_MAGIC)
        refuse("not a Mach-O file");
    const std::uint32_t count = file.big32(4);
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint64_t arch = 8 + std::uint64_t{i} * 20;
        if (file.big32(arch) == CPU_TYPE)
            return file.big32(arch + 8);
    }
    refuse(std::string("the universal file has no ") + CPU_NAME + " slice");
}

std::string fixedname(const Bytes &file, std::uint64_t offset)
{
    const auto *p = reinterpret_cast<const char *>(file.span(offset, 16));
    return std::string(p, strnlen(p, 16));
}

Image readimage(const Bytes &file)
{
    Image image;
    image.slice = findslice(file);
    const std::uint64_t s = image.slice;
    if (file.at<std::uint32_t>(s) != MH_MAGIC_64 || file.at<std::uint32_t>(s + 4) != CPU_TYPE)
        refuse(std::string("the slice is no ") + CPU_NAME + " Mach-O file");
    if (file.at<std::uint32_t>(s + 12) != MH_EXECUTE)
        refuse("the slice is no program (MH_EXECUTE)");
    const std::uint32_t ncmds = file.at<std::uint32_t>(s + 16);
    std::uint64_t lc = s + 32;
    for (std::uint32_t i = 0; i < ncmds; i++) {
        const auto cmd = file.at<std::uint32_t>(lc);
        const auto cmdsize = file.at<std::uint32_t>(lc + 4);
        if (cmdsize < 8)
            refuse("a load command is shorter than its header");
        switch (cmd) {
        case LC_SEGMENT_64: {
            image.segments.push_back(
                {fixedname(file, lc + 8), file.at<std::uint64_t>(lc + 24),
                 file.at<std::uint64_t>(lc + 32), file.at<std::uint64_t>(lc + 40),
                 file.at<std::uint64_t>(lc + 48), file.at<std::uint32_t>(lc + 60)});
            const auto nsects = file.at<std::uint32_t>(lc + 64);
            for (std::uint32_t k = 0; k < nsects; k++) {
                const std::uint64_t sect = lc + SEGMENT_COMMAND_SIZE + k * SECTION_SIZE;
                image.sections.push_back({file.at<std::uint64_t>(sect + 32),
                                          file.at<std::uint64_t>(sect + 40),
                                          file.at<std::uint32_t>(sect + 64) & SECTION_TYPE});
            }
            break;
        }
        case LC_LOAD_DYLIB: {
            const auto nameoff = file.at<std::uint32_t>(lc + 8);
            const auto *name =
                reinterpret_cast<const char *>(file.span(lc + nameoff, cmdsize - nameoff));
            image.dylibs.emplace_back(name, strnlen(name, cmdsize - nameoff));
            break;
        }
        case LC_DYLD_INFO:
        case LC_DYLD_INFO_ONLY:
            image.rebaseoff = file.at<std::uint32_t>(lc + 8);
            image.rebasesize = file.at<std::uint32_t>(lc + 12);
            image.bindoff = file.at<std::uint32_t>(lc + 16);
            image.bindsize = file.at<std::uint32_t>(lc + 20);
            image.weakbindsize = file.at<std::uint32_t>(lc + 28);
            image.lazybindoff = file.at<std::uint32_t>(lc + 32);
            image.lazybindsize = file.at<std::uint32_t>(lc + 36);
            break;
        case LC_SYMTAB:
            image.symoff = file.at<std::uint32_t>(lc + 8);
            image.nsyms = file.at<std::uint32_t>(lc + 12);
            image.stroff = file.at<std::uint32_t>(lc + 16);
            image.strsize = file.at<std::uint32_t>(lc + 20);
            break;
        case LC_MAIN:
            image.entryoff = file.at<std::uint64_t>(lc + 8);
            image.hasmain = true;
            break;
        case LC_DYLD_CHAINED_FIXUPS:
            refuse("the program uses chained fixups, which the loader does not read");
        default:
            break;
        }
        lc += cmdsize;
    }
    if (!image.hasmain)
        refuse("the program has no LC_MAIN");
    if (image.weakbindsize != 0)
        refuse("the program has weak bindings, which the loader does not make");
    for (const auto &section : image.sections)
        if (section.type >= S_THREAD_LOCAL_REGULAR && section.type <= S_INIT_FUNC_OFFSETS)
            refuse("the program has thread-local variables or initializer offsets");
    return image;
}

// ---------------------------------------------------------------------------
// Mapping, rebasing and binding

// Mapped is the image in memory: the program's address vmaddr is at
// at(vmaddr), slide bytes from where it was linked to be.
struct Mapped {
    unsigned char *base = nullptr;
    std::uint64_t low = 0, high = 0;
    std::uintptr_t slide = 0;

    unsigned char *at(std::uint64_t vmaddr) const { return base + (vmaddr - low); }
};

constexpr std::uint64_t PAGE = 4096;

Mapped map(const Bytes &file, const Image &image)
{
    Mapped m;
    bool first = true;
    for (const auto &seg : image.segments) {
        if (seg.vmsize == 0 || (seg.initprot == 0 && seg.filesize == 0))
            continue;  // __PAGEZERO
        if (first || seg.vmaddr < m.low)
            m.low = seg.vmaddr;
        if (first || seg.vmaddr + seg.vmsize > m.high)
            m.high = seg.vmaddr + seg.vmsize;
        first = false;
    }
    if (first || m.low % PAGE != 0)
        refuse("the program has no segment to map, or one off a page boundary");
    const std::size_t length = (m.high - m.low + PAGE - 1) / PAGE * PAGE;
    // Wherever the kernel puts it: macOS too loads a program (MH_PIE) at a
    // random slide from the address it was linked for, and rebases it.
    void *base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        refuse(std::string("cannot map the program: ") + std::strerror(errno));
    m.base = static_cast<unsigned char *>(base);
    m.slide = reinterpret_cast<std::uintptr_t>(base) - m.low;
    for (const auto &seg : image.segments) {
        if (seg.filesize == 0)
            continue;
        if (seg.filesize > seg.vmsize)
            refuse("segment " + seg.name + " holds more of the file than its size");
        std::memcpy(m.at(seg.vmaddr), file.span(image.slice + seg.fileoff, seg.filesize),
                    seg.filesize);
    }
    return m;
}

// Opcodes reads a stream of dyld's opcodes and their ULEB128 operands.
class Opcodes {
  public:
    Opcodes(const Bytes &file, std::uint64_t offset, std::uint64_t size)
        : p_(file.span(offset, size)), end_(p_ + size)
    {
    }
    bool done() const { return p_ == end_; }
    unsigned char next()
    {
        if (p_ == end_)
            refuse("an opcode stream ends early");
        return *p_++;
    }
    std::uint64_t uleb()
    {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = next();
            if (shift < 64)
                value |= std::uint64_t{byte & 0x7fU} << shift;
            if ((byte & 0x80U) == 0)
                return value;
        }
    }
    std::int64_t sleb()
    {
        std::uint64_t value = 0;
        int shift = 0;
        unsigned char byte = 0;
        do {
            byte = next();
            if (shift < 64)
                value |= std::uint64_t{byte & 0x7fU} << shift;
            shift += 7;
        } while ((byte & 0x80U) != 0);
        if (shift < 64 && (byte & 0x40U) != 0)
            value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }
    std::string cstring()
    {
        std::string s;
        for (unsigned char c = next(); c != 0; c = next())
            s += static_cast<char>(c);
        return s;
    }

  private:
    const unsigned char *p_;
    const unsigned char *end_;
};

// Place is a pointer-sized slot: a segment and an offset in it.
struct Place {
    const Image *image;
    const Mapped *mapped;
    std::size_t segment = 0;
    std::uint64_t offset = 0;

    std::uint64_t *slot() const
    {
        if (segment >= image->segments.size())
            refuse("an opcode names segment " + std::to_string(segment) + ", which does not exist");
        const Segment &seg = image->segments[segment];
        if (offset > seg.vmsize || seg.vmsize - offset < sizeof(std::uint64_t))
            refuse("an opcode points outside segment " + seg.name);
        return reinterpret_cast<std::uint64_t *>(mapped->at(seg.vmaddr + offset));
    }
};

void rebase(const Bytes &file, const Image &image, const Mapped &mapped)
{
    Opcodes ops(file, image.slice + image.rebaseoff, image.rebasesize);
    Place at{&image, &mapped};
    auto apply = [&](std::uint64_t times, std::uint64_t skip) {
        for (std::uint64_t i = 0; i < times; i++) {
            *at.slot() += mapped.slide;
            at.offset += sizeof(std::uint64_t) + skip;
        }
    };
    while (!ops.done()) {
        const unsigned char byte = ops.next();
        const unsigned imm = byte & 0x0fU;
        switch (byte & 0xf0U) {
        case 0x00:  // REBASE_OPCODE_DONE
            return;
        case 0x10:  // SET_TYPE_IMM
            if (imm != 1)
                refuse("a rebase of another type than a pointer");
            break;
        case 0x20:  // SET_SEGMENT_AND_OFFSET_ULEB
            at.segment = imm;
            at.offset = ops.uleb();
            break;
        case 0x30:  // ADD_ADDR_ULEB
            at.offset += ops.uleb();
            break;
        case 0x40:  // ADD_ADDR_IMM_SCALED
            at.offset += imm * sizeof(std::uint64_t);
            break;
        case 0x50:  // DO_REBASE_IMM_TIMES
            apply(imm, 0);
            break;
        case 0x60:  // DO_REBASE_ULEB_TIMES
            apply(ops.uleb(), 0);
            break;
        case 0x70:  // DO_REBASE_ADD_ADDR_ULEB
            apply(1, ops.uleb());
            break;
        case 0x80: {  // DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
            const std::uint64_t times = ops.uleb();
            apply(times, ops.uleb());
            break;
        }
        default:
            refuse("an unknown rebase opcode");
        }
    }
}

// bind makes the bindings of one stream; the lazy stream's entries each end
// in DONE, the other stream's one DONE ends it.
void bind(const Bytes &file, const Image &image, const Mapped &mapped, std::uint32_t offset,
          std::uint32_t size, bool lazy)
{
    Opcodes ops(file, image.slice + offset, size);
    Place at{&image, &mapped};
    std::string symbol;
    std::uint64_t ordinal = 0;
    std::int64_t addend = 0;
    auto apply = [&](std::uint64_t skip) {
        if (ordinal < 1 || ordinal > image.dylibs.size() ||
            image.dylibs[ordinal - 1] != "/usr/lib/libSystem.B.dylib")
            refuse(symbol + " is bound to another library than /usr/lib/libSystem.B.dylib");
        const auto found = bindings().find(symbol);
        if (found == bindings().end())
            refuse("the program imports " + symbol + ", which the loader does not bind");
        *at.slot() = found->second + static_cast<std::uint64_t>(addend);
        at.offset += sizeof(std::uint64_t) + skip;
    };
    while (!ops.done()) {
        const unsigned char byte = ops.next();
        const unsigned imm = byte & 0x0fU;
        switch (byte & 0xf0U) {
        case 0x00:  // BIND_OPCODE_DONE
            if (!lazy)
                return;
            break;
        case 0x10:  // SET_DYLIB_ORDINAL_IMM
            ordinal = imm;
            break;
        case 0x20:  // SET_DYLIB_ORDINAL_ULEB
            ordinal = ops.uleb();
            break;
        case 0x30:  // SET_DYLIB_SPECIAL_IMM
            refuse("a binding to the program itself or a flat name");
        case 0x40:  // SET_SYMBOL_TRAILING_FLAGS_IMM
            symbol = ops.cstring();
            break;
        case 0x50:  // SET_TYPE_IMM
            if (imm != 1)
                refuse("a binding of another type than a pointer");
            break;
        case 0x60:  // SET_ADDEND_SLEB
            addend = ops.sleb();
            break;
        case 0x70:  // SET_SEGMENT_AND_OFFSET_ULEB
            at.segment = imm;
            at.offset = ops.uleb();
            break;
        case 0x80:  // ADD_ADDR_ULEB
            at.offset += ops.uleb();
            break;
        case 0x90:  // DO_BIND
            apply(0);
            break;
        case 0xa0:  // DO_BIND_ADD_ADDR_ULEB
            apply(ops.uleb());
            break;
        case 0xb0:  // DO_BIND_ADD_ADDR_IMM_SCALED
            apply(imm * sizeof(std::uint64_t));
            break;
        case 0xc0: {  // DO_BIND_ULEB_TIMES_SKIPPING_ULEB
            const std::uint64_t times = ops.uleb();
            const std::uint64_t skip = ops.uleb();
            for (std::uint64_t i = 0; i < times; i++)
                apply(skip);
            break;
        }
        default:
            refuse("an unknown bind opcode");
        }
    }
}

// protect gives each segment the protection it asks for (VM_PROT_READ,
// WRITE and EXECUTE have the values of PROT_READ, WRITE and EXEC).
void protect(const Image &image, const Mapped &mapped)
{
    for (const auto &seg : image.segments) {
        if (seg.vmsize == 0 || (seg.initprot == 0 && seg.filesize == 0))
            continue;
        const std::size_t length = (seg.vmsize + PAGE - 1) / PAGE * PAGE;
        if (mprotect(mapped.at(seg.vmaddr), length, static_cast<int>(seg.initprot & 7U)) != 0)
            refuse("cannot protect segment " + seg.name + ": " + std::strerror(errno));
        // arm64 fetches instructions through a cache of its own, which the
        // copy above went past.
        if ((seg.initprot & PROT_EXEC) != 0)
            __builtin___clear_cache(reinterpret_cast<char *>(mapped.at(seg.vmaddr)),
                                    reinterpret_cast<char *>(mapped.at(seg.vmaddr) + length));
    }
}

// symbol is the address here of the program's defined symbol NAME (an
// nlist_64 of the symbol table: n_strx, n_type, n_sect, n_desc, n_value).
unsigned char *symbol(const Bytes &file, const Image &image, const Mapped &mapped,
                      const std::string &name)
{
    constexpr std::uint8_t N_TYPE = 0x0e, N_SECT = 0x0e, N_STAB = 0xe0;
    for (std::uint32_t i = 0; i < image.nsyms; i++) {
        const std::uint64_t entry = image.slice + image.symoff + std::uint64_t{i} * 16;
        const auto strx = file.at<std::uint32_t>(entry);
        const auto type = file.at<std::uint8_t>(entry + 4);
        if ((type & N_STAB) != 0 || (type & N_TYPE) != N_SECT || strx >= image.strsize)
            continue;
        const auto *text = reinterpret_cast<const char *>(
            file.span(image.slice + image.stroff + strx, image.strsize - strx));
        if (name == std::string(text, strnlen(text, image.strsize - strx)))
            return mapped.at(file.at<std::uint64_t>(entry + 8));
    }
    refuse("the program has no symbol " + name);
}

// Work is where the solve leaves its work: the engine's globals posed (the
// table stores), bookply (the root's ply), moves and nplies (the position on
// the board) and msecs (the time of the solve), by their names in the program.
struct Work {
    const std::uint64_t *stores = nullptr;
    const int *rootply = nullptr, *moves = nullptr, *plies = nullptr, *msecs = nullptr;

    void find(const Bytes &file, const Image &image, const Mapped &mapped)
    {
        stores = reinterpret_cast<const std::uint64_t *>(
            symbol(file, image, mapped, "__ZN10speedgauge5posedE"));
        rootply =
            reinterpret_cast<const int *>(symbol(file, image, mapped, "__ZN10speedgauge7bookplyE"));
        moves =
            reinterpret_cast<const int *>(symbol(file, image, mapped, "__ZN10speedgauge5movesE"));
        plies =
            reinterpret_cast<const int *>(symbol(file, image, mapped, "__ZN10speedgauge6npliesE"));
        msecs =
            reinterpret_cast<const int *>(symbol(file, image, mapped, "__ZN10speedgauge5msecsE"));
    }

    // text is the three lines of --work; a move is a column, 1 to 7.
    std::string text() const
    {
        std::string opening;
        for (int p = 0; p < *plies && p < 42; p++)
            opening += std::to_string(moves[p] + 1);
        return "stores " + std::to_string(*stores) + "\nroot ply " + std::to_string(*rootply) +
               "\nopening " + opening + "\nmsecs " + std::to_string(*msecs) + "\n";
    }
};

std::vector<unsigned char> readfile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        refuse(std::string("cannot open ") + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char **argv)
{
    std::string workfile;
    int first = 1;
    for (; first + 1 < argc && std::strncmp(argv[first], "--", 2) == 0; first += 2) {
        const std::string option = argv[first];
        const char *value = argv[first + 1];
        if (option == "--work") {
            workfile = value;
        } else if (option == "--copies") {
            copiesdir = value;
        } else if (option == "--refuse") {
            char *end = nullptr;
            errno = 0;
            const unsigned long long bytes = std::strtoull(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || bytes == 0 || value[0] == '-')
                refuse(std::string("--refuse takes a number of bytes above 0"));
            refusefrom = static_cast<std::size_t>(bytes);
        } else {
            refuse("unknown option " + option);
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: macho_loader [--work FILE] [--refuse BYTES] [--copies DIR] "
                             "PROGRAM [ARG...]\n");
        return 2;
    }
    const char *path = argv[first];
    const Bytes file(readfile(path));
    const Image image = readimage(file);
    const Mapped mapped = map(file, image);
    rebase(file, image, mapped);
    bind(file, image, mapped, image.bindoff, image.bindsize, false);
    bind(file, image, mapped, image.lazybindoff, image.lazybindsize, true);
    protect(image, mapped);
    Work work;
    if (!workfile.empty())
        work.find(file, image, mapped);

    // The program's arguments begin with its own path, as on a Mac; the
    // fourth argument of main is dyld's list of strings for the system.
    char **args = argv + first;
    const int count = argc - first;
    std::string executable = std::string("executable_path=") + path;
    char *apple[] = {executable.data(), nullptr};
    using Main = int (*)(int, char **, char **, char **);
    for (const auto &section : image.sections) {
        if (section.type != S_MOD_INIT_FUNC_POINTERS)
            continue;
        for (std::uint64_t p = 0; p + sizeof(std::uint64_t) <= section.size;
             p += sizeof(std::uint64_t)) {
            std::uint64_t init = 0;
            std::memcpy(&init, mapped.at(section.addr + p), sizeof init);
            // An address that the program holds, rebased above.
            reinterpret_cast<Main>(init)(  // NOLINT(performance-no-int-to-ptr)
                count, args, environ, apple);
        }
    }
    unsigned char *entry = nullptr;
    for (const auto &seg : image.segments)
        if (seg.filesize != 0 && image.entryoff >= seg.fileoff &&
            image.entryoff - seg.fileoff < seg.filesize)
            entry = mapped.at(seg.vmaddr + (image.entryoff - seg.fileoff));
    if (entry == nullptr)
        refuse("LC_MAIN's entry lies in no segment");
    const int status = reinterpret_cast<Main>(entry)(count, args, environ, apple);
    if (!workfile.empty() && !acopy)
        writefile(workfile, work.text());
    // dyld's start ends the process with exit(main(...)), as this does.
    std::exit(status);
}
