// The density and the fixed-layout Jacobian one sample at a time, as
// configurations of the engine: the density adds the sample's mass times TD
// weight times RD weight into each cell, the Jacobian stores its slope
// factor times TD slope times RD weight with the cell's row. It is the path on processors without
// the vector path and the reference that path must match bit for bit.
#pragma once

#include "engine.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/sparse_view.hpp"

#include <cstdint>

namespace plumegrid::scalar {

inline void zeroFill(double* cells, std::uint64_t count) {
    for (std::uint64_t c = 0; c < count; ++c)
        cells[c] = 0.0;
}

// Sample i of the density, added into the grid.
inline void addSample(const SplineCall& c, std::uint64_t i, engine::GridRows grid,
                      engine::SampleScale mass) {
    using namespace engine;
    const SampleStencils s = locate(c, i, false, false);
    visitCells(s, grid.stride, axisFactors(s.td, Factor::weight, mass.at(i)),
               axisFactors(s.rd, Factor::weight),
               [&](int, std::uint64_t cell, double v) { grid.cells[cell] += v; });
}

// Column i of a fixed-layout Jacobian (J_TD for splineDensityJacobian),
// including its column start, from the sample's stencils (slopes on the
// derivative's axis).
template <typename Index>
void writeColumn(const SplineCall& c, std::uint64_t i, const engine::SampleStencils& s,
                 engine::Axis axis, BasicSparseView<Index> jacobian) {
    using namespace engine;
    const Index entry = static_cast<Index>(16 * i);
    jacobian.colStart[i] = entry;
    double* values = jacobian.values + entry;
    Index* rows = jacobian.rowIndex + entry;
    const JacobianFactors f = jacobianFactors(c, s, axis, i);
    visitCells(s, c.tdAxis.count, f.td, f.rd, [&](int e, std::uint64_t cell, double v) {
        rows[e] = static_cast<Index>(cell);
        values[e] = v;
    });
}

template <typename Index>
void writeColumn(const SplineCall& c, std::uint64_t i, BasicSparseView<Index> jacobian,
                 engine::Axis axis = engine::Axis::td) {
    writeColumn(c, i, engine::locateFor(c, i, axis), axis, jacobian);
}

// Sample i of splineDensityJacobian: its density additions and column i.
template <typename Index>
void addSampleWithJacobian(const SplineCall& c, std::uint64_t i, engine::GridRows grid,
                           BasicSparseView<Index> jacobian) {
    using namespace engine;
    const SampleStencils s = locate(c, i, true, false);
    visitCells(s, grid.stride, axisFactors(s.td, Factor::weight, massOf(c).at(i)),
               axisFactors(s.rd, Factor::weight),
               [&](int, std::uint64_t cell, double v) { grid.cells[cell] += v; });
    writeColumn(c, i, s, Axis::td, jacobian);
}

// Samples [first, last) into an already zero-filled grid (and their columns).
inline void addSamples(const SplineCall& c, std::uint64_t first, std::uint64_t last,
                       engine::GridRows grid) {
    for (std::uint64_t i = first; i < last; ++i)
        addSample(c, i, grid, engine::massOf(c));
}

template <typename Index>
void addSamplesWithJacobian(const SplineCall& c, std::uint64_t first, std::uint64_t last,
                            engine::GridRows grid, BasicSparseView<Index> jacobian) {
    for (std::uint64_t i = first; i < last; ++i)
        addSampleWithJacobian(c, i, grid, jacobian);
}

// The whole kernels on this path alone, the final column start included.
inline void splineDensity(const SplineCall& c, double* density) {
    zeroFill(density, c.cells());
    addSamples(c, 0, c.sampleCount, {density, c.tdAxis.count});
}

template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian) {
    zeroFill(density, c.cells());
    addSamplesWithJacobian(c, 0, c.sampleCount, {density, c.tdAxis.count}, jacobian);
    jacobian.colStart[c.sampleCount] = static_cast<Index>(16 * c.sampleCount);
}

} // namespace plumegrid::scalar
