// What the loaded module leaves in protobuf's generated descriptor pool: the
// three schema files, their options, the gogoproto extensions and the indices
// and names of every message, enum and method. This executable carries no
// generated code of its own, so everything it finds there came from the module.
#include <dlfcn.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;

// The pool finds files by the exact name they were registered under, so these strings are lookup
// keys and not paths on disk.
constexpr char kV1File[] = "api-v1-lite.proto";
constexpr char kV1Alpha2File[] = "api-lite.proto";
constexpr char kGogoFile[] = "gogo.proto";

// Fixture that loads the module once and gives the tests read access to the pool. Tests go through
// pool(), File() and ProtoOf() and change nothing, so they can run in any order.
class SchemaPoolTest : public ::testing::Test {
 protected:
  // The module stays loaded for the rest of the process: the pool keeps
  // pointers into its embedded descriptors.
  static void SetUpTestSuite() {
    // Loading the library runs its static initializers, which is when generated protobuf code
    // registers its descriptors, so no call into the module is needed. RTLD_NOW makes an
    // unresolved symbol fail here instead of later in a test. RTLD_LOCAL keeps the module's
    // symbols out of global lookup, so the tests see the schemas only because both sides use the
    // same libprotobuf. The null check keeps a repeated run of the suite from loading again.
    if (module_ == nullptr) module_ = dlopen(CRI_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  }

  // A fatal failure in SetUp makes gtest skip the test body, so no test queries the pool when the
  // module failed to load.
  void SetUp() override { ASSERT_NE(module_, nullptr) << dlerror(); }

  // The process-wide pool for compiled-in descriptors. It builds a file from its registered bytes
  // the first time a lookup needs it, and it owns the descriptors it returns, so callers never
  // free them.
  static const pb::DescriptorPool* pool() { return pb::DescriptorPool::generated_pool(); }

  // gtest's ASSERT macros work only in functions returning void, so a missing file is recorded
  // with EXPECT and null is still returned. Callers must check the result before using it.
  static const pb::FileDescriptor* File(const std::string& name) {
    const pb::FileDescriptor* file = pool()->FindFileByName(name);
    EXPECT_NE(file, nullptr) << name;
    return file;
  }

  // Turns the built descriptor back into its proto form, where sizes and the presence of optional
  // fields can be checked. If the file is missing, File() has already recorded the failure and the
  // result is an empty proto.
  static pb::FileDescriptorProto ProtoOf(const std::string& name) {
    pb::FileDescriptorProto proto;
    if (const pb::FileDescriptor* file = File(name)) file->CopyTo(&proto);
    return proto;
  }

 private:
  // Handle shared by the tests of this suite; null until dlopen succeeds. It is never passed to
  // dlclose.
  static void* module_;
};

void* SchemaPoolTest::module_ = nullptr;

TEST_F(SchemaPoolTest, RegistersEachSchemaFileOnce) {
  std::vector<std::string> names;
  // Asks the database of registered files behind the pool, not the pool itself, because the pool
  // has no call that lists its files.
  ASSERT_TRUE(pb::DescriptorPool::internal_generated_database()->FindAllFileNames(&names));
  struct Case {
    const char* file;
    const char* package;
  };
  for (const Case& c : {Case{kGogoFile, "gogoproto"}, Case{kV1File, "runtime.v1"},
                        Case{kV1Alpha2File, "runtime.v1alpha2"}}) {
    SCOPED_TRACE(c.file);
    // Each element is a std::string compared with a C string, so this matches by content. A count
    // of 0 would mean the file never registered.
    EXPECT_EQ(std::count(names.begin(), names.end(), c.file), 1);
    const pb::FileDescriptor* file = File(c.file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), c.package);
  }
}

// The byte count is a cheap check over a whole schema: adding a field, an option or a longer name
// changes it. An edit that keeps the length, such as a rename to an equally long name, passes here
// and is left to the tests that compare names. A deliberate schema change needs new numbers in
// this table.
TEST_F(SchemaPoolTest, CriDescriptorsSerializeToTheirEmbeddedSizes) {
  struct Case {
    const char* file;
    size_t bytes;
  };
  for (const Case& c : {Case{kV1File, 5879}, Case{kV1Alpha2File, 6068}}) {
    SCOPED_TRACE(c.file);
    pb::FileDescriptorProto proto = ProtoOf(c.file);
    // ByteSizeLong computes the wire size of the proto rebuilt by CopyTo, so it covers names,
    // numbers, types and options without writing the bytes out.
    EXPECT_EQ(proto.ByteSizeLong(), c.bytes);
    EXPECT_EQ(proto.syntax(), "proto3");
    // The CRI files set gogoproto options but declare no extensions of their own; using an
    // extension does not count as declaring one.
    EXPECT_EQ(proto.extension_size(), 0);
  }
}

TEST_F(SchemaPoolTest, CriFilesDependOnlyOnGogo) {
  for (const char* name : {kV1File, kV1Alpha2File}) {
    SCOPED_TRACE(name);
    const pb::FileDescriptor* file = File(name);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->dependency_count(), 1);
    EXPECT_EQ(file->dependency(0)->name(), kGogoFile);
    // A public dependency would pass gogo.proto on to whoever imports the CRI file, and a weak one
    // could be absent at run time. Both counts at zero make it a plain import.
    EXPECT_EQ(file->public_dependency_count(), 0);
    EXPECT_EQ(file->weak_dependency_count(), 0);
  }
}

TEST_F(SchemaPoolTest, GogoFileIsProto2OverDescriptorProtoWithOnlyExtensions) {
  const pb::FileDescriptor* gogo = File(kGogoFile);
  ASSERT_NE(gogo, nullptr);
  EXPECT_EQ(gogo->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
  // A file with no syntax line is proto2, and CopyTo leaves the field unset in that case, so the
  // proto2 result above goes together with an absent field here.
  EXPECT_FALSE(ProtoOf(kGogoFile).has_syntax());
  ASSERT_EQ(gogo->dependency_count(), 1);
  // The import is needed because the extensions extend the option messages declared in
  // descriptor.proto.
  EXPECT_EQ(gogo->dependency(0)->name(), "google/protobuf/descriptor.proto");
  EXPECT_EQ(gogo->message_type_count(), 0);
  EXPECT_EQ(gogo->enum_type_count(), 0);
  EXPECT_EQ(gogo->service_count(), 0);
  EXPECT_EQ(gogo->options().java_package(), "com.google.protobuf");
  EXPECT_EQ(gogo->options().java_outer_classname(), "GoGoProtos");
  // Only presence is checked for go_package; its value is not pinned.
  EXPECT_TRUE(gogo->options().has_go_package());
}

// The seven gogoproto options both CRI files set, with their values.
struct GogoOption {
  // Full name including the package, as FindExtensionByName expects. GogoExtension::name further
  // down leaves the package out.
  const char* name;
  bool value;
};
// The entries with false matter as much as the others: the schema sets them explicitly, so they
// must be present as well as false. The size of this table also feeds the count of set fields in
// the test below.
constexpr GogoOption kCriGogoOptions[] = {
    {"gogoproto.goproto_stringer_all", false},
    {"gogoproto.stringer_all", true},
    {"gogoproto.goproto_getters_all", true},
    {"gogoproto.marshaler_all", true},
    {"gogoproto.sizer_all", true},
    {"gogoproto.unmarshaler_all", true},
    {"gogoproto.goproto_unrecognized_all", false},
};

TEST_F(SchemaPoolTest, CriFileOptionsReadBackAsGogoExtensionValues) {
  struct Case {
    const char* file;
    const char* go_package;
  };
  for (const Case& c : {Case{kV1File, "v1"}, Case{kV1Alpha2File, "v1alpha2"}}) {
    SCOPED_TRACE(c.file);
    const pb::FileDescriptor* file = File(c.file);
    ASSERT_NE(file, nullptr);
    const pb::FileOptions& options = file->options();
    // This executable has no generated gogoproto identifiers to pass to GetExtension, so the
    // values are read through reflection with descriptors looked up by name.
    const pb::Reflection* reflection = options.GetReflection();
    EXPECT_EQ(options.go_package(), c.go_package);
    for (const GogoOption& option : kCriGogoOptions) {
      SCOPED_TRACE(option.name);
      const pb::FieldDescriptor* extension = pool()->FindExtensionByName(option.name);
      ASSERT_NE(extension, nullptr);
      // Presence is checked apart from the value because an unset bool also reads as false.
      // Without this line, a missing goproto_stringer_all would look the same as one set to false.
      EXPECT_TRUE(reflection->HasField(options, extension));
      EXPECT_EQ(reflection->GetBool(options, extension), option.value);
    }
    // Parsed as known extensions, nothing is left over; and nothing beyond
    // go_package and the seven is set (no optimize_for, arenas or services).
    EXPECT_EQ(reflection->GetUnknownFields(options).field_count(), 0);
    std::vector<const pb::FieldDescriptor*> set_fields;
    reflection->ListFields(options, &set_fields);
    // ListFields returns the set fields, extensions included: go_package plus the seven options
    // makes 8. A ninth option in either schema fails here even if its value is harmless.
    EXPECT_EQ(set_fields.size(), 1 + std::size(kCriGogoOptions));
  }
}

TEST_F(SchemaPoolTest, UnsetGogoOptionsReadAsDefaults) {
  struct Case {
    const char* extension;
    // Points into options owned by the descriptors, which outlive the test.
    const pb::Message* options;  // an option message that does not set it
  };
  const pb::FileDescriptor* v1 = File(kV1File);
  ASSERT_NE(v1, nullptr);
  const pb::Descriptor* status = v1->FindMessageTypeByName("PodSandboxStatus");
  ASSERT_NE(status, nullptr);
  // One case for each kind of option message: file, message, field and enum. The first two
  // extensions are bools and the last two are strings, so both branches below run.
  for (const Case& c :
       {Case{"gogoproto.face_all", &v1->options()}, Case{"gogoproto.stringer", &status->options()},
        Case{"gogoproto.customname", &status->field(0)->options()},
        Case{"gogoproto.enum_customname", &v1->enum_type(0)->options()}}) {
    SCOPED_TRACE(c.extension);
    const pb::FieldDescriptor* extension = pool()->FindExtensionByName(c.extension);
    ASSERT_NE(extension, nullptr);
    const pb::Reflection* reflection = c.options->GetReflection();
    EXPECT_FALSE(reflection->HasField(*c.options, extension));
    // The getter must match the field's type, because protobuf treats a mismatched reflection call
    // as a fatal error and ends the process.
    if (extension->type() == pb::FieldDescriptor::TYPE_STRING) {
      EXPECT_EQ(reflection->GetString(*c.options, extension), "");
    } else {
      EXPECT_FALSE(reflection->GetBool(*c.options, extension));
    }
  }
}

// gogo.proto's extensions in schema order.
struct GogoExtension {
  // Name without the gogoproto package; the tests add the prefix before they compare or look up.
  const char* name;
  int number;
  const char* extendee;  // short name of the google.protobuf option message
  bool is_string;
};
// Entry i is compared with the i-th extension of the file, so the order is part of the check and
// the table must not be sorted. It does not follow the numbers: enumvalue_customname (66001) comes
// before goproto_getters_all (63001), and stringer (67008) stands between 64007 and 64009.
constexpr GogoExtension kGogoExtensions[] = {
    {"goproto_enum_prefix", 62001, "EnumOptions", false},
    {"goproto_enum_stringer", 62021, "EnumOptions", false},
    {"enum_stringer", 62022, "EnumOptions", false},
    {"enum_customname", 62023, "EnumOptions", true},
    {"enumdecl", 62024, "EnumOptions", false},
    {"enumvalue_customname", 66001, "EnumValueOptions", true},
    {"goproto_getters_all", 63001, "FileOptions", false},
    {"goproto_enum_prefix_all", 63002, "FileOptions", false},
    {"goproto_stringer_all", 63003, "FileOptions", false},
    {"verbose_equal_all", 63004, "FileOptions", false},
    {"face_all", 63005, "FileOptions", false},
    {"gostring_all", 63006, "FileOptions", false},
    {"populate_all", 63007, "FileOptions", false},
    {"stringer_all", 63008, "FileOptions", false},
    {"onlyone_all", 63009, "FileOptions", false},
    {"equal_all", 63013, "FileOptions", false},
    {"description_all", 63014, "FileOptions", false},
    {"testgen_all", 63015, "FileOptions", false},
    {"benchgen_all", 63016, "FileOptions", false},
    {"marshaler_all", 63017, "FileOptions", false},
    {"unmarshaler_all", 63018, "FileOptions", false},
    {"stable_marshaler_all", 63019, "FileOptions", false},
    {"sizer_all", 63020, "FileOptions", false},
    {"goproto_enum_stringer_all", 63021, "FileOptions", false},
    {"enum_stringer_all", 63022, "FileOptions", false},
    {"unsafe_marshaler_all", 63023, "FileOptions", false},
    {"unsafe_unmarshaler_all", 63024, "FileOptions", false},
    {"goproto_extensions_map_all", 63025, "FileOptions", false},
    {"goproto_unrecognized_all", 63026, "FileOptions", false},
    {"gogoproto_import", 63027, "FileOptions", false},
    {"protosizer_all", 63028, "FileOptions", false},
    {"compare_all", 63029, "FileOptions", false},
    {"typedecl_all", 63030, "FileOptions", false},
    {"enumdecl_all", 63031, "FileOptions", false},
    {"goproto_registration", 63032, "FileOptions", false},
    {"messagename_all", 63033, "FileOptions", false},
    {"goproto_sizecache_all", 63034, "FileOptions", false},
    {"goproto_unkeyed_all", 63035, "FileOptions", false},
    {"goproto_getters", 64001, "MessageOptions", false},
    {"goproto_stringer", 64003, "MessageOptions", false},
    {"verbose_equal", 64004, "MessageOptions", false},
    {"face", 64005, "MessageOptions", false},
    {"gostring", 64006, "MessageOptions", false},
    {"populate", 64007, "MessageOptions", false},
    {"stringer", 67008, "MessageOptions", false},
    {"onlyone", 64009, "MessageOptions", false},
    {"equal", 64013, "MessageOptions", false},
    {"description", 64014, "MessageOptions", false},
    {"testgen", 64015, "MessageOptions", false},
    {"benchgen", 64016, "MessageOptions", false},
    {"marshaler", 64017, "MessageOptions", false},
    {"unmarshaler", 64018, "MessageOptions", false},
    {"stable_marshaler", 64019, "MessageOptions", false},
    {"sizer", 64020, "MessageOptions", false},
    {"unsafe_marshaler", 64023, "MessageOptions", false},
    {"unsafe_unmarshaler", 64024, "MessageOptions", false},
    {"goproto_extensions_map", 64025, "MessageOptions", false},
    {"goproto_unrecognized", 64026, "MessageOptions", false},
    {"protosizer", 64028, "MessageOptions", false},
    {"compare", 64029, "MessageOptions", false},
    {"typedecl", 64030, "MessageOptions", false},
    {"messagename", 64033, "MessageOptions", false},
    {"goproto_sizecache", 64034, "MessageOptions", false},
    {"goproto_unkeyed", 64035, "MessageOptions", false},
    {"nullable", 65001, "FieldOptions", false},
    {"embed", 65002, "FieldOptions", false},
    {"customtype", 65003, "FieldOptions", true},
    {"customname", 65004, "FieldOptions", true},
    {"jsontag", 65005, "FieldOptions", true},
    {"moretags", 65006, "FieldOptions", true},
    {"casttype", 65007, "FieldOptions", true},
    {"castkey", 65008, "FieldOptions", true},
    {"castvalue", 65009, "FieldOptions", true},
    {"stdtime", 65010, "FieldOptions", false},
    {"stdduration", 65011, "FieldOptions", false},
    {"wktpointer", 65012, "FieldOptions", false},
};

TEST_F(SchemaPoolTest, GogoDeclaresItsExtensionsInSchemaOrder) {
  const pb::FileDescriptor* gogo = File(kGogoFile);
  ASSERT_NE(gogo, nullptr);
  ASSERT_EQ(gogo->extension_count(), 76);
  // Both sizes are pinned before the loop, since one index runs over the descriptor and the table.
  // A new extension needs a table row and both counts raised.
  ASSERT_EQ(std::size(kGogoExtensions), 76u);
  for (int i = 0; i < gogo->extension_count(); ++i) {
    const GogoExtension& want = kGogoExtensions[i];
    const pb::FieldDescriptor* got = gogo->extension(i);
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got->full_name(), std::string("gogoproto.") + want.name);
    EXPECT_EQ(got->number(), want.number);
    // For an extension, containing_type() is the message being extended, not the place of
    // declaration. The declaring scope is extension_scope(), which is null for one declared at
    // file level.
    EXPECT_EQ(got->containing_type()->full_name(), std::string("google.protobuf.") + want.extendee);
    EXPECT_EQ(got->type(),
              want.is_string ? pb::FieldDescriptor::TYPE_STRING : pb::FieldDescriptor::TYPE_BOOL);
    EXPECT_EQ(got->label(), pb::FieldDescriptor::LABEL_OPTIONAL);
    // With no declared default, an unset extension falls back to its type's default, false or an
    // empty string, which UnsetGogoOptionsReadAsDefaults relies on.
    EXPECT_FALSE(got->has_default_value());
    EXPECT_EQ(got->extension_scope(), nullptr);
  }
}

// Each extension joined the runtime's extension registry with its type: an
// option message of the generated library parses it as a known extension
// instead of keeping it as an unknown field.
TEST_F(SchemaPoolTest, GogoExtensionsAreRegisteredWithTheRuntime) {
  for (const GogoExtension& want : kGogoExtensions) {
    SCOPED_TRACE(want.name);
    const pb::FieldDescriptor* extension =
        pool()->FindExtensionByName(std::string("gogoproto.") + want.name);
    ASSERT_NE(extension, nullptr);
    // The generated factory returns the compiled-in class for the option message, not a dynamic
    // one. Parsing then has to consult the runtime's extension registry, and finding the
    // descriptor in the pool would not be enough to pass.
    const pb::Message* prototype =
        pb::MessageFactory::generated_factory()->GetPrototype(extension->containing_type());
    ASSERT_NE(prototype, nullptr);
    // New() returns a heap object owned by the caller. A fresh message for each extension keeps
    // one parse from affecting the next.
    std::unique_ptr<pb::Message> options(prototype->New());
    // Tag, then either a varint 1 or a one-byte string "x".
    std::string wire;
    // The tag is the field number shifted left by 3, with the wire type in the low bits: 0 for a
    // varint, 2 for length-delimited data. It is written as a varint, 7 bits at a time with the
    // lowest first. For nullable, 65001 << 3 is 520008, which gives the bytes C8 DE 1F.
    for (uint64_t tag = (uint64_t(want.number) << 3) | (want.is_string ? 2 : 0);; tag >>= 7) {
      if (tag < 0x80) {
        wire.push_back(static_cast<char>(tag));
        break;
      }
      // The high bit tells the parser that more bytes follow; the final byte, written in the
      // branch above, leaves it clear.
      wire.push_back(static_cast<char>((tag & 0x7f) | 0x80));
    }
    // In the string case the first byte is the length, 1, and the second is the letter x, which is
    // not a hex digit and so ends the escape.
    wire += want.is_string ? std::string("\x01x", 2) : std::string("\x01", 1);
    ASSERT_TRUE(options->ParseFromString(wire));
    const pb::Reflection* reflection = options->GetReflection();
    EXPECT_EQ(reflection->GetUnknownFields(*options).field_count(), 0);
    // Fatal, because the value reads below would return defaults for a field that is not set and
    // only blur the cause.
    ASSERT_TRUE(reflection->HasField(*options, extension));
    if (want.is_string) {
      EXPECT_EQ(reflection->GetString(*options, extension), "x");
    } else {
      EXPECT_TRUE(reflection->GetBool(*options, extension));
    }
  }
}

// Top-level messages by descriptor index.
const std::vector<std::string> kV1Messages = {
    "VersionRequest",
    "VersionResponse",
    "Mount",
    "NamespaceOption",
    "Int64Value",
    "PodSandboxMetadata",
    "PodSandboxStatusRequest",
    "PodIP",
    "PodSandboxNetworkStatus",
    "Namespace",
    "LinuxPodSandboxStatus",
    "PodSandboxStatus",
    "PodSandboxStatusResponse",
    "PodSandboxStateValue",
    "PodSandboxFilter",
    "ListPodSandboxRequest",
    "PodSandbox",
    "ListPodSandboxResponse",
    "ImageSpec",
    "ContainerMetadata",
    "ContainerStateValue",
    "ContainerFilter",
    "ListContainersRequest",
    "Container",
    "ListContainersResponse",
    "ContainerStatusRequest",
    "ContainerStatus",
    "ContainerStatusResponse",
    "ImageFilter",
    "ListImagesRequest",
    "Image",
    "ListImagesResponse",
    "ImageStatusRequest",
    "ImageStatusResponse",
};
// The same 34 names as kV1Messages in a different order: Mount has index 2 there and 14 here. The
// two lists therefore cannot share one table.
const std::vector<std::string> kV1Alpha2Messages = {
    "VersionRequest",
    "VersionResponse",
    "PodSandboxStatusRequest",
    "PodSandboxMetadata",
    "PodIP",
    "PodSandboxNetworkStatus",
    "NamespaceOption",
    "Namespace",
    "LinuxPodSandboxStatus",
    "PodSandboxStatus",
    "PodSandboxStatusResponse",
    "ContainerStatusRequest",
    "ContainerMetadata",
    "ImageSpec",
    "Mount",
    "ContainerStatus",
    "ContainerStatusResponse",
    "ListPodSandboxRequest",
    "ListPodSandboxResponse",
    "PodSandbox",
    "PodSandboxFilter",
    "PodSandboxStateValue",
    "Container",
    "ContainerStateValue",
    "ContainerFilter",
    "ListContainersRequest",
    "ListContainersResponse",
    "Int64Value",
    "Image",
    "ImageStatusRequest",
    "ImageStatusResponse",
    "ListImagesResponse",
    "ImageFilter",
    "ListImagesRequest",
};

TEST_F(SchemaPoolTest, MessagesHaveTheirIndicesAndFullNames) {
  struct Case {
    const char* file;
    const char* package;
    const std::vector<std::string>* messages;
  };
  for (const Case& c : {Case{kV1File, "runtime.v1", &kV1Messages},
                        Case{kV1Alpha2File, "runtime.v1alpha2", &kV1Alpha2Messages}}) {
    SCOPED_TRACE(c.file);
    const pb::FileDescriptor* file = File(c.file);
    ASSERT_NE(file, nullptr);
    // Pins the count before the loop, so that both the table and message_type(i) are indexed
    // within range.
    ASSERT_EQ(file->message_type_count(), 34);
    for (int i = 0; i < 34; ++i) {
      const std::string full_name = std::string(c.package) + "." + (*c.messages)[i];
      const pb::Descriptor* by_name = pool()->FindMessageTypeByName(full_name);
      ASSERT_NE(by_name, nullptr) << full_name;
      EXPECT_EQ(by_name->index(), i) << full_name;
      EXPECT_EQ(by_name->file(), file) << full_name;
      // The pool holds one descriptor per type, so comparing pointers is enough to show that
      // lookup by name and lookup by index reach the same message.
      EXPECT_EQ(file->message_type(i), by_name) << full_name;
    }
  }
  // These two expectations are written out as numbers, apart from the table. The results can be
  // used without a null check because the loop above has already found both names, or the test
  // would have returned.
  EXPECT_EQ(pool()->FindMessageTypeByName("runtime.v1alpha2.ListPodSandboxRequest")->index(), 17);
  EXPECT_EQ(pool()->FindMessageTypeByName("runtime.v1alpha2.ListContainersResponse")->index(), 26);
  // Both versions use the same short names; the package keeps their types distinct in the one
  // pool.
  EXPECT_NE(pool()->FindMessageTypeByName("runtime.v1alpha2.PodSandboxStatus"),
            pool()->FindMessageTypeByName("runtime.v1.PodSandboxStatus"));
}

// Map fields of both versions with their entry types; runtime.v1 adds
// ImageSpec.annotations.
struct MapField {
  const char* message;
  const char* field;
  const char* entry;
};
// Protobuf names an entry type after its map field, in camel case with Entry added: label_selector
// becomes LabelSelectorEntry. There are 13 rows, and the totals in the test below depend on that
// number.
const std::vector<MapField> kSharedMapFields = {
    {"PodSandboxStatus", "labels", "LabelsEntry"},
    {"PodSandboxStatus", "annotations", "AnnotationsEntry"},
    {"PodSandboxStatusResponse", "info", "InfoEntry"},
    {"PodSandboxFilter", "label_selector", "LabelSelectorEntry"},
    {"PodSandbox", "labels", "LabelsEntry"},
    {"PodSandbox", "annotations", "AnnotationsEntry"},
    {"ContainerFilter", "label_selector", "LabelSelectorEntry"},
    {"Container", "labels", "LabelsEntry"},
    {"Container", "annotations", "AnnotationsEntry"},
    {"ContainerStatus", "labels", "LabelsEntry"},
    {"ContainerStatus", "annotations", "AnnotationsEntry"},
    {"ContainerStatusResponse", "info", "InfoEntry"},
    {"ImageStatusResponse", "info", "InfoEntry"},
};

// Counts the message itself and everything nested in it at any depth. PodSandboxStatus, with its
// two map entries, gives 3.
int CountMessageTypes(const pb::Descriptor* message) {
  int count = 1;
  for (int i = 0; i < message->nested_type_count(); ++i) {
    count += CountMessageTypes(message->nested_type(i));
  }
  return count;
}

TEST_F(SchemaPoolTest, MapFieldsHaveStringEntryTypes) {
  std::vector<MapField> v1_map_fields = kSharedMapFields;
  v1_map_fields.push_back({"ImageSpec", "annotations", "AnnotationsEntry"});
  struct Case {
    const char* file;
    const char* package;
    const std::vector<MapField>* map_fields;
    // Top-level messages plus map entries: 34 + 14 = 48 for runtime.v1 and 34 + 13 = 47 for
    // runtime.v1alpha2.
    int generated_types;
  };
  for (const Case& c : {Case{kV1File, "runtime.v1", &v1_map_fields, 48},
                        Case{kV1Alpha2File, "runtime.v1alpha2", &kSharedMapFields, 47}}) {
    SCOPED_TRACE(c.file);
    const pb::FileDescriptor* file = File(c.file);
    ASSERT_NE(file, nullptr);
    int types = 0;
    int entries = 0;
    for (int i = 0; i < file->message_type_count(); ++i) {
      types += CountMessageTypes(file->message_type(i));
      // Counts direct children only, whereas the line above counts every depth. When both totals
      // match, no nested type is anything but a direct child of a top-level message.
      entries += file->message_type(i)->nested_type_count();
    }
    EXPECT_EQ(types, c.generated_types);
    EXPECT_EQ(entries, static_cast<int>(c.map_fields->size()));
    for (const MapField& map : *c.map_fields) {
      const std::string owner = std::string(c.package) + "." + map.message;
      SCOPED_TRACE(owner + "." + map.field);
      const pb::Descriptor* message = pool()->FindMessageTypeByName(owner);
      ASSERT_NE(message, nullptr);
      const pb::FieldDescriptor* field = message->FindFieldByName(map.field);
      ASSERT_NE(field, nullptr);
      // On the wire a map is a repeated message field. is_map() confirms that the field's message
      // type is a map entry, which the checks below go on to examine.
      ASSERT_TRUE(field->is_map());
      const pb::Descriptor* entry = field->message_type();
      EXPECT_EQ(entry->full_name(), owner + "." + map.entry);
      EXPECT_EQ(entry->containing_type(), message);
      EXPECT_TRUE(entry->options().map_entry());
      // Protobuf fixes the shape of an entry as key = 1 and value = 2. The schema's own choice is
      // the two types, and here both are strings.
      ASSERT_EQ(entry->field_count(), 2);
      EXPECT_EQ(entry->field(0)->name(), "key");
      EXPECT_EQ(entry->field(0)->number(), 1);
      EXPECT_EQ(entry->field(0)->type(), pb::FieldDescriptor::TYPE_STRING);
      EXPECT_EQ(entry->field(1)->name(), "value");
      EXPECT_EQ(entry->field(1)->number(), 2);
      EXPECT_EQ(entry->field(1)->type(), pb::FieldDescriptor::TYPE_STRING);
    }
  }
}

// The fields that set the two versions apart, and Namespace's lone field 2.
TEST_F(SchemaPoolTest, VersionsDifferOnlyInTheirListedFields) {
  struct Case {
    const char* message;
    std::vector<int> numbers;
  };
  // The lists are compared whole, so count, numbers and declaration order must all match. For
  // Image, fields 7 and 8 exist only in runtime.v1; Namespace is the same in both, its single
  // field being number 2.
  const std::vector<Case> v1 = {{"runtime.v1.NamespaceOption", {1, 2, 3, 4}},
                                {"runtime.v1.ImageSpec", {1, 2}},
                                {"runtime.v1.Image", {1, 2, 3, 4, 5, 6, 7, 8}},
                                {"runtime.v1.Namespace", {2}}};
  const std::vector<Case> v1alpha2 = {{"runtime.v1alpha2.NamespaceOption", {1, 2, 3}},
                                      {"runtime.v1alpha2.ImageSpec", {1}},
                                      {"runtime.v1alpha2.Image", {1, 2, 3, 4, 5, 6}},
                                      {"runtime.v1alpha2.Namespace", {2}}};
  for (const std::vector<Case>* cases : {&v1, &v1alpha2}) {
    for (const Case& c : *cases) {
      SCOPED_TRACE(c.message);
      const pb::Descriptor* message = pool()->FindMessageTypeByName(c.message);
      ASSERT_NE(message, nullptr);
      std::vector<int> numbers;
      for (int i = 0; i < message->field_count(); ++i)
        numbers.push_back(message->field(i)->number());
      EXPECT_EQ(numbers, c.numbers);
    }
  }
  // ImageSpec has a nested type only where it has the annotations map, whose entry type is that
  // one child. The loop above has already shown that both messages exist.
  EXPECT_EQ(pool()->FindMessageTypeByName("runtime.v1alpha2.ImageSpec")->nested_type_count(), 0);
  EXPECT_EQ(pool()->FindMessageTypeByName("runtime.v1.ImageSpec")->nested_type_count(), 1);
}

TEST_F(SchemaPoolTest, EnumsHaveTheirIndicesAndValues) {
  using Values = std::vector<std::string>;
  // Value lists used by both versions are held once. NamespaceMode is spelled out per version
  // below because only runtime.v1 has TARGET.
  const Values mount = {"PROPAGATION_PRIVATE", "PROPAGATION_HOST_TO_CONTAINER",
                        "PROPAGATION_BIDIRECTIONAL"};
  const Values sandbox = {"SANDBOX_READY", "SANDBOX_NOTREADY"};
  const Values container = {"CONTAINER_CREATED", "CONTAINER_RUNNING", "CONTAINER_EXITED",
                            "CONTAINER_UNKNOWN"};
  struct Case {
    const char* full_name;
    int index;
    Values values;  // numbered 0, 1, ... in this order
  };
  // The index is the enum's position in its file and differs between versions: MountPropagation is
  // 0 in runtime.v1 and 3 in runtime.v1alpha2.
  const Case cases[] = {
      {"runtime.v1.MountPropagation", 0, mount},
      {"runtime.v1.NamespaceMode", 1, {"POD", "CONTAINER", "NODE", "TARGET"}},
      {"runtime.v1.PodSandboxState", 2, sandbox},
      {"runtime.v1.ContainerState", 3, container},
      {"runtime.v1alpha2.PodSandboxState", 0, sandbox},
      {"runtime.v1alpha2.NamespaceMode", 1, {"POD", "CONTAINER", "NODE"}},
      {"runtime.v1alpha2.ContainerState", 2, container},
      {"runtime.v1alpha2.MountPropagation", 3, mount},
  };
  for (const pb::FileDescriptor* file : {File(kV1File), File(kV1Alpha2File)}) {
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->enum_type_count(), 4) << file->name();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_name);
    const pb::EnumDescriptor* e = pool()->FindEnumTypeByName(c.full_name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->index(), c.index);
    // Null means the enum is declared at file level and not inside a message.
    EXPECT_EQ(e->containing_type(), nullptr);
    ASSERT_EQ(e->value_count(), static_cast<int>(c.values.size()));
    for (int i = 0; i < e->value_count(); ++i) {
      EXPECT_EQ(e->value(i)->name(), c.values[i]);
      // Number and position must agree, starting at 0, so a gap, an alias or a reordering fails
      // even when the names are right.
      EXPECT_EQ(e->value(i)->number(), i);
    }
  }
}

// Names carry no package, so one constant can describe a method in both versions; the test adds
// the package when it compares.
struct Method {
  const char* name;
  const char* request;
  const char* response;
};
// Methods are listed in schema order, because the test matches them by position.
struct Service {
  const char* name;
  std::vector<Method> methods;
};

const Method kVersion{"Version", "VersionRequest", "VersionResponse"};
const Method kPodSandboxStatus{"PodSandboxStatus", "PodSandboxStatusRequest",
                               "PodSandboxStatusResponse"};
const Method kListPodSandbox{"ListPodSandbox", "ListPodSandboxRequest", "ListPodSandboxResponse"};
const Method kListContainers{"ListContainers", "ListContainersRequest", "ListContainersResponse"};
const Method kContainerStatus{"ContainerStatus", "ContainerStatusRequest",
                              "ContainerStatusResponse"};
const Method kListImages{"ListImages", "ListImagesRequest", "ListImagesResponse"};
const Method kImageStatus{"ImageStatus", "ImageStatusRequest", "ImageStatusResponse"};

TEST_F(SchemaPoolTest, ServicesListTheirMethodsInSchemaOrderWithEmptyOptions) {
  struct Case {
    const char* file;
    const char* package;
    std::vector<Service> services;
  };
  // RuntimeService has the same five methods in both versions, but ContainerStatus comes last in
  // runtime.v1 and third in runtime.v1alpha2. ImageService is the same in both.
  const Case cases[] = {
      {kV1File,
       "runtime.v1",
       {{"RuntimeService",
         {kVersion, kPodSandboxStatus, kListPodSandbox, kListContainers, kContainerStatus}},
        {"ImageService", {kListImages, kImageStatus}}}},
      {kV1Alpha2File,
       "runtime.v1alpha2",
       {{"RuntimeService",
         {kVersion, kPodSandboxStatus, kContainerStatus, kListPodSandbox, kListContainers}},
        {"ImageService", {kListImages, kImageStatus}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const pb::FileDescriptor* file = File(c.file);
    ASSERT_NE(file, nullptr);
    // The proto form is needed for the options check below: a method descriptor's options()
    // returns a message whether or not the schema wrote one, so only the proto shows presence.
    const pb::FileDescriptorProto proto = ProtoOf(c.file);
    ASSERT_EQ(file->service_count(), static_cast<int>(c.services.size()));
    for (int s = 0; s < file->service_count(); ++s) {
      const pb::ServiceDescriptor* service = file->service(s);
      const std::string service_name = std::string(c.package) + "." + c.services[s].name;
      EXPECT_EQ(service->full_name(), service_name);
      // Fatal, since the loop indexes the expected methods by the descriptor's count.
      ASSERT_EQ(service->method_count(), static_cast<int>(c.services[s].methods.size()));
      for (int m = 0; m < service->method_count(); ++m) {
        const Method& want = c.services[s].methods[m];
        const pb::MethodDescriptor* method = service->method(m);
        SCOPED_TRACE(service_name + "/" + want.name);
        EXPECT_EQ(method->name(), want.name);
        EXPECT_EQ(method->input_type()->full_name(), std::string(c.package) + "." + want.request);
        EXPECT_EQ(method->output_type()->full_name(), std::string(c.package) + "." + want.response);
        // With neither side streaming, each method is a plain unary call.
        EXPECT_FALSE(method->client_streaming());
        EXPECT_FALSE(method->server_streaming());
        // `{}` after the response type leaves an options message that is
        // present and empty.
        const pb::MethodDescriptorProto& method_proto = proto.service(s).method(m);
        EXPECT_TRUE(method_proto.has_options());
        EXPECT_EQ(method_proto.options().ByteSizeLong(), 0u);
      }
    }
  }
}

}  // namespace
