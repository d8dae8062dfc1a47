// The kernel's entry points under the plan the test run asks for: every
// kernel test runs once per path of the dispatch point and per worker count
// (every_path_main.cpp), and calls these forms, which hand each call the
// plan dispatch::forced makes of that path, those workers and the run's
// scratch. Same signatures as the kernel's own forms.
#pragma once

#include "dispatch.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/interp.hpp"
#include "plumegrid/products.hpp"

#include <cstddef>
#include <cstdint>

namespace plumegrid::planned {

// What the run forces: set by every_path_main.cpp before each pass (off:
// the plan the entry points choose by themselves).
struct Forcing {
    // While this is false, planFor ignores all the fields below. Left at its default, a run is
    // forced to the scalar path with one worker.
    bool on = true;
    dispatch::Path path = dispatch::Path::scalar;
    unsigned threads = 1;
    std::uint64_t tileNodes = 128;
    // A borrowed pointer that this struct never frees. It goes to dispatch::forced together with
    // count, so change the two as a pair.
    double* scratch = nullptr;
    std::size_t count = 0;
};
// Returned by reference, so a change made here reaches each later planFor call.
Forcing& forcing();

// Reads the forcing anew on every call and stores no plan, so two plans made under unchanged
// settings share the same path, workers and scratch. It takes no lock, so the settings must not
// change while another thread is in here.
inline dispatch::Plan planFor(const SplineCall& c, dispatch::Kernel kernel) {
    const Forcing& f = forcing();
    if (!f.on) return dispatch::plan(c, kernel, nullptr);
    return dispatch::forced(c, kernel, f.path, f.threads, f.scratch, f.count, f.tileNodes);
}

inline void splineDensity(const SplineCall& c, double* density) {
    plumegrid::splineDensity(c, density, planFor(c, dispatch::Kernel::density));
}

inline void splineDensity(const double* TD, const double* RD, std::uint64_t n, double tdLo,
                          double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                          std::uint64_t rdCount, double* density) {
    // The planned:: qualifier confines the lookup to this namespace. The kernel has a form with
    // the same parameters, and reaching that one would bypass the forcing.
    planned::splineDensity(
        splineCall(TD, RD, n, GridSpec{tdLo, tdHi, tdCount, rdLo, rdHi, rdCount}), density);
}

template <typename Index>
void splineDensityJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian) {
    plumegrid::splineDensityJacobian(c, density, jacobian,
                                     planFor(c, dispatch::Kernel::densityJacobian));
}

template <typename Index>
void splineDensityJacobian(const double* TD, const double* RD, std::uint64_t n, double tdLo,
                           double tdHi, std::uint64_t tdCount, double rdLo, double rdHi,
                           std::uint64_t rdCount, double* density,
                           BasicSparseView<Index> jacobian) {
    // GridSpec is filled by position, TD bounds and count before those of RD. Both triples have
    // the same types, so swapping them would still compile.
    planned::splineDensityJacobian(
        splineCall(TD, RD, n, GridSpec{tdLo, tdHi, tdCount, rdLo, rdHi, rdCount}), density,
        jacobian);
}

template <typename Index>
Index canonicalJacobian(const SplineCall& c, double* density, BasicSparseView<Index> jacobian) {
    // Two plans of one type: density first, then canonicalColumns. The compiler would not notice
    // them exchanged. When forced, both carry the same scratch.
    return plumegrid::canonicalJacobian(c, density, jacobian, planFor(c, dispatch::Kernel::density),
                                        planFor(c, dispatch::Kernel::canonicalColumns));
}

inline void jacobianTransposeTimes(const SplineCall& c, const double* G, std::uint64_t columns,
                                   double* gTD, double* gRD) {
    plumegrid::jacobianTransposeTimes(c, G, columns, gTD, gRD,
                                      planFor(c, dispatch::Kernel::gradient));
}

inline void jacobianTransposeTimes(const SplineCall& c, Variables v, const double* G,
                                   std::uint64_t columns, double* out) {
    plumegrid::jacobianTransposeTimes(c, v, G, columns, out,
                                      planFor(c, dispatch::Kernel::gradient));
}

// The plan depends on the call and the kernel only; planFor never sees v or the number of columns.
inline void jacobianTimes(const SplineCall& c, Variables v, const double* Y, std::uint64_t columns,
                          double* W) {
    plumegrid::jacobianTimes(c, v, Y, columns, W, planFor(c, dispatch::Kernel::jacobianTimes));
}

// Without a Variables argument the product is the one with respect to TD.
inline void jacobianTimes(const SplineCall& c, const double* Y, std::uint64_t columns, double* W) {
    planned::jacobianTimes(c, Variables::td, Y, columns, W);
}

// The scratch parameter is the caller's buffer and is separate from the run's forced scratch,
// which travels inside the plans.
inline void jacobianNormalTimes(const SplineCall& c, Variables v, const double* Y,
                                std::uint64_t columns, double* scratch, double* W) {
    // The plans follow the order of the products: J times Y first, then J' under the gradient
    // kernel.
    plumegrid::jacobianNormalTimes(c, v, Y, columns, scratch, W,
                                   planFor(c, dispatch::Kernel::jacobianTimes),
                                   planFor(c, dispatch::Kernel::gradient));
}

inline void jacobianNormalTimes(const SplineCall& c, const double* Y, std::uint64_t columns,
                                double* scratch, double* W) {
    planned::jacobianNormalTimes(c, Variables::td, Y, columns, scratch, W);
}

inline void splineInterp(const SplineCall& c, const double* F, std::uint64_t columns, double* out) {
    plumegrid::splineInterp(c, F, columns, out, planFor(c, dispatch::Kernel::interp));
}

} // namespace plumegrid::planned
