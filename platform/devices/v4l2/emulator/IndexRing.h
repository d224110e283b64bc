// SPDX-License-Identifier: LGPL-2.1-or-later
// A FIFO of buffer indices with a capacity fixed by reset(): the device's queues hold at most
// one entry per buffer, so pushing and popping never allocate while streaming.
//
// Not thread-safe: the device's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::v4l2::emu {

class IndexRing {
 public:
  // Empties the ring and makes room for `capacity` indices (the only call that allocates).
  void reset(std::size_t capacity);
  // Empties the ring, keeping its capacity.
  void clear();
  // Appends `index`; false (and nothing changes) when the ring is full.
  bool push(std::uint32_t index);
  // The oldest index; the ring must not be empty.
  std::uint32_t front() const;
  // Removes the oldest index; the ring must not be empty.
  void pop();
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return slots_.size(); }

 private:
  std::vector<std::uint32_t> slots_;
  std::size_t head_ = 0;  // the oldest entry's slot
  std::size_t size_ = 0;
};

}  // namespace platform::v4l2::emu
