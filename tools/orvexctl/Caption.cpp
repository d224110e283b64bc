// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Caption.h"

#include <platform/filters.h>
#include <platform/media.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvexctl {

namespace {

// Parses the caption options and paints the caption into an overlay bitmap. start() reads the
// connected input's media type, sizes the bitmap from it and draws once; it registers the sample
// callback only when the text holds {frame}, so fixed text is painted a single time. From then on
// each callback counts a sample and calls draw(), which uses drawn_ to know how much of the
// previous caption to erase.
constexpr COLORREF kBackground = RGB(24, 24, 24);  // not black: black is the drop-out colour

bool parseInt(const std::string& s, int& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // The range check also catches overflow, since strtol then returns LONG_MAX or LONG_MIN. "12px"
  // fails on the leftover text, and out keeps its old value.
  if (*end != '\0' || v < -100000 || v > 100000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

bool parseCaptionOption(const std::vector<std::string>& args, std::size_t& i, CaptionOptions& options,
                        std::string& error) {
  const std::string& name = args[i];
  if (name != "--text" && name != "--at" && name != "--color") return false;
  if (i + 1 >= args.size()) {
    // The result is true even on failure: the option was recognised, so the caller has to look at
    // error as well.
    error = "option '" + name + "' needs a value";
    return true;
  }
  const std::string& value = args[++i];
  if (name == "--text") {
    options.text = value;
  } else if (name == "--at") {
    const std::size_t comma = value.find(',');
    if (comma == std::string::npos || !parseInt(value.substr(0, comma), options.x) ||
        !parseInt(value.substr(comma + 1), options.y))
      error = "--at takes X,Y (pixels from the top left), not '" + value + "'";
  } else {
    char* end = nullptr;
    const unsigned long rgb = std::strtoul(value.c_str(), &end, 16);
    if (value.size() != 6 || *end != '\0') {
      error = "--color takes RRGGBB in hex, not '" + value + "'";
    } else {
      // COLORREF keeps red in the low byte, so FF8000 is split into 0xFF, 0x80 and 0x00 and stored
      // as 0x0080FF.
      options.color = RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
      if (options.color == 0) options.color = RGB(1, 1, 1);  // black would be left out
    }
  }
  return true;
}

Caption::Caption(CaptionOptions options)
    : options_(std::move(options)), perFrame_(options_.text.find("{frame}") != std::string::npos) {
  overlay_.setFontBKColor(kBackground);
  overlay_.setFont("Arial", 14);
}

void Caption::start() {
  // The format the overlay's input was connected with.
  smart_com<IBaseFilter> filter = overlay_.get();
  smart_com<IEnumPins> pins;
  smart_com<IPin> input;
  if (filter && SUCCEEDED(filter->EnumPins(pins.put()))) {
    for (smart_com<IPin> p; pins->Next(1, p.put(), nullptr) == S_OK;) {
      PIN_DIRECTION d;
      if (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_INPUT) {
        input = p;
        break;
      }
    }
  }
  AM_MEDIA_TYPE mt{};
  // An unconnected input ends here, with nothing drawn and no callback set.
  if (!input || FAILED(input->ConnectionMediaType(&mt))) return;
  Orvex::CVideoFormat format(mt, -1);
  FreeMediaType(mt);
  if (overlay_.OnChangeVideoFormat(&format, Orvex::COverlayBitmapContainer::eRGB24) != 0) return;
  draw(0);
  if (perFrame_) overlay_.setCallback(&Caption::onSample, this);
}

void Caption::onSample(void* context, IMediaSample* /*sample*/) {
  auto* self = static_cast<Caption*>(context);
  // fetch_add returns the count before the increment, so the first sample draws 1, following the 0
  // from start().
  self->draw(self->frames_.fetch_add(1) + 1);
}

void Caption::draw(unsigned long frame) {
  std::string text = options_.text;
  // Replaces every placeholder: at frame 12, "{frame}/{frame}" becomes "12/12".
  for (std::size_t at = text.find("{frame}"); at != std::string::npos; at = text.find("{frame}", at))
    text.replace(at, 7, std::to_string(frame));
  overlay_.BeginPaint();
  HDC dc = overlay_.getDC();
  SIZE size{0, 0};
  if (dc != nullptr) GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // Erase the last caption with the drop-out colour when the new one is narrower.
  if (size.cx < drawn_.cx || size.cy < drawn_.cy)
    overlay_.DrawSolidBox(0, RECT{options_.x, options_.y, options_.x + drawn_.cx, options_.y + drawn_.cy});
  overlay_.PrintXY(options_.color, options_.x, options_.y, text.c_str());
  overlay_.EndPaint();
  drawn_ = size;
}

}  // namespace orvexctl
