// The host-level floor for plumeGrid: the same call signature and the same
// outputs, but no arithmetic. It reads every input element once and writes
// every element of the outputs the host allocated once, so what a plumeGrid
// call costs beyond this is the kernel's.
// The outputs are created the usual way (zeroed by the host), not through
// gateway/outputs.hpp: this is the floor the modules' outputs are measured against.
#include "host_api.hpp"

#include "input_bits.hpp"

#include <cstddef>
#include <cstdint>

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 8) mexErrMsgTxt("Need 8 input arguments.");
    const std::size_t n = mxGetNumberOfElements(prhs[0]);
    if (n != mxGetNumberOfElements(prhs[1]))
        mexErrMsgTxt("TD and RD must have same number of elements");
    const double* TD = mxGetPr(prhs[0]);
    const double* RD = mxGetPr(prhs[1]);
    const std::size_t cells = static_cast<std::size_t>(mxGetScalar(prhs[4])) *
                              static_cast<std::size_t>(mxGetScalar(prhs[7]));

    const std::uint64_t seen = bench::xorOfInputBits(TD, RD, n);

    plhs[0] = mxCreateDoubleMatrix(cells, 1, mxREAL);
    double* density = mxGetPr(plhs[0]);
    for (std::size_t c = 0; c < cells; ++c)
        density[c] = 0.0;
    if (cells > 0) density[0] = static_cast<double>(seen & 1); // keeps the read from being dropped
    if (nlhs < 2) return;

    plhs[1] = mxCreateSparse(cells, n, 16 * n, mxREAL);
    double* values = mxGetPr(plhs[1]);
    mwIndex* rows = mxGetIr(plhs[1]);
    mwIndex* colStart = mxGetJc(plhs[1]);
    // Sixteen distinct ascending rows per column, like a column in the interior.
    for (std::size_t i = 0; i < n; ++i) {
        colStart[i] = static_cast<mwIndex>(16 * i);
        for (std::size_t e = 0; e < 16; ++e) {
            values[16 * i + e] = 1.0;
            rows[16 * i + e] = static_cast<mwIndex>(cells > 16 ? e : 0);
        }
    }
    colStart[n] = static_cast<mwIndex>(16 * n);
}
