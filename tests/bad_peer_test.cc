// A bound client facing a runtime that fails, stalls, answers garbage or goes
// away: every operation ends in false with the status in its error entries.
#include <chrono>
#include <string>
#include <vector>

#include "tests/host_operations.h"

namespace cri_support::test {
namespace {

using fakes::Reply;

// One scripted reply with the error entries it has to produce; `code` is the gRPC status number as
// decimal text, so NOT_FOUND becomes "5".
struct Failure {
  const char* name;
  Reply reply;
  unsigned int timeout;
  std::string code;
  std::string message;
};

// GarbageReply ends with OK on the runtime's side, yet the call must still fail: the bytes do not
// parse, and gRPC itself supplies code 12 and the message.
std::vector<Failure> Failures() {
  return {
      {"UnknownId", Reply::Error(grpc::StatusCode::NOT_FOUND, "no such object \"x9\""), kTimeout,
       "5", "no such object \"x9\""},
      {"Overloaded", Reply::Error(grpc::StatusCode::RESOURCE_EXHAUSTED, "too many requests"),
       kTimeout, "8", "too many requests"},
      {"EmptyMessage", Reply::Error(grpc::StatusCode::INTERNAL, ""), kTimeout, "13", ""},
      // A deadline of "now" against a runtime that takes a while.
      {"SlowRuntime", Reply::Ok().After(std::chrono::milliseconds(1500)), 0, "4",
       "Deadline Exceeded"},
      // A reply message cut short: its first field claims five bytes.
      {"GarbageReply",
       Reply::Ok(std::string("\x0a\x05"
                             "ab")),
       kTimeout, "12", "No message returned for unary request"},
  };
}

using BadPeer = BoundClientTest;

TEST_P(BadPeer, FailedCallGivesFalseAndErrorEntries) {
  for (const Failure& failure : Failures()) {
    for (const Operation& operation : Operations()) {
      SCOPED_TRACE(std::string(failure.name) + " " + operation.name);
      fake_.Answer(operation.method, failure.reply);
      Outcome outcome = operation.run(*client_, failure.timeout);

      Outcome expected;
      // Operations that empty the error map lose the host's entries; the others must return them
      // with the two error entries added.
      if (!operation.empties_error_map) expected.errors = HostEntries();
      expected.errors.emplace("error_code", failure.code);
      expected.errors.emplace("error_message", failure.message);
      // Sized from the actual outcome, so the number of further maps is not checked, only that
      // each still holds exactly the host's entries.
      expected.rest.assign(outcome.rest.size(), HostEntries());
      EXPECT_EQ(outcome, expected);
    }
  }
}

TEST_P(BadPeer, ErrorEntriesKeepHostValues) {
  fake_.Answer("RuntimeService/ContainerStatus",
               Reply::Error(grpc::StatusCode::NOT_FOUND, "no such container"));
  // The key is already taken, so the client must leave "earlier" in place and still add the
  // missing error_message.
  StringMap result = {{"error_code", "earlier"}};
  EXPECT_FALSE(client_->InspectContainer("c9", result, kTimeout));
  EXPECT_EQ(result, (StringMap{{"error_code", "earlier"}, {"error_message", "no such container"}}));
}

TEST_P(BadPeer, RuntimeThatWentDownGivesUnavailable) {
  fake_.Stop();
  for (const Operation& operation : Operations()) {
    SCOPED_TRACE(operation.name);
    Outcome outcome = operation.run(*client_, kTimeout);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.errors["error_code"], "14");
    // The wording comes from gRPC's transport, so it is only required to be there.
    EXPECT_FALSE(outcome.errors["error_message"].empty());
    EXPECT_EQ(outcome.errors.count("host"), operation.empties_error_map ? 0u : 1u);
  }
}

CRI_INSTANTIATE_FOR_ALL_APIS(BadPeer);

}  // namespace
}  // namespace cri_support::test
