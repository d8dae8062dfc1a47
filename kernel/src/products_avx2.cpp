// AVX2 path of the products, four samples at a time, one per lane.
//
// J' * G (and its RD mirror) is the engine's gather (gather_avx2.hpp) with
// J's values.
//
// J * Y adds into shared cells in sample order, so a group with a sample that
// is not interior goes through the scalar path whole, as do the last N mod 4.
#include "products_avx2.hpp"

#include "engine_avx2.hpp"
#include "gather_avx2.hpp"
#include "scalar_products.hpp"

#include <cstddef>

#ifdef PLUMEGRID_AVX2_LANES

namespace plumegrid::avx2 {

namespace {

using engine::Axis;
using engine::Factor;
using engine::GridRows;

// J_TD' * G and J_RD' * G: the engine's gather with J's values.
using JTd = LaneTarget<engine::Factor::slope, engine::Factor::weight, true, false>;
using JRd = LaneTarget<engine::Factor::weight, engine::Factor::slope, false, true>;

// One group of a scatter: its cells and factors, as the engine's lane visit
// takes them.
struct ScatterGroup {
    __m256d bySampleTd[4], rd[4];
    __m128i top;
};

// The factors and top cells of samples at .. at + 3 when all four are
// interior on both axes; false, with nothing formed, otherwise.
PLUMEGRID_AVX2_INLINE bool scatterStencils(const SplineCall& call, std::size_t at,
                                           const CallLanes& c, engine::Axis axis, __m256d stride,
                                           ScatterGroup& g) {
    const GroupPosition p = locateGroup(c, call.TD + at, call.RD + at);
    if (interior(p, c) != 0xF) return false;
    g.top = topCell(p, stride);
    __m256d td[4];
    jacobianFactors(p.tdT, p.rdT, axis, c.slopeAt(axis, at), td, g.rd);
    bySample(td, g.bySampleTd);
    return true;
}

PLUMEGRID_AVX2_INLINE void scatterColumns(const ScatterGroup& g, std::size_t at,
                                          scalar::ScatterOperand Y, std::uint64_t columns,
                                          GridRows W, std::size_t columnStride) {
    for (std::size_t k = 0; k < columns; ++k)
        scatterGroup(W.cells + columnStride * k, g.top, W.stride, g.bySampleTd, g.rd,
                     AddValueTimesOperand{Y.data + Y.stride * k + at});
}

// In cache: group by group, each from registers. On input sorted along TD,
// neighbours add into the same columns, rows apart, and any load between
// those stores (a chunk's records, or masses read from memory) measured up
// to 20% slower. A group with a sample that is not interior takes the scalar
// path whole; the same lane by lane measured slower on sorted input too.
PLUMEGRID_AVX2 void scatterInCache(const SplineCall& call, scalar::ScatterOperand Y,
                                   std::uint64_t columns, GridRows W, std::size_t columnStride) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(W.stride));
    const std::size_t whole = n / 4 * 4;
    for (std::size_t first = 0; first < whole; first += 4) {
        ScatterGroup g;
        if (scatterStencils(call, first, c, Y.axis, stride, g))
            scatterColumns(g, first, Y, columns, W, columnStride);
        else
            scalar::scatter(call, first, first + 4, Y, columns, W, columnStride);
    }
    scalar::scatter(call, whole, n, Y, columns, W, columnStride);
}

// Beyond the caches: chunk by chunk, the stencils of every group and
// prefetches of the first column's cells they add into, then the additions
// in sample order, so that a chunk's cache misses overlap instead of each
// group waiting for its own.
PLUMEGRID_AVX2 void scatterPrefetched(const SplineCall& call, scalar::ScatterOperand Y,
                                      std::uint64_t columns, GridRows W, std::size_t columnStride) {
    const std::size_t n = call.sampleCount;
    const CallLanes c(call);
    const __m256d stride = _mm256_set1_pd(static_cast<double>(W.stride));
    const std::size_t whole = n / kChunk * kChunk;
    ScatterGroup g[kGroups];
    bool inside[kGroups];
    for (std::size_t first = 0; first < whole; first += kChunk) {
        prefetchInputs(call, first, Y.data);
        for (std::size_t q = 0; q < kGroups; ++q) {
            inside[q] = scatterStencils(call, first + 4 * q, c, Y.axis, stride, g[q]);
            if (!inside[q]) continue;
            alignas(16) std::uint32_t top[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(top), g[q].top);
            prefetchRows<_MM_HINT_T0>(W.cells, top, W.stride);
        }
        for (std::size_t q = 0; q < kGroups; ++q) {
            const std::size_t at = first + 4 * q;
            if (inside[q])
                scatterColumns(g[q], at, Y, columns, W, columnStride);
            else
                scalar::scatter(call, at, at + 4, Y, columns, W, columnStride);
        }
    }
    scalar::scatter(call, whole, n, Y, columns, W, columnStride);
}

} // namespace

PLUMEGRID_AVX2 void gradient(const SplineCall& call, const double* G, std::uint64_t columns,
                             GradientOut out, bool prefetch) {
    const JTd td(engine::jacobianValues(call, Axis::td), out.td, out.stride);
    const JRd rd(engine::jacobianValues(call, Axis::rd), out.rd, out.stride);
    if (out.td && out.rd) return gather(call, Targets<JTd, JRd>{td, rd}, G, columns, prefetch);
    if (out.td) return gather(call, Targets<JTd>{td, {}}, G, columns, prefetch);
    if (out.rd) gather(call, Targets<JRd>{rd, {}}, G, columns, prefetch);
}

void scatter(const SplineCall& call, scalar::ScatterOperand Y, std::uint64_t columns, GridRows W,
             std::uint64_t columnStride, bool prefetch) {
    prefetch ? scatterPrefetched(call, Y, columns, W, columnStride)
             : scatterInCache(call, Y, columns, W, columnStride);
}

} // namespace plumegrid::avx2

#endif
