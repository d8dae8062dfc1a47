// plumeGridGrad's call form, checker and seeds. The call form is the generic
// one; the checker holds every successful call to J' * G formed from the
// materialised Jacobian, bit for bit (NaNs by position), and gRD to the scalar
// kernel's mirror.
#include "cell_operand.hpp"
#include "fuzz_module.hpp"
#include "modules.hpp"
#include "products_reference.hpp"
#include "scalar_products.hpp"

#include <vector>

namespace plumegrid::fuzz {
namespace {

constexpr const ModuleForm& kForm = moduleForm("plumeGridGrad");
constexpr int kInputs = argumentCount(kForm), kMaxOutputs = kForm.maxOutputs;

Call decode(ByteReader& in) {
    return decodeGenericCall(in, kInputs, kMaxOutputs, kForm.jacobianFromOutputs);
}

// Declared ahead because the module table below stores its address, while its body needs that
// table to be declared first.
void check(const Call& c, const matlab_standin::CallResult& r);

void seeds(const SeedWriter& out) {
    const products::SeedSet s;
    cell_operand::writeSeeds(out, kInputs, 2, 'g');
    const auto call = [&s](int nlhs, const std::vector<double>& G, Kind kind = Kind::Double) {
        return cell_operand::call(nlhs, kInputs, s.td, s.rd, s.grid, 8, 1, G, kind);
    };
    out.write("three-outputs", call(3, s.G));
    // A cell array in G's place, which is not numeric data.
    out.write("g-cell", call(1, {}, Kind::Cell));
    {
        // Eight scalars stop one short of the operand, which the checker reads as input 8 counting
        // from zero.
        CallWriter w(1, 8);
        for (int k = 0; k < 8; ++k)
            w.scalar(1.0);
        out.write("inputs-eight", w);
    }
}

} // namespace

// Sits between the two unnamed namespaces, and extern gives the const object external linkage, so
// other source files can refer to it.
extern const FuzzModule plumeGridGradFuzz = {
    kForm.name, PLUMEGRID_STANDIN_plumeGridGrad, kInputs, kMaxOutputs, decode, check, seeds, kForm};

namespace {

void check(const Call& c, const matlab_standin::CallResult& r) {
    // An empty result means there is nothing to compare with a reference, so grid and operand are
    // read only past this point.
    const auto G = cell_operand::checkBeforeReference(plumeGridGradFuzz, c, r);
    if (!G) return;
    const Grid g = acceptedGrid(c);
    const std::size_t n = g.samples, cells = std::size_t(g.cells);
    // Each column of G is a separate right-hand side, so each output is n x K: 6 samples and 2
    // columns give 12 values.
    const std::size_t K = matlab_standin::colsOf(c.inputs[8]);
    const std::vector<double> td = samplesOf(c.inputs[0]), rd = samplesOf(c.inputs[1]);
    const products::Stored J = products::materialise(td, rd, g);
    products::requireOutput(r.outputs[0].get(), n, K, products::transposeTimes(J, cells, *G, K),
                            "gTD differs from J' * G of the materialised Jacobian");
    if (c.nlhs >= 2) {
        // The scalar kernel fills both arrays; this gTD is not compared, since the first output
        // was already held to the materialised product above.
        std::vector<double> gTD(n * K), gRD(n * K);
        const GridSpec grid{g.tdLo, g.tdHi, g.tdCount, g.rdLo, g.rdHi, g.rdCount};
        scalar::jacobianTransposeTimes(splineCall(td.data(), rd.data(), n, grid), G->data(), K,
                                       gTD.data(), gRD.data());
        products::requireOutput(r.outputs[1].get(), n, K, gRD,
                                "gRD differs from the scalar mirror of the Jacobian");
    }
}

} // namespace
} // namespace plumegrid::fuzz
