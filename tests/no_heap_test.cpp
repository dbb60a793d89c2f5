// No entry allocates: this program replaces malloc and friends (the
// library's calls bind to these definitions, as any interposed allocator
// would) and counts the calls made while an entry runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "toneprobe.h"

extern "C" {
// glibc's own entry points to its allocator. The replacements below must forward to these, because
// calling malloc from within malloc would recurse without end. This ties the test to glibc.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
// Constant initial values, so both are ready for allocations made before main. They are plain
// variables, so the count is exact only while a single thread allocates.
bool g_counting = false;
int g_allocations = 0;

void note_allocation() {
    if (g_counting) {
        ++g_allocations;
    }
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    note_allocation();
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}
// Reports failure through its return value, unlike the other allocation functions here, which
// return null.
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    note_allocation();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? 12 /* ENOMEM */ : 0;
}
// Not counted, since only allocations are of interest. It has to be replaced along with the rest
// so that memory goes back to the allocator it came from.
void free(void* pointer) { __libc_free(pointer); }
}

namespace toneprobe::test {
namespace {

// Counting is on only around the call itself, so what the test framework allocates before and
// after stays out of the result.
template <typename Call>
int allocations_during(Call&& call) {
    g_allocations = 0;
    g_counting = true;
    call();
    g_counting = false;
    return g_allocations;
}

// Checks the counter itself. If the replacements didn't take effect, every 0 in the next test
// would mean nothing.
TEST(NoHeap, CountingAllocatorSeesAllocations) {
    EXPECT_EQ(allocations_during([] { __libc_free(nullptr); }), 0);
    void* p = nullptr;
    EXPECT_EQ(allocations_during([&p] { p = std::malloc(16); }), 1);
    std::free(p);
}

TEST(NoHeap, NoEntryAllocates) {
    // All buffers are set up before any counting starts, because the vectors allocate.
    const auto frame = sine_frame(1000.0, 10000.0, 48000.0);
    std::vector<ComplexFloat> spectrum(kFrame);
    std::vector<std::uint32_t> power(kBins);
    PeakBins peak{};
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    ComplexFloat z{1.0f, 2.0f};
    EXPECT_EQ(allocations_during([&] { DIF_FFT(spectrum.data(), 12); }), 0);
    EXPECT_EQ(allocations_during([&] {
                  ApplyFFT(48000, frame.data(), 0, spectrum.data(), &peak, power.data());
              }),
              0);
    EXPECT_EQ(allocations_during([&] { ApplyFFT256(48000, frame.data(), 0, &freqs, &powers); }), 0);
    EXPECT_EQ(allocations_during([&] { FreqCheck(1000, freqs.fundamental); }), 0);
    EXPECT_EQ(allocations_during([&] { MagnitudeCheck(1000, 1000000000u, &powers); }), 0);
    EXPECT_EQ(allocations_during([&] { comp_divs(&z, 0.0f, 1.0f, 0.0f); }), 0);
    // Only ApplyFFT256 is given freqs to fill, so a nonzero fundamental shows that it did its work
    // and didn't merely return early.
    EXPECT_EQ(freqs.fundamental, 996u);
}

}  // namespace
}  // namespace toneprobe::test
