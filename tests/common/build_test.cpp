// The build id found among ELF notes as a note segment lays them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/build.hpp"

namespace speedgauge {
namespace {

struct Note {
    std::string owner;  // without its terminating zero, which the note counts
    std::uint32_t type;
    std::vector<unsigned char> desc;
};

constexpr std::uint32_t ABI_TAG = 1;   // NT_GNU_ABI_TAG
constexpr std::uint32_t BUILD_ID = 3;  // NT_GNU_BUILD_ID

// segment lays notes out as the linker does, each part padded to ALIGN.
std::vector<unsigned char> segment(const std::vector<Note> &notes, std::size_t align)
{
    std::vector<unsigned char> bytes;
    // Words go out in the host's byte order, not in a fixed one.
    auto put = [&](std::uint32_t w) {
        unsigned char b[4];
        std::memcpy(b, &w, 4);
        bytes.insert(bytes.end(), b, b + 4);
    };
    // Rounds the whole size up to a multiple of align and fills with zeros. After a header of 12
    // bytes and the owner GNU with its zero, 16 bytes stand; 4 bytes of desc make 20, which stays
    // 20 at align 4 but becomes 24 at align 8.
    auto pad = [&] { bytes.resize((bytes.size() + align - 1) / align * align); };
    for (const Note &n : notes) {
        // Both sizes are recorded without their padding, so a reader must round them up itself to
        // find the next part.
        put(static_cast<std::uint32_t>(n.owner.size() + 1));
        put(static_cast<std::uint32_t>(n.desc.size()));
        put(n.type);
        bytes.insert(bytes.end(), n.owner.begin(), n.owner.end());
        bytes.push_back(0);
        pad();
        bytes.insert(bytes.end(), n.desc.begin(), n.desc.end());
        pad();
    }
    return bytes;
}

// ID_HEX spells the same 20 bytes as lowercase digits, two to a byte, so the two must change
// together.
const std::vector<unsigned char> ID = {0x87, 0xa8, 0xdc, 0x0d, 0x90, 0x13, 0x48, 0xc2, 0xd3, 0xc4,
                                       0x0e, 0x7b, 0xdb, 0x20, 0x2c, 0x99, 0xd0, 0x5a, 0xb7, 0xad};
constexpr const char *ID_HEX = "87a8dc0d901348c2d3c40e7bdb202c99d05ab7ad";
const Note ABI = {"GNU", ABI_TAG, {0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}};

TEST(BuildId, FoundAmongTheNotes)
{
    struct Case {
        const char *what;
        std::vector<Note> notes;
        std::size_t align;
        std::optional<std::string> id;
    };
    // Owner and type must both match, so type 3 under GNX and the longer owner GNUX are passed
    // over, and an id of no bytes counts as none. The Go note shows why the alignment matters: 12
    // + 3 bytes pad to 16, one byte of desc makes 17, and the next note starts at 20 with align 4
    // but at 24 with align 8.
    const Case cases[] = {
        {"the build id alone", {{"GNU", BUILD_ID, ID}}, 4, ID_HEX},
        {"after the ABI tag", {ABI, {"GNU", BUILD_ID, ID}}, 4, ID_HEX},
        {"before the ABI tag", {{"GNU", BUILD_ID, ID}, ABI}, 4, ID_HEX},
        {"8-aligned, after a note whose owner pads",
         {{"Go", 4, {1}}, {"GNU", BUILD_ID, ID}},
         8,
         ID_HEX},
        {"4-aligned, after a note whose owner pads",
         {{"Go", 4, {1}}, {"GNU", BUILD_ID, ID}},
         4,
         ID_HEX},
        {"8-aligned, after a note of 12 bytes",
         {{"GNU", 5, {1, 2, 3, 4}}, {"GNU", BUILD_ID, ID}},
         8,
         ID_HEX},
        {"a short id", {{"GNU", BUILD_ID, {0x00, 0xff, 0x10}}}, 4, "00ff10"},
        {"only the ABI tag", {ABI}, 4, std::nullopt},
        {"type 3 of another owner", {{"GNX", BUILD_ID, ID}}, 4, std::nullopt},
        {"an owner that starts like GNU", {{"GNUX", BUILD_ID, ID}}, 4, std::nullopt},
        {"an empty id", {{"GNU", BUILD_ID, {}}}, 4, std::nullopt},
        {"no notes", {}, 4, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto bytes = segment(c.notes, c.align);
        EXPECT_EQ(notesbuildid(bytes.data(), bytes.size(), c.align), c.id) << c.what;
    }
}

TEST(BuildId, NoteThatOverrunsTheSegmentIsNotRead)
{
    const auto whole = segment({ABI, {"GNU", BUILD_ID, ID}}, 4);
    ASSERT_EQ(notesbuildid(whole.data(), whole.size(), 4), ID_HEX);
    // Cut anywhere inside the build id's note, the segment gives none.
    const std::size_t start = segment({ABI}, 4).size();
    // The ABI note takes 12 + 4 + 16 = 32 bytes and the build id's note 12 + 4 + 20 = 36, so sizes
    // 32 to 67 cut the second note at each byte of its header, owner and desc.
    for (std::size_t size = start; size < whole.size(); size++)
        EXPECT_EQ(notesbuildid(whole.data(), size, 4), std::nullopt) << size;
    // A last note whose padding the segment lacks ends the search there.
    const auto unpadded = segment({{"Go", 4, {1, 2, 3}}}, 4);
    // The note is 12 + 4 + 3 = 19 bytes, padded to 20. At 19 its padded end lies one past the
    // segment.
    EXPECT_EQ(notesbuildid(unpadded.data(), unpadded.size() - 1, 4), std::nullopt);
    // A size field that claims more than there is.
    auto lying = whole;
    // A multiple of 4 already, so rounding leaves it alone. Added in 32 bits to the 48 bytes that
    // precede the desc, it would wrap to 32, a place inside the segment.
    const std::uint32_t huge = 0xfffffff0U;
    // The second word of the note's header is the desc size; the first, overwritten next, is the
    // owner size.
    std::memcpy(lying.data() + start + 4, &huge, 4);
    EXPECT_EQ(notesbuildid(lying.data(), lying.size(), 4), std::nullopt);
    std::memcpy(lying.data() + start, &huge, 4);
    EXPECT_EQ(notesbuildid(lying.data(), lying.size(), 4), std::nullopt);
}

}  // namespace
}  // namespace speedgauge
