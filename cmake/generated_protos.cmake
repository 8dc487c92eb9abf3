# Generates the message and service code of the four schema files into the
# build tree. Nothing generated is committed or edited.
set(CRI_PROTO_DIR ${PROJECT_SOURCE_DIR}/proto)
set(CRI_GEN_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${CRI_GEN_DIR})

# cri_generate(<out-var> <name> [GRPC]) runs protoc (and the gRPC plugin) on
# proto/<name>.proto and appends the generated sources to <out-var>.
function(cri_generate out_var name)
  set(outputs ${CRI_GEN_DIR}/${name}.pb.cc ${CRI_GEN_DIR}/${name}.pb.h)
  set(args --cpp_out=${CRI_GEN_DIR})
  if(ARGN STREQUAL "GRPC")
    list(APPEND outputs ${CRI_GEN_DIR}/${name}.grpc.pb.cc ${CRI_GEN_DIR}/${name}.grpc.pb.h)
    list(APPEND args --grpc_out=${CRI_GEN_DIR} --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${PROTOC} -I${CRI_PROTO_DIR} ${args} ${CRI_PROTO_DIR}/${name}.proto
    DEPENDS ${CRI_PROTO_DIR}/${name}.proto
    COMMENT "Generating code for ${name}.proto"
    VERBATIM)
  set(${out_var} ${${out_var}} ${outputs} PARENT_SCOPE)
endfunction()

# Link order puts runtime.v1alpha2 first, then runtime.v1, then gogo.proto;
# registration does not depend on it.
set(CRI_PROTO_SOURCES)
cri_generate(CRI_PROTO_SOURCES api-lite GRPC)
cri_generate(CRI_PROTO_SOURCES api-v1-lite GRPC)
cri_generate(CRI_PROTO_SOURCES gogo)
add_library(cri_proto OBJECT ${CRI_PROTO_SOURCES})
target_include_directories(cri_proto SYSTEM PUBLIC ${CRI_GEN_DIR})
target_link_libraries(cri_proto PUBLIC PkgConfig::GRPCPP PkgConfig::PROTOBUF)
target_compile_options(cri_proto PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)

set(CONTAINERD_PROTO_SOURCES)
cri_generate(CONTAINERD_PROTO_SOURCES containerd-containers-lite GRPC)
add_library(containerd_proto OBJECT ${CONTAINERD_PROTO_SOURCES})
target_include_directories(containerd_proto SYSTEM PUBLIC ${CRI_GEN_DIR})
target_link_libraries(containerd_proto PUBLIC PkgConfig::GRPCPP PkgConfig::PROTOBUF)
target_compile_options(containerd_proto PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)

# The same generated code as static libraries, for tests that exercise the
# generated classes directly. Such a test must not also load the module: both
# would register the same files in protobuf's one generated pool.
add_library(cri_proto_static STATIC $<TARGET_OBJECTS:cri_proto>)
target_include_directories(cri_proto_static SYSTEM PUBLIC ${CRI_GEN_DIR})
target_link_libraries(cri_proto_static PUBLIC PkgConfig::GRPCPP PkgConfig::PROTOBUF)
add_library(containerd_proto_static STATIC $<TARGET_OBJECTS:containerd_proto>)
target_include_directories(containerd_proto_static SYSTEM PUBLIC ${CRI_GEN_DIR})
target_link_libraries(containerd_proto_static PUBLIC PkgConfig::GRPCPP PkgConfig::PROTOBUF)
