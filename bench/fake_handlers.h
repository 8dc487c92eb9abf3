// Handlers for the fakes that keep their replies behind a shared pointer: a
// fake copies the handler of every call it answers, and copying megabytes of
// replies with it would cost more than the call being measured.
#ifndef CRI_BENCH_FAKE_HANDLERS_H_
#define CRI_BENCH_FAKE_HANDLERS_H_

#include <map>
#include <memory>
#include <string>

#include "fakes/fake_grpc_server.h"

namespace cri_support::bench {

// Answers every call with `reply`.
inline cri_support::fakes::Handler Always(cri_support::fakes::Reply reply) {
  auto shared = std::make_shared<const cri_support::fakes::Reply>(std::move(reply));
  return [shared](const cri_support::fakes::ReceivedCall&) { return *shared; };
}

// Answers OK with the reply stored for the request's exact bytes, and
// NOT_FOUND for any other request.
inline cri_support::fakes::Handler ByRequest(std::map<std::string, std::string> replies) {
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(replies));
  return [shared](const cri_support::fakes::ReceivedCall& call) {
    auto it = shared->find(call.body);
    if (it == shared->end()) {
      return cri_support::fakes::Reply::Error(grpc::StatusCode::NOT_FOUND, "no such object");
    }
    return cri_support::fakes::Reply::Ok(it->second);
  };
}

}  // namespace cri_support::bench

#endif  // CRI_BENCH_FAKE_HANDLERS_H_
