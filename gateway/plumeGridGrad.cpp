// plumeGridGrad host entry point: [gTD, gRD] = plumeGridGrad(TD, RD, tdLo, tdHi,
// tdCount, rdLo, rdHi, rdCount, G).
//
// The gradient of sum(G .* density) with respect to every sample, J' * G for
// the Jacobian plumeGrid returns, without forming J: memory O(N K), the bits
// of the host's own J' * G. The argument rules (gateway/arguments.hpp) run
// before the first output is created, and each error call leaves this function
// for good, so nothing here may own a resource or need a destructor.

#include "host_arrays.hpp"
#include "outputs.hpp"

#include "products.hpp"

#include <cstddef>

namespace {

constexpr plumegrid::ModuleForm kForm{"plumeGridGrad", plumegrid::Operand::G, 2, 0};

} // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const plumegrid::DecodedCall call = plumegrid::gateway::readArguments(kForm, nlhs, nrhs, prhs);
    const std::size_t n = call.sampleCount, columns = call.operand.cols;
    const bool wantRd = nlhs >= 2;

    plhs[0] = plumegrid::outputs::createFullOutput(n, columns);
    double* gRD = nullptr;
    if (wantRd) {
        plhs[1] = plumegrid::outputs::createFullOutput(n, columns);
        gRD = mxGetPr(plhs[1]);
    }
    plumegrid::splineGradient(plumegrid::splineCall(call.TD, call.RD, n, call.grid),
                              call.operand.data, columns, mxGetPr(plhs[0]), gRD);
}
