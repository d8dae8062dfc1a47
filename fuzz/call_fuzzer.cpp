// Fuzz target: each input is one host call of one module (the first byte picks
// it from fuzz/modules.cpp; the module's call form decodes the rest), made
// through the 32-bit stand-in host exactly as a script would make it. The call
// must either raise an error through the host or return outputs that hold the
// module's invariants; no call may write its inputs. A crash, a sanitizer
// report or a broken invariant aborts the run.
#include "fuzz_module.hpp"
#include "size_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plumegrid::fuzz {
extern const char* currentModule;
}

using namespace plumegrid::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    matlab_standin::setAllocationLimit(kAllocationLimit);
    for (std::size_t row = 0; row < moduleCount(); ++row)
        loaded(moduleAt(row));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const FuzzModule& module = moduleAt(in.byte());
    currentModule = module.name;
    const Call c = module.decode(in);
    std::vector<std::vector<double>> before;
    for (const mxArray* a : c.inputs)
        before.push_back(samplesOf(a));

    const matlab_standin::CallResult r = matlab_standin::call(loaded(module), c.nlhs, c.inputs);
    for (std::size_t k = 0; k < c.inputs.size(); ++k)
        require(sameBits(before[k], samplesOf(c.inputs[k])), "an input was written");
    // The stand-in frees what a successful call left, as hosts free mxMalloc
    // blocks; but an array's old data left after mxSet* leak in a real host.
    require(!r.ok || r.blocksFreedByHost == 0, "left memory for the host to free");
    module.check(c, r);
    checkSizeRules(module.form, module.inputs, c, r);
    return 0;
}
