// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/emulator/IndexRing.h"

#include <cassert>

namespace platform::v4l2::emu {

// Keeps a FIFO in a fixed vector: head_ is the oldest slot, and the next free one follows from
// head_ and size_.
void IndexRing::reset(std::size_t capacity) {
  slots_.assign(capacity, 0);
  clear();
}

void IndexRing::clear() {
  head_ = 0;
  size_ = 0;
}

bool IndexRing::push(std::uint32_t index) {
  if (size_ == slots_.size()) return false;
  // Wraps around: 4 slots, head_ 3 and size_ 2 give slot 1.
  slots_[(head_ + size_) % slots_.size()] = index;
  ++size_;
  return true;
}

std::uint32_t IndexRing::front() const {
  assert(size_ > 0);
  return slots_[head_];
}

void IndexRing::pop() {
  assert(size_ > 0);
  head_ = (head_ + 1) % slots_.size();
  --size_;
}

}  // namespace platform::v4l2::emu
