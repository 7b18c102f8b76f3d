# Unity builds of the product's larger libraries: their sources compiled in units of eight, so that the Qt, OpenCV,
# Boost and system headers they share are read once a unit instead of once a file (most of each file's compile time).
include_guard(GLOBAL)

option(KOVREL_UNITY_BUILD "Compile the product's larger libraries in units of several sources" ON)

# kovrel_unity(<target> [APART <source>...]): compiles <target>'s sources in units of eight, with KOVREL_UNITY_BUILD.
# The sources named APART (relative to the target's folder) keep a constant, helper or type of the same name as
# another source's in their anonymous namespaces or as file statics: they are compiled one by one. A source that
# takes such a name later fails with a redefinition, and joins that list. Sanitized copies of the target
# (kovrel_sanitized_copies) compile the same sources apart.
function(kovrel_unity target)
  cmake_parse_arguments(U "" "" "APART" ${ARGN})
  get_target_property(dir ${target} SOURCE_DIR)
  list(TRANSFORM U_APART PREPEND "${dir}/")
  if(U_APART)
    set_source_files_properties(${U_APART} DIRECTORY "${dir}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(KOVREL_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A type of one file's anonymous namespace is then a member or base of another type in an included file, which
    # is what gcc's subobject-linkage warning is about in headers, not here.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
