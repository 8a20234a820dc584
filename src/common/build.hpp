// The build of this program: what the report records beside the machine so
// that a figure can be traced to the binary that measured it, and what every
// program's --version says.
#ifndef SPEEDGAUGE_COMMON_BUILD_HPP
#define SPEEDGAUGE_COMMON_BUILD_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace speedgauge {

struct Build {
    std::string version;   // the project's version, "1.0.0"
    std::string compiler;  // as the compiler names itself, "gcc 12.2.0"
    int bits;              // 32 or 64
    bool linkedstatic;     // no program interpreter: linked statically
    // The linker's build id of this program, in hex: the same for the same
    // bytes of code and data, so it tells which binary measured. Absent when
    // the program was linked without one.
    std::optional<std::string> build_id;
};

// thisbuild describes the running program; whether it is static and its
// build id are read from its own program headers and notes, in memory.
Build thisbuild();

// notesbuildid finds the GNU build id among the ELF notes of one note
// segment, SIZE bytes from NOTES, each name and description padded to ALIGN
// bytes (the segment's alignment: 4, or 8), and gives it in lower-case hex.
// A note that overruns the segment ends the search.
std::optional<std::string> notesbuildid(const unsigned char *notes, std::size_t size,
                                        std::size_t align);

// FileBuildId is the build id found in a program's file, or why none was.
struct FileBuildId {
    std::optional<std::string> id;
    std::string fault;  // empty when id is found
};

// filebuildid reads the GNU build id from the note segments of the ELF
// program at PATH, 32- or 64-bit in this machine's byte order, without
// running it: the same id that program's own code reads in memory.
FileBuildId filebuildid(const std::string &path);

// versiontext is what a program's --version prints: its name and version,
// and the build id that tells which binary it is.
std::string versiontext(const std::string &program, const Build &build);

}  // namespace speedgauge

#endif
