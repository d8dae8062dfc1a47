// plumegrid._core: the Octave modules' jobs over NumPy arrays.
//
// Every call runs the host-neutral argument rules (gateway/arguments.hpp)
// with HostArray records that describe the Python inputs, so the size rules
// and the error texts are the modules' own; then it allocates its outputs as
// NumPy arrays (uninitialised: the kernel writes every element) and runs the
// same kernel entry point, with the same scratch, as the matching module,
// the GIL released. The Python layer (plumegrid/__init__.py) shapes and
// converts the inputs first; arrays reach this file as float64 in the layout
// the kernel reads, or in whatever form the caller gave when the rules are
// to refuse them.
//
// The kernel and gateway headers are included here and nowhere else in the
// Python package.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "arguments.hpp"
#include "modules.hpp"
#include "plumegrid/call.hpp"
#include "plumegrid/canonical_jacobian.hpp"
#include "plumegrid/density.hpp"
#include "plumegrid/interp.hpp"
#include "plumegrid/plan.hpp"
#include "plumegrid/products.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef PLUMEGRID_VERSION
#error "PLUMEGRID_VERSION (the release number of VERSION) must be defined by the build"
#endif

namespace py = pybind11;
using namespace plumegrid;

namespace {

using FortranArray = py::array_t<double, py::array::f_style>;
using CArray = py::array_t<double, py::array::c_style>;

// The forms of the Python functions: the modules' own (the registry,
// gateway/modules.hpp) where a function is one, otherwise the module's form
// with the options the function takes.
constexpr const ModuleForm& kDensityForm = moduleForm("plumeGridDensity");
constexpr const ModuleForm& kJacobianForm = moduleForm("plumeGridJacobian");
constexpr ModuleForm kGradientForm = [] {
    ModuleForm form = moduleForm("plumeGridGrad");
    form.options |= kVariables;
    return form;
}();
constexpr const ModuleForm& kInterpForm = moduleForm("plumeGridInterp");
constexpr const ModuleForm& kMultiplyForm = moduleForm("plumeGridJacobianMultiply");

// A 64-bit host: the limits of the native GNU Octave modules on this machine,
// so that the size rules refuse what they refuse there, with their texts.
const HostLimits kLimits(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                         static_cast<std::uint64_t>(PTRDIFF_MAX));

// The Python side's exception factory: called with the identifier, the text
// and whether the refusal is a TypeError (else a ValueError), it returns the
// exception to raise.
PyObject* refusalType = nullptr;

[[noreturn]] void raise(const ArgumentFailure& f) {
    std::string message =
        f.argument[0] == '\0' ? std::string(f.rule) : std::string(f.argument) + " " + f.rule;
    // A value of the wrong kind (class, complexity, sparsity, dimensions) is
    // a TypeError; a value of the right kind that breaks a rule, a ValueError.
    // 'Weights' has one identifier for both: its kind rules are the ones
    // that say what it must be ("must be a real, full ...").
    const std::string id = f.identifier;
    const bool typeError = id == "plumeGrid:sampleType" || id == "plumeGrid:gridArgument" ||
                           id == "plumeGrid:productArgument" ||
                           (id == "plumeGrid:weights" && std::strstr(f.rule, "real") != nullptr);
    py::object error =
        py::reinterpret_borrow<py::object>(refusalType)(f.identifier, message, typeError);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

HostClass classOf(const py::dtype& d) {
    const char kind = d.kind();
    const auto size = d.itemsize();
    switch (kind) {
    case 'f':
        return size == 8 ? HostClass::Double : size == 4 ? HostClass::Single : HostClass::Other;
    case 'c':
        return size == 16 ? HostClass::Double : size == 8 ? HostClass::Single : HostClass::Other;
    case 'b':
        return HostClass::Logical;
    case 'U':
    case 'S':
        return HostClass::Char;
    case 'i':
    case 'u': {
        const bool s = kind == 'i';
        switch (size) {
        case 1:
            return s ? HostClass::Int8 : HostClass::Uint8;
        case 2:
            return s ? HostClass::Int16 : HostClass::Uint16;
        case 4:
            return s ? HostClass::Int32 : HostClass::Uint32;
        case 8:
            return s ? HostClass::Int64 : HostClass::Uint64;
        }
        return HostClass::Other;
    }
    default:
        return HostClass::Other;
    }
}

// A Python input as the rules see it. `layout` is the memory order the
// kernel reads (f_style for a matrix operand, any contiguous one for a vector
// of samples); the data pointer is handed over only for a real float64 array
// in that layout, so the rules refuse any other before the kernel could read
// it. `sparse` marks a scipy.sparse input (the Python side tells).
HostArray describe(const py::handle& object, bool sparse = false) {
    HostArray h;
    if (object.is_none() || !py::isinstance<py::array>(object)) return h;
    const auto a = py::reinterpret_borrow<py::array>(object);
    h.type = classOf(a.dtype());
    h.complex = a.dtype().kind() == 'c';
    const auto ndim = static_cast<std::size_t>(a.ndim());
    h.dimCount = ndim < 2 ? 2 : ndim;
    h.rows = ndim == 0 ? 1 : static_cast<std::size_t>(a.shape(0));
    h.cols = 1;
    for (std::size_t d = 1; d < ndim; ++d)
        h.cols *= static_cast<std::size_t>(a.shape(static_cast<py::ssize_t>(d)));
    h.elements = static_cast<std::size_t>(a.size());
    if (sparse) {
        // Its shape only: a sparse operand is refused before any data.
        h.type = HostClass::Double;
        h.complex = false;
        h.sparse = true;
        return h;
    }
    if (h.type != HostClass::Double || h.complex || a.size() == 0) return h;
    // The Python layer converts every real array to native, aligned float64
    // in the kernel's layout before the call; one that is not is no input
    // the kernel may read.
    const int flags = a.flags();
    if (!py::isinstance<py::array_t<double>>(a) || !(flags & py::array::f_style) ||
        !(flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
        throw std::logic_error("plumegrid._core: a float64 input not in the kernel's layout");
    h.data = a.data();
    return h;
}

// A grid argument: one double, as a 1 x 1 double array.
HostArray scalarRecord(const double* value) {
    HostArray h;
    h.type = HostClass::Double;
    h.rows = h.cols = h.elements = 1;
    h.data = value;
    return h;
}

HostArray textRecord(const std::string& text) {
    HostArray h;
    h.type = HostClass::Char;
    h.rows = 1;
    h.cols = h.elements = text.size();
    // The rules compare the whole text, NULs included, up to kTextMax
    // characters; a longer one is no option name or value (as in the
    // modules, it reads as empty).
    if (text.size() <= HostArray::kTextMax) std::memcpy(h.text, text.data(), text.size());
    return h;
}

// The grid as six doubles: tdLo, tdHi, tdCount, rdLo, rdHi, rdCount.
struct GridValues {
    double v[6];
};

struct Call {
    explicit Call(const ModuleForm& f) : form(f) {}
    // A call on these samples and this grid (six numbers).
    Call(const ModuleForm& f, py::handle samplesTD, py::handle samplesRD, const py::tuple& g);
    const ModuleForm& form;
    int outputs = 1;
    py::handle td, rd;
    GridValues grid{};
    py::handle operand = py::handle();
    bool operandSparse = false;
    double flag = 0.0;
    py::handle weights = py::handle();
    // Given whenever the form takes it: text, or the array a caller gave instead.
    py::object variables;
};

DecodedCall decode(const Call& c) {
    HostArray records[kMaxArgumentCount];
    int count = 0;
    records[count++] = describe(c.td);
    records[count++] = describe(c.rd);
    for (int k = 0; k < 6; ++k)
        records[count++] = scalarRecord(&c.grid.v[k]);
    if (c.form.operand != Operand::None) records[count++] = describe(c.operand, c.operandSparse);
    if (c.form.operand == Operand::YAndFlag) records[count++] = scalarRecord(&c.flag);
    if (c.weights && !c.weights.is_none()) {
        records[count++] = textRecord("Weights");
        records[count++] = describe(c.weights);
    }
    if (c.form.options & kVariables) {
        records[count++] = textRecord("Variables");
        records[count++] = py::isinstance<py::str>(c.variables)
                               ? textRecord(c.variables.cast<std::string>())
                               : describe(c.variables);
    }
    const ArgumentResult r = decodeArguments(c.form, c.outputs, count, records, kLimits);
    if (!r.ok) raise(r.failure);
    return r.call;
}

// The workers of a call: the caller's count, or the modules' default
// (0: every processor the process may run on); the kernel takes fewer where
// the call is too small to share. The GIL is released around the kernel,
// which touches no Python object.
unsigned workersOf(unsigned threads) {
    return threads > 0 ? threads : dispatch::defaultThreads();
}

template <typename Body> void runKernel(Body&& body) {
    py::gil_scoped_release release;
    body();
}

// Working memory a kernel call with these workers can use
// (dispatch::scratchSize), or none.
struct Scratch {
    std::unique_ptr<double[]> memory;
    double* get() const { return memory.get(); }
};

Scratch kernelScratch(const SplineCall& call, dispatch::Kernel kernel, unsigned workers) {
    const std::size_t count = dispatch::scratchSize(call, kernel, workers);
    return {count > 0 ? std::unique_ptr<double[]>(new double[count]) : nullptr};
}

// The plan of a kernel call with its scratch, as the modules choose it.
dispatch::Plan planOf(const SplineCall& call, dispatch::Kernel kernel, const Scratch& scratch,
                      unsigned workers) {
    return dispatch::plan(call, kernel, scratch.get(), workers);
}

FortranArray fortran(std::size_t rows, std::size_t cols) {
    return FortranArray({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
}

GridValues gridValues(const py::tuple& grid) {
    if (grid.size() != 6) throw py::value_error("a grid is six numbers");
    GridValues g;
    for (int k = 0; k < 6; ++k)
        g.v[k] = grid[static_cast<std::size_t>(k)].cast<double>();
    return g;
}

Call::Call(const ModuleForm& f, py::handle samplesTD, py::handle samplesRD, const py::tuple& g)
    : form(f), td(samplesTD), rd(samplesRD), grid(gridValues(g)) {}

// The grid's own rules (counts, cells) with no samples: what Grid checks
// when it is made.
void checkGrid(const py::tuple& grid) {
    const GridValues g = gridValues(grid);
    const py::array empty = py::array_t<double>(0);
    Call c(kDensityForm);
    c.td = c.rd = empty;
    c.grid = g;
    decode(c);
}

// plumeGridDensity's first output: the density, tdCount x rdCount, in the
// module's column order (Fortran order).
FortranArray density(py::handle td, py::handle rd, const py::tuple& grid, py::handle weights,
                     unsigned threads) {
    Call c(kDensityForm, td, rd, grid);
    c.weights = weights;
    const DecodedCall call = decode(c);
    const SplineCall spline = splineCallOf(call);
    FortranArray d = fortran(call.grid.tdCount, call.grid.rdCount);
    double* out = d.mutable_data();
    const unsigned workers = workersOf(threads);
    Scratch scratch = kernelScratch(spline, dispatch::Kernel::density, workers);
    const dispatch::Plan plan = planOf(spline, dispatch::Kernel::density, scratch, workers);
    runKernel([&] { splineDensity(spline, out, plan); });
    return d;
}

// plumeGridDensity's two outputs in the fixed layout, as raw arrays: the
// density, and the Jacobian's values and row numbers (N x 16, row i the 16
// entries of sample i in slot order; column starts are 16 i).
py::tuple densityFixed(py::handle td, py::handle rd, const py::tuple& grid, py::handle weights,
                       unsigned threads) {
    Call c(kDensityForm, td, rd, grid);
    c.outputs = 2;
    c.weights = weights;
    const DecodedCall call = decode(c);
    const SplineCall spline = splineCallOf(call);
    const std::size_t n = call.sampleCount;
    FortranArray d = fortran(call.grid.tdCount, call.grid.rdCount);
    CArray values({static_cast<py::ssize_t>(n), py::ssize_t{16}});
    py::array_t<std::int64_t, py::array::c_style> rows(
        {static_cast<py::ssize_t>(n), py::ssize_t{16}});
    std::vector<std::int64_t> colStart(n + 1);
    const auto cells = static_cast<std::int64_t>(call.grid.cells());
    BasicSparseView<std::int64_t> view{values.mutable_data(),
                                       rows.mutable_data(),
                                       colStart.data(),
                                       static_cast<std::int64_t>(16 * n),
                                       cells,
                                       static_cast<std::int64_t>(n)};
    double* out = d.mutable_data();
    const unsigned workers = workersOf(threads);
    Scratch scratch = kernelScratch(spline, dispatch::Kernel::densityJacobian, workers);
    const dispatch::Plan plan = planOf(spline, dispatch::Kernel::densityJacobian, scratch, workers);
    runKernel([&] { splineDensityJacobian(spline, out, view, plan); });
    return py::make_tuple(d, values, rows);
}

// plumeGridJacobian: the canonical Jacobian's CSC arrays (values, row
// numbers, column starts; the first colStart[N] entries are the matrix) and
// the density when asked for. Row numbers and column starts are int32 when
// 16 N and the cells fit, as scipy.sparse keeps them, int64 otherwise.
template <typename Index>
py::tuple canonicalWith(const DecodedCall& call, bool wantDensity, unsigned threads) {
    const SplineCall spline = splineCallOf(call);
    const std::size_t n = call.sampleCount;
    py::array_t<double> values(static_cast<py::ssize_t>(16 * n));
    py::array_t<Index> rows(static_cast<py::ssize_t>(16 * n));
    py::array_t<Index> colStart(static_cast<py::ssize_t>(n + 1));
    BasicSparseView<Index> view{values.mutable_data(),
                                rows.mutable_data(),
                                colStart.mutable_data(),
                                static_cast<Index>(16 * n),
                                static_cast<Index>(call.grid.cells()),
                                static_cast<Index>(n)};
    py::object d = py::none();
    double* out = nullptr;
    if (wantDensity) {
        FortranArray grid = fortran(call.grid.tdCount, call.grid.rdCount);
        out = grid.mutable_data();
        d = grid;
    }
    const unsigned workers = workersOf(threads);
    Scratch scratch = out ? kernelScratch(spline, dispatch::Kernel::density, workers) : Scratch{};
    const dispatch::Plan densityPlan = planOf(spline, dispatch::Kernel::density, scratch, workers);
    const dispatch::Plan columnsPlan =
        planOf(spline, dispatch::Kernel::canonicalColumns, Scratch{}, workers);
    Index stored = 0;
    runKernel([&] { stored = canonicalJacobian(spline, out, view, densityPlan, columnsPlan); });
    return py::make_tuple(values, rows, colStart, static_cast<std::int64_t>(stored), d);
}

py::tuple jacobian(py::handle td, py::handle rd, const py::tuple& grid, py::handle weights,
                   bool wantDensity, unsigned threads) {
    Call c(kJacobianForm, td, rd, grid);
    c.outputs = wantDensity ? 2 : 1;
    c.weights = weights;
    const DecodedCall call = decode(c);
    constexpr std::uint64_t int32Max = std::numeric_limits<std::int32_t>::max();
    if (16 * call.sampleCount <= int32Max && call.grid.cells() <= int32Max)
        return canonicalWith<std::int32_t>(call, wantDensity, threads);
    return canonicalWith<std::int64_t>(call, wantDensity, threads);
}

// plumeGridGrad: J_TD' * G and/or J_RD' * G (N x K each), by variables.
py::tuple gradient(py::handle td, py::handle rd, const py::tuple& grid, py::handle G, bool sparse,
                   py::handle weights, py::object variables, unsigned threads) {
    Call c(kGradientForm, td, rd, grid);
    c.operand = G;
    c.operandSparse = sparse;
    c.weights = weights;
    c.variables = variables;
    const DecodedCall call = decode(c);
    const std::size_t n = call.sampleCount, columns = call.operand.cols;
    py::object outTD = py::none(), outRD = py::none();
    double *gTD = nullptr, *gRD = nullptr;
    if (call.variables != Variables::rd) {
        FortranArray a = fortran(n, columns);
        gTD = a.mutable_data();
        outTD = a;
    }
    if (call.variables != Variables::td) {
        FortranArray a = fortran(n, columns);
        gRD = a.mutable_data();
        outRD = a;
    }
    const SplineCall spline = splineCallOf(call);
    const double* g = call.operand.data;
    const dispatch::Plan plan =
        planOf(spline, dispatch::Kernel::gradient, Scratch{}, workersOf(threads));
    runKernel([&] { jacobianTransposeTimes(spline, g, columns, gTD, gRD, plan); });
    return py::make_tuple(outTD, outRD);
}

// plumeGridInterp: S' * F, N x K.
FortranArray interp(py::handle td, py::handle rd, const py::tuple& grid, py::handle F, bool sparse,
                    unsigned threads) {
    Call c(kInterpForm, td, rd, grid);
    c.operand = F;
    c.operandSparse = sparse;
    const DecodedCall call = decode(c);
    const std::size_t n = call.sampleCount, columns = call.operand.cols;
    FortranArray out = fortran(n, columns);
    double* values = out.mutable_data();
    const SplineCall spline = splineCall(call.TD, call.RD, n, call.grid);
    const double* f = call.operand.data;
    const dispatch::Plan plan =
        planOf(spline, dispatch::Kernel::interp, Scratch{}, workersOf(threads));
    runKernel([&] { splineInterp(spline, f, columns, values, plan); });
    return out;
}

// plumeGridJacobianMultiply: flag > 0 J_v * Y, flag < 0 J_v' * Y, flag == 0
// J_v' * (J_v * Y), with the module's scratch.
FortranArray multiply(py::handle td, py::handle rd, const py::tuple& grid, py::handle Y,
                      bool sparse, double flag, py::handle weights, py::object variables,
                      unsigned threads) {
    Call c(kMultiplyForm, td, rd, grid);
    c.operand = Y;
    c.operandSparse = sparse;
    c.flag = flag;
    c.weights = weights;
    c.variables = variables;
    const DecodedCall call = decode(c);
    const std::size_t n = call.sampleCount, cells = call.grid.cells();
    const std::size_t columns = call.operand.cols;
    const SplineCall spline = splineCallOf(call);
    const Variables v = call.variables;
    const std::size_t rows = variableRows(spline, v);
    const double* y = call.operand.data;
    const unsigned workers = workersOf(threads);
    if (call.flag > 0.0) {
        FortranArray W = fortran(cells, columns);
        double* w = W.mutable_data();
        Scratch scratch = kernelScratch(spline, dispatch::Kernel::jacobianTimes, workers);
        const dispatch::Plan plan =
            planOf(spline, dispatch::Kernel::jacobianTimes, scratch, workers);
        runKernel([&] { jacobianTimes(spline, v, y, columns, w, plan); });
        return W;
    }
    if (call.flag < 0.0) {
        FortranArray W = fortran(rows, columns);
        double* w = W.mutable_data();
        const dispatch::Plan plan = planOf(spline, dispatch::Kernel::gradient, Scratch{}, workers);
        runKernel([&] { jacobianTransposeTimes(spline, v, y, columns, w, plan); });
        return W;
    }
    if (n == 0) return fortran(0, columns);
    FortranArray W = fortran(rows, columns);
    double* w = W.mutable_data();
    std::unique_ptr<double[]> JY(new double[cells * columns]);
    Scratch scratch = kernelScratch(spline, dispatch::Kernel::jacobianTimes, workers);
    const dispatch::Plan forward =
        planOf(spline, dispatch::Kernel::jacobianTimes, scratch, workers);
    const dispatch::Plan transpose = planOf(spline, dispatch::Kernel::gradient, Scratch{}, workers);
    runKernel([&] { jacobianNormalTimes(spline, v, y, columns, JY.get(), w, forward, transpose); });
    return W;
}

// For the benchmark: the seconds one density kernel call takes, with its
// scratch as density() makes it, into `out` (a float64 array of the grid's
// cells in Fortran order, which the caller allocates with NumPy, as
// density() does), the arguments decoded before the clock starts: the
// kernel's own time, for a Python call's time to be set beside.
double kernelDensitySeconds(py::handle td, py::handle rd, const py::tuple& grid, FortranArray out,
                            unsigned threads) {
    Call c(kDensityForm, td, rd, grid);
    const DecodedCall call = decode(c);
    if (static_cast<std::uint64_t>(out.size()) != call.grid.cells())
        throw py::value_error("out must hold the grid's cells");
    const SplineCall spline = splineCallOf(call);
    double* d = out.mutable_data();
    py::gil_scoped_release release;
    const auto start = std::chrono::steady_clock::now();
    const unsigned workers = workersOf(threads);
    Scratch scratch = kernelScratch(spline, dispatch::Kernel::density, workers);
    splineDensity(spline, d, planOf(spline, dispatch::Kernel::density, scratch, workers));
    scratch.memory.reset();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

} // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "plumegrid's compiled core: the kernel behind the Octave modules, over NumPy";
    m.attr("__version__") = PLUMEGRID_VERSION;
    m.def("set_refusal_type", [](py::object type) {
        Py_XDECREF(refusalType);
        refusalType = type.release().ptr();
    });
    m.def("check_grid", &checkGrid);
    m.def("density", &density);
    m.def("density_fixed", &densityFixed);
    m.def("jacobian", &jacobian);
    m.def("gradient", &gradient);
    m.def("interp", &interp);
    m.def("multiply", &multiply);
    m.def("kernel_density_seconds", &kernelDensitySeconds);
}
