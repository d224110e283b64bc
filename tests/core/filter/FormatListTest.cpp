// SPDX-License-Identifier: LGPL-2.1-or-later
// CPin::getAvailableVideoFormats: capability ranges to discrete sizes, standard sizes,
// testing and restoring the pin's format.
#include "Fixtures.h"

namespace filter_test {
namespace {

using Size = std::pair<LONG, LONG>;
// With -1 every bit is set, yet this is more than a mask: VideoStandardSelectsEntries expects it
// to list the AnalogVideo_None entry as well, which a plain bitwise AND with 0 would drop.
constexpr auto kAll = static_cast<tagAnalogVideoStandard>(-1);

std::vector<Size> sizesOf(const std::vector<Orvex::CVideoFormat>& formats) {
  std::vector<Size> sizes;
  for (const auto& f : formats) sizes.emplace_back(f.getSize().cx, f.getSize().cy);
  return sizes;
}

std::vector<Size> sizesOf(const std::vector<SIZE>& list) {
  std::vector<Size> sizes;
  for (const SIZE& s : list) sizes.emplace_back(s.cx, s.cy);
  return sizes;
}

std::vector<SIZE> asSizes(const std::vector<Size>& list) {
  std::vector<SIZE> sizes;
  for (const auto& [w, h] : list) sizes.push_back(SIZE{w, h});
  return sizes;
}

// object comes before pin because members are initialised in declaration order and pin is built
// from object->out(). Keeping object also lets a test read the set-format log and the current
// format after list() has run.
struct Lister {
  platform::ComPtr<ConfigSource> object;
  CPin pin;
  explicit Lister(ConfigSourceSettings settings)
      : object(platform::makeComObject<ConfigSource>(std::move(settings))), pin(pinOf(object->out())) {}
  std::vector<Orvex::CVideoFormat> list(tagAnalogVideoStandard standard = kAll) {
    return *pin.getAvailableVideoFormats(standard);
  }
};

// An empty accepted list with acceptAll left false makes a source that refuses every size; a test
// that wants everything accepted has to pass true.
ConfigSourceSettings oneEntry(StreamCap cap, std::vector<Size> accepted, bool acceptAll = false) {
  ConfigSourceSettings s;
  s.caps.push_back(std::move(cap));
  s.acceptedSizes = asSizes(accepted);
  s.acceptAll = acceptAll;
  return s;
}

// In steps of 8 the range from 160 x 120 to 640 x 480 would hold 61 x 46 sizes. The candidates are
// just its ends and the standard sizes in between, and each is listed only if the source accepts
// it.
TEST(FormatList, FineGranularityGivesTheEndsFilledWithAcceptedStandardSizes) {
  struct Case {
    const char* label;
    // Empty stands for a source that accepts everything, since the test passes accepted.empty() as
    // acceptAll.
    std::vector<Size> accepted;
    std::vector<Size> expected;
  };
  const Case cases[] = {
      {"all accepted",
       {},
       {{160, 120},
        {176, 144},
        {240, 176},
        {240, 180},
        {320, 240},
        {320, 480},
        {352, 240},
        {352, 288},
        {640, 240},
        {640, 288},
        {640, 480}}},
      {"some accepted", {{160, 120}, {352, 288}, {640, 480}}, {{160, 120}, {352, 288}, {640, 480}}},
      {"ends refused", {{320, 240}}, {{320, 240}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Lister lister(oneEntry(streamCap(MEDIASUBTYPE_YUY2, {160, 120}, {640, 480}, 8, 8), c.accepted, c.accepted.empty()));
    const auto formats = lister.list();
    EXPECT_EQ(sizesOf(formats), c.expected);
    for (const auto& f : formats) {
      EXPECT_EQ(f.getCapabilityIndex(), 0);
      EXPECT_EQ(f.subtype, MEDIASUBTYPE_YUY2);
    }
    // 88 x 72 lies below the range and 704 x 576 beyond it: never tried.
    for (const auto& tried : sizesOf(lister.object->setFormatLog())) {
      EXPECT_NE(tried, Size(88, 72));
      EXPECT_NE(tried, Size(704, 576));
    }
  }
}

// Steps of 160 and 120 give widths 320, 480, 640 and heights 240, 360, 480, so nine sizes. Grid
// sizes are listed without a test of their own: 480 x 360 never reaches the source, and 320 x 480
// stays although it was refused as a standard size.
TEST(FormatList, CoarseGranularityGivesTheGridAndTestsOnlyItsEnds) {
  // Only the two ends are accepted, and both are tried twice: once among the seven standard sizes
  // and once more after them, which makes nine log entries. No entry follows, because this source
  // has no initial format to put back.
  Lister lister(oneEntry(streamCap(MEDIASUBTYPE_YUY2, {320, 240}, {640, 480}, 160, 120), {{320, 240}, {640, 480}}));
  EXPECT_EQ(
      sizesOf(lister.list()),
      (std::vector<Size>{
          {320, 240}, {320, 360}, {320, 480}, {480, 240}, {480, 360}, {480, 480}, {640, 240}, {640, 360}, {640, 480}}));
  // The standard sizes inside the range, then the first and the last format.
  EXPECT_EQ(
      sizesOf(lister.object->setFormatLog()),
      (std::vector<Size>{
          {320, 240}, {320, 480}, {352, 240}, {352, 288}, {640, 240}, {640, 288}, {640, 480}, {320, 240}, {640, 480}}));

  // When the source takes everything, the standard sizes off the grid join the nine: 352 x 240,
  // 352 x 288 and 640 x 288, giving twelve. Those on the grid, such as 320 x 480, still appear
  // once.
  Lister all(oneEntry(streamCap(MEDIASUBTYPE_YUY2, {320, 240}, {640, 480}, 160, 120), {}, true));
  EXPECT_EQ(sizesOf(all.list()), (std::vector<Size>{{320, 240},
                                                    {320, 360},
                                                    {320, 480},
                                                    {352, 240},
                                                    {352, 288},
                                                    {480, 240},
                                                    {480, 360},
                                                    {480, 480},
                                                    {640, 240},
                                                    {640, 288},
                                                    {640, 360},
                                                    {640, 480}}));
}

// The height is fixed at 240, and 640 x 240 is not tried although it is both the maximum and a
// standard size. The log holds one call whether the source accepts the minimum or refuses it; on
// refusal the list is empty.
TEST(FormatList, RangeWiderInWidthOnlyGivesTheMinimumAloneTestedOnce) {
  const std::vector<Size> none;
  const std::vector<Size> minimum{{320, 240}};
  for (const auto& accepted : {minimum, none}) {
    SCOPED_TRACE(accepted.size());
    Lister lister(oneEntry(streamCap(MEDIASUBTYPE_YUY2, {320, 240}, {640, 240}, 8, 8), accepted));
    EXPECT_EQ(sizesOf(lister.list()), accepted);
    EXPECT_EQ(sizesOf(lister.object->setFormatLog()), minimum);
  }
}

TEST(FormatList, VideoStandardSelectsEntries) {
  ConfigSourceSettings s;
  s.caps.push_back(streamCap(MEDIASUBTYPE_YUY2, {320, 240}, {320, 240}, 8, 8, AnalogVideo_NTSC_M));
  s.caps.push_back(streamCap(MEDIASUBTYPE_YUY2, {768, 576}, {768, 576}, 8, 8, AnalogVideo_PAL_B));
  s.caps.push_back(streamCap(MEDIASUBTYPE_YUY2, {640, 480}, {640, 480}, 8, 8, AnalogVideo_None));
  s.acceptedSizes = asSizes({{320, 240}, {768, 576}, {640, 480}});  // no standard size fills the group
  Lister lister(std::move(s));
  // AnalogVideo_None picks nothing, not even the entry that is itself marked with it; of the three
  // values tried here only kAll reaches that entry.
  EXPECT_TRUE(lister.list(AnalogVideo_None).empty());
  EXPECT_EQ(sizesOf(lister.list(AnalogVideo_PAL_B)), (std::vector<Size>{{768, 576}}));
  // The result is ordered by size, not by entry: 640 x 480 was added last and still comes before
  // 768 x 576.
  EXPECT_EQ(sizesOf(lister.list(kAll)), (std::vector<Size>{{320, 240}, {640, 480}, {768, 576}}));
}

// acceptAll is set so that an empty list can only mean the entries were passed over, not that the
// source refused them. Unlike an audio type, none of these three raises an error.
TEST(FormatList, SkippedFormatTypesAndMajorTypes) {
  ConfigSourceSettings s;
  s.caps.push_back(streamCap(MEDIASUBTYPE_YUY2, {320, 240}, {640, 480}, 8, 8, 0, FORMAT_VideoInfo2));
  s.caps.push_back(streamCap(MEDIASUBTYPE_RGB24, {320, 240}, {640, 480}, 8, 8, 0, FORMAT_None));
  StreamCap empty;
  empty.mediaType = nullType();
  s.caps.push_back(std::move(empty));
  s.acceptAll = true;
  Lister lister(std::move(s));
  EXPECT_TRUE(lister.list().empty());
}

TEST(FormatList, GroupsBySubtypeAndKeepsTheFirstEntryOfASize) {
  ConfigSourceSettings s;
  s.caps.push_back(streamCap(MEDIASUBTYPE_RGB24, {320, 240}, {320, 240}, 8, 8));
  s.caps.push_back(streamCap(MEDIASUBTYPE_YUY2, {640, 480}, {640, 480}, 8, 8));
  s.caps.push_back(streamCap(MEDIASUBTYPE_YUY2, {640, 480}, {640, 480}, 8, 8));  // another frame-rate range
  s.acceptAll = true;
  Lister lister(std::move(s));
  const auto formats = lister.list();
  ASSERT_EQ(formats.size(), 2u);
  // YUY2's Data1 0x32595559 is below RGB24's 0xE436EB7D.
  EXPECT_EQ(formats[0].subtype, MEDIASUBTYPE_YUY2);
  // Entries 1 and 2 offer the same subtype and size; the later one is dropped, so the format keeps
  // index 1.
  EXPECT_EQ(formats[0].getCapabilityIndex(), 1);
  EXPECT_EQ(formats[1].subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(formats[1].getCapabilityIndex(), 0);
}

TEST(FormatList, TheFormatBeforeIsRestored) {
  ConfigSourceSettings s = oneEntry(streamCap(MEDIASUBTYPE_YUY2, {160, 120}, {640, 480}, 8, 8), {}, true);
  // 352 x 288 is tried during the listing but is not the last size tested, so finding it at the
  // end of the log means it was set again afterwards.
  s.initialFormat = videoType(MEDIASUBTYPE_YUY2, 352, 288);
  Lister lister(std::move(s));
  EXPECT_EQ(lister.list().size(), 11u);
  const OwnedMediaType restored = lister.object->currentFormat();
  const auto* bmi = platform::bitmapHeaderOf(restored.get());
  ASSERT_NE(bmi, nullptr);
  EXPECT_EQ(Size(bmi->biWidth, bmi->biHeight), Size(352, 288));
  EXPECT_EQ(sizesOf(lister.object->setFormatLog()).back(), Size(352, 288));

  // Without a readable format nothing is set back: the last test stays.
  Lister unreadable(oneEntry(streamCap(MEDIASUBTYPE_YUY2, {160, 120}, {640, 480}, 8, 8), {}, true));
  unreadable.list();
  EXPECT_EQ(sizesOf(unreadable.object->setFormatLog()).back(), Size(640, 480));
}

TEST(FormatList, AudioCapabilityThrows12BeforeAnyTest) {
  // The YUY2 entry comes first and could be tested, so the empty log shows that the major types of
  // the entries are checked before the source's format is touched.
  ConfigSourceSettings s = oneEntry(streamCap(MEDIASUBTYPE_YUY2, {160, 120}, {640, 480}, 8, 8), {}, true);
  StreamCap audio;
  audio.mediaType = audioType();
  s.caps.push_back(std::move(audio));
  Lister lister(std::move(s));
  const std::string text =
      expectError([&] { lister.list(); }, 12,
                  "CPin::getAvailableVideoFormats() : the pin retured a MediaType with an unsupported majortype (e.g. "
                  "MEDIATYPE_Audio).");
  EXPECT_FALSE(carriesComText(text));
  EXPECT_TRUE(lister.object->setFormatLog().empty());
}

// The null type at position 0 is left out of the result but still counts, so the two video types
// carry indexes 1 and 2. RGB24 stays ahead of YUY2, the reverse of the order that grouping by
// subtype gives, and both standards yield the same list.
TEST(FormatList, WithoutStreamConfigTheEnumerationIsTakenAsItIs) {
  PinPlan out = outputPin(L"Out");
  out.types.push_back(nullType());
  out.types.push_back(videoType(MEDIASUBTYPE_RGB24, 640, 480));
  out.types.push_back(videoType(MEDIASUBTYPE_YUY2, 320, 240));
  auto object = platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{out});
  CPin pin(pinOf(object->pinAt(0)));
  for (auto standard : {kAll, AnalogVideo_None}) {
    const auto formats = *pin.getAvailableVideoFormats(standard);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0].subtype, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(formats[0].getCapabilityIndex(), 1);
    EXPECT_EQ(formats[1].subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(formats[1].getCapabilityIndex(), 2);
  }

  // A video type ahead of the audio one does not help: the call throws instead of returning the
  // part it could use.
  PinPlan withAudio = outputPin(L"Out");
  withAudio.types.push_back(videoType(MEDIASUBTYPE_YUY2));
  withAudio.types.push_back(audioType());
  auto audioObject = platform::makeComObject<PinSetFilter>(std::vector<PinPlan>{withAudio});
  CPin audioPin(pinOf(audioObject->pinAt(0)));
  expectError([&] { audioPin.getAvailableVideoFormats(kAll); }, 12,
              "CPin::getAvailableVideoFormats() : the pin retured a MediaType with a unsupported majortype (e.g. "
              "MEDIATYPE_Audio).");
}

}  // namespace
}  // namespace filter_test
