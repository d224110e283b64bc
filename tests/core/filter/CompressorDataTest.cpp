// SPDX-License-Identifier: LGPL-2.1-or-later
// CCompressorData (blob layout, checksum, verification, the valid flag) and
// CCompressorFilter with and without a codec parameter.
#include <Orvex/CompressorData.h>
#include <Orvex/CompressorFilter.h>
#include <Orvex/OrvexException.h>

#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/system.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Orvex::CCodecParameter;
using Orvex::CCompressorData;
using Orvex::CCompressorFilter;
using Orvex::COrvexException;

using Bytes = std::vector<unsigned char>;

// The length comes from the pair, so zero bytes inside the blob do not cut it short.
Bytes bytesOf(std::pair<unsigned long, smart_ptr<unsigned char>> blob) {
  return Bytes(blob.second.get(), blob.second.get() + blob.first);
}

smart_ptr<unsigned char> bufferOf(const Bytes& b) {
  // At least one byte is allocated, so an empty input still gives a non-null pointer and is not
  // mistaken for "no blob".
  smart_ptr<unsigned char> p(new unsigned char[b.empty() ? 1 : b.size()]);
  if (!b.empty()) std::memcpy(p.get(), b.data(), b.size());
  return p;
}

// The example of a two-character name and three settings bytes.
const Bytes kAB = {0x02, 0, 0, 0, 'A', 0, 'B', 0, 0x03, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0};

// What reached the message sink and the diagnostic channel while it lived.
class Observed {
 public:
  // Both sinks hold `this`, so the object must stay where it is until its destructor puts the
  // former sinks back. Nested observers have to end in reverse order, as local variables do.
  Observed() {
    previousSink_ = platform::setMessageSink([this](const std::wstring& text, const std::wstring& caption, UINT type) {
      messages.push_back(caption + L"|" + text + L"|" + std::to_wstring(type));
      // Answers the message as if OK had been pressed, so no window waits for a user.
      return IDOK;
    });
    previousCapture_ = platform::diag::setCaptureSink([this](std::wstring_view text) { trace += text; });
  }
  ~Observed() {
    platform::setMessageSink(previousSink_);
    platform::diag::setCaptureSink(previousCapture_);
  }
  std::vector<std::wstring> messages;
  std::wstring trace;

 private:
  platform::MessageSink previousSink_;
  platform::diag::Sink previousCapture_;
};

TEST(CompressorData, BlobLayoutAndChecksum) {
  CCompressorData empty;
  // Three fields of four bytes remain without a name or settings: name length, settings size and
  // checksum.
  EXPECT_EQ(empty.getBlobSize(), 12u);
  EXPECT_EQ(bytesOf(empty.getBlob()), Bytes(12, 0));

  CCompressorData ab(bufferOf(kAB), 1);
  ASSERT_TRUE(ab.isValid());
  EXPECT_EQ(ab.getFilterName(), L"AB");
  EXPECT_EQ(ab.getDataSize(), 3u);
  // The checksum sums a running XOR of the settings. For 1, 2, 3 the XOR goes 1, 1^2 = 3, 3^3 = 0,
  // and 1 + 3 + 0 = 4.
  EXPECT_EQ(ab.CalculateChecksum(), 4u);
  // 4 for the name length, 2 * 2 for the name, 4 for the settings size, 3 for the settings and 4
  // for the checksum make 19.
  EXPECT_EQ(ab.getBlobSize(), 19u);
  Observed seen;
  EXPECT_EQ(bytesOf(ab.getBlob()), kAB);
  EXPECT_NE(seen.trace.find(L"calcchecksum 4\n"), std::wstring::npos) << seen.trace;

  // A name beyond the basic plane takes two 16-bit characters each way.
  Bytes wide = {0x02, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 0, 0, 0, 0, 0, 0};
  CCompressorData smile(bufferOf(wide), 1);
  // The pair D83D DE00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. The count in the blob is
  // 2, in 16-bit units, while the name in memory is one wchar_t.
  EXPECT_EQ(smile.getFilterName(), std::wstring(1, static_cast<wchar_t>(0x1F600)));
  EXPECT_EQ(bytesOf(smile.getBlob()), wide);
}

TEST(CompressorData, AWrongChecksumShowsTheMessageAndLeavesItInvalid) {
  Bytes bad = kAB;
  // Byte 12 is the first settings byte, after 4 + 4 + 4 bytes of name and sizes. The XOR now runs
  // 0, 2, 1, which sums to 3.
  bad[12] = 0x00;  // checksum now 3, stored 4
  Observed seen;
  CCompressorData data(bufferOf(bad), 1);
  EXPECT_FALSE(data.isValid());
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0], L"Compressordata|The data are invalid!|16");
  EXPECT_NE(seen.trace.find(L"got checksum 4\n"), std::wstring::npos);
  // Invalid data report a checksum of 0 instead of the stored 4 or the computed 3, and the blob
  // written from them ends in the same 0.
  EXPECT_EQ(data.CalculateChecksum(), 0u);
  Bytes blob = bytesOf(data.getBlob());
  EXPECT_EQ(Bytes(blob.end() - 4, blob.end()), Bytes(4, 0));

  // Without verification nothing is checked.
  CCompressorData unchecked(bufferOf(bad), 0);
  EXPECT_TRUE(unchecked.isValid());
  EXPECT_EQ(seen.messages.size(), 1u);

  // A null pointer is invalid too, but quietly: no message is added, and the object still gives
  // the 12-byte blob of empty data.
  CCompressorData none(smart_ptr<unsigned char>(), 1);
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getBlobSize(), 12u);
  EXPECT_EQ(seen.messages.size(), 1u);
}

TEST(CompressorData, CopiesAreValidAssignmentsKeepTheFlag) {
  Bytes bad = kAB;
  bad[12] = 0x00;
  Observed seen;
  CCompressorData invalid(bufferOf(bad), 1);
  ASSERT_FALSE(invalid.isValid());
  CCompressorData copy(invalid);
  // Copy construction sets the flag anew and does not take it from the source; assignment further
  // down does take it. Code that relies on the flag has to know which of the two happened.
  EXPECT_TRUE(copy.isValid());
  EXPECT_EQ(copy.getData().get(), invalid.getData().get()) << "settings shared";
  CCompressorData assigned;
  assigned = invalid;
  EXPECT_FALSE(assigned.isValid());
  EXPECT_EQ(assigned.getFilterName(), L"AB");
}

// A blob whose length fields run past its end is refused when its length is known: the
// reader stops at the end (the sanitizer builds see any read past it).
TEST(CompressorData, ABlobOfKnownLengthWhoseFieldsRunPastItsEndIsRefused) {
  // Tries each true prefix, from 0 to 18 bytes of the 19, so the cut falls into every field once.
  for (std::size_t n = 0; n < kAB.size(); ++n) {
    Bytes cut(kAB.begin(), kAB.begin() + static_cast<std::ptrdiff_t>(n));
    // Exactly n bytes, so a read past them is caught.
    smart_ptr<unsigned char> exact(new unsigned char[n == 0 ? 1 : n]);
    // An empty vector may give a null data pointer, which memcpy must not receive even for a
    // length of 0.
    if (n > 0) std::memcpy(exact.get(), cut.data(), n);
    CCompressorData data(exact, static_cast<unsigned long>(n), 1);
    EXPECT_FALSE(data.isValid()) << n << " bytes";
    EXPECT_EQ(data.getDataSize(), 0u);
    // Nothing read before the cut is kept: with 12 bytes the name is complete, yet it has to come
    // out empty.
    EXPECT_TRUE(data.getFilterName().empty());
  }
  Bytes huge = kAB;
  // The size is the largest 32-bit value. Adding the 4 checksum bytes to it in 32 bits would wrap
  // to 3 and look as if it fitted.
  huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0xFF;  // settings size 4 GB
  CCompressorData refused(bufferOf(huge), static_cast<unsigned long>(huge.size()), 1);
  EXPECT_FALSE(refused.isValid());

  CCompressorData whole(bufferOf(kAB), static_cast<unsigned long>(kAB.size()), 1);
  EXPECT_TRUE(whole.isValid());
  EXPECT_EQ(bytesOf(whole.getBlob()), kAB);
}

// ---- CCompressorFilter ----------------------------------------------------------------------
Orvex::CFilterInfo mjpegInfo() {
  auto list = Orvex::CFilter::getAvailableFilters(CLSID_VideoCompressorCategory);
  for (const auto& info : *list) {
    // The first match is taken. If there is none the test fails but goes on with the first entry,
    // which needs a list that is not empty.
    if (info.getFriendlyName().find(L"MJPEG") != std::wstring::npos) return info;
  }
  ADD_FAILURE() << "no MJPEG compressor listed";
  return list->front();
}

// Keeps the blob it was given; refuses one whose checksum does not match.
class RecordingParameter : public CCodecParameter {
 public:
  // Holds a reference to the caller's vector, so that vector must outlive the parameter and thus
  // each compressor sharing it. The tests declare it first for that reason.
  explicit RecordingParameter(Bytes& kept, bool dialog = false) : kept_(kept), dialog_(dialog) {}
  bool hasDialog() const override { return dialog_; }
  void callDialog(HWND) override {}
  bool setData(unsigned char* blob) override {
    // Reads the two low bytes of each length, which covers names and settings below 65536 units.
    std::uint32_t n = blob[0] | (blob[1] << 8);
    // Skips the count and two bytes per character; for the "AB" blob that is offset 8.
    const unsigned char* s = blob + 4 + 2 * n;
    std::uint32_t size = s[0] | (s[1] << 8);
    unsigned char x = 0;
    std::uint32_t sum = 0;
    // XORs each byte into x and adds the result, the same sum that CalculateChecksum gives for the
    // example.
    for (std::uint32_t i = 0; i < size; ++i) sum += (x ^= s[4 + i]);
    const unsigned char* c = s + 4 + size;
    // The top byte is widened before the shift, as moving it into the sign bit of an int would not
    // be portable. On a mismatch the method returns before the kept blob is touched.
    if ((c[0] | (c[1] << 8) | (c[2] << 16) | (static_cast<std::uint32_t>(c[3]) << 24)) != sum) return false;
    kept_.assign(blob, blob + 12 + 2 * n + size);
    return true;
  }
  unsigned char* getData() override {
    // A new array on each call; the class keeps no pointer to it.
    auto* b = new unsigned char[kAB.size()];
    std::memcpy(b, kAB.data(), kAB.size());
    return b;
  }

 private:
  Bytes& kept_;
  bool dialog_;
};

TEST(CompressorFilter, WithoutACodecParameterNoDialogAndSetDataFailsBeforeAnyBlob) {
  CCompressorFilter compressor(mjpegInfo());
  EXPECT_TRUE(compressor.isVCMFilter());
  EXPECT_FALSE(compressor.hasDialog());
  compressor.callDialog(nullptr);
  CCompressorData data = compressor.getData();
  EXPECT_FALSE(data.isValid());
  Observed seen;
  try {
    compressor.setData(CCompressorData());
    ADD_FAILURE() << "no exception";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 56u);
    // Tests the start of the text alone, since further details may follow it.
    EXPECT_EQ(std::string(e.what()).rfind(
                  "CCompressorFilter::setData( const CCompressorData& Data ) : the provided data does not fit to "
                  "the compressor",
                  0),
              0u)
        << e.what();
  }
  // Writing a blob leaves this trace, so its absence shows that the call failed before one was
  // made.
  EXPECT_EQ(seen.trace.find(L"calcchecksum"), std::wstring::npos);
}

TEST(CompressorFilter, SettingsGoThroughTheCodecParameterAndABadChecksumIsNotApplied) {
  Bytes kept;
  CCompressorFilter compressor(mjpegInfo());
  compressor.SetCodecParameterClass(smart_ptr<CCodecParameter>(new RecordingParameter(kept, true)));
  EXPECT_TRUE(compressor.hasDialog());
  CCompressorFilter copy(compressor);
  EXPECT_TRUE(copy.hasDialog()) << "copies share the codec parameter";

  CCompressorData got = compressor.getData();
  EXPECT_TRUE(got.isValid());
  EXPECT_EQ(got.getFilterName(), L"AB");
  // The whole round trip: the parameter's blob is read into data, written out again and handed
  // back, and must arrive byte for byte.
  compressor.setData(got);
  EXPECT_EQ(kept, kAB);

  Bytes bad = kAB;
  bad[12] = 0x00;
  // Emptied so that the last check can tell a refused blob from the one kept before.
  kept.clear();
  Observed seen;
  CCompressorData tampered(bufferOf(bad), 1);
  EXPECT_EQ(seen.messages.size(), 1u);
  try {
    compressor.setData(tampered);
    ADD_FAILURE() << "tampered settings applied";
  } catch (const COrvexException& e) {
    EXPECT_EQ(e.getErrorID(), 56u);
  }
  EXPECT_TRUE(kept.empty());
}

TEST(CompressorData, FilterNamesAndCorrespondence) {
  CCompressorFilter compressor(mjpegInfo());
  CCompressorData data;
  EXPECT_TRUE(data.isCorrespondingFilter(compressor)) << "an empty name fits every filter";
  CCompressorData ab(bufferOf(kAB), 1);
  EXPECT_TRUE(ab.isCorrespondingFilter(compressor)) << "so does a two-character one";
  // Takes the display name, which identifies the compressor, and not the friendly one.
  data.setFilterName(compressor);
  EXPECT_EQ(data.getFilterName(), compressor.getDisplayName());
  EXPECT_TRUE(data.isCorrespondingFilter(compressor));
  // A three-character name with no settings: 4 + 6 + 4 + 4 = 18 bytes. The checksum of nothing is
  // 0, so the blob is valid and the mismatch is due to the name.
  Bytes other = {3, 0, 0, 0, 'x', 0, 'y', 0, 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(CCompressorData(bufferOf(other), 1).isCorrespondingFilter(compressor));
}

}  // namespace
