#include "common/build.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/display.hpp"

#ifndef SPEEDGAUGE_VERSION
#error "SPEEDGAUGE_VERSION must name the project's version"
#endif

namespace speedgauge {

namespace {

// linkedstatically tells whether the program headers of the running program
// lack a program interpreter, the dynamic loader.
bool linkedstatically()
{
    // The kernel hands the address over as a number in the auxiliary vector.
    const unsigned long address = getauxval(AT_PHDR);
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto *headers = reinterpret_cast<const ElfW(Phdr) *>(address);
    const unsigned long count = getauxval(AT_PHNUM);
    for (unsigned long i = 0; headers != nullptr && i < count; i++)
        if (headers[i].p_type == PT_INTERP)
            return false;
    return true;
}

// NT_GNU_BUILD_ID notes are owned by "GNU", its terminating zero counted.
constexpr char GNU_OWNER[] = "GNU";
constexpr std::size_t NOTE_HEADER = 3 * sizeof(std::uint32_t);  // namesz, descsz, type

// word reads the 32-bit word at NOTES + AT, in the program's own byte order.
std::uint32_t word(const unsigned char *notes, std::size_t at)
{
    std::uint32_t w = 0;
    std::memcpy(&w, notes + at, sizeof w);
    return w;
}

// padded rounds N up to a multiple of ALIGN, a power of two.
std::size_t padded(std::size_t n, std::size_t align)
{
    return (n + align - 1) & ~(align - 1);
}

// programbuildid reads the build id from the note segments of the running
// program, which the loader (or, in a static program, the C library) lists
// first.
std::optional<std::string> programbuildid()
{
    std::optional<std::string> found;
    auto visit = [](dl_phdr_info *info, std::size_t, void *data) {
        auto &id = *static_cast<std::optional<std::string> *>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum && !id; i++) {
            const ElfW(Phdr) &h = info->dlpi_phdr[i];
            if (h.p_type != PT_NOTE)
                continue;
            const ElfW(Addr) address = info->dlpi_addr + h.p_vaddr;
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
            const auto *notes = reinterpret_cast<const unsigned char *>(address);
            id = notesbuildid(notes, h.p_memsz, h.p_align == 8 ? 8 : 4);
        }
        return 1;  // the program itself only, not the libraries it loaded
    };
    dl_iterate_phdr(visit, &found);
    return found;
}

// MAX_NOTES is more than the note segments of any program of this project
// hold; a larger one is not read.
constexpr std::uint64_t MAX_NOTES = 1 << 16;

// readat reads N bytes at OFFSET of FD into TO, whole or not at all.
bool readat(int fd, std::uint64_t offset, void *to, std::size_t n)
{
    auto *bytes = static_cast<unsigned char *>(to);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, bytes + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// filenotes looks for the build id in the note segments that the program
// headers of an ELF file of class Ehdr/Phdr list.
template <typename Ehdr, typename Phdr> FileBuildId filenotes(int fd)
{
    Ehdr header{};
    if (!readat(fd, 0, &header, sizeof header) || header.e_phentsize != sizeof(Phdr))
        return {std::nullopt, "its ELF header is cut short or broken"};
    for (std::size_t i = 0; i < header.e_phnum; i++) {
        Phdr h{};
        if (!readat(fd, header.e_phoff + i * sizeof h, &h, sizeof h))
            return {std::nullopt, "its program headers are cut short"};
        if (h.p_type != PT_NOTE || h.p_filesz == 0)
            continue;
        if (h.p_filesz > MAX_NOTES)
            return {std::nullopt, "a note segment is larger than a program's"};
        std::vector<unsigned char> notes(static_cast<std::size_t>(h.p_filesz));
        if (!readat(fd, h.p_offset, notes.data(), notes.size()))
            return {std::nullopt, "a note segment is cut short"};
        if (auto id = notesbuildid(notes.data(), notes.size(), h.p_align == 8 ? 8 : 4))
            return {id, ""};
    }
    return {std::nullopt, "it has no build id (linked without one)"};
}

}  // namespace

FileBuildId filebuildid(const std::string &path)
{
    // Not blocking, so that a FIFO with no writer cannot hold the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {std::nullopt, std::string("cannot open it: ") + std::strerror(errno)};
    struct stat file {};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        close(fd);
        return {std::nullopt, "not a regular file"};
    }
    unsigned char ident[EI_NIDENT] = {};
    FileBuildId found{std::nullopt, "not an ELF program"};
    constexpr std::uint16_t one = 1;
    unsigned char first = 0;
    std::memcpy(&first, &one, 1);
    const unsigned char order = first == 1 ? ELFDATA2LSB : ELFDATA2MSB;
    if (readat(fd, 0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_DATA] != order)
            found.fault = "an ELF program in the other byte order";
        else if (ident[EI_CLASS] == ELFCLASS64)
            found = filenotes<Elf64_Ehdr, Elf64_Phdr>(fd);
        else if (ident[EI_CLASS] == ELFCLASS32)
            found = filenotes<Elf32_Ehdr, Elf32_Phdr>(fd);
    }
    close(fd);
    return found;
}

Build thisbuild()
{
#if defined(__clang__)
    const std::string compiler = __VERSION__;  // "Clang 14.0.6" or a vendor's variant
#elif defined(__GNUC__)
    const std::string compiler = std::string("gcc ") + __VERSION__;
#else
    const std::string compiler = "unknown";
#endif
    return {SPEEDGAUGE_VERSION, compiler, static_cast<int>(sizeof(void *) * 8), linkedstatically(),
            programbuildid()};
}

std::optional<std::string> notesbuildid(const unsigned char *notes, std::size_t size,
                                        std::size_t align)
{
    // Offsets are from the segment's start, which is aligned: the name
    // follows the header, the description and the next note start aligned.
    std::size_t at = 0;
    while (at < size && size - at >= NOTE_HEADER) {
        const std::size_t namesize = word(notes, at);
        const std::size_t descsize = word(notes, at + 4);
        const std::uint32_t type = word(notes, at + 8);
        const std::size_t name = at + NOTE_HEADER;
        if (namesize > size - name)
            return std::nullopt;
        const std::size_t desc = padded(name + namesize, align);
        if (desc > size || descsize > size - desc)
            return std::nullopt;
        if (type == NT_GNU_BUILD_ID && namesize == sizeof GNU_OWNER &&
            std::memcmp(notes + name, GNU_OWNER, sizeof GNU_OWNER) == 0 && descsize > 0) {
            static constexpr char HEX[] = "0123456789abcdef";
            std::string hex;
            for (std::size_t i = 0; i < descsize; i++) {
                hex += HEX[notes[desc + i] >> 4];
                hex += HEX[notes[desc + i] & 0xf];
            }
            return hex;
        }
        at = padded(desc + descsize, align);
    }
    return std::nullopt;
}

std::string versiontext(const std::string &program, const Build &build)
{
    return program + " " + build.version + "\nbuild id " +
           display::visible(build.build_id.value_or("unknown")) + "\n";
}

}  // namespace speedgauge
