#include "common/build.hpp"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>

#include <cstddef>
#include <cstring>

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

}  // namespace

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
