# The loadable modules and how each host's build of one is made.
#
# The modules are the rows of the registry, gateway/modules.hpp (read here as
# text): each is gateway/<name>.cpp (its own mexFunction) with its help file
# gateway/<name>.m. Every other gateway/*.cpp is shared gateway code linked
# into every module. The Octave package and plumeGridBuild.m find the modules
# by their two files, so the build stops when the registry and gateway/
# disagree. A gateway/plumeGrid*.m without a .cpp is an Octave function of its
# own, shipped beside the modules as it is.
#
#   PLUMEGRID_MODULES           module names, in registry order (a row's place
#                               is its fuzz row)
#   PLUMEGRID_MODULE_<name>_OPERAND, _OUTPUTS, _JACOBIAN_FROM, _OPTIONS
#                               its columns: None, G, F or YAndFlag; the most
#                               outputs; the output count from which it writes
#                               a Jacobian (0: never); its option names
#                               (Weights, Variables, ...), a list
#   PLUMEGRID_FUNCTIONS         names of the Octave functions without a module, sorted
#   PLUMEGRID_GATEWAY_SOURCES   the shared gateway sources (full paths), sorted
set(PLUMEGRID_REGISTRY ${PROJECT_SOURCE_DIR}/gateway/modules.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PLUMEGRID_REGISTRY})
set(row_regex "^ *{\"([A-Za-z0-9_]+)\", *Operand::([A-Za-z]+), *([0-9]+), *([0-9]+), *([^}]*)},")
file(STRINGS ${PLUMEGRID_REGISTRY} rows REGEX "${row_regex}")
set(PLUMEGRID_MODULES "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "${row_regex}" row "${row}")
  set(name ${CMAKE_MATCH_1})
  set(PLUMEGRID_MODULE_${name}_OPERAND ${CMAKE_MATCH_2})
  set(PLUMEGRID_MODULE_${name}_OUTPUTS ${CMAKE_MATCH_3})
  set(PLUMEGRID_MODULE_${name}_JACOBIAN_FROM ${CMAKE_MATCH_4})
  # "kWeights | kVariables" -> Weights;Variables, "0" -> nothing.
  string(REGEX MATCHALL "k[A-Za-z]+" options "${CMAKE_MATCH_5}")
  list(TRANSFORM options REPLACE "^k" "")
  set(PLUMEGRID_MODULE_${name}_OPTIONS ${options})
  list(APPEND PLUMEGRID_MODULES ${name})
endforeach()
if(NOT PLUMEGRID_MODULES)
  message(FATAL_ERROR "no module rows found in ${PLUMEGRID_REGISTRY}")
endif()
file(GLOB module_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gateway/plumeGrid*.cpp)
file(GLOB gateway_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gateway/*.cpp)
# The names reach the generated build's shell commands and make's own
# expansion ($(...) in a name breaks the link): only letters, digits, _ . -,
# as the Octave package and plumeGridBuild.m require. (A ';' in a name splits
# it here, into pieces that fail the same test.)
foreach(source IN LISTS gateway_sources)
  get_filename_component(folder "${source}" DIRECTORY)
  get_filename_component(name "${source}" NAME)
  if(NOT folder STREQUAL "${PROJECT_SOURCE_DIR}/gateway" OR NOT name MATCHES "^[A-Za-z0-9_.-]+\\.cpp$")
    message(FATAL_ERROR "gateway/ holds a source named with characters other than letters, digits, "
                        "'_', '.' and '-' (\"${source}\"): rename or remove it")
  endif()
endforeach()
list(REMOVE_ITEM gateway_sources ${module_sources})
list(SORT gateway_sources)
set(PLUMEGRID_GATEWAY_SOURCES ${gateway_sources})
set(found "")
foreach(source IN LISTS module_sources)
  get_filename_component(name ${source} NAME_WE)
  list(APPEND found ${name})
  if(NOT name IN_LIST PLUMEGRID_MODULES)
    message(FATAL_ERROR "gateway/${name}.cpp is a module but has no row in gateway/modules.hpp")
  endif()
endforeach()
foreach(name IN LISTS PLUMEGRID_MODULES)
  if(NOT name IN_LIST found)
    message(FATAL_ERROR "gateway/modules.hpp has a row for ${name} but there is no gateway/${name}.cpp")
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/gateway/${name}.m)
    message(FATAL_ERROR "gateway/${name}.cpp is a module but has no help file gateway/${name}.m")
  endif()
endforeach()
file(GLOB function_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gateway/plumeGrid*.m)
set(PLUMEGRID_FUNCTIONS "")
foreach(file IN LISTS function_files)
  get_filename_component(name ${file} NAME_WE)
  if(NOT name IN_LIST PLUMEGRID_MODULES)
    list(APPEND PLUMEGRID_FUNCTIONS ${name})
  endif()
endforeach()
list(SORT PLUMEGRID_FUNCTIONS)
unset(rows)
unset(row)
unset(options)
unset(found)
unset(module_sources)
unset(gateway_sources)
unset(function_files)

# The registry for Octave scripts (tests, benchmarks): plumegrid_modules() in
# PLUMEGRID_OCTAVE_REGISTRY_DIR, every module in registry order with its
# columns.
set(PLUMEGRID_OCTAVE_REGISTRY_DIR ${PROJECT_BINARY_DIR}/registry)
set(rows "")
foreach(name IN LISTS PLUMEGRID_MODULES)
  set(options "")
  foreach(option IN LISTS PLUMEGRID_MODULE_${name}_OPTIONS)
    list(APPEND options "'${option}'")
  endforeach()
  list(JOIN options ", " options)
  string(APPEND rows "  modules(end+1) = struct ('name', '${name}', "
         "'operand', '${PLUMEGRID_MODULE_${name}_OPERAND}', "
         "'maxOutputs', ${PLUMEGRID_MODULE_${name}_OUTPUTS}, "
         "'jacobianFrom', ${PLUMEGRID_MODULE_${name}_JACOBIAN_FROM}, "
         "'options', {{${options}}});\n")
endforeach()
file(CONFIGURE OUTPUT ${PLUMEGRID_OCTAVE_REGISTRY_DIR}/plumegrid_modules.m CONTENT
"function modules = plumegrid_modules ()
  % Every module in the order of the registry gateway/modules.hpp, which
  % cmake/Modules.cmake wrote this file from: its name, its operand (None, G,
  % F or YAndFlag), its most outputs, the output count from which it writes a
  % Jacobian (0: never) and its option names.
  modules = struct ('name', {}, 'operand', {}, 'maxOutputs', {}, 'jacobianFrom', {}, ...
                    'options', {});
${rows}end
")
unset(rows)
unset(options)

# mkoctfile names Octave's headers and libraries; asked once per build tree.
macro(plumegrid_find_octave)
  if(NOT MKOCTFILE)
    find_program(MKOCTFILE mkoctfile)
  endif()
  if(NOT MKOCTFILE)
    message(FATAL_ERROR "mkoctfile not found: install GNU Octave's development files "
                        "(Debian: apt-get install octave octave-dev), or configure with "
                        "-DPLUMEGRID_OCTAVE=OFF")
  endif()
  if(NOT OCTAVE_INCLUDE_DIR)
    execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                    OUTPUT_VARIABLE include_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR
                    OUTPUT_VARIABLE lib_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(OCTAVE_INCLUDE_DIR ${include_dir} CACHE INTERNAL "Octave's headers (mkoctfile)")
    set(OCTAVE_LIB_DIR ${lib_dir} CACHE INTERNAL "Octave's libraries (mkoctfile)")
  endif()
endmacro()

# plumegrid_add_octave_module(<name> SOURCES <files...> OUTPUT_DIRECTORY <dir>
#                             [MEX] [HELP <file.m>] [LIBRARIES <targets...>])
# The native form (default), target <name>_octave: <dir>/<name>.oct, an
# oct-file built with the native host adapter (PLUMEGRID_OCTAVE_NATIVE). With
# MEX, target <name>_octave_mex: <dir>/<name>.mex through Octave's MEX layer.
# HELP copies the help file beside it as <dir>/<name>.m (`help` reads it for
# both forms; Octave calls the module). Also lists the target in the global
# property PLUMEGRID_OCTAVE_TARGETS.
function(plumegrid_add_octave_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "MEX" "OUTPUT_DIRECTORY;HELP" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES OR NOT arg_OUTPUT_DIRECTORY)
    message(FATAL_ERROR "plumegrid_add_octave_module(${name}): SOURCES and OUTPUT_DIRECTORY needed")
  endif()
  plumegrid_find_octave()
  if(arg_MEX)
    set(target ${name}_octave_mex)
    set(suffix .mex)
  else()
    set(target ${name}_octave)
    set(suffix .oct)
  endif()
  add_library(${target} MODULE ${arg_SOURCES})
  if(NOT arg_MEX)
    target_compile_definitions(${target} PRIVATE PLUMEGRID_OCTAVE_NATIVE)
  endif()
  target_include_directories(${target} PRIVATE ${OCTAVE_INCLUDE_DIR} ${OCTAVE_INCLUDE_DIR}/..)
  target_link_directories(${target} PRIVATE ${OCTAVE_LIB_DIR})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} plumegrid_warnings octinterp octave)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ${suffix}
    LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  if(arg_HELP)
    # configure_file re-copies the help text whenever it changes.
    configure_file(${arg_HELP} ${arg_OUTPUT_DIRECTORY}/${name}.m COPYONLY)
  endif()
  set_property(GLOBAL APPEND PROPERTY PLUMEGRID_OCTAVE_TARGETS ${target})
endfunction()

# plumegrid_add_standin_module(<name> SOURCES <files...> [LIBRARIES <targets...>])
# Target <name>_standin: build/matlab-standin/<name>.mexa64, built against the 32-bit
# stand-in host (target matlab_standin) for the tests that load modules with dlopen.
function(plumegrid_add_standin_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_library(${name}_standin MODULE ${arg_SOURCES})
  target_link_libraries(${name}_standin PRIVATE matlab_standin ${arg_LIBRARIES} plumegrid_warnings)
  set_target_properties(${name}_standin PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mexa64"
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/matlab-standin)
  set_property(GLOBAL APPEND PROPERTY PLUMEGRID_STANDIN_TARGETS ${name}_standin)
endfunction()
