// The engine's steps over four lanes, one sample per lane (engine.hpp is the
// same one sample at a time): locate a group of four samples (position,
// floor, fraction, interior test, top cell), form each axis's factors from
// stencil.hpp's formulas, and visit a sample's 16 cells as four rows of four
// adjacent TD cells. Every lane rounds each +, -, * and / on its own, floor is
// exact and the build forbids contraction into fused multiply-adds
// (-ffp-contract=off; leaving "fma" out of the target attribute is no
// guarantee, since with -mfma GCC fuses _mm256_add_pd(_mm256_mul_pd(...))
// like any other a * b + c), so a lane gives the scalar path's bits.
//
// Only for target("avx2") code; on other processors or compilers
// (target.hpp) this header defines nothing.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/stencil.hpp"
#include "target.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>

#ifdef PLUMEGRID_AVX2_LANES
#include <immintrin.h>

#define PLUMEGRID_AVX2 __attribute__((target("avx2")))
#define PLUMEGRID_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace plumegrid::avx2 {

// Whether x * (1 / step) rounds to the bits of x / step for every x: step a
// power of two whose reciprocal is finite (and so exact), the two then the
// same real number rounded once.
inline bool exactReciprocal(double step) {
    int exponent = 0;
    const double mantissa = std::frexp(step, &exponent);
    const double reciprocal = 1.0 / step;
    return (mantissa == 0.5 || mantissa == -0.5) && std::isfinite(reciprocal) && reciprocal != 0.0;
}

// x / step for four lanes with the division's bits: a multiplication where
// that is exact, which costs a fraction of a division (the weighted slope
// factors divide every sample's mass by a step).
struct StepDivision {
    __m256d step, reciprocal;
    bool exact;
    PLUMEGRID_AVX2_INLINE explicit StepDivision(double s)
        : step(_mm256_set1_pd(s)), reciprocal(_mm256_set1_pd(1.0 / s)), exact(exactReciprocal(s)) {}
    PLUMEGRID_AVX2_INLINE __m256d operator()(__m256d x) const {
        return exact ? _mm256_mul_pd(x, reciprocal) : _mm256_div_pd(x, step);
    }
};

// One axis as vectors, formed once per call (the grid stores could alias the
// GridAxis, which would otherwise be reloaded and converted in every loop).
struct AxisLanes {
    __m256d lo, step, count;
    StepDivision byStep;
    PLUMEGRID_AVX2_INLINE explicit AxisLanes(const GridAxis& axis)
        : lo(_mm256_set1_pd(axis.lo)), step(_mm256_set1_pd(axis.step)),
          count(_mm256_set1_pd(static_cast<double>(axis.count))), byStep(axis.step) {}
    // Positions u of x[0..3], as axisStencil computes them.
    PLUMEGRID_AVX2_INLINE __m256d position(const double* x) const {
        __m256d u;
        stencilPosition(_mm256_loadu_pd(x), lo, step, u);
        return u;
    }
};

PLUMEGRID_AVX2_INLINE __m256d floorOf(__m256d u) {
    return _mm256_round_pd(u, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Lanes whose nodes f - 1 .. f + 2 all lie in [0, count): 1 <= f and
// f + 2 < count. Exact in double wherever it can hold; NaN fails both.
PLUMEGRID_AVX2_INLINE __m256d interiorLanes(__m256d f, __m256d count) {
    return _mm256_and_pd(_mm256_cmp_pd(f, _mm256_set1_pd(1.0), _CMP_GE_OQ),
                         _mm256_cmp_pd(_mm256_add_pd(f, _mm256_set1_pd(2.0)), count, _CMP_LT_OQ));
}

// Rows r0..r3 (lane l = sample l) into per-sample vectors
// out[l] = (r0[l], r1[l], r2[l], r3[l]).
PLUMEGRID_AVX2_INLINE void transpose(__m256d r0, __m256d r1, __m256d r2, __m256d r3,
                                     __m256d out[4]) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Slot masks of an axis: node f + 2 - slot inside [0, count), and the node
// (0 where masked) as a double. The node number is exact wherever it can be
// inside, NaN compares false and far values fail either bound: the masks are
// those axisStencil applies.
PLUMEGRID_AVX2_INLINE void slotMasks(__m256d f, __m256d count, __m256d node[4], __m256d inside[4]) {
    for (int slot = 0; slot < 4; ++slot) {
        const __m256d at = _mm256_add_pd(f, _mm256_set1_pd(2.0 - slot));
        inside[slot] = _mm256_and_pd(_mm256_cmp_pd(at, _mm256_setzero_pd(), _CMP_GE_OQ),
                                     _mm256_cmp_pd(at, count, _CMP_LT_OQ));
        node[slot] = _mm256_and_pd(at, inside[slot]);
    }
}

// What the sample loops use of a call, as vectors formed once per call: the
// grid stores could alias the SplineCall, which would otherwise be reloaded
// and converted for every group.
struct CallLanes {
    AxisLanes td, rd;
    __m256d invN, invNh, invNhRD;
    std::size_t tdCount; // from one RD row of the Jacobian's rows to the next
    const double* mass;  // SplineCall::mass
    PLUMEGRID_AVX2_INLINE explicit CallLanes(const SplineCall& c)
        : td(c.tdAxis), rd(c.rdAxis), invN(_mm256_set1_pd(c.invN)), invNh(_mm256_set1_pd(c.invNh)),
          invNhRD(_mm256_set1_pd(c.invNhRD)), tdCount(static_cast<std::size_t>(c.tdAxis.count)),
          mass(c.mass) {}
    // The density's masses of samples i .. i + 3.
    PLUMEGRID_AVX2_INLINE __m256d massAt(std::size_t i) const {
        return mass ? _mm256_loadu_pd(mass + i) : invN;
    }
    // Slope factors along an axis (engine::slopeOf) of four samples whose
    // masses are given (unused without masses).
    PLUMEGRID_AVX2_INLINE __m256d slopeOf(engine::Axis axis, __m256d masses) const {
        const bool onTd = axis == engine::Axis::td;
        if (!mass) return onTd ? invNh : invNhRD;
        return (onTd ? td.byStep : rd.byStep)(masses);
    }
    // Those of samples i .. i + 3.
    PLUMEGRID_AVX2_INLINE __m256d slopeAt(engine::Axis axis, std::size_t i) const {
        return slopeOf(axis, mass ? _mm256_loadu_pd(mass + i) : invN);
    }
};

// Samples first .. first + 3 located on both axes: position u, floor f and
// fraction t = u - f, as axisStencil forms them.
struct GroupPosition {
    __m256d tdF, rdF, tdT, rdT;
};

PLUMEGRID_AVX2_INLINE GroupPosition positionFrom(__m256d tdU, __m256d rdU) {
    const __m256d tdF = floorOf(tdU), rdF = floorOf(rdU);
    return {tdF, rdF, _mm256_sub_pd(tdU, tdF), _mm256_sub_pd(rdU, rdF)};
}

PLUMEGRID_AVX2_INLINE GroupPosition locateGroup(const CallLanes& c, const double* TD,
                                                const double* RD) {
    return positionFrom(c.td.position(TD), c.rd.position(RD));
}

// Bit l: sample l has all four slots inside on TD (tdInterior), on both axes.
PLUMEGRID_AVX2_INLINE int tdInterior(const GroupPosition& p, const CallLanes& c) {
    return _mm256_movemask_pd(interiorLanes(p.tdF, c.td.count));
}
PLUMEGRID_AVX2_INLINE int interior(const GroupPosition& p, const CallLanes& c) {
    return _mm256_movemask_pd(
        _mm256_and_pd(interiorLanes(p.tdF, c.td.count), interiorLanes(p.rdF, c.rd.count)));
}

// Cell of TD node k - 1 in the row of RD node k + 2 (slot 0) at this row
// stride; RD slot m is m rows lower, TD slot j at offset 3 - j. Below 2^31
// for samples interior on both axes, so exact in double and int32; other
// lanes give some value never used.
PLUMEGRID_AVX2_INLINE __m128i topCell(const GroupPosition& p, __m256d stride) {
    return _mm256_cvttpd_epi32(
        _mm256_add_pd(_mm256_sub_pd(p.tdF, _mm256_set1_pd(1.0)),
                      _mm256_mul_pd(_mm256_add_pd(p.rdF, _mm256_set1_pd(2.0)), stride)));
}

// An axis's factors per slot, lanes = samples: weights or slopes of fraction
// t, times scale when given.
PLUMEGRID_AVX2_INLINE void axisFactors(__m256d t, engine::Factor kind, __m256d (&out)[4]) {
    if (kind == engine::Factor::weight)
        stencilWeights(t, out);
    else
        stencilSlopes(t, out);
}
PLUMEGRID_AVX2_INLINE void axisFactors(__m256d t, engine::Factor kind, __m256d scale,
                                       __m256d (&out)[4]) {
    axisFactors(t, kind, out);
    for (int j = 0; j < 4; ++j)
        out[j] = _mm256_mul_pd(scale, out[j]);
}

// J_axis's factors of a group, lanes = samples, with the lanes' slope
// factors (engine::jacobianFactors).
PLUMEGRID_AVX2_INLINE void jacobianFactors(__m256d tdT, __m256d rdT, engine::Axis axis,
                                           __m256d scale, __m256d (&td)[4], __m256d (&rd)[4]) {
    if (axis == engine::Axis::td) {
        axisFactors(tdT, engine::Factor::slope, scale, td);
        axisFactors(rdT, engine::Factor::weight, rd);
    } else {
        axisFactors(tdT, engine::Factor::weight, td);
        axisFactors(rdT, engine::Factor::slope, scale, rd);
    }
}

// TD factors by sample: out[l] holds sample l's factors on TD nodes
// k - 1 .. k + 2 (slots 3 .. 0), the order of a row's four adjacent cells.
PLUMEGRID_AVX2_INLINE void bySample(const __m256d f[4], __m256d out[4]) {
    transpose(f[3], f[2], f[1], f[0], out);
}

// Samples per chunk of the paths that form a chunk's stencils (and issue its
// prefetches) in a pass of their own before using them: the divisions follow
// each other closely, the prefetches go out well ahead of the first access,
// and the chunk's records stay in L1.
constexpr std::size_t kChunk = 32;
constexpr std::size_t kGroups = kChunk / 4;

// How far ahead of the chunk being formed the density, the gathers and J * Y
// beyond the caches ask for the samples' inputs: while the grid's cells keep
// the memory system busy, the processor's own prefetching of the input
// streams falls behind, and every group then waits for its TD, RD or masses
// (10^6 samples in arrival order on 2048^2: the weighted density 1.23x the
// unweighted one without, 1.03x with, the unweighted one 0.85x of its time
// before; the gathers and J * Y 0.92-0.97x). J * Y on grids in cache is left
// out: 1.00-1.03x there.
constexpr std::size_t kInputsAhead = 256;

// The cache lines of the inputs of the chunk kInputsAhead samples after
// first: TD, RD, the masses if any, and the per-sample operand if given.
PLUMEGRID_AVX2_INLINE void prefetchInputs(const SplineCall& call, std::size_t first,
                                          const double* operand = nullptr) {
    const std::size_t ahead = first + kInputsAhead;
    if (ahead + kChunk > call.sampleCount) return;
    for (std::size_t k = 0; k < kChunk; k += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(call.TD + ahead + k), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(call.RD + ahead + k), _MM_HINT_T0);
        if (call.mass)
            _mm_prefetch(reinterpret_cast<const char*>(call.mass + ahead + k), _MM_HINT_T0);
        if (operand) _mm_prefetch(reinterpret_cast<const char*>(operand + ahead + k), _MM_HINT_T0);
    }
}

// The first and last cell of each of the 4 rows (stride apart, downwards) of
// the 4 samples whose top cells are given: a row segment of four cells may
// straddle two cache lines. Hint: _MM_HINT_T0 into L1, _MM_HINT_T1 into L2
// (auto: an enumerator in GCC's headers, an int in Clang's).
template <auto hint>
PLUMEGRID_AVX2_INLINE void prefetchRows(const double* grid, const std::uint32_t top[4],
                                        std::size_t stride) {
    for (int l = 0; l < 4; ++l) {
        const double* p = grid + top[l];
        for (int m = 0; m < 4; ++m, p -= stride) {
            _mm_prefetch(reinterpret_cast<const char*>(p), hint);
            _mm_prefetch(reinterpret_cast<const char*>(p + 3), hint);
        }
    }
}

// The engine's visit of interior sample l (a template argument: the lane
// extraction and broadcast take immediates) for a scatter: at RD slot m, the
// four adjacent cells from lane l of top, m rows lower, become
// op(l, old, tdBySample * rdFactor[m][l]). op is a function object with a
// target("avx2") call operator (a lambda's would not be compiled for AVX).
template <int l, typename Op>
PLUMEGRID_AVX2_INLINE void scatterRows(double* grid, __m128i top, std::size_t stride,
                                       __m256d tdBySample, const __m256d rd[4], const Op& op) {
    double* p = grid + static_cast<std::uint32_t>(_mm_extract_epi32(top, l));
    for (int m = 0; m < 4; ++m, p -= stride) {
        const __m256d r = _mm256_permute4x64_pd(rd[m], 0x55 * l);
        _mm256_storeu_pd(p, op(l, _mm256_loadu_pd(p), _mm256_mul_pd(tdBySample, r)));
    }
}

// The four samples of a group in order, each through scatterRows.
template <typename Op>
PLUMEGRID_AVX2_INLINE void scatterGroup(double* grid, __m128i top, std::size_t stride,
                                        const __m256d tdBySample[4], const __m256d rd[4],
                                        const Op& op) {
    scatterRows<0>(grid, top, stride, tdBySample[0], rd, op);
    scatterRows<1>(grid, top, stride, tdBySample[1], rd, op);
    scatterRows<2>(grid, top, stride, tdBySample[2], rd, op);
    scatterRows<3>(grid, top, stride, tdBySample[3], rd, op);
}

// The scatters' cell updates: the density adds the value, J * Y the value
// times the sample's operand.
struct AddValue {
    PLUMEGRID_AVX2_INLINE __m256d operator()(int, __m256d old, __m256d value) const {
        return _mm256_add_pd(old, value);
    }
};
struct AddValueTimesOperand {
    const double* y; // the group's four operands
    PLUMEGRID_AVX2_INLINE __m256d operator()(int l, __m256d old, __m256d value) const {
        return _mm256_add_pd(old, _mm256_mul_pd(value, _mm256_set1_pd(y[l])));
    }
};

} // namespace plumegrid::avx2

#endif
