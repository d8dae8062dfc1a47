// The AVX2 path of both kernels, chosen at run time on processors that have
// it. It gives the scalar path's bits exactly: every lane rounds each +, -, *
// and / on its own, floor is exact, no fused multiply-add exists in the code,
// and the additions into any one cell keep sample order.
#pragma once

#include "density.hpp"
#include "stencil.hpp"

#include <cstdint>

namespace plumegrid::avx2 {

// True when the processor has AVX2 and the grid is one the kernels accept
// (node and cell numbers in int32); otherwise the scalar path runs.
bool usable(const GridAxis& tdAxis, const GridAxis& rdAxis);

// Samples [0, sampleCount) into an already zero-filled grid.
void accumulate(const double* TD, const double* RD, std::uint64_t sampleCount,
                const GridAxis& tdAxis, const GridAxis& rdAxis, double invN, double* density);

// The same, plus every Jacobian column (the final column start excluded).
template <typename Index>
void accumulateWithJacobian(const double* TD, const double* RD, std::uint64_t sampleCount,
                            const GridAxis& tdAxis, const GridAxis& rdAxis, double invN,
                            double invNh, double* density, BasicSparseView<Index> jacobian);

} // namespace plumegrid::avx2
