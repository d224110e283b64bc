// SPDX-License-Identifier: LGPL-2.1-or-later
// The V4L2 source over the emulated device, as the device enumerator and the control
// interfaces show it: listing, formats of every frame-size kind, SetFormat against a driver
// that adjusts, controls with their auto clusters and the exposure scale, flip, inputs and
// standards, and malformed driver answers.
#include "V4l2SourceSupport.h"

#include <platform/base/OwnedMediaType.h>

#include <cerrno>

namespace v4l2_source_test {
namespace {

using platform::bitmapHeaderOf;
using platform::frameDurationOf;
using vcam_test::DiagnosticCapture;

// A capability entry as IAMStreamConfig gives it.
struct Entry {
  GUID subtype{};
  LONG width = 0, height = 0;
  WORD bitCount = 0;
  DWORD compression = 0;
  VIDEO_STREAM_CONFIG_CAPS caps{};
};

// Reads the pin's capabilities in index order, so a test can match entry i with the i-th format or
// size it described. Failures are reported as non-fatal expectations.
std::vector<Entry> entriesOf(IPin* pin) {
  auto config = ComPtr<IPin>(pin).as<IAMStreamConfig>();
  std::vector<Entry> out;
  int count = 0, size = 0;
  EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
  // GetStreamCaps fills a caller's buffer of this size, so the reported size must match the
  // structure passed below.
  EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    Entry e;
    EXPECT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&e.caps)), S_OK);
    // The header lies inside the media type's format block. Its fields are copied before
    // DeleteMediaType frees that block.
    const BITMAPINFOHEADER* bih = bitmapHeaderOf(*mt);
    e.subtype = mt->subtype;
    e.width = bih->biWidth;
    e.height = bih->biHeight;
    e.bitCount = bih->biBitCount;
    e.compression = bih->biCompression;
    DeleteMediaType(mt);
    out.push_back(e);
  }
  return out;
}

// An answer other than S_OK becomes an empty list, which is how the tests recognise a refused
// size.
std::vector<LONGLONG> rateList(IBaseFilter* source, IPin* pin, LONG index, SIZE size) {
  auto control = ComPtr<IBaseFilter>(source).as<IAMVideoControl>();
  LONG count = 0;
  LONGLONG* rates = nullptr;
  if (control->GetFrameRateList(pin, index, size, &count, &rates) != S_OK) return {};
  std::vector<LONGLONG> out(rates, rates + count);
  // The callee allocated the array and the caller frees it, after the copy above.
  CoTaskMemFree(rates);
  return out;
}

class V4l2Source : public EmulatedSeam {
 protected:
  // Describes, plugs in and binds a camera in one step. The second path must be the by-path alias,
  // as camera() arranges it: "/dev/v4l/by-path/formats" gives the key "formats".
  ComPtr<IBaseFilter> add(emu::DeviceDescription d) {
    const std::string key = d.paths.at(1).substr(std::string("/dev/v4l/by-path/").size());
    // The description is moved away here, so the key had to be taken from it first.
    device = io->add(std::move(d));
    return bind(key);
  }
  // Asks the emulated device directly and not the source, so a value set through a property
  // interface is checked at the driver's end. The device member must have been set, by add() or by
  // the test.
  std::int64_t control(std::uint32_t id) const {
    // A start value that no test expects, so a read that fails cannot pass for a real one.
    std::int64_t v = -12345;
    EXPECT_TRUE(device->controlValue(id, v)) << id;
    return v;
  }

  std::shared_ptr<emu::EmulatedDevice> device;
};

// Five nodes go in and three come out: video0, video2 and video4. The metadata node and the output
// node drop out by their capabilities; the two equal cards are told apart by their by-path keys.
TEST_F(V4l2Source, IdenticalCardsAreListedApartAndOnlyCaptureNodesAtAll) {
  io->add(camera("/dev/video0", "pci-0000:00:14.0-usb-0:1:1.0-video-index0", "Twin Cam"));
  emu::DeviceDescription meta = camera("/dev/video1", "pci-0000:00:14.0-usb-0:1:1.0-video-index1", "Twin Cam");
  // This node has the same card name as its neighbour, so the capability is what keeps it out of
  // the list.
  meta.capabilities = V4L2_CAP_META_CAPTURE;
  io->add(meta);
  io->add(camera("/dev/video2", "pci-0000:00:14.0-usb-0:2:1.0-video-index0", "Twin Cam"));
  emu::DeviceDescription output = camera("/dev/video3", "platform-out", "Output");
  output.capabilities = V4L2_CAP_VIDEO_OUTPUT;
  io->add(output);
  emu::DeviceDescription planar = camera("/dev/video4", "platform-csi", "Planar Cam");
  planar.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE;
  io->add(planar);

  auto listed = v4l2Devices();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].friendlyName, L"Twin Cam");
  EXPECT_EQ(listed[1].friendlyName, L"Twin Cam");
  EXPECT_EQ(listed[0].displayName, L"@device:v4l2:pci-0000:00:14.0-usb-0:1:1.0-video-index0");
  EXPECT_EQ(listed[1].displayName, L"@device:v4l2:pci-0000:00:14.0-usb-0:2:1.0-video-index0");
  EXPECT_EQ(listed[2].friendlyName, L"Planar Cam");

  // Each entry binds its own node; the second keeps working when the first goes.
  ComPtr<IBaseFilter> second;
  // Bound before the first camera is removed, to show that the filter does not depend on its
  // position in the list, which then moves from 1 to 0.
  ASSERT_EQ(listed[1].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, second.putVoid()), S_OK);
  ASSERT_TRUE(io->remove("/dev/video0"));
  listed = v4l2Devices();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].displayName, L"@device:v4l2:pci-0000:00:14.0-usb-0:2:1.0-video-index0");
  SourceGraph g(second);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // Waits for samples to arrive; a successful Run alone would not show that the second node
  // delivers.
  EXPECT_TRUE(g.log->waitFor(3));
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST_F(V4l2Source, PixelFormatsBecomeSubtypes) {
  struct Case {
    std::uint32_t fourcc;
    GUID subtype;
    WORD bits;
    DWORD compression;
  };
  // Subtypes made from a four-character code share everything but Data1. Taking YUY2 and
  // exchanging Data1 therefore gives the subtype expected for a code that the source has no
  // special knowledge of.
  GUID unknown = MEDIASUBTYPE_YUY2;
  unknown.Data1 = v4l2_fourcc('A', 'B', 'C', 'D');
  // The compression is the subtype's Data1 except for RGB24, which uses BI_RGB. The depth is the
  // bits per pixel for raw formats, such as 12 for NV12, while the rows for MJPG and H264 expect
  // 24 and the unknown code 16.
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, MEDIASUBTYPE_YUY2, 16, MEDIASUBTYPE_YUY2.Data1},
      {V4L2_PIX_FMT_UYVY, MEDIASUBTYPE_UYVY, 16, MEDIASUBTYPE_UYVY.Data1},
      {V4L2_PIX_FMT_MJPEG, MEDIASUBTYPE_MJPG, 24, MEDIASUBTYPE_MJPG.Data1},
      {V4L2_PIX_FMT_NV12, MEDIASUBTYPE_NV12, 12, MEDIASUBTYPE_NV12.Data1},
      {V4L2_PIX_FMT_YUV420, MEDIASUBTYPE_I420, 12, MEDIASUBTYPE_I420.Data1},
      {V4L2_PIX_FMT_GREY, MEDIASUBTYPE_Y800, 8, MEDIASUBTYPE_Y800.Data1},
      {V4L2_PIX_FMT_BGR24, MEDIASUBTYPE_RGB24, 24, BI_RGB},
      {V4L2_PIX_FMT_H264, MEDIASUBTYPE_H264, 24, MEDIASUBTYPE_H264.Data1},
      {v4l2_fourcc('A', 'B', 'C', 'D'), unknown, 16, unknown.Data1},
  };
  emu::DeviceDescription d = camera("/dev/video0", "formats");
  // Drops the formats the description starts with, so that entries and table rows have the same
  // count and order.
  d.formats.clear();
  for (const Case& c : cases) {
    emu::Format f;
    f.fourcc = c.fourcc;
    // One size per format keeps it to one entry per row.
    f.sizes = {{64, 48, {}}};
    d.formats.push_back(f);
  }
  auto source = add(d);
  ASSERT_TRUE(source);
  // The vector from pinsOf is a temporary that lives to the end of this statement, long enough for
  // the raw pin pointer passed to entriesOf.
  const auto entries = entriesOf(vcam_test::pinsOf(source.get()).at(0).get());
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].subtype, cases[i].subtype);
    EXPECT_EQ(entries[i].bitCount, cases[i].bits);
    EXPECT_EQ(entries[i].compression, cases[i].compression);
    EXPECT_EQ(entries[i].width, 64);
    EXPECT_EQ(entries[i].height, 48);  // positive: bottom-up for RGB24, as the subtype wants
  }
}

// A discrete format gives one entry for each size, a ranged format one entry for its whole range:
// 2 + 1 + 1 = 4. Entry indexes are therefore not format indexes, and the rate lists below are
// asked by entry.
TEST_F(V4l2Source, EveryFrameSizeKindBecomesCapabilitiesAndRateLists) {
  emu::DeviceDescription d = camera("/dev/video0", "sizes");
  emu::Format discrete;  // 640x480 and 320x240; the smaller has its own rate
  // The empty list at 640x480 leaves that size with the format's own rates, 30 and 15 per second;
  // 320x240 names 60 per second for itself.
  discrete.sizes = {{640, 480, {}}, {320, 240, {{1, 60}}}};
  // Each triple is minimum, maximum and step, first for the width and then for the height.
  emu::Format stepwise = rangedFormat(V4L2_PIX_FMT_NV12, emu::SizeKind::Stepwise, {16, 1920, 16, 16, 1080, 8});
  stepwise.intervals = intervalRange(emu::IntervalKind::Continuous, {1, 60}, {1, 1});
  emu::Format continuous = rangedFormat(V4L2_PIX_FMT_GREY, emu::SizeKind::Continuous, {8, 800, 1, 6, 600, 1});
  d.formats = {discrete, stepwise, continuous};
  auto source = add(d);
  ASSERT_TRUE(source);
  auto pin = vcam_test::pinsOf(source.get()).at(0);
  const auto e = entriesOf(pin.get());
  ASSERT_EQ(e.size(), 4u);

  EXPECT_EQ(e[0].caps.MinOutputSize.cx, 640);
  EXPECT_EQ(e[0].caps.MaxOutputSize.cy, 480);
  // Intervals count units of 100 ns and are cut off, not rounded: 10000000 / 30 gives 333333, and
  // 10000000 / 15 gives 666666 although 666667 would be nearer.
  EXPECT_EQ(e[0].caps.MinFrameInterval, 333333);
  EXPECT_EQ(e[0].caps.MaxFrameInterval, 666666);
  EXPECT_EQ(e[1].caps.MinOutputSize.cx, 320);
  EXPECT_EQ(e[1].caps.MinFrameInterval, 166666);
  EXPECT_EQ(e[1].caps.MaxFrameInterval, 166666);

  EXPECT_EQ(e[2].subtype, MEDIASUBTYPE_NV12);
  EXPECT_EQ(e[2].caps.MinOutputSize.cx, 16);
  EXPECT_EQ(e[2].caps.MinOutputSize.cy, 16);
  EXPECT_EQ(e[2].caps.MaxOutputSize.cx, 1920);
  EXPECT_EQ(e[2].caps.MaxOutputSize.cy, 1080);
  EXPECT_EQ(e[2].caps.OutputGranularityX, 16);
  EXPECT_EQ(e[2].caps.OutputGranularityY, 8);
  EXPECT_EQ(e[2].caps.MinFrameInterval, 166666);
  // The slow end of the range is one whole second.
  EXPECT_EQ(e[2].caps.MaxFrameInterval, 10000000);

  EXPECT_EQ(e[3].subtype, MEDIASUBTYPE_Y800);
  EXPECT_EQ(e[3].caps.MinOutputSize.cx, 8);
  EXPECT_EQ(e[3].caps.MaxOutputSize.cx, 800);
  // A continuous range is expressed as a grid with a step of 1.
  EXPECT_EQ(e[3].caps.OutputGranularityX, 1);
  EXPECT_EQ(e[3].caps.OutputGranularityY, 1);

  // The rate lists, asked at a size.
  EXPECT_EQ(rateList(source.get(), pin.get(), 0, {640, 480}), (std::vector<LONGLONG>{333333, 666666}));
  EXPECT_EQ(rateList(source.get(), pin.get(), 1, {320, 240}), (std::vector<LONGLONG>{166666}));
  // 1280x720 is on the grid, since 1280 = 16 + 79 x 16 and 720 = 16 + 88 x 8. A continuous range
  // of intervals is listed by its two ends.
  EXPECT_EQ(rateList(source.get(), pin.get(), 2, {1280, 720}), (std::vector<LONGLONG>{166666, 10000000}));
  EXPECT_TRUE(rateList(source.get(), pin.get(), 2, {1281, 720}).empty());  // off the grid
  EXPECT_TRUE(rateList(source.get(), pin.get(), 0, {320, 240}).empty());   // another entry's size
  LONGLONG fastest = 0;
  EXPECT_EQ(source.as<IAMVideoControl>()->GetMaxAvailableFrameRate(pin.get(), 0, {640, 480}, &fastest), S_OK);
  // The highest rate is the smallest interval, so 333333 and not 666666.
  EXPECT_EQ(fastest, 333333);
}

TEST_F(V4l2Source, MalformedSizesAndIntervalsAreLeftOutAndTheRestStreams) {
  emu::DeviceDescription d = camera("/dev/video0", "malformed");
  emu::Format f;
  f.sizes = {{640, 480, {}}, {320, 240, {}}};
  d.formats = {f};
  // Not through the fixture's add(), because that binds at once: the malformed answers must be
  // switched on before the source reads the formats.
  device = io->add(d);
  device->setMalformed(emu::kZeroFrameSize | emu::kZeroInterval);
  // Created before the bind, so that it also catches what the source reports while it reads the
  // formats.
  DiagnosticCapture diagnostics;
  auto source = bind("malformed");
  ASSERT_TRUE(source);
  auto pin = vcam_test::pinsOf(source.get()).at(0);
  const auto e = entriesOf(pin.get());
  // Without this, an empty list would pass the loop below without a single check.
  ASSERT_FALSE(e.empty());
  for (const Entry& entry : e) {
    EXPECT_GT(entry.width, 0);
    EXPECT_GT(entry.height, 0);
    EXPECT_GT(entry.caps.MinFrameInterval, 0);
  }
  EXPECT_NE(diagnostics.text().find(L"skipped"), std::wstring::npos) << diagnostics.text();
  // The answers become regular again before streaming. The source bound under the malformed ones
  // is kept and must still run.
  device->setMalformed(emu::kMalformedNone);
  SourceGraph g(source);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(g.log->waitFor(3));
  EXPECT_EQ(g.control->Stop(), S_OK);
}

// A driver that takes 1280x720 NV12 as 1280x704, as hardware with a coarser grid than it
// advertises does: everything else goes to the emulated device unchanged.
class AdjustingIo final : public platform::v4l2::DeviceIo {
 public:
  // Shares ownership with the fixture, so the emulated devices live as long as this seam does.
  explicit AdjustingIo(std::shared_ptr<emu::EmulatedIo> inner) : inner_(std::move(inner)) {}
  int open(const char* path, int flags) override { return inner_->open(path, flags); }
  int close(int fd) override { return inner_->close(fd); }
  // Changes the request before the emulated device sees it, so the device's state and its answer
  // agree on 704 lines. Just this format at exactly this size is touched; enumeration still
  // advertises the full grid.
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (request == VIDIOC_S_FMT) {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->fmt.pix.pixelformat == V4L2_PIX_FMT_NV12 && f->fmt.pix.width == 1280 && f->fmt.pix.height == 720)
        f->fmt.pix.height = 704;
    }
    return inner_->ioctl(fd, request, arg);
  }
  void* mmap(void* a, std::size_t l, int p, int fl, int fd, off_t o) override {
    return inner_->mmap(a, l, p, fl, fd, o);
  }
  int munmap(void* a, std::size_t l) override { return inner_->munmap(a, l); }
  int poll(pollfd* fds, nfds_t n, int t) override { return inner_->poll(fds, n, t); }

 private:
  std::shared_ptr<emu::EmulatedIo> inner_;
};

// The pin's type after SetFormat: size and frame interval.
struct Chosen {
  LONG width = 0, height = 0;
  REFERENCE_TIME interval = 0;
  GUID subtype{};
};
// Reads the pin's current type back through GetFormat, which after SetFormat shows what was really
// adopted and not what was asked for.
Chosen formatOf(IAMStreamConfig* config) {
  AM_MEDIA_TYPE* mt = nullptr;
  EXPECT_EQ(config->GetFormat(&mt), S_OK);
  // The values are copied out before the next line frees the type they come from.
  Chosen c{bitmapHeaderOf(*mt)->biWidth, bitmapHeaderOf(*mt)->biHeight, frameDurationOf(*mt), mt->subtype};
  DeleteMediaType(mt);
  return c;
}

// Capability `index` at a size and interval, as a program would ask for it.
AM_MEDIA_TYPE* typeAt(IAMStreamConfig* config, int index, LONG w, LONG h, REFERENCE_TIME interval) {
  // Starts from the type the pin itself offers and changes just size and interval, so the rest
  // stays as the capability has it. The caller owns the result and must pass it to
  // DeleteMediaType.
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  EXPECT_EQ(config->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  vih->bmiHeader.biWidth = w;
  vih->bmiHeader.biHeight = h;
  // The multiplication comes before the division so that 12-bit formats come out right: 1280 x 720
  // x 12 / 8 = 1382400, whereas 12 / 8 on its own would be cut to 1.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(w * h * vih->bmiHeader.biBitCount / 8);
  vih->AvgTimePerFrame = interval;
  // The sample size must follow the image size, or the type would contradict itself.
  mt->lSampleSize = vih->bmiHeader.biSizeImage;
  return mt;
}

// Follows one pin through an accepted, an adjusted and an impossible request. The first SetFormat
// establishes the 320x240 YUY2 format that the two refusals must leave in place, so the order of
// the steps matters.
TEST_F(V4l2Source, SetFormatKeepsWhatTheDriverChoseAndRefusesAnAdjustedSize) {
  emu::DeviceDescription d = camera("/dev/video0", "setformat");
  const emu::Format stepwise = rangedFormat(V4L2_PIX_FMT_NV12, emu::SizeKind::Stepwise, {16, 1920, 16, 16, 1080, 8});
  d.formats = {emu::Format{}, stepwise};  // YUYV 640x480, 320x240 at 30 and 15 fps; NV12 range
  device = io->add(d);
  // Wraps the seam that SetUp installed. This has to happen before the bind; TearDown then puts
  // back what was there before either of them.
  platform::v4l2::replaceIo(std::make_shared<AdjustingIo>(io));
  auto source = bind("usb-setformat");  // no by-path name through this seam: the bus information
  ASSERT_TRUE(source);
  auto config = vcam_test::pinsOf(source.get()).at(0).as<IAMStreamConfig>();

  // A rate between the listed ones: the driver picks one of its own, and that is reported.
  AM_MEDIA_TYPE* mt = typeAt(config.get(), 1, 320, 240, 500000);
  // 500000 is 20 frames per second, between the described 30 and 15, so the driver cannot keep it
  // as asked.
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  Chosen c = formatOf(config.get());
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 240);
  // Either neighbour will do: the choice is the driver's, and the pin just has to report one that
  // exists.
  EXPECT_TRUE(c.interval == 333333 || c.interval == 666666) << c.interval;

  // 1280x720 is on the advertised grid, but the driver makes it 1280x704: refused, and the
  // previous format stays, on the pin and on the node.
  mt = typeAt(config.get(), 2, 1280, 720, 333333);
  // Started only now, so the text searched below belongs to the refused request and not to the
  // earlier one.
  DiagnosticCapture diagnostics;
  EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(mt);
  EXPECT_NE(diagnostics.text().find(L"the driver chose 1280x704"), std::wstring::npos) << diagnostics.text();
  c = formatOf(config.get());
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.subtype, MEDIASUBTYPE_YUY2);

  // The node streams what the pin reports.
  SourceGraph g(source);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(g.log->waitFor(2));
  EXPECT_EQ(g.control->Stop(), S_OK);
  // 320 x 240 x 2 = 153600 bytes, a YUY2 frame. After the refused NV12 request this shows that the
  // node itself, and not just the pin's report, is back at the earlier format.
  EXPECT_EQ(g.log->seen().at(0).bytes.size(), 320u * 240 * 2);

  // Off the grid, or of no capability: refused before the driver is asked.
  mt = typeAt(config.get(), 2, 1284, 720, 333333);
  // 1284 - 16 = 1268 is no multiple of 16, so the width lies between two grid points.
  EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
  DeleteMediaType(mt);
}

TEST_F(V4l2Source, ControlsBecomePropertiesWithRangesAndAutoModes) {
  auto source = add(camera("/dev/video0", "controls"));
  ASSERT_TRUE(source);
  auto procAmp = source.as<IAMVideoProcAmp>();
  auto cameraControl = source.as<IAMCameraControl>();
  // One row per property: which interface answers for it, and the five values GetRange must
  // return.
  struct Range {
    bool camera;
    LONG property, min, max, step, def, caps;
  };
  // The capability flags are bits, 1 for auto and 2 for manual, so 3 means both. Controls with an
  // auto partner get kBoth.
  constexpr LONG kManual = 2, kBoth = 3;
  const Range ranges[] = {
      {false, VideoProcAmp_Brightness, -64, 64, 1, 0, kManual},
      {false, VideoProcAmp_Contrast, 0, 95, 1, 32, kManual},
      {false, VideoProcAmp_Hue, -2000, 2000, 1, 0, kManual},
      {false, VideoProcAmp_Saturation, 0, 100, 1, 64, kManual},
      {false, VideoProcAmp_Sharpness, 0, 7, 1, 2, kManual},
      {false, VideoProcAmp_Gamma, 100, 300, 1, 100, kManual},
      {false, VideoProcAmp_WhiteBalance, 2800, 6500, 10, 4600, kBoth},
      {false, VideoProcAmp_BacklightCompensation, 0, 2, 1, 1, kManual},
      {false, VideoProcAmp_Gain, 0, 100, 1, 0, kBoth},
      {true, CameraControl_Pan, -10, 10, 1, 0, kManual},  // arc seconds to degrees
      {true, CameraControl_Tilt, -10, 10, 1, 0, kManual},
      {true, CameraControl_Zoom, 100, 500, 1, 100, kManual},
      // 3..2047 x 100 µs: 2^-11 s (4.9) to 2^-3 s (1250); 25 ms is 2^-5.3.
      {true, CameraControl_Exposure, -11, -3, 1, -5, kBoth},
      {true, CameraControl_Iris, 0, 10, 1, 5, kManual},
      {true, CameraControl_Focus, 0, 250, 5, 0, kBoth},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE(testing::Message() << (r.camera ? "camera " : "procamp ") << r.property);
    LONG min = 0, max = 0, step = 0, def = 0, caps = 0;
    // The flag picks the interface because the property numbers of the two overlap: brightness and
    // pan are both 0.
    const HRESULT hr = r.camera ? cameraControl->GetRange(r.property, &min, &max, &step, &def, &caps)
                                : procAmp->GetRange(r.property, &min, &max, &step, &def, &caps);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(min, r.min);
    EXPECT_EQ(max, r.max);
    EXPECT_EQ(step, r.step);
    EXPECT_EQ(def, r.def);
    EXPECT_EQ(caps, r.caps);
  }
  LONG a = 0, b = 0, c = 0, d = 0, e = 0;
  // The described camera has no such control, and the property is reported as unsupported rather
  // than given an empty range.
  EXPECT_EQ(procAmp->GetRange(VideoProcAmp_ColorEnable, &a, &b, &c, &d, &e), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(cameraControl->GetRange(CameraControl_Roll, &a, &b, &c, &d, &e), E_PROP_ID_UNSUPPORTED);

  // An auto cluster: manual takes the value and turns the auto control off; auto turns it on.
  LONG value = 0, flags = 0;
  ASSERT_EQ(procAmp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
  // The camera starts in auto mode, so the manual Set below has something to switch off.
  EXPECT_EQ(flags, VideoProcAmp_Flags_Auto);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(control(V4L2_CID_AUTO_WHITE_BALANCE), 0);
  EXPECT_EQ(control(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5000);
  ASSERT_EQ(procAmp->Get(VideoProcAmp_WhiteBalance, &value, &flags), S_OK);
  EXPECT_EQ(value, 5000);
  EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_WhiteBalance, 5000, VideoProcAmp_Flags_Auto), S_OK);
  EXPECT_EQ(control(V4L2_CID_AUTO_WHITE_BALANCE), 1);
  // Off the step, out of range, auto where there is none, no flags: refused, nothing changes.
  EXPECT_EQ(procAmp->Set(VideoProcAmp_WhiteBalance, 5005, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  // One above the maximum of 64. The request before it failed on the step: 5005 - 2800 = 2205 is
  // no multiple of 10.
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 65, VideoProcAmp_Flags_Manual), E_INVALIDARG);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 1, VideoProcAmp_Flags_Auto), E_INVALIDARG);
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 1, 0), E_INVALIDARG);
  EXPECT_EQ(control(V4L2_CID_BRIGHTNESS), 0);
  // The refused 5005 asked for manual mode. Auto still being on shows that the value is checked
  // before the cluster is touched.
  EXPECT_EQ(control(V4L2_CID_AUTO_WHITE_BALANCE), 1);

  // Exposure: 2^-7 s is 78 x 100 µs; the menu goes to manual, and back to the auto mode the
  // driver offers (aperture priority: it lacks full auto).
  EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, -7, CameraControl_Flags_Manual), S_OK);
  EXPECT_EQ(control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  // 2^-7 s is 7.8125 ms, or 78.125 units of 100 µs, which the driver holds as the whole number 78.
  EXPECT_EQ(control(V4L2_CID_EXPOSURE_ABSOLUTE), 78);
  ASSERT_EQ(cameraControl->Get(CameraControl_Exposure, &value, &flags), S_OK);
  // The way back has to round: 7.8 ms is slightly less than 2^-7 s, and cutting the exponent off
  // downwards would give -8.
  EXPECT_EQ(value, -7);
  EXPECT_EQ(flags, CameraControl_Flags_Manual);
  // 2^-2 s would be 2500 units of 100 µs, beyond the driver's 2047; the range therefore ends at
  // -3.
  EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, -2, CameraControl_Flags_Manual), E_INVALIDARG);
  // The value 0 lies outside -11 to -3 and is accepted all the same: with the auto flag it is the
  // mode that counts.
  EXPECT_EQ(cameraControl->Set(CameraControl_Exposure, 0, CameraControl_Flags_Auto), S_OK);
  EXPECT_EQ(control(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
  EXPECT_EQ(cameraControl->Set(CameraControl_Pan, 5, CameraControl_Flags_Manual), S_OK);
  // A degree has 3600 arc seconds, so 5 degrees become 18000.
  EXPECT_EQ(control(V4L2_CID_PAN_ABSOLUTE), 18000);
  // The step is 5, so 3 falls between two positions.
  EXPECT_EQ(cameraControl->Set(CameraControl_Focus, 3, CameraControl_Flags_Manual), E_INVALIDARG);
}

// Goes through three reasons why a control cannot be reached, each with its own code: inactive
// under an auto mode, held while streaming, and device gone. The unplugging comes last because
// nothing works after it.
TEST_F(V4l2Source, InactiveAndGrabbedControlsAnswerClearCodes) {
  emu::DeviceDescription d = camera("/dev/video0", "busy");
  for (emu::Control& c : d.controls) {
    // Contrast follows the autogain setting here, and brightness is held while streaming.
    if (c.id == V4L2_CID_CONTRAST) {
      c.autoControl = V4L2_CID_AUTOGAIN;
      // Contrast is inactive while the autogain control has the value 1.
      c.inactiveWhenAuto = {1};
    }
    if (c.id == V4L2_CID_BRIGHTNESS) c.grabbedWhileStreaming = true;
  }
  auto source = add(d);
  ASSERT_TRUE(source);
  auto procAmp = source.as<IAMVideoProcAmp>();
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Contrast, 10, VideoProcAmp_Flags_Manual), VFW_E_WRONG_STATE);
  // Still the default, so the refused request did not reach the driver's value.
  EXPECT_EQ(control(V4L2_CID_CONTRAST), 32);
  SourceGraph g(source);
  g.connect();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  // The hold on brightness depends on the node streaming, so the test waits for that state instead
  // of relying on Run having returned.
  ASSERT_TRUE(device->waitForStreaming(true, 5s));
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Manual), HRESULT_FROM_WIN32(170));
  EXPECT_EQ(g.control->Stop(), S_OK);
  // The same call that was refused a moment ago succeeds once the graph has stopped, so the
  // refusal was tied to streaming.
  EXPECT_EQ(procAmp->Set(VideoProcAmp_Brightness, 10, VideoProcAmp_Flags_Manual), S_OK);
  EXPECT_EQ(control(V4L2_CID_BRIGHTNESS), 10);
  device->unplug();
  LONG value = 0, flags = 0;
  // The filter outlives its device: the interface can still be called and reports the loss through
  // its result.
  EXPECT_EQ(procAmp->Get(VideoProcAmp_Brightness, &value, &flags), HRESULT_DEVICE_NOT_CONNECTED);
}

// The mode describes both flips at once. Setting one flag switches the other off, as the change
// from horizontal to vertical shows at the driver's controls.
TEST_F(V4l2Source, FlipIsTheVideoControlMode) {
  auto source = add(camera("/dev/video0", "flip"));
  ASSERT_TRUE(source);
  auto pin = vcam_test::pinsOf(source.get()).at(0);
  auto video = source.as<IAMVideoControl>();
  LONG caps = 0, mode = -1;
  ASSERT_EQ(video->GetCaps(pin.get(), &caps), S_OK);
  EXPECT_EQ(caps, VideoControlFlag_FlipHorizontal | VideoControlFlag_FlipVertical);
  EXPECT_EQ(video->SetMode(pin.get(), VideoControlFlag_FlipHorizontal), S_OK);
  EXPECT_EQ(control(V4L2_CID_HFLIP), 1);
  EXPECT_EQ(control(V4L2_CID_VFLIP), 0);
  ASSERT_EQ(video->GetMode(pin.get(), &mode), S_OK);
  EXPECT_EQ(mode, VideoControlFlag_FlipHorizontal);
  EXPECT_EQ(video->SetMode(pin.get(), VideoControlFlag_FlipVertical), S_OK);
  // Cleared by the previous SetMode, which named just the vertical flag.
  EXPECT_EQ(control(V4L2_CID_HFLIP), 0);
  EXPECT_EQ(control(V4L2_CID_VFLIP), 1);
  // The trigger flag is not among the capabilities read above, so the request is refused and not
  // silently dropped.
  EXPECT_EQ(video->SetMode(pin.get(), VideoControlFlag_ExternalTriggerEnable), E_INVALIDARG);
  EXPECT_EQ(video->GetMode(nullptr, &mode), E_INVALIDARG);
}

// The crossbar and the decoder are two filters' views of one node. The input routed through the
// first decides the lock that the second reports, so the routing steps here feed the checks at the
// end.
TEST_F(V4l2Source, InputsAreTheCrossbarAndStandardsTheDecoder) {
  emu::DeviceDescription d = camera("/dev/video0", "pci-0000:03:00.0");
  d.card = "Capture Card";
  d.busInfo = "PCI:0000:03:00.0";
  const v4l2_std_id all = V4L2_STD_PAL | V4L2_STD_NTSC | V4L2_STD_SECAM;
  // The first two inputs have the same V4L2 type, yet the crossbar must report composite for one
  // and S-Video for the other; the type alone cannot tell them apart.
  d.inputs = {{"Composite 1", V4L2_INPUT_TYPE_CAMERA, 0, all},
              {"S-Video", V4L2_INPUT_TYPE_CAMERA, V4L2_IN_ST_NO_H_LOCK, all},
              {"Television", V4L2_INPUT_TYPE_TUNER, 0, all}};
  d.standards = {{V4L2_STD_PAL, "PAL"}, {V4L2_STD_NTSC, "NTSC"}, {V4L2_STD_SECAM, "SECAM"}};
  auto source = add(d);
  ASSERT_TRUE(source);

  // The crossbar: found by the medium of the source's analogue input, like the library does.
  ComPtr<IBaseFilter> crossbarFilter;
  for (const Listed& l : listCategory(AM_KSCATEGORY_CROSSBAR)) {
    // The crossbar entry carries the same key as the source, behind a prefix of its own.
    if (l.displayName == L"@device:v4l2-crossbar:pci-0000:03:00.0") {
      ASSERT_EQ(l.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, crossbarFilter.putVoid()), S_OK);
    }
  }
  // The loop may end without a match, so the pointer is checked before it is used.
  ASSERT_TRUE(crossbarFilter);
  auto crossbar = crossbarFilter.as<IAMCrossbar>();
  LONG outs = 0, ins = 0, related = 0, type = 0, routed = -1;
  ASSERT_EQ(crossbar->get_PinCounts(&outs, &ins), S_OK);
  EXPECT_EQ(outs, 1);
  // Fatal, because the loop below asks for exactly three inputs.
  ASSERT_EQ(ins, 3);
  const LONG types[] = {PhysConn_Video_Composite, PhysConn_Video_SVideo, PhysConn_Video_Tuner};
  for (LONG i = 0; i < 3; ++i) {
    // TRUE asks for the input side; related receives the paired pin, which is not checked here.
    ASSERT_EQ(crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type), S_OK);
    EXPECT_EQ(type, types[i]) << i;
  }
  // Output 0 is connected to input 1, S-Video. This route stays in force until the one near the
  // end of the test.
  EXPECT_EQ(crossbar->Route(0, 1), S_OK);
  ASSERT_EQ(crossbar->get_IsRoutedTo(0, &routed), S_OK);
  EXPECT_EQ(routed, 1);
  // The inputs are numbered 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(crossbar->Route(0, 3), E_INVALIDARG);

  auto decoder = source.as<IAMAnalogVideoDecoder>();
  ASSERT_TRUE(decoder);
  LONG available = 0, standard = 0, lines = 0, locked = -1;
  ASSERT_EQ(decoder->get_AvailableTVFormats(&available), S_OK);
  // The mask keeps the six bits of interest, and the comparison requires every one of them. Other
  // standards may be present, since one V4L2 set such as PAL covers several of the decoder's bits.
  EXPECT_EQ(available & (AnalogVideo_PAL_B | AnalogVideo_PAL_I | AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J |
                         AnalogVideo_SECAM_L | AnalogVideo_SECAM_L1),
            AnalogVideo_PAL_B | AnalogVideo_PAL_I | AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_SECAM_L |
                AnalogVideo_SECAM_L1);
  EXPECT_EQ(available & AnalogVideo_PAL_60, 0);
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_NTSC_M), S_OK);
  EXPECT_EQ(decoder->get_TVFormat(&standard), S_OK);
  EXPECT_EQ(standard, AnalogVideo_NTSC_M);
  EXPECT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
  // The line count follows the standard just set: 525 for NTSC-M, and 625 for PAL-I below.
  EXPECT_EQ(lines, 525);
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_I), S_OK);
  EXPECT_EQ(decoder->get_NumberOfLines(&lines), S_OK);
  EXPECT_EQ(lines, 625);
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_60), E_INVALIDARG);
  // Exactly one standard can be chosen, so two bits together are refused although each is
  // available.
  EXPECT_EQ(decoder->put_TVFormat(AnalogVideo_PAL_B | AnalogVideo_PAL_I), E_INVALIDARG);
  // The horizontal lock is the routed input's status.
  EXPECT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
  // Input 1 is still routed, and its status has the no-lock bit. Input 0 has a status of 0, so the
  // same question gives 1 after the next route.
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(crossbar->Route(0, 0), S_OK);
  EXPECT_EQ(decoder->get_HorizontalLocked(&locked), S_OK);
  EXPECT_EQ(locked, 1);
}

TEST_F(V4l2Source, ACameraWithoutStandardsHasNoDecoderAndNoCrossbar) {
  auto source = add(camera("/dev/video0", "plain"));
  ASSERT_TRUE(source);
  ComPtr<IAMAnalogVideoDecoder> decoder;
  // Called directly because the refusal code itself is checked.
  EXPECT_EQ(source->QueryInterface(IID_IAMAnalogVideoDecoder, decoder.putVoid()), E_NOINTERFACE);
  for (const Listed& l : listCategory(AM_KSCATEGORY_CROSSBAR)) {
    // Searching backwards from position 0 can match at the very start only, so this tests for the
    // prefix. Any crossbar of this kind would fail it, whatever its key.
    EXPECT_EQ(l.displayName.rfind(L"@device:v4l2-crossbar:", 0), std::wstring::npos);
  }
  EXPECT_EQ(vcam_test::pinsOf(source.get()).size(), 1u);  // no analogue input
}

}  // namespace
}  // namespace v4l2_source_test
