# `cmake --install <build> [--prefix <dir>]`: the Octave modules and every help
# file and function beside them, as in <build>/octave, into
# <prefix>/lib/plumegrid/octave (CMAKE_INSTALL_LIBDIR may rename lib), for
# `addpath` in users' scripts. Only what the build wrote is installed; the
# test-only modules live elsewhere and stay out.
include(GNUInstallDirs)
set(PLUMEGRID_INSTALL_OCTAVE_DIR ${CMAKE_INSTALL_LIBDIR}/plumegrid/octave CACHE STRING
    "Where cmake --install puts the Octave modules, below the install prefix")
if(PLUMEGRID_OCTAVE)
  install(DIRECTORY ${PLUMEGRID_OCTAVE_DIR}/ DESTINATION ${PLUMEGRID_INSTALL_OCTAVE_DIR}
          FILES_MATCHING PATTERN "plumeGrid*.mex" PATTERN "plumeGrid*.oct" PATTERN "plumeGrid*.m")
endif()
