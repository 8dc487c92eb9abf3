# cri_add_test: a GoogleTest suite of ours, registered with CTest. Used by
# tests/; it also finds GoogleTest for tests/peer/.
find_package(GTest REQUIRED)
include(GoogleTest)

# CTest labels, so that one kind runs alone (ctest -L <label>):
#   unit         one process: a suite against in-process stand-in servers,
#                the module loaded from the build tree;
#   integration  beyond one process or the build tree: a real containerd
#                (tests/peer), the installed module in a host built apart;
#   smoke        the shipped programs end to end (tools_smoke, bench_smoke);
#   fuzz-replay  the fuzz targets over their committed corpus.

# cri_add_test(<name> <source>... [LIBS <lib>...] [LABEL <label>])
# LABEL defaults to unit. Suites that load the module get CRI_MODULE_PATH; they
# must not link the generated CRI code (cri_proto_static), which the module
# registers itself.
function(cri_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${CRI_WARNINGS})
  target_compile_definitions(${name} PRIVATE CRI_MODULE_PATH="$<TARGET_FILE:cri_client>")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        cri_module_loader)
  add_dependencies(${name} cri_client)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${ARG_LABEL})
endfunction()
