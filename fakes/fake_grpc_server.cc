#include "fakes/fake_grpc_server.h"

#include <fcntl.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server_posix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace cri_support::fakes {

Reply Reply::Ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

Reply Reply::Error(grpc::StatusCode code, std::string message) {
  Reply r;
  r.code = code;
  r.message = std::move(message);
  return r;
}

Reply Reply::DropConnections() {
  Reply r;
  r.drop_connections = true;
  return r;
}

Reply Reply::After(std::chrono::milliseconds d) const {
  Reply r = *this;
  r.delay = d;
  return r;
}

std::string ToBytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const grpc::Slice& s : slices)
    out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

// One unary call: read the request, ask the script, answer (maybe later).
class FakeGrpcServer::CallReactor : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(FakeGrpcServer* server, grpc::GenericCallbackServerContext* ctx) : server_(server) {
    call_.method = ctx->method();
    for (const auto& [key, value] : ctx->client_metadata()) {
      call_.metadata.emplace(std::string(key.data(), key.size()),
                             std::string(value.data(), value.size()));
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "fake: no request message"));
      return;
    }
    call_.body = ToBytes(request_);
    reply_ = server_->Answer(call_);
    if (reply_.drop_connections) {
      // The cut comes before Finish so that the client loses the transport instead of reading a
      // status. Finish is still needed, as OnDone runs only after it. A delay in the reply is
      // ignored on this path.
      server_->DropConnections();
      Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "fake: connection dropped"));
      return;
    }
    if (reply_.delay.count() > 0) {
      // The captured pointer stays valid until the timer fires, because OnDone cannot delete the
      // reactor before Send has finished the call.
      server_->RunLater(reply_.delay, [this] { Send(); });
    } else {
      Send();
    }
  }

  void OnDone() override { delete this; }

 private:
  // Runs on a gRPC thread, the timer thread or the thread calling Stop(). Once the call is
  // finished the reactor may be deleted at any moment, so no member may be touched after that.
  void Send() {
    if (reply_.code != grpc::StatusCode::OK) {
      Finish(grpc::Status(reply_.code, reply_.message));
      return;
    }
    grpc::Slice slice(reply_.body);
    // A member, not a local: the write needs the buffer after Send has returned.
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  FakeGrpcServer* server_;
  ReceivedCall call_;
  Reply reply_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

namespace {

// How long the accept loop leaves the listening socket alone after accepting
// failed: out of descriptors or memory, the socket stays readable, and
// retrying at once would spin.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Errors that concern only the one connection, not the server's resources.
bool AcceptMayRetryAtOnce(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED;
}

class GenericService : public grpc::CallbackGenericService {
 public:
  explicit GenericService(
      std::function<grpc::ServerGenericBidiReactor*(grpc::GenericCallbackServerContext*)> make)
      : make_(std::move(make)) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return make_(ctx);
  }

 private:
  std::function<grpc::ServerGenericBidiReactor*(grpc::GenericCallbackServerContext*)> make_;
};

}  // namespace

FakeGrpcServer::FakeGrpcServer(std::string socket_path) : socket_path_(std::move(socket_path)) {
  if (socket_path_.empty()) {
    char tmpl[] = "/tmp/cri-fakes.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("fake: mkdtemp failed");
    dir_ = tmpl;
    socket_path_ = dir_ + "/server.sock";
  } else if (socket_path_.size() >= sizeof(sockaddr_un::sun_path)) {
    throw std::runtime_error("fake: socket path too long: " + socket_path_);
  }
  default_handler_ = [](const ReceivedCall&) {
    return Reply::Error(grpc::StatusCode::UNIMPLEMENTED, "");
  };
  try {
    Start();
  } catch (...) {
    if (!dir_.empty()) rmdir(dir_.c_str());
    throw;
  }
  timer_thread_ = std::thread([this] { TimerLoop(); });
}

FakeGrpcServer::~FakeGrpcServer() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(timer_mu_);
    timer_stop_ = true;
  }
  timer_cv_.notify_all();
  timer_thread_.join();
  if (!dir_.empty()) rmdir(dir_.c_str());
}

void FakeGrpcServer::SetReply(const std::string& method, Reply reply) {
  SetHandler(method, [reply](const ReceivedCall&) { return reply; });
}

void FakeGrpcServer::SetHandler(const std::string& method, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[method] = std::move(handler);
}

void FakeGrpcServer::SetDefaultHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  default_handler_ = std::move(handler);
}

void FakeGrpcServer::set_record_calls(bool record) {
  std::lock_guard<std::mutex> lock(mu_);
  record_calls_ = record;
}

std::vector<ReceivedCall> FakeGrpcServer::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<ReceivedCall> FakeGrpcServer::calls(const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ReceivedCall> out;
  for (const ReceivedCall& c : calls_) {
    if (c.method == method) out.push_back(c);
  }
  return out;
}

std::vector<std::string> FakeGrpcServer::methods() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const ReceivedCall& c : calls_) out.push_back(c.method);
  return out;
}

void FakeGrpcServer::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

// The handler is copied and run without mu_, so it may itself call SetReply or calls(), and
// replacing it meanwhile does not destroy the running one. Recording comes first, so a handler
// finds its own call in calls().
Reply FakeGrpcServer::Answer(const ReceivedCall& call) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (record_calls_) calls_.push_back(call);
    auto it = handlers_.find(call.method);
    handler = it != handlers_.end() ? it->second : default_handler_;
  }
  return handler(call);
}

bool FakeGrpcServer::running() const { return server_ != nullptr; }

void FakeGrpcServer::Start() {
  if (server_) return;
  // Listen first: a failure then leaves nothing behind to clean up.
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path_.c_str(), sizeof(addr.sun_path) - 1);
  // A leftover socket in our own directory is ours; a given path is never removed
  // before binding, so a typo cannot delete another server's socket.
  if (!dir_.empty()) unlink(socket_path_.c_str());
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 128) != 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
    throw std::runtime_error("fake: cannot listen on " + socket_path_);
  }

  service_ = std::make_unique<GenericService>(
      [this](grpc::GenericCallbackServerContext* ctx) { return new CallReactor(this, ctx); });
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_) throw std::runtime_error("fake: cannot start gRPC server");
  if (pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("fake: pipe failed");
  accept_thread_ =
      std::thread([this, fd = listen_fd_, wake = wake_pipe_[0]] { AcceptLoop(fd, wake); });
}

void FakeGrpcServer::AcceptLoop(int listen_fd, int wake_fd) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point accept_again;  // the listening socket is left alone until then
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool paused = now < accept_again;
    fds.clear();
    fds.push_back({paused ? -1 : listen_fd, POLLIN, 0});  // poll skips a negative fd
    fds.push_back({wake_fd, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (int fd : connection_fds_) fds.push_back({fd, POLLRDHUP, 0});
    }
    const int timeout_ms =
        paused ? static_cast<int>(
                     std::chrono::ceil<std::chrono::milliseconds>(accept_again - now).count())
               : -1;
    if (poll(fds.data(), fds.size(), timeout_ms) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(kAcceptBackoff);
      continue;
    }
    if (fds[1].revents != 0) return;
    CloseEndedConnections(fds);
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (!AcceptMayRetryAtOnce(errno)) accept_again = Clock::now() + kAcceptBackoff;
      continue;
    }
    // gRPC gets the duplicate and this server keeps the number accept4 made.
    // ThreadSanitizer sees neither fcntl make a number nor gRPC close one, so
    // the numbers this server closes itself must be ones it saw made: else the
    // reuse of a number another server's gRPC closed looks like a race.
    const int grpc_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (grpc_fd >= 0) {
      std::lock_guard<std::mutex> lock(mu_);
      connection_fds_.push_back(fd);
    }
    connections_.fetch_add(1);
    grpc::AddInsecureChannelFromFd(server_.get(), grpc_fd >= 0 ? grpc_fd : fd);  // gRPC's now
  }
}

// A connection has ended when its peer has gone or gRPC has shut the socket
// down (it does before closing it): our descriptor is then of no more use.
void FakeGrpcServer::CloseEndedConnections(const std::vector<pollfd>& polled) {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 2; i < polled.size(); ++i) {
    if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
    // DropConnections() may have closed it since the poll, and the number may
    // be another file's by now. Only this thread adds numbers, so one still
    // listed is still ours.
    auto it = std::find(connection_fds_.begin(), connection_fds_.end(), polled[i].fd);
    if (it == connection_fds_.end()) continue;
    close(*it);
    connection_fds_.erase(it);
  }
}

// Swapping the list out under the lock makes this call the only owner of those descriptors, so
// CloseEndedConnections cannot close them again. shutdown is needed as well as close: gRPC holds
// its own descriptor, which would keep the connection up.
void FakeGrpcServer::DropConnections() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fds.swap(connection_fds_);
  }
  for (int fd : fds) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

// A second call returns at once, so derived destructors can call it ahead of the base one. server_
// has no lock: Start, Stop and running must not overlap across threads.
void FakeGrpcServer::Stop() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(timer_mu_);
    timer_flush_ = true;  // delayed replies from now on are sent at once
  }
  char byte = 1;
  (void)!write(wake_pipe_[1], &byte, 1);
  // The accept thread polls these descriptors, so it must end before they are closed. With it gone
  // no connection can be added behind the DropConnections call below.
  accept_thread_.join();
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
  close(listen_fd_);
  listen_fd_ = -1;
  unlink(socket_path_.c_str());
  DropConnections();

  // Answer every delayed reply now, so shutdown does not wait for timers.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(timer_mu_);
    // timer_flush_ is already set, so nothing enters timers_ after this swap. The entries run
    // unlocked, leaving RunLater free to proceed on other threads.
    due.swap(timers_);
  }
  for (auto& entry : due) entry.second();

  // Calls still open after two seconds are cancelled. The service is released after the server,
  // which uses it for as long as it exists.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_.reset();
  service_.reset();
  std::lock_guard<std::mutex> lock(timer_mu_);
  timer_flush_ = false;
}

void FakeGrpcServer::RunLater(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::unique_lock<std::mutex> lock(timer_mu_);
    if (timer_flush_) {
      lock.unlock();
      fn();
      return;
    }
    timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  // Needed even when the timer thread is already waiting: if it sleeps until an entry 500 ms away
  // and a new one is due in 50 ms, it must start over with the new first entry.
  timer_cv_.notify_all();
}

// Holds timer_mu_ except while waiting or running a callback. After each wait the loop looks at
// the map afresh, as its entries may have changed or the wakeup may have been spurious.
void FakeGrpcServer::TimerLoop() {
  std::unique_lock<std::mutex> lock(timer_mu_);
  while (!timer_stop_) {
    if (timers_.empty()) {
      timer_cv_.wait(lock);
      continue;
    }
    auto first = timers_.begin();
    // A copy: Stop() may swap the map away while we wait.
    const std::chrono::steady_clock::time_point due = first->first;
    if (due > std::chrono::steady_clock::now()) {
      timer_cv_.wait_until(lock, due);
      continue;
    }
    // Taken out of the map before the lock is released, so Stop() cannot run the same reply a
    // second time.
    std::function<void()> fn = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
}

}  // namespace cri_support::fakes
