#ifndef HX_TEST_PEAK_MEMORY_H
#define HX_TEST_PEAK_MEMORY_H

#include <cstddef>

namespace hx_test {

// How far this process's peak resident memory rose while the object lived,
// for tests that bound what a hostile peer can make the client hold. The
// kernel's peak is reset at construction where it allows that; otherwise the
// growth counts only what passes the earlier peak.
class PeakMemory {
public:
    PeakMemory();
    // Bytes by which the peak resident size exceeds the size at construction.
    std::size_t Growth() const;
    // False in builds whose allocator keeps freed memory for a while (the
    // address sanitizer's quarantine): there the peak says nothing of what
    // the code under test holds.
    static bool Meaningful();

private:
    std::size_t start_;
};

} // namespace hx_test

#endif // HX_TEST_PEAK_MEMORY_H
