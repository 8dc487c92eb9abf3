// InspectNativeContainer against a fake containerd, driven through the loaded
// module: argument checks, the cached channel, failures and the record copy.
#include <gmock/gmock.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_containerd.h"
#include "fakes/schema_codec.h"
#include "tests/native_host.h"

namespace cri_support::test {
namespace {

using fakes::Reply;
using std::chrono::milliseconds;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Matcher;

// Compared whole with the message the lookup hands back, so a change of wording in the module must
// be made here as well.
constexpr char kBadPathMessage[] = "containerd native: expected an absolute Unix socket path";
constexpr char kBadArgumentsMessage[] =
    "containerd native: invalid namespace, id, timeout or receive limit";
// Expected with code 15, for replies that parse but do not hold the container asked for.
constexpr char kBadReplyMessage[] =
    "containerd native: missing container or mismatched response id";
// Full message name that the schema codec needs to turn text format into response bytes.
constexpr char kResponseType[] = "containerd.services.containers.v1.GetContainerResponse";

// Printable ASCII as is, every other byte as \xNN, so raw bytes compare visibly.
std::string Escaped(const std::string& bytes) {
  // The backslash is escaped too, so the four characters \x41 in a value cannot be mistaken for an
  // escaped byte: they come out as \x5cx41.
  std::string out;
  // Read as unsigned char because a plain char may be signed: 0xFF would then be negative, fail
  // the range test for the wrong reason and print as ffffffff, cut off by the buffer.
  for (unsigned char byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out.push_back(static_cast<char>(byte));
    } else {
      // Backslash, x, two digits and the terminating zero make exactly five bytes.
      char hex[5];
      std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

// Every field of the record, in declaration order, one per line.
std::string Describe(const ContainerdNativeInfo& info) {
  // Tests compare two of these strings instead of two records, so a mismatch shows up as a line
  // difference with the field's name on it. A field added to the record must be added here too, or
  // no test will notice it.
  std::string out = "id=" + Escaped(info.id) + "\nruntime_name=" + Escaped(info.runtime_name) +
                    "\nimage=" + Escaped(info.image) +
                    "\nsnapshotter=" + Escaped(info.snapshotter) +
                    "\nsnapshot_key=" + Escaped(info.snapshot_key) + "\nlabels=";
  // An empty value still leaves its key and colon, so a label with an empty value differs from a
  // missing label.
  for (const auto& [key, value] : info.labels) out += Escaped(key) + ":" + Escaped(value) + ",";
  out += "\nextension_names=";
  for (const std::string& name : info.extension_names) out += Escaped(name) + ",";
  out += "\nspec_type_url=" + Escaped(info.spec_type_url) +
         "\nspec_value=" + Escaped(info.spec_value) + " (" +
         std::to_string(info.spec_value.size()) + " bytes)" +
         "\nhas_created_at=" + std::to_string(info.has_created_at) +
         "\ncreated_at_seconds=" + std::to_string(info.created_at_seconds) +
         "\ncreated_at_nanos=" + std::to_string(info.created_at_nanos) + "\n";
  return out;
}

// Shows a reset just where the record held something before the call, so callers fill it first,
// either from FullRecord() or by a lookup that succeeds.
void ExpectDefaultRecord(const ContainerdNativeInfo& info) {
  EXPECT_EQ(Describe(info), Describe(ContainerdNativeInfo()));
}

// A record with every field set, labels and extensions out of key order.
constexpr char kFullContainer[] = R"pb(
  id: "c1"
  labels { key: "zone" value: "b" }
  labels { key: "app" value: "caf\303\251" }
  labels { key: "io.kubernetes.pod.name" value: "" }
  image: "registry.local/app:1.2"
  runtime {
    name: "io.containerd.runc.v2"
    options { type_url: "opts" value: "x" }
  }
  spec { type_url: "types.containerd.io/spec" value: "\000\001\377\376{}\000" }
  snapshotter: "overlayfs"
  snapshot_key: "c1-snapshot"
  created_at { seconds: 1700000000 nanos: 123456789 }
  updated_at { seconds: 1800000000 nanos: 1 }
  extensions {
    key: "z-ext"
    value { type_url: "t" value: "v" }
  }
  extensions {
    key: "a-ext"
    value {}
  }
)pb";

// What kFullContainer must turn into. Labels and extension names stand in key order here, although
// the text gives zone before app and z-ext before a-ext. The runtime options, updated_at and the
// extension values have no counterpart in the record.
ContainerdNativeInfo FullRecord() {
  ContainerdNativeInfo info;
  info.id = "c1";
  info.runtime_name = "io.containerd.runc.v2";
  info.image = "registry.local/app:1.2";
  info.snapshotter = "overlayfs";
  info.snapshot_key = "c1-snapshot";
  // The same two bytes that the text format writes in octal: \303\251 is c3 a9.
  info.labels = {{"app", "caf\xc3\xa9"}, {"io.kubernetes.pod.name", ""}, {"zone", "b"}};
  info.extension_names = {"a-ext", "z-ext"};
  info.spec_type_url = "types.containerd.io/spec";
  // The explicit length of 7 keeps the zero bytes at both ends; without it the string would stop
  // at the first one and be empty.
  info.spec_value = std::string("\0\x01\xff\xfe{}\0", 7);
  info.has_created_at = true;
  info.created_at_seconds = 1700000000;
  info.created_at_nanos = 123456789;
  return info;
}

// A client and a fake containerd that holds FullRecord() as "c1" in "k8s.io".
class NativeLookupTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so request and connection counts in one test do not
  // carry over into the next.
  void SetUp() override { fake_.AddContainer("k8s.io", kFullContainer); }

  // A call that succeeds as it stands; a test then changes just the field it is about.
  NativeCall Call() const {
    NativeCall call;
    call.socket_path = fake_.socket_path();
    return call;
  }

  fakes::FakeContainerd fake_;
  ClientPtr client_ = NewClient();  // declared last: ends before the fake stops
};

// ---- argument checks --------------------------------------------------------

enum class Verdict {
  kReachesContainerd,  // containerd sees the request with this namespace and id
  kUnreachable,        // passes the checks; nothing listens there
  // Tests that code 3 does not come back and nothing more, for cases where the outcome depends on
  // timing or on how gRPC treats the target.
  kAccepted,           // passes the checks; what follows is up to gRPC
  // Code 3 with kBadPathMessage, no connection made and the record at its defaults.
  kBadPath,
  // The same as for a bad path, but with the one message shared by namespace, id, timeout and
  // receive limit.
  kBadArguments,
};

// The defaults make a valid call, so a case spells out just the values under test. The order of
// the first two members matters: the helpers below initialise them by position.
struct ArgumentCase {
  const char* name;
  std::string path;  // "$S" stands for the fake's socket, "$D" for a directory of links to it
  std::string container_namespace = "k8s.io";
  std::string container_id = "c1";
  unsigned int timeout_ms = kNativeTimeoutMs;
  unsigned int max_recv_bytes = kNativeMaxRecv;
  Verdict verdict = Verdict::kReachesContainerd;
};

ArgumentCase PathCase(const char* name, std::string path, Verdict verdict) {
  ArgumentCase c{name, std::move(path)};
  c.verdict = verdict;
  return c;
}

// Uses the fake's real socket, so a refusal can come from the namespace or the id but not from the
// path.
ArgumentCase TokenCase(const char* name, std::string container_namespace, std::string container_id,
                       Verdict verdict) {
  ArgumentCase c{name, "$S"};
  c.container_namespace = std::move(container_namespace);
  c.container_id = std::move(container_id);
  c.verdict = verdict;
  return c;
}

// Path, namespace and id keep valid values here, which leaves the two limits as the sole reason
// for a refusal.
ArgumentCase LimitCase(const char* name, unsigned int timeout_ms, unsigned int max_recv_bytes,
                       Verdict verdict) {
  ArgumentCase c{name, "$S"};
  c.timeout_ms = timeout_ms;
  c.max_recv_bytes = max_recv_bytes;
  c.verdict = verdict;
  return c;
}

// The list is built before a fixture exists, when neither the fake's socket nor the directory of
// links is known. That is why paths carry placeholders that the test body fills in.
std::vector<ArgumentCase> ArgumentCases() {
  using V = Verdict;
  const std::string longest = "/" + std::string(4095, 'p');
  // The longest namespace or id accepted. The fixture also registers it as a container id.
  const std::string token256(256, 't');
  const std::string token257(257, 't');
  // Limits are tested on both sides: 60000 ms passes and 60001 does not, 16777216 bytes pass and
  // 16777217 do not. In tokens, '!' and '~' are the first and last bytes allowed. TimeoutOneMs is
  // merely accepted, as the deadline may pass before the request arrives. ReceiveLimitOneByte
  // still reaches containerd, because that limit concerns the reply. TwoPrefixes shows that one
  // prefix is removed and the rest must then start with a slash.
  std::vector<ArgumentCase> cases = {
      PathCase("BarePath", "$S", V::kReachesContainerd),
      PathCase("ShortPrefix", "unix:$S", V::kReachesContainerd),
      PathCase("LongPrefix", "unix://$S", V::kReachesContainerd),
      PathCase("SpaceInPath", "$D/with space.sock", V::kReachesContainerd),
      PathCase("Utf8InPath", "$D/caf\xc3\xa9.sock", V::kReachesContainerd),
      PathCase("HighBytesInPath", "$D/\xff\x80.sock", V::kReachesContainerd),
      // URI characters name the file as written, not what a URI would decode to.
      PathCase("PercentInPath", "$D/a%41.sock", V::kReachesContainerd),
      PathCase("QuestionMarkInPath", "unix://$D/x.sock?q", V::kReachesContainerd),
      PathCase("HashInPath", "unix:$D/x.sock#f", V::kReachesContainerd),
      // gRPC splits a Unix target at ',': refused rather than reaching another socket.
      PathCase("CommaInPathOfASocket", "$D/b,c.sock", V::kBadPath),
      PathCase("CommaAfterAnotherSocket", "$S,zzz", V::kBadPath),
      PathCase("CommaBeforeARelativeName", "/nonexistent/dir,a", V::kBadPath),
      // Leading slashes name the root once, as Linux reads them.
      PathCase("TwoLeadingSlashes", "/$S", V::kReachesContainerd),
      PathCase("ThreeLeadingSlashes", "//$S", V::kReachesContainerd),
      PathCase("LongPrefixAndTwoLeadingSlashes", "unix:///$S", V::kReachesContainerd),
      PathCase("FirstNameAfterTwoSlashesIsKept", "//zzz$S", V::kUnreachable),
      PathCase("RootInTwoSlashes", "//", V::kBadPath),
      PathCase("TwoBytePath", "/a", V::kUnreachable),
      PathCase("NoSuchSocket", "unix://$D/missing.sock", V::kUnreachable),
      // Longer than a socket address holds: gRPC refuses the target itself.
      PathCase("Path4096Bytes", longest, V::kAccepted),
      PathCase("Path4096BytesAfterPrefix", "unix://" + longest, V::kAccepted),
      PathCase("Path4097Bytes", longest + "p", V::kBadPath),
      PathCase("Path4097BytesAfterPrefix", "unix://" + longest + "p", V::kBadPath),
      PathCase("EmptyPath", "", V::kBadPath),
      PathCase("RootAlone", "/", V::kBadPath),
      PathCase("ShortPrefixAlone", "unix:", V::kBadPath),
      PathCase("LongPrefixAlone", "unix://", V::kBadPath),
      PathCase("LongPrefixAndRoot", "unix:///", V::kBadPath),
      PathCase("RelativeAfterLongPrefix", "unix://tmp/containerd.sock", V::kBadPath),
      PathCase("RelativeAfterShortPrefix", "unix:tmp/containerd.sock", V::kBadPath),
      PathCase("RelativePath", "run/containerd.sock", V::kBadPath),
      PathCase("TwoPrefixes", "unix:unix://$S", V::kBadPath),
      PathCase("OtherScheme", "dns:///localhost", V::kBadPath),
      PathCase("TabInPath", "$S\t", V::kBadPath),
      PathCase("DeleteByteInPath", "$S\x7f", V::kBadPath),
      PathCase("Byte1FInPath", "$S\x1f", V::kBadPath),
      PathCase("NewlineInPath", "$S\n", V::kBadPath),
      PathCase("ZeroByteInPath", "$S" + std::string(1, '\0') + "x", V::kBadPath),
      TokenCase("Namespace256Bytes", token256, "c1", V::kReachesContainerd),
      TokenCase("Namespace257Bytes", token257, "c1", V::kBadArguments),
      TokenCase("EmptyNamespace", "", "c1", V::kBadArguments),
      TokenCase("SlashInNamespace", "k8s/io", "c1", V::kBadArguments),
      TokenCase("SpaceInNamespace", "k8s io", "c1", V::kBadArguments),
      TokenCase("HighByteInNamespace", "k8s\x80", "c1", V::kBadArguments),
      TokenCase("DeleteByteInNamespace", "k8s\x7f", "c1", V::kBadArguments),
      TokenCase("ControlByteInNamespace", "k8s\t", "c1", V::kBadArguments),
      TokenCase("PrintableEdgesInNamespace", "!k8s~", "c1", V::kReachesContainerd),
      TokenCase("Id256Bytes", "k8s.io", token256, V::kReachesContainerd),
      TokenCase("Id257Bytes", "k8s.io", token257, V::kBadArguments),
      TokenCase("EmptyId", "k8s.io", "", V::kBadArguments),
      TokenCase("SlashInId", "k8s.io", "c/1", V::kBadArguments),
      TokenCase("SpaceInId", "k8s.io", "c 1", V::kBadArguments),
      TokenCase("Utf8InId", "k8s.io", "c\xc3\xa9", V::kBadArguments),
      TokenCase("PrintableEdgesInId", "k8s.io", "!c1~", V::kReachesContainerd),
      LimitCase("TimeoutZero", 0, kNativeMaxRecv, V::kBadArguments),
      LimitCase("TimeoutOneMs", 1, kNativeMaxRecv, V::kAccepted),
      LimitCase("TimeoutMaximum", 60000, kNativeMaxRecv, V::kReachesContainerd),
      LimitCase("TimeoutAboveMaximum", 60001, kNativeMaxRecv, V::kBadArguments),
      LimitCase("TimeoutLargest", 0xFFFFFFFFu, kNativeMaxRecv, V::kBadArguments),
      LimitCase("ReceiveLimitZero", kNativeTimeoutMs, 0, V::kBadArguments),
      LimitCase("ReceiveLimitOneByte", kNativeTimeoutMs, 1, V::kReachesContainerd),
      LimitCase("ReceiveLimitMaximum", kNativeTimeoutMs, 16777216, V::kReachesContainerd),
      LimitCase("ReceiveLimitAboveMaximum", kNativeTimeoutMs, 16777217, V::kBadArguments),
      LimitCase("ReceiveLimitLargest", kNativeTimeoutMs, 0xFFFFFFFFu, V::kBadArguments),
  };
  // Two faults at once fix the order of the checks: the path's message must win over the
  // namespace's.
  ArgumentCase both{"BadPathAndBadNamespace", "unix://relative"};
  both.container_namespace = "";
  both.verdict = V::kBadPath;
  cases.push_back(both);
  // Four bad values behind a good path still give the single shared message.
  ArgumentCase all{"BadTokensAndLimits", "$S"};
  all.container_namespace = "a/b";
  all.container_id = "";
  all.timeout_ms = 0;
  all.max_recv_bytes = 0;
  all.verdict = V::kBadArguments;
  cases.push_back(all);
  return cases;
}

// gtest finds this by argument type and uses it to print the parameter; the name says more than a
// dump of the struct, whose paths can run to 4096 bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Replaces all occurrences of the marker, which must not be empty. With "$D" and "/tmp/d",
// "unix:$D/x.sock#f" becomes "unix:/tmp/d/x.sock#f"; text without the marker comes back as it was.
std::string Substituted(std::string text, const std::string& marker, const std::string& with) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), with);
    // Moves past the inserted text, so a replacement that itself contains the marker is not
    // expanded again.
    at += with.size();
  }
  return text;
}

// Socket paths with spaces and non-ASCII bytes: links to the fake's socket in
// a directory of their own.
class NativeArguments : public NativeLookupTest,
                        public ::testing::WithParamInterface<ArgumentCase> {
 protected:
  void SetUp() override {
    // This override hides the base one, so the call is needed to have "c1" in the fake.
    NativeLookupTest::SetUp();
    // Gives Id256Bytes a container that exists, under the longest id allowed.
    fake_.AddContainer("k8s.io", "id: \"" + std::string(256, 't') + "\"");
    // A writable array, because mkdtemp puts the final name over the X characters in place.
    char dir[] = "/tmp/native-links.XXXXXX";
    // A fatal failure here skips the test body but not TearDown, which then finds links_dir_ empty
    // and removes nothing.
    ASSERT_NE(mkdtemp(dir), nullptr);
    links_dir_ = dir;
    // These names must match the "$D/" paths in ArgumentCases(). There is no link called x.sock or
    // aA.sock, so a lookup that cut the name at '?' or '#', or decoded %41, would not connect. The
    // link with the comma does exist, so its refusal cannot be blamed on a missing file.
    for (const char* name : {"with space.sock", "caf\xc3\xa9.sock", "\xff\x80.sock", "a%41.sock",
                             "x.sock?q", "x.sock#f", "b,c.sock"}) {
      // Recorded before the link is made, so TearDown also covers a partly finished setup;
      // unlinking a name that is not there merely fails.
      links_.push_back(links_dir_ + "/" + name);
      ASSERT_EQ(symlink(fake_.socket_path().c_str(), links_.back().c_str()), 0);
    }
  }

  void TearDown() override {
    // Removes the links and not the socket they point to. They have to go first, since rmdir
    // refuses a directory that is not empty.
    for (const std::string& link : links_) unlink(link.c_str());
    if (!links_dir_.empty()) rmdir(links_dir_.c_str());
  }

  std::string links_dir_;
  std::vector<std::string> links_;
};

TEST_P(NativeArguments, AreCheckedBeforeAnythingIsSent) {
  const ArgumentCase& c = GetParam();
  NativeCall call;
  // "$S" is filled in first and "$D" second, in the result of the first step.
  call.socket_path = Substituted(Substituted(c.path, "$S", fake_.socket_path()), "$D", links_dir_);
  call.container_namespace = c.container_namespace;
  call.container_id = c.container_id;
  call.timeout_ms = c.timeout_ms;
  call.max_recv_bytes = c.max_recv_bytes;
  // Starts full so that the refused cases can show that the record was reset.
  ContainerdNativeInfo info = FullRecord();
  const NativeResult result = InspectNative(*client_, call, info);

  switch (c.verdict) {
    case Verdict::kReachesContainerd: {
      // 3 is gRPC's INVALID_ARGUMENT. Success is not required: Namespace256Bytes asks in a
      // namespace that holds no container, and its request still has to arrive.
      EXPECT_NE(result.code, 3u) << result.message;
      const auto requests = fake_.Requests();
      // Exactly one request, so a lookup that sent it twice would fail too. Fatal because the next
      // lines read the first element.
      ASSERT_EQ(requests.size(), 1u) << result.code << ": " << result.message;
      EXPECT_EQ(requests[0].first, c.container_namespace);
      EXPECT_EQ(requests[0].second, c.container_id);
      break;
    }
    case Verdict::kAccepted:
      EXPECT_NE(result.code, 3u) << result.message;
      break;
    case Verdict::kUnreachable:
      EXPECT_FALSE(result.ok);
      // 14 is UNAVAILABLE: the arguments were accepted and the connection failed.
      EXPECT_EQ(result.code, 14u) << result.message;
      break;
    case Verdict::kBadPath:
    case Verdict::kBadArguments:
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.code, 3u);
      EXPECT_EQ(result.message,
                c.verdict == Verdict::kBadPath ? kBadPathMessage : kBadArgumentsMessage);
      // Refusal comes before a connection is opened, not just before the request is sent.
      EXPECT_EQ(fake_.connections(), 0);
      ExpectDefaultRecord(info);
      break;
  }
}

// gtest allows only letters, digits and underscores in these names and wants them unique, which is
// why the cases are named in that style.
INSTANTIATE_TEST_SUITE_P(Cases, NativeArguments, ::testing::ValuesIn(ArgumentCases()),
                         [](const ::testing::TestParamInfo<ArgumentCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- the call and the cached channel -----------------------------------------

TEST_F(NativeLookupTest, NamespaceTravelsAsMetadataAndSelectsTheRecord) {
  // Same id as the container from SetUp but another image, so a lookup that ignored the namespace
  // would return "registry.local/app:1.2".
  fake_.AddContainer("moby", R"pb(id: "c1" image: "moby-image")pb");
  NativeCall call = Call();
  call.container_namespace = "moby";
  ContainerdNativeInfo info;
  const NativeResult result = InspectNative(*client_, call, info);
  ASSERT_TRUE(result.ok) << result.code << ": " << result.message;
  EXPECT_EQ(info.image, "moby-image");

  const auto calls = fake_.calls(fakes::kContainersGet);
  ASSERT_EQ(calls.size(), 1u);
  // Fatal, because the next line dereferences what find returns. The count also shows that the key
  // was not sent twice.
  ASSERT_EQ(calls[0].metadata.count("containerd-namespace"), 1u);
  EXPECT_EQ(calls[0].metadata.find("containerd-namespace")->second, "moby");
}

TEST_F(NativeLookupTest, StatusOfContainerdIsHandedBackUnchanged) {
  NativeCall call = Call();
  // The fake has no container in this namespace, so the answer is its own NOT_FOUND, code 5, and
  // the text must arrive without a prefix or rewording.
  call.container_namespace = "default";
  const NativeResult result = InspectNative(*client_, call);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, 5u);
  EXPECT_EQ(result.message, "container \"c1\" in namespace \"default\": not found");
}

TEST_F(NativeLookupTest, ChannelIsReusedUntilTheReceiveLimitChanges) {
  const std::string path = fake_.socket_path();
  // All five spellings lead to the same socket path once the prefix and the extra slashes are
  // gone, so they have to share one channel.
  for (const std::string& spelling :
       {path, "unix:" + path, "unix://" + path, "/" + path, "unix:///" + path}) {
    NativeCall call = Call();
    call.socket_path = spelling;
    EXPECT_TRUE(InspectNative(*client_, call).ok) << spelling;
  }
  NativeCall other_namespace = Call();  // fails remotely; the channel stays
  other_namespace.container_namespace = "default";
  EXPECT_EQ(InspectNative(*client_, other_namespace).code, 5u);
  // The timeout belongs to the single call and must not lead to a new channel.
  NativeCall other_timeout = Call();
  other_timeout.timeout_ms = 60000;
  EXPECT_TRUE(InspectNative(*client_, other_timeout).ok);
  NativeCall rejected = Call();  // another limit, but refused before the cache
  rejected.max_recv_bytes = 1024 * 1024;
  rejected.container_id = "";
  EXPECT_EQ(InspectNative(*client_, rejected).code, 3u);
  // Back to the first limit: had the refused call replaced the channel, this one would open a
  // second connection and the count below would be 2.
  EXPECT_TRUE(InspectNative(*client_, Call()).ok);
  EXPECT_EQ(fake_.connections(), 1);
  // Five spellings, the other namespace, the other timeout and the final plain call make 8; the
  // refused call was not sent.
  EXPECT_EQ(fake_.Requests().size(), 8u);

  // Same socket with a limit of 1 MiB instead of 4 MiB: a new channel, and so a second connection.
  NativeCall other_limit = Call();
  other_limit.max_recv_bytes = 1024 * 1024;
  EXPECT_TRUE(InspectNative(*client_, other_limit).ok);
  EXPECT_EQ(fake_.connections(), 2);
}

// ---- failures reset the record -------------------------------------------------

struct FailingReplyCase {
  const char* name;
  Reply reply;
  unsigned int code;
  // A matcher and not a string, because the text for an oversized reply is checked in part and the
  // others in full.
  Matcher<std::string> message;
  unsigned int timeout_ms = kNativeTimeoutMs;
  unsigned int max_recv_bytes = kNativeMaxRecv;
};

// GetContainerResponse bytes: `container` (field 1) holding `container_bytes`.
std::string ResponseHolding(const std::string& container_bytes) {
  // 0x0a is the key of field 1 with a length in front of its data. The length is written as a
  // single byte, so container_bytes must stay below 128 bytes. Both callers pass 12 bytes, which
  // gives 0a 0c and then the container.
  return std::string("\x0a", 1) + static_cast<char>(container_bytes.size()) + container_bytes;
}

std::vector<FailingReplyCase> FailingReplyCases() {
  // kFullContainer is the text of a bare container, so it is wrapped in the response's container
  // field before encoding.
  const std::string full =
      fakes::Encode(kResponseType, std::string("container {") + kFullContainer + "}");
  // id "c1", labels { key "k" value "\xff" }: a string that is not UTF-8.
  const std::string bad_label =
      ResponseHolding(std::string("\x0a\x02"
                                  "c1"
                                  "\x12\x06\x0a\x01k\x12\x01\xff",
                                  12));
  // What gRPC reports, with code 12, when a unary call ends without a message it could parse. The
  // lookup passes it on like any other status.
  const Matcher<std::string> unparsable = Eq("No message returned for unary request");
  // The codes tell who refused: 7 is the fake's own status, 4, 8 and 12 come from gRPC on the
  // client side, and 15 from the lookup's check of a parsed reply. That check wants the exact id,
  // so "c1x" and "C1" both fail for "c1". DeadlinePasses holds the reply for 500 ms against a
  // timeout of 50 ms; ReplyOverReceiveLimit sends the full record against a limit of 64 bytes.
  std::vector<FailingReplyCase> cases = {
      {"ContainerdError", Reply::Error(grpc::StatusCode::PERMISSION_DENIED, "not for you"), 7,
       Eq("not for you")},
      {"DeadlinePasses", Reply::Ok(full).After(milliseconds(500)), 4, Eq("Deadline Exceeded"), 50},
      {"ReplyWithoutContainer", Reply::Ok(""), 15, Eq(kBadReplyMessage)},
      {"ContainerWithoutId", Reply::Ok(fakes::Encode(kResponseType, "container { image: 'x' }")),
       15, Eq(kBadReplyMessage)},
      {"OtherContainersId", Reply::Ok(fakes::Encode(kResponseType, "container { id: 'c2' }")), 15,
       Eq(kBadReplyMessage)},
      {"IdWithOneMoreByte", Reply::Ok(fakes::Encode(kResponseType, "container { id: 'c1x' }")), 15,
       Eq(kBadReplyMessage)},
      {"IdInOtherCase", Reply::Ok(fakes::Encode(kResponseType, "container { id: 'C1' }")), 15,
       Eq(kBadReplyMessage)},
      {"MalformedReply", Reply::Ok("\x0a\xff\xff\xff"), 12, unparsable},
      {"LabelNotUtf8", Reply::Ok(bad_label), 12, unparsable},
      {"ReplyOverReceiveLimit", Reply::Ok(full), 8, HasSubstr("larger than max"), kNativeTimeoutMs,
       64},
  };
  return cases;
}

void PrintTo(const FailingReplyCase& c, std::ostream* os) { *os << c.name; }

class FailingReply : public NativeLookupTest,
                     public ::testing::WithParamInterface<FailingReplyCase> {};

TEST_P(FailingReply, ReportsWhyAndLeavesTheRecordAtItsDefaults) {
  const FailingReplyCase& c = GetParam();
  ContainerdNativeInfo info;
  ASSERT_TRUE(InspectNative(*client_, Call(), info).ok);  // the record starts full
  // Set after the first lookup, which needs the fake's normal answer to fill the record.
  fake_.Answer(c.reply);
  NativeCall call = Call();
  call.timeout_ms = c.timeout_ms;
  call.max_recv_bytes = c.max_recv_bytes;
  const NativeResult result = InspectNative(*client_, call, info);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, c.code);
  EXPECT_THAT(result.message, c.message);
  // Matters most for replies that parse, such as OtherContainersId: no part of the wrong container
  // may stay in the record.
  ExpectDefaultRecord(info);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingReply, ::testing::ValuesIn(FailingReplyCases()),
                         [](const ::testing::TestParamInfo<FailingReplyCase>& info) {
                           return std::string(info.param.name);
                         });

// The two refusals take different checks, the path and the tokens, and both must reset the record.
TEST_F(NativeLookupTest, RejectedArgumentsResetAFullRecord) {
  ContainerdNativeInfo info;
  ASSERT_TRUE(InspectNative(*client_, Call(), info).ok);
  NativeCall bad_path = Call();
  bad_path.socket_path = "relative.sock";
  EXPECT_EQ(InspectNative(*client_, bad_path, info).code, 3u);
  ExpectDefaultRecord(info);

  // Filled again, since the first refusal has just emptied it.
  ASSERT_TRUE(InspectNative(*client_, Call(), info).ok);
  NativeCall bad_namespace = Call();
  bad_namespace.container_namespace = "a b";
  EXPECT_EQ(InspectNative(*client_, bad_namespace, info).code, 3u);
  ExpectDefaultRecord(info);
}

// The host may pass parts of its own outputs as inputs.
TEST_F(NativeLookupTest, RecordRefreshesByItsOwnId) {
  ContainerdNativeInfo info;
  ASSERT_TRUE(InspectNative(*client_, Call(), info).ok);
  // Makes the record differ from the reply, so a call that left it untouched could not pass the
  // comparison below.
  info.image = "stale";
  unsigned int code = 99;
  std::string message = "stale";
  // info.id is the id to look up and also part of the record to be reset. A lookup that reset the
  // record before it had taken the id would ask for an empty one and be refused with code 3.
  EXPECT_TRUE(client_->InspectNativeContainer(fake_.socket_path(), "k8s.io", info.id, info, code,
                                              message, kNativeTimeoutMs, kNativeMaxRecv))
      << code << ": " << message;
  EXPECT_EQ(Describe(info), Describe(FullRecord()));
  EXPECT_EQ(fake_.Requests().back().second, "c1");
}

TEST_F(NativeLookupTest, SocketPathPassedAsTheMessageStringIsReadFirst) {
  ContainerdNativeInfo info;
  unsigned int code = 99;
  // One string serves as the path going in and the message coming out. If the message were cleared
  // before the path was read, the path would be empty and the call refused.
  std::string path_and_message = fake_.socket_path();
  EXPECT_TRUE(client_->InspectNativeContainer(path_and_message, "k8s.io", "c1", info, code,
                                              path_and_message, kNativeTimeoutMs, kNativeMaxRecv))
      << code << ": " << path_and_message;
  EXPECT_EQ(code, 0u);
  // Success clears the message, so the path is gone afterwards.
  EXPECT_EQ(path_and_message, "");
  EXPECT_EQ(Describe(info), Describe(FullRecord()));
}

TEST_F(NativeLookupTest, ContainerdDownGivesUnavailable) {
  ContainerdNativeInfo info;
  // Leaves a connected channel behind, so the failure below is that of a containerd that went
  // away, not of one that was never there.
  ASSERT_TRUE(InspectNative(*client_, Call(), info).ok);
  fake_.Stop();
  const NativeResult result = InspectNative(*client_, Call(), info);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, 14u) << result.message;
  ExpectDefaultRecord(info);
}

// ---- the record -----------------------------------------------------------------

struct RecordCase {
  const char* name;
  // Text format of a bare container, without the response around it.
  std::string container_text;
  ContainerdNativeInfo expected;
};

// Base for expected records: a case adds the fields its text sets and leaves the rest at their
// defaults.
ContainerdNativeInfo RecordWithId() {
  ContainerdNativeInfo info;
  info.id = "c1";
  return info;
}

std::vector<RecordCase> RecordCases() {
  std::vector<RecordCase> cases = {{"EveryField", kFullContainer, FullRecord()},
                                   {"OnlyId", R"pb(id: "c1")pb", RecordWithId()}};
  // An empty created_at is still present: has_created_at must be true although both numbers are
  // left at their defaults. OnlyId is the opposite case, with no created_at at all.
  RecordCase zero_time{"CreatedAtPresentWithZeros", R"pb(id: "c1"
                                                         created_at {})pb",
                       RecordWithId()};
  zero_time.expected.has_created_at = true;
  cases.push_back(zero_time);
  // Negative seconds and nanos must arrive as sent, neither clamped nor carried from one into the
  // other.
  RecordCase negative{"NegativeCreatedAt",
                      R"pb(id: "c1"
                           created_at { seconds: -62135596800 nanos: -999999999 })pb",
                      RecordWithId()};
  negative.expected.has_created_at = true;
  negative.expected.created_at_seconds = -62135596800;
  negative.expected.created_at_nanos = -999999999;
  cases.push_back(negative);
  // A runtime without a name leaves runtime_name at its default, a spec without a value still
  // hands over its type URL, and an extension without a value still counts by its key.
  RecordCase empty_parts{"SubMessagesWithoutTheirFields",
                         R"pb(id: "c1"
                              runtime { options { type_url: "opts" } }
                              spec { type_url: "spec-only" }
                              extensions { key: "e" })pb",
                         RecordWithId()};
  empty_parts.expected.spec_type_url = "spec-only";
  empty_parts.expected.extension_names = {"e"};
  cases.push_back(empty_parts);
  return cases;
}

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class NativeRecord : public NativeLookupTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(NativeRecord, IsCopiedFieldByField) {
  // A namespace of its own keeps this container apart from the "c1" that SetUp put in "k8s.io".
  fake_.AddContainer("records", GetParam().container_text);
  NativeCall call = Call();
  call.container_namespace = "records";
  // Starts full so that fields absent from the reply must be cleared: for OnlyId, labels or a spec
  // left from before would show in the comparison.
  ContainerdNativeInfo info = FullRecord();
  // Without this, EveryField would pass even if the lookup wrote nothing, because the record would
  // already equal the expected one.
  info.image = "left over";
  const NativeResult result = InspectNative(*client_, call, info);
  ASSERT_TRUE(result.ok) << result.code << ": " << result.message;
  // InspectNative put 99 and a stale text in these outputs, so success has to overwrite both.
  EXPECT_EQ(result.code, 0u);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(Describe(info), Describe(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeRecord, ::testing::ValuesIn(RecordCases()),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(NativeLookupTest, FieldsUnknownToTheSchemaAreIgnored) {
  // Field 99 (varint) on the container and field 15 (bytes) on the response.
  const std::string container =
      fakes::Encode("containerd.services.containers.v1.Container", R"pb(id: "c1" image: "img")pb") +
      std::string("\x98\x06\x07", 3);
  // Key 98 06 is 99 * 8 + 0 = 792 as a varint, followed by the value 7; key 7a is 15 * 8 + 2 =
  // 122, followed by two bytes. The container has 4 bytes of id, 5 of image and 3 of the unknown
  // field, 12 in all, which fits the one-byte length.
  fake_.Answer(Reply::Ok(ResponseHolding(container) + std::string("\x7a\x02zz", 4)));
  ContainerdNativeInfo info;
  const NativeResult result = InspectNative(*client_, Call(), info);
  ASSERT_TRUE(result.ok) << result.code << ": " << result.message;
  // The known fields around the unknown ones must still come through, and nothing else may be set.
  ContainerdNativeInfo expected = RecordWithId();
  expected.image = "img";
  EXPECT_EQ(Describe(info), Describe(expected));
}

}  // namespace
}  // namespace cri_support::test
