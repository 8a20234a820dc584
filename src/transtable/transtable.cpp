/*
 * Defines the probe results, table pointer and store counter that the header's inline functions
 * share; trans_init must run before emptyTT, transpose or transtore, since all three go through
 * ht.
 */
#include "transtable/transtable.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace speedgauge {

std::uint32_t htindex;
std::uint32_t lock;
TableEntry *ht;
std::uint64_t posed;

void trans_init(const char *program)
{
    ht = static_cast<TableEntry *>(std::calloc(TABLE_ENTRIES, sizeof(TableEntry)));
    if (ht == nullptr) {
        std::fprintf(stderr, "%s: cannot allocate %llu bytes for the transposition table\n",
                     program, static_cast<unsigned long long>(TABLE_BYTES));
        std::exit(EXIT_FAILURE);
    }
}

void emptyTT()
{
    std::fill(ht, ht + TABLE_ENTRIES, TableEntry{0, 0});
    posed = 0;
}

}  // namespace speedgauge
