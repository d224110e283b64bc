// SPDX-License-Identifier: LGPL-2.1-or-later
// Caption: a line of text drawn into every frame through COverlayBitmapContainer, for the
// --text option of snapshot and capture. "{frame}" in the text becomes the number of the
// frame (from 1), redrawn for each frame on the streaming thread.
#pragma once

#include <filter/overlaybitmap/OverlayBitmapContainer.h>

#include <atomic>
#include <string>
#include <vector>

namespace orvexctl {

struct CaptionOptions {
  std::string text;
  int x = 8;
  int y = 12;
  unsigned long color = 0xFFFFFF;  // COLORREF
};

// Reads --text, --at X,Y or --color RRGGBB at args[i]: true (and i moved to its value) when
// it was one of them; `error` says what is wrong with a missing or malformed value.
bool parseCaptionOption(const std::vector<std::string>& args, std::size_t& i, CaptionOptions& options,
                        std::string& error);

class Caption {
 public:
  explicit Caption(CaptionOptions options);
  // The filter to put into the graph before the grabber.
  Orvex::COverlayBitmapContainer& filter() { return overlay_; }
  // Once the overlay's input is connected: sizes the bitmap and draws the first caption.
  void start();

 private:
  static void onSample(void* context, IMediaSample* sample);
  void draw(unsigned long frame);

  CaptionOptions options_;
  bool perFrame_ = false;
  Orvex::COverlayBitmapContainer overlay_;
  SIZE drawn_{0, 0};  // the cell drawn last, erased before the next
  std::atomic<unsigned long> frames_{0};
};

}  // namespace orvexctl
