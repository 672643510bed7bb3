// DescriptorReserve: a spare descriptor for turning a client away when every other is taken.
#pragma once

namespace olvenk::http::detail {

// Holds one descriptor (on the null device) in reserve. Not thread-safe: one owner at a time.
class DescriptorReserve {
 public:
  DescriptorReserve();
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // Lets the spare go, accepts the first connection waiting on the listening socket listenFd
  // and closes it at once (the client sees the connection end instead of waiting in the
  // queue), then takes the spare again.
  void RefuseOne(int listenFd);

 private:
  int fd_ = -1;
};

}  // namespace olvenk::http::detail
