// A test-only module that applies the shared argument rules in one of the
// product modules' forms and returns what they decoded, so that the rules can
// be tested through a real host call (stand-in and Octave) independently of
// any product kernel. Built as argumentProbeGrad (PLUMEGRID_PROBE_GRAD: eight
// shared arguments and G, at most two outputs) and argumentProbeMultiply (Y and
// flag, at most one output).
//
// Written over the host adapter like the modules, so that it is built for the
// stand-in host and for Octave in both forms (MEX and native).
//
// Output: a 1 x 12 row [sampleCount, tdLo, tdHi, tdCount, rdLo, rdHi, rdCount,
// wantJacobian, operand rows, operand columns, flag, operand(1) or NaN].
#include "module_entry.hpp"

#include <cmath>
#include <cstring>

namespace {

#if defined(PLUMEGRID_PROBE_GRAD)
constexpr plumegrid::ModuleForm kForm{"argumentProbeGrad", plumegrid::Operand::G, 2, 0};
#else
constexpr plumegrid::ModuleForm kForm{"argumentProbeMultiply", plumegrid::Operand::YAndFlag, 1, 0};
#endif

template <typename Host> void argumentProbe(Host& host) {
    const plumegrid::DecodedCall c = host.inputData(host.arguments(kForm));
    const plumegrid::OperandMatrix& y = c.operand;
    const double row[12] = {double(c.sampleCount),
                            c.grid.tdLo,
                            c.grid.tdHi,
                            double(c.grid.tdCount),
                            c.grid.rdLo,
                            c.grid.rdHi,
                            double(c.grid.rdCount),
                            c.wantJacobian ? 1.0 : 0.0,
                            double(y.rows),
                            double(y.cols),
                            c.flag,
                            y.rows * y.cols > 0 ? y.data[0] : NAN};
    std::memcpy(host.fullOutput(0, 1, 12), row, sizeof row);
}

} // namespace

#if defined(PLUMEGRID_PROBE_GRAD)
PLUMEGRID_MODULE(argumentProbeGrad, argumentProbe)
#else
PLUMEGRID_MODULE(argumentProbeMultiply, argumentProbe)
#endif
