// plumeGridInterp's call form, checker and seeds. The call form is the
// generic one; the checker holds every successful call to S' * F formed from
// the spreading matrix S written out from the stencils (fixed layout, masked
// slots as zeros on node 0), bit for bit (NaNs by position).
#include "cell_operand.hpp"
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "plumegrid/stencil.hpp"
#include "products_reference.hpp"

#include <vector>

namespace plumegrid::fuzz {
namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridInterp");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

void check(const Call& c, const matlab_standin::CallResult& r);

void seeds(const SeedWriter& out) {
    cell_operand::writeSeeds(out, kInputs, 1, 'f');
}

// S' * F for S written out from the stencils.
std::vector<double> spreadingTransposeTimes(const std::vector<double>& td,
                                            const std::vector<double>& rd, const Grid& g,
                                            const std::vector<double>& F, std::size_t K) {
    const GridAxis tdAxis = gridAxis(g.tdLo, g.tdHi, g.tdCount);
    const GridAxis rdAxis = gridAxis(g.rdLo, g.rdHi, g.rdCount);
    const std::size_t n = td.size(), cells = std::size_t(g.cells);
    products::Stored s{std::vector<double>(16 * n), std::vector<std::int32_t>(16 * n)};
    for (std::size_t i = 0; i < n; ++i) {
        const AxisStencil t = axisStencil(td[i], tdAxis, false);
        const AxisStencil r = axisStencil(rd[i], rdAxis, false);
        for (int j = 0; j < 4; ++j)
            for (int m = 0; m < 4; ++m) {
                // RD nodes vary fastest within a sample: sample 2 with j = 1 and m = 3 is entry 32
                // + 4 + 3 = 39. transposeTimes adds in this order, and another could round
                // differently.
                s.values[16 * i + 4 * j + m] = r.weight[m] * t.weight[j];
                // In the rows of F it is TD that varies fastest: TD node 2 and RD node 1 with
                // tdCount 4 give 2 + 4 * 1 = 6.
                s.rows[16 * i + 4 * j + m] =
                    std::int32_t(t.node[j] + std::int64_t(g.tdCount) * r.node[m]);
            }
    }
    return products::transposeTimes(s, cells, F, K);
}

} // namespace

extern const FuzzModule plumeGridInterpFuzz = {
    kForm.name, PLUMEGRID_STANDIN_plumeGridInterp, kInputs, kMaxOutputs, decode, check, seeds,
    kForm};

namespace {

void check(const Call& c, const matlab_standin::CallResult& r) {
    const auto F = cell_operand::checkBeforeReference(plumeGridInterpFuzz, c, r);
    if (!F) return;
    const Grid g = acceptedGrid(c);
    const std::size_t n = g.samples, K = matlab_standin::colsOf(c.inputs[8]);
    products::requireOutput(
        r.outputs[0].get(), n, K,
        spreadingTransposeTimes(samplesOf(c.inputs[0]), samplesOf(c.inputs[1]), g, *F, K),
        "differs from S' * F of the materialised spreading matrix");
}

} // namespace
} // namespace plumegrid::fuzz
