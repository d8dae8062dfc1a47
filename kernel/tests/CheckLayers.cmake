# cmake -DKERNEL_DIR=<kernel/> -P CheckLayers.cmake
# The kernel's include graph in layers, top to bottom; a file includes only
# files of its own layer or a lower one, and a public header (include/) only
# public headers. A source belongs to its header's layer. Every kernel file
# must have a layer here, so a new one is placed on purpose.
# 1 interface: the entry points a front end calls, and their sources
set(layer1 include/plumegrid/density.hpp src/density.cpp include/plumegrid/products.hpp
    src/products.cpp include/plumegrid/interp.hpp src/interp.cpp
    include/plumegrid/canonical_jacobian.hpp src/canonical_jacobian.cpp
    include/plumegrid/finite.hpp src/finite.cpp)
# 2 the dispatch point, its tuned constants, and the sample chunks of
# threaded gathers
set(layer2 src/dispatch.hpp src/dispatch.cpp src/tuning.hpp src/chunks.hpp)
# 3 strategies: destination tiles and bands; a call's workers
set(layer3 src/tiles.hpp src/tiles_avx2.cpp src/bands.hpp src/bands_avx2.cpp src/threads.hpp
    src/threads.cpp)
# 4 target paths: the AVX2 kernels and their lane-wise engine
set(layer4 src/target.hpp src/engine_avx2.hpp src/gather_avx2.hpp src/density_avx2.hpp
    src/density_avx2.cpp src/products_avx2.hpp src/products_avx2.cpp src/canonical_avx2.hpp
    src/canonical_avx2.cpp src/interp_avx2.hpp src/interp_avx2.cpp src/finite_avx2.hpp
    src/finite_avx2.cpp src/window_avx2.hpp)
# 5 engine: one sample's steps and the scalar references built on them
set(layer5 src/engine.hpp src/gather.hpp src/scalar_density.hpp src/scalar_products.hpp
    src/scalar_canonical.hpp)
# 6 the types every layer shares
set(layer6 include/plumegrid/call.hpp include/plumegrid/sparse_view.hpp
    include/plumegrid/variables.hpp include/plumegrid/plan.hpp include/plumegrid/index_widths.hpp)
# 7 stencil: one sample on one axis
set(layer7 include/plumegrid/stencil.hpp)

foreach(level RANGE 1 7)
  foreach(file IN LISTS layer${level})
    set(layer_of_${file} ${level})
  endforeach()
endforeach()
set(failures "")

file(GLOB_RECURSE found RELATIVE ${KERNEL_DIR} ${KERNEL_DIR}/include/*.hpp ${KERNEL_DIR}/src/*.hpp
     ${KERNEL_DIR}/src/*.cpp)
foreach(file IN LISTS found)
  if(NOT DEFINED layer_of_${file})
    string(APPEND failures "  ${file} has no layer (kernel/tests/CheckLayers.cmake)\n")
    continue()
  endif()
  file(STRINGS ${KERNEL_DIR}/${file} includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" name "${line}")
    if(name MATCHES "^plumegrid/")
      set(target include/${name})
    else()
      set(target src/${name})
    endif()
    if(NOT EXISTS ${KERNEL_DIR}/${target})
      string(APPEND failures "  ${file} includes ${name}, which is not a kernel file\n")
      continue()
    endif()
    if(file MATCHES "^include/" AND NOT target MATCHES "^include/")
      string(APPEND failures "  public ${file} includes the internal ${target}\n")
    endif()
    if(layer_of_${target} LESS layer_of_${file})
      string(APPEND failures
             "  ${file} (layer ${layer_of_${file}}) includes ${target} (layer ${layer_of_${target}})\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "The kernel's include layers do not hold:\n${failures}")
endif()
