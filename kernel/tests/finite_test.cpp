// The finiteness check against std::isfinite: every form (portable, AVX2,
// the dispatched one) on lengths around its blocks of 1024 and its tails, at
// unaligned starts, with the extreme finite values (where the exponent test
// must not carry) and each kind of non-finite value at every place a block or
// a tail can hold it.
#include "dispatch.hpp"
#include "finite_avx2.hpp"
#include "plumegrid/finite.hpp"
#include "target.hpp"

#include "bits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace {

using plumegrid::testing::kInf;
using plumegrid::testing::kNaN;

using Check = bool (*)(const double*, std::uint64_t);
struct Form {
    const char* name;
    Check check;
};
// The AVX2 form only where the build has it (target.hpp) and this processor
// runs it.
std::vector<Form> forms() {
    std::vector<Form> f = {{"portable", plumegrid::scalar::allFinite},
                           {"dispatched", plumegrid::allFinite}};
#ifdef PLUMEGRID_AVX2_LANES
    if (plumegrid::dispatch::processorHasAvx2()) f.push_back({"AVX2", plumegrid::avx2::allFinite});
#endif
    return f;
}

double fromBits(std::uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Finite values whose exponent field is largest, smallest or zero.
const double kFinite[] = {std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::min(),
                          -0.0,
                          0.0,
                          1e-6};
const double kNonFinite[] = {
    kNaN, -kNaN, kInf, -kInf, fromBits(0x7ff0000000000001u), fromBits(0xfff0000000000001u)};

const std::uint64_t kLengths[] = {0, 1, 3, 4, 15, 16, 17, 1023, 1024, 1025, 2048, 2053, 4133};

// The values, starting `offset` doubles into their buffer.
std::vector<double> finiteValues(std::uint64_t count, std::uint64_t offset) {
    std::vector<double> v(count + offset, kNaN);
    for (std::uint64_t i = 0; i < count; ++i)
        v[offset + i] = kFinite[i % (sizeof kFinite / sizeof kFinite[0])];
    return v;
}

TEST(AllFinite, FiniteValuesPassEveryForm) {
    for (std::uint64_t offset : {0, 1, 3})
        for (std::uint64_t n : kLengths) {
            const std::vector<double> v = finiteValues(n, offset);
            for (const Form& f : forms())
                EXPECT_TRUE(f.check(v.data() + offset, n)) << f.name << " n " << n;
        }
}

// The buffer's NaN before the start is not the check's to read.
TEST(AllFinite, OneNonFiniteValueFailsEveryFormWherever) {
    for (std::uint64_t offset : {0, 1})
        for (std::uint64_t n : kLengths) {
            std::set<std::uint64_t> places = {0, n / 2, n - 1, 1023, 1024, n - 2, 15, 16};
            for (std::uint64_t at : places) {
                if (at >= n) continue;
                for (double bad : kNonFinite) {
                    std::vector<double> v = finiteValues(n, offset);
                    v[offset + at] = bad;
                    for (const Form& f : forms())
                        EXPECT_FALSE(f.check(v.data() + offset, n))
                            << f.name << " n " << n << " at " << at << " value " << bad;
                }
            }
        }
}

} // namespace
