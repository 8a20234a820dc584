// operator new and delete of speedgauge_mac, which the C++ library would
// otherwise bring in from libc++.dylib: with these the program imports from
// libSystem alone. A request that cannot be met ends the process by abort,
// as an uncaught std::bad_alloc does in speedgauge.
#include <cstdlib>
#include <new>

void *operator new(std::size_t size)
{
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        std::abort();
    return block;
}

void operator delete(void *block) noexcept
{
    std::free(block);
}
