// SPDX-License-Identifier: LGPL-2.1-or-later
// The ring-buffer sample grabber through CMediaSampleGrabberFilter, on graphs of the virtual
// camera: callbacks, the ring's slots and drop accounting, and its thrown-long failures.
#include "CaptureSupport.h"

#include <Orvex/MediaSampleGrabberFilter.h>
#include <imaqlink/imaqlink.h>

#include <platform/grabber.h>
#include <platform/ringgrabber.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace capture_test;
using namespace Orvex;
using namespace std::chrono_literals;

// At 64 pixels an RGB24 row takes 192 bytes, already a multiple of four, so rows carry no padding
// and a frame is exactly 64 * 48 * 3 = 9216 bytes.
constexpr int kWidth = 64, kHeight = 48;
constexpr DWORD kFrameBytes = kWidth * kHeight * 3;  // RGB24
// The smallest slot that holds the header and one whole frame. Tests pass this value for a ring
// that must work and one byte less for a ring that must not.
constexpr DWORD kSlotBytes = MEDIA_SAMPLE_RING_HEADER_BYTES + kFrameBytes;

// Waits up to 10 s for `done`; false on time-out (a hang, never a timing claim).
template <class F>
bool waitUntil(F done) {
  // The steady clock keeps the limit independent of wall-clock changes. The deadline is looked at
  // only after a failed poll, so `done` runs at least once; it runs on the calling thread and is
  // not interrupted if it blocks.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts calls and remembers the thread and the filter it was called with.
class CountingCB : public CUnknownImpl<IMediaSampleGrabberCB> {
 public:
  HRESULT SampleCB(IBaseFilter* filter, IMediaSample* sample) override {
    if (sample == nullptr) return E_POINTER;
    lastFilter.store(filter);
    thread.store(std::this_thread::get_id());
    // Counted last, after the filter and thread are stored, so a test that sees a given count also
    // sees the values of that call or a later one.
    calls.fetch_add(1);
    return S_OK;
  }
  // Atomic because samples arrive on a streaming thread while the test thread polls these fields.
  std::atomic<int> calls{0};
  std::atomic<IBaseFilter*> lastFilter{nullptr};
  std::atomic<std::thread::id> thread{};
};

// Caller-owned ring: `count` 8-aligned slots of `size` bytes.
class Ring {
 public:
  // The size is rounded up to a multiple of 64 because aligned_alloc expects a multiple of the
  // alignment: 100 bytes become 163 / 64 * 64 = 128. Only the requested `size` bytes are filled
  // with 0xAB, and that filling means a slot state of 0 seen later cannot be left over from the
  // allocation.
  Ring(std::size_t count, std::size_t size) : size_(size) {
    for (std::size_t i = 0; i < count; ++i) {
      storage_.emplace_back(static_cast<BYTE*>(std::aligned_alloc(64, (size + 63) / 64 * 64)));
      std::memset(storage_.back().get(), 0xAB, size);
      pointers_.push_back(storage_.back().get());
    }
  }
  unsigned char** buffers() { return pointers_.data(); }
  BYTE* slot(std::size_t i) { return pointers_[i]; }
  std::size_t count() const { return pointers_.size(); }
  std::size_t size() const { return size_; }

 private:
  // Memory from aligned_alloc has to go back through free; the default deleter would use delete.
  struct Free {
    void operator()(BYTE* p) const { std::free(p); }
  };
  std::size_t size_;
  std::vector<std::unique_ptr<BYTE, Free>> storage_;
  // Raw view of the same slots, in order, laid out as the pointer array setRingBuffer takes.
  // Ownership stays with `storage_`.
  std::vector<BYTE*> pointers_;
};

// Runs `action` and returns the long it throws. Handlers match the exact type, so an int or a
// COrvexException ends in the catch-all and fails the test. Both failure paths return 0, which
// cannot be mistaken for an expected error code, since those are negative.
long thrownLong(const std::function<void()>& action) {
  try {
    action();
  } catch (long hr) {
    return hr;
  } catch (...) {
    ADD_FAILURE() << "something other than a long was thrown";
    return 0;
  }
  ADD_FAILURE() << "nothing was thrown";
  return 0;
}

// Virtual camera -> ring grabber -> null renderer.
class RingGraph : public ::testing::Test {
 protected:
  RingGraph() : camera_(device_.info()), renderer_(CLSID_NullRenderer, L"Null Renderer") {}
  // Stops streaming before the members are destroyed, also when a test returned early. Exceptions
  // are swallowed because one leaving a destructor would end the process.
  ~RingGraph() override {
    try {
      graph_.stopGraph();
    } catch (...) {
    }
  }
  // Separate from the constructor so that a test can set a ring or a media type while the grabber
  // is still unconnected. The filters join the graph before their pins are connected.
  void connect() {
    graph_.addFilter(camera_);
    graph_.addFilter(grabber_);
    graph_.addFilter(renderer_);
    graph_.connect(*camera_.getCategoryPin(PIN_CATEGORY_CAPTURE), *grabber_.getInputPin(0));
    graph_.connect(*grabber_.getOutputPin(0), *renderer_.getInputPin(0));
  }

  // Declaration order matters: the device must exist before `camera_` is built from its info, and
  // it is destroyed last, after the filters and the graph.
  VirtualDevice device_;
  CFilterGraph graph_;
  CVideoCaptureDevice camera_;
  CMediaSampleGrabberFilter grabber_;
  CFilter renderer_;
};

TEST(MediaSampleGrabberFilter, ControlCallsThrowTheResultCodeAsLong) {
  CMediaSampleGrabberFilter grabber;
  Ring ring(2, kSlotBytes);
  BYTE* misaligned[] = {ring.slot(0) + 1, ring.slot(1)};
  BYTE* withNull[] = {ring.slot(0), nullptr};
  const struct {
    const char* what;
    std::function<void()> call;
    long expected;
  } cases[] = {
      {"null buffers", [&] { grabber.setRingBuffer(nullptr, 2, kSlotBytes); }, E_POINTER},
      {"a null buffer", [&] { grabber.setRingBuffer(withNull, 2, kSlotBytes); }, E_POINTER},
      {"no buffers", [&] { grabber.setRingBuffer(ring.buffers(), 0, kSlotBytes); }, E_INVALIDARG},
      {"misaligned", [&] { grabber.setRingBuffer(misaligned, 2, kSlotBytes); }, E_INVALIDARG},
      {"smaller than the header", [&] { grabber.setRingBuffer(ring.buffers(), 2, 63); }, VFW_E_BUFFER_OVERFLOW},
  };
  for (const auto& c : cases) EXPECT_EQ(thrownLong(c.call), c.expected) << c.what;
  // Where long has 64 bits, a failure code widened without its sign would come out positive:
  // 0x80004003 would be 2147500035 instead of -2147467261, and callers testing for a negative
  // value would miss it.
  EXPECT_LT(thrownLong([&] { grabber.setRingBuffer(nullptr, 1, 1); }), 0) << "sign-extended";

  // The layout values the class always passes are the only ones the filter takes.
  auto control = grabber.get().query<IMediaSampleGrabber>();
  EXPECT_EQ(control->SetRingBuffer(2, kSlotBytes, 2, 0, ring.buffers()), E_INVALIDARG);
  EXPECT_EQ(control->SetRingBuffer(2, kSlotBytes, 1, 1, ring.buffers()), E_INVALIDARG);
  EXPECT_EQ(control->SetRingBuffer(2, kSlotBytes, 1, 0, ring.buffers()), S_OK);
  EXPECT_EQ(control->SetMediaType(nullptr), E_POINTER);
  EXPECT_EQ(control->GetMediaType(nullptr), E_POINTER);

  // Unconnected, nothing set: any video type.
  const CMediaTypeImpl type = grabber.getMediaType();
  EXPECT_EQ(type.majortype, MEDIATYPE_Video);
  EXPECT_EQ(type.subtype, GUID_NULL);
}

TEST_F(RingGraph, AcceptsTheSetTypeOrAnyVideo) {
  CMediaTypeImpl yuy2;
  yuy2.majortype = MEDIATYPE_Video;
  yuy2.subtype = MEDIASUBTYPE_YUY2;
  grabber_.setMediaType(yuy2);
  EXPECT_EQ(grabber_.getMediaType().subtype, MEDIASUBTYPE_YUY2);
  graph_.addFilter(camera_);
  graph_.addFilter(grabber_);
  EXPECT_THROW(graph_.connectDirect(*camera_.getCategoryPin(PIN_CATEGORY_CAPTURE), *grabber_.getInputPin(0)),
               COrvexException)
      << "the camera offers RGB24 only";
  // Only the subtype changes; no format type is set. The FORMAT_VideoInfo checked below therefore
  // has to come from the connection. The same two pins are used again, so the refused attempt must
  // leave them connectable.
  CMediaTypeImpl rgb = yuy2;
  rgb.subtype = MEDIASUBTYPE_RGB24;
  grabber_.setMediaType(rgb);
  graph_.connectDirect(*camera_.getCategoryPin(PIN_CATEGORY_CAPTURE), *grabber_.getInputPin(0));
  const CMediaTypeImpl connected = grabber_.getMediaType();
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(connected.formattype, FORMAT_VideoInfo) << "the connection's full type";
}

TEST_F(RingGraph, CallbackSeesEverySampleAndRemoveClearsIt) {
  auto* cb = new CountingCB();
  auto* other = new CountingCB();
  connect();
  CMediaSampleGrabberFilter copy(grabber_);  // shares the filter
  copy.addCB(other);
  grabber_.addCB(cb);  // replaces `other`
  graph_.startGraph();
  ASSERT_TRUE(waitUntil([&] { return cb->calls.load() >= 20; }));
  // Stopped before the counts are compared; while samples flow, `delivered` and `calls` could move
  // between the two reads.
  graph_.stopGraph();
  EXPECT_EQ(other->calls.load(), 0);
  EXPECT_NE(cb->thread.load(), std::this_thread::get_id());
  EXPECT_EQ(cb->lastFilter.load(), grabber_.get().get());
  EXPECT_EQ(grabber_.getRingCounts().delivered, static_cast<std::uint64_t>(cb->calls.load()));

  copy.removeCB(other);  // never added to the filter any more: still clears it
  const int before = cb->calls.load();
  graph_.startGraph();
  // Proves samples really passed without a callback. If the first run made 25 calls, this waits
  // for a delivered count of 45.
  ASSERT_TRUE(waitUntil([&] { return grabber_.getRingCounts().delivered >= static_cast<std::uint64_t>(before) + 20; }));
  graph_.stopGraph();
  EXPECT_EQ(cb->calls.load(), before);
  // The test keeps its own references until here because it still reads both counters after the
  // filter has dropped the callbacks.
  cb->Release();
  other->Release();
}

TEST_F(RingGraph, RefusesSlotsTooSmallForTheConnection) {
  connect();
  Ring ring(2, kSlotBytes);
  // Once connected, the frame size is known, so a slot one byte short is refused at the call
  // itself.
  EXPECT_EQ(thrownLong([&] { grabber_.setRingBuffer(ring.buffers(), 2, kSlotBytes - 1); }), VFW_E_BUFFER_OVERFLOW);
  grabber_.setRingBuffer(ring.buffers(), 2, kSlotBytes);  // exactly enough
}

TEST_F(RingGraph, SmallSlotsSetBeforeConnectingCountTheirDrops) {
  Ring ring(2, kSlotBytes - 1);
  // The same undersized ring is accepted here because no connection fixes a frame size yet. The
  // shortage shows up only as each sample arrives and is counted as too small.
  grabber_.setRingBuffer(ring.buffers(), 2, kSlotBytes - 1);
  connect();
  graph_.startGraph();
  ASSERT_TRUE(waitUntil([&] { return grabber_.getRingCounts().delivered >= 10; }));
  graph_.stopGraph();
  const MEDIA_SAMPLE_RING_COUNTS c = grabber_.getRingCounts();
  EXPECT_EQ(c.copied, 0u);
  EXPECT_EQ(c.droppedTooSmall, c.delivered);
  for (std::size_t i = 0; i < ring.count(); ++i) EXPECT_EQ(mediaSampleRingSlotState(ring.slot(i)), 0u);
}

// A consumer that holds every slot first and then reads slowly: the grabber drops frames,
// counts every one, and never writes a slot the consumer holds.
TEST_F(RingGraph, SlowConsumerLosesFramesVisiblyNeverTorn) {
  connect();
  Ring ring(4, kSlotBytes);
  grabber_.setRingBuffer(ring.buffers(), static_cast<unsigned>(ring.count()), kSlotBytes);
  const CMediaTypeImpl type = grabber_.getMediaType();

  // These plain variables belong to the consumer thread until it is joined, and the test thread
  // reads them only afterwards. Only `stop` is shared while both run, hence atomic.
  std::vector<std::uint64_t> sequences;
  std::vector<REFERENCE_TIME> starts;
  int torn = 0;
  std::atomic<bool> stop{false};
  std::vector<BYTE> copyOfFrame(kFrameBytes);
  auto consume = [&](BYTE* slot, std::int64_t& counterOffset) {
    const MEDIA_SAMPLE_RING_SLOT header = *mediaSampleRingSlotHeader(slot);
    std::memcpy(copyOfFrame.data(), mediaSampleRingSlotFrame(slot), header.length);
    std::this_thread::sleep_for(2ms);  // slow: the grabber keeps delivering meanwhile
    // Still ours, and still the same frame: the counter drawn into it and the sequence
    // number agree with the first frame's offset.
    std::uint32_t counter = 0;
    // The second comparison with the slot, made after the sleep, catches a grabber that wrote into
    // it while it was held.
    if (header.length != kFrameBytes ||
        !platform::vcam::readCounter(type, copyOfFrame.data(), static_cast<long>(header.length), counter) ||
        std::memcmp(copyOfFrame.data(), mediaSampleRingSlotFrame(slot), header.length) != 0) {
      ++torn;
    } else {
      // The first frame fixes the distance between the drawn counter and the sequence number:
      // counter 7 at sequence 4 gives 3, so sequence 9 must show counter 12. Signed 64-bit
      // arithmetic lets the distance be negative.
      if (sequences.empty()) counterOffset = std::int64_t{counter} - static_cast<std::int64_t>(header.sequence);
      if (std::int64_t{counter} - static_cast<std::int64_t>(header.sequence) != counterOffset) ++torn;
    }
    EXPECT_NE(header.timeFlags & MEDIA_SAMPLE_RING_START_VALID, 0u);
    sequences.push_back(header.sequence);
    starts.push_back(header.start);
    // Comes last, since the grabber may refill the slot from here on; nothing after it may read
    // the slot.
    mediaSampleRingSlotRelease(slot);
  };

  std::thread consumer([&] {
    std::int64_t offset = 0;
    std::size_t next = 0;
    // Hold the whole ring until the grabber reports that it had to drop.
    const bool full = waitUntil([&] {
      for (std::size_t i = 0; i < ring.count(); ++i)
        if (mediaSampleRingSlotState(ring.slot(i)) != MEDIA_SAMPLE_RING_READY) return false;
      return grabber_.getRingCounts().droppedBusy > 0;
    });
    EXPECT_TRUE(full);
    // Runs on after `stop` until the next slot in ring order is not ready. As `stop` is set only
    // once the graph has stopped, no further frame can arrive then, and every copied one has been
    // read.
    while (!stop.load() || mediaSampleRingSlotState(ring.slot(next)) == MEDIA_SAMPLE_RING_READY) {
      if (mediaSampleRingSlotState(ring.slot(next)) != MEDIA_SAMPLE_RING_READY) {
        std::this_thread::sleep_for(100us);
        continue;
      }
      consume(ring.slot(next), offset);
      next = (next + 1) % ring.count();
    }
  });
  graph_.startGraph();
  // Forty copies into four slots force the ring to wrap many times.
  const bool enough = waitUntil([&] { return grabber_.getRingCounts().copied >= 40; });
  graph_.stopGraph();
  stop.store(true);
  // Joined before any ASSERT can return, because destroying a joinable std::thread terminates the
  // process.
  consumer.join();
  ASSERT_TRUE(enough);

  const MEDIA_SAMPLE_RING_COUNTS c = grabber_.getRingCounts();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(c.droppedBusy, 0u);
  EXPECT_EQ(c.droppedTooSmall, 0u);
  EXPECT_EQ(c.copied + c.droppedBusy, c.delivered);
  ASSERT_EQ(sequences.size(), c.copied) << "every copied frame reached the consumer";
  // In order, and the gaps add up to the drops.
  std::uint64_t missing = sequences.front();
  for (std::size_t i = 1; i < sequences.size(); ++i) {
    ASSERT_GT(sequences[i], sequences[i - 1]);
    EXPECT_GT(starts[i], starts[i - 1]);
    missing += sequences[i] - sequences[i - 1] - 1;
  }
  // Adds the drops after the last copied frame; `missing` began with those before the first, as
  // sequences count from 0. With 0, 1, 2, 3, 7 copied out of 10 delivered, the gap gives 3 and the
  // tail 10 - 1 - 7 = 2, together the 5 drops.
  missing += c.delivered - 1 - sequences.back();
  EXPECT_EQ(missing, c.droppedBusy);
}

TEST_F(RingGraph, ResetLetsGoOfTheBuffers) {
  connect();
  Ring ring(2, kSlotBytes);
  grabber_.setRingBuffer(ring.buffers(), 2, kSlotBytes);
  graph_.startGraph();
  ASSERT_TRUE(waitUntil([&] { return grabber_.getRingCounts().copied >= 2; }));
  // Called while the graph is streaming, so from its return on the slots must be the caller's
  // alone.
  grabber_.resetRingBuffer();
  const MEDIA_SAMPLE_RING_COUNTS atReset = grabber_.getRingCounts();
  for (std::size_t i = 0; i < ring.count(); ++i) {
    // Releasing first makes the slot look free, so a grabber still holding the pointer would be
    // tempted to fill it. The pattern then covers header and frame, and any late write shows in
    // the byte check below.
    mediaSampleRingSlotRelease(ring.slot(i));
    std::memset(ring.slot(i), 0x5A, ring.size());
  }
  ASSERT_TRUE(waitUntil([&] { return grabber_.getRingCounts().delivered >= atReset.delivered + 20; }));
  graph_.stopGraph();
  EXPECT_EQ(grabber_.getRingCounts().copied, atReset.copied);
  for (std::size_t i = 0; i < ring.count(); ++i)
    for (std::size_t b = 0; b < ring.size(); ++b) ASSERT_EQ(ring.slot(i)[b], 0x5A) << "slot " << i << " byte " << b;
}

// A LabVIEW host's path: slots of the ring copied into an IMAQ image (rows padded to a
// wider line) by imaqlink's GrabToIMAQ, reading the slot through a frame record.
TEST_F(RingGraph, SlotsCopyIntoImaqImagesThroughImaqlink) {
  connect();
  Ring ring(3, kSlotBytes);
  grabber_.setRingBuffer(ring.buffers(), 3, kSlotBytes);
  graph_.startGraph();
  // Slots fill in ring order and none is released, so the last one being ready means all three
  // are.
  ASSERT_TRUE(waitUntil([&] { return mediaSampleRingSlotState(ring.slot(2)) == MEDIA_SAMPLE_RING_READY; }));
  graph_.stopGraph();

  constexpr unsigned kLineWidth = kWidth + 16;  // pixels, padding included
  constexpr std::size_t kRowBytes = kWidth * 3, kPitch = kLineWidth * 3;
  for (std::size_t i = 0; i < ring.count(); ++i) {
    BYTE* slot = ring.slot(i);
    ASSERT_EQ(mediaSampleRingSlotState(slot), MEDIA_SAMPLE_RING_READY);
    const BYTE* pixels = mediaSampleRingSlotFrame(slot);
    // The host's frame record: present flag at 0, buffer record at 8, pixels at 12 of it.
    unsigned char bufferRecord[12 + sizeof(void*)] = {};
    // Offset 12 is not a multiple of eight, so the pointer is copied bytewise instead of stored
    // through a cast.
    std::memcpy(bufferRecord + 12, &pixels, sizeof pixels);
    unsigned char frameRecord[8 + sizeof(void*)] = {1};
    const void* bufferRecordAddress = bufferRecord;
    std::memcpy(frameRecord + 8, &bufferRecordAddress, sizeof bufferRecordAddress);

    for (const bool flip : {false, true}) {
      std::vector<unsigned char> image(kPitch * kHeight, 0xEE);
      ZV_IMAQ_GrabToIMAQ(frameRecord, kWidth, kHeight, 24, kLineWidth, image.data(), flip);
      for (int row = 0; row < kHeight; ++row) {
        // Flipped, image row 0 takes source row 47 and row 47 takes source row 0.
        const int sourceRow = flip ? kHeight - 1 - row : row;
        ASSERT_EQ(std::memcmp(image.data() + row * kPitch, pixels + sourceRow * kRowBytes, kRowBytes), 0)
            << "slot " << i << " row " << row << (flip ? " flipped" : "");
        // The padding must keep its 0xEE fill: the copy may write pixels only.
        for (std::size_t b = kRowBytes; b < kPitch; ++b) ASSERT_EQ(image[row * kPitch + b], 0xEE);
      }
    }
    // Released only after both orientations, since `pixels` points into the slot.
    mediaSampleRingSlotRelease(slot);
  }
}

}  // namespace
