#pragma once
// A plain UDP echo in the test process, as found on networks: it sends every datagram back unchanged to its
// sender, with no guard of any kind, from a thread of its own on 127.0.0.1. It may answer each datagram
// only after a delay, and may hold off reading so that a burst waits in its (deep) queue first.
//
//   PlainEchoPeer peer({.receive_buffer_bytes = 32 << 20, .reading = false});
//   ... a burst lands in its queue ...
//   peer.start_reading();
//   peer.wait_quiet(1s, 30s);

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "remote/raw_udp.hpp"

namespace brelqadin::testing {

class PlainEchoPeer {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    int receive_buffer_bytes = 0;        // forced (SO_RCVBUFFORCE; the kernel doubles it); 0: the default
    std::chrono::milliseconds delay{0};  // each datagram is sent back this long after it came
    bool reading = true;                 // false: nothing is read until start_reading()
  };

  explicit PlainEchoPeer(Options options);
  ~PlainEchoPeer();
  PlainEchoPeer(const PlainEchoPeer&) = delete;
  PlainEchoPeer& operator=(const PlainEchoPeer&) = delete;

  // Port 0 when the socket could not be made.
  UdpEndpoint endpoint() const { return {"127.0.0.1", port_}; }
  // The receive buffer the kernel granted, in bytes.
  std::size_t receive_buffer() const;
  // Bytes of the receive buffer that queued datagrams take now.
  std::size_t queued_bytes() const;
  // Waits until the queue has not changed for `still` (its sender has stopped), up to `limit`.
  bool wait_queue_settled(std::chrono::milliseconds still, std::chrono::milliseconds limit) const;

  void start_reading() { reading_ = true; }

  // Datagrams read so far, those of them whose bytes had been read before (the exchange going round
  // again), and when the first and the last of them came.
  std::uint64_t received() const { return received_; }
  std::uint64_t repeated() const { return repeated_; }
  Clock::time_point first_received() const { return Clock::time_point(Clock::duration(first_.load())); }
  Clock::time_point last_received() const { return Clock::time_point(Clock::duration(last_.load())); }

  // Waits until at least one datagram came, none is waiting to be sent back and nothing was read or sent
  // for `quiet`; up to `limit`, a bound on an exchange that never ends.
  bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const;

 private:
  void run();

  Options options_;
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> reading_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> received_{0}, repeated_{0};
  std::atomic<std::uint64_t> waiting_{0};
  // Steady clock ticks: first and last datagram read, last activity (read or sent); 0 before any.
  std::atomic<Clock::rep> first_{0}, last_{0}, active_{0};
  std::thread thread_;
};

}  // namespace brelqadin::testing
