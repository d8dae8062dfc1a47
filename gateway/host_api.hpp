// The host's "mex.h", whichever the build supplies (GNU Octave's, MATLAB's,
// the test stand-in's). Modules are built with hidden visibility; the host's
// declarations, mexFunction among them, keep default visibility, so that
// mexFunction is the one symbol a module exports.
#pragma once

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif
#include "mex.h"
#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
