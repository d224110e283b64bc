// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MediaFilePlayer.h"

#include "CommandSupport.h"

#include <Orvex/utils.h>

#include <platform/grabber.h>
#include <platform/graph.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>

namespace orvexctl {

// Plays a file through a grabber into a null renderer and keeps totals that other threads fill in.
// The constructor builds the whole graph and hooks up both callbacks; start, waitForEnd and stop
// then follow in that order. onFrame adds up samples, onEvent stores the terminal event and wakes
// waitForEnd, and both share Progress under its mutex. ReasonCatcher separately keeps the latest
// file source message, which reason() trims for error texts.
void MediaFilePlayer::Progress::onFrame(void* context, smart_com<IMediaSample>& sample) {
  auto* self = static_cast<Progress*>(context);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
  std::lock_guard<std::mutex> lock(self->mutex);
  ++self->totals.frames;
  self->totals.bytes += static_cast<std::uint64_t>(sample->GetActualDataLength());
  if (timed) self->totals.lastEnd = end;
}

void MediaFilePlayer::Progress::onEvent(void* context, long code, long param1, long /*param2*/) {
  if (code != EC_COMPLETE && code != EC_ERRORABORT && code != EC_USERABORT) return;
  auto* self = static_cast<Progress*>(context);
  std::lock_guard<std::mutex> lock(self->mutex);
  // The first terminal event is kept and later ones do not overwrite it; 0 means still playing.
  if (self->totals.ended == 0) {
    self->totals.ended = code;
    self->totals.endParam = param1;
  }
  self->changed.notify_all();
}

MediaFilePlayer::ReasonCatcher::ReasonCatcher() {
  // The sink captures `this`, so the destructor must put the previous one back. Players whose
  // lives overlap have to end in reverse order of creation, or a restored sink would refer to a
  // destroyed catcher.
  previous = platform::diag::setCaptureSink([this](std::wstring_view text) {
    if (text.find(L"[filesource]") == std::wstring_view::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    last.assign(text);
  });
}

MediaFilePlayer::ReasonCatcher::~ReasonCatcher() { platform::diag::setCaptureSink(previous); }

MediaFilePlayer::MediaFilePlayer(const std::string& file)
    : file_(Orvex::strStringToWChar(file)), renderer_(CLSID_NullRenderer, L"Null Renderer") {
  av_log_set_level(AV_LOG_QUIET);
  smart_com<IGraphBuilder> builder = graph_.get();
  smart_com<IBaseFilter> sourceFilter;
  const HRESULT hr = builder->AddSourceFilter(file_.c_str(), nullptr, sourceFilter.put());
  if (FAILED(hr)) {
    // With a reason the text reads "cannot play F: reason (COM message)", without one "cannot play
    // F: COM message".
    const std::string why = reason();
    throw CommandError("cannot play " + file + ": " + (why.empty() ? "" : why + " (") + Orvex::getCOMMessage(hr) +
                       (why.empty() ? "" : ")"));
  }
  source_.emplace(sourceFilter, std::wstring());
  streams_ = source_->getOutputPinCount();
  graph_.addFilter(grabber_);
  graph_.addFilter(renderer_);
  Orvex::CVideoFormat any;
  Orvex::CVideoFormat::createVideoFormat(GUID_NULL, any);
  grabber_.setMediaType(any);
  graph_.connect(*source_->getOutputPin(0), *grabber_.getInputPin(0));
  graph_.connect(*grabber_.getOutputPin(0), *renderer_.getInputPin(0));
  grabber_.addCB(&progress_, &Progress::onFrame);
  events_ = graph_.getMediaEvent();
  events_->registerCallback(&Progress::onEvent, &progress_);
}

MediaFilePlayer::~MediaFilePlayer() = default;

Orvex::CVideoFormat MediaFilePlayer::format() { return grabber_.getMediaType(); }

void MediaFilePlayer::start() { graph_.startGraph(); }

void MediaFilePlayer::waitForEnd(const std::function<void(const Totals&)>& everySecond) {
  std::unique_lock<std::mutex> lock(progress_.mutex);
  while (progress_.totals.ended == 0) {
    // wait_for gives false only when a full second passed without the end, so early wake-ups do
    // not trigger a report.
    if (!progress_.changed.wait_for(lock, std::chrono::seconds(1), [&] { return progress_.totals.ended != 0; }) &&
        everySecond) {
      // Runs with the mutex held: onFrame blocks meanwhile, and a callback that called stop()
      // would deadlock.
      everySecond(progress_.totals);
    }
  }
}

MediaFilePlayer::Totals MediaFilePlayer::stop() {
  // Stopped before the mutex is taken, since a streaming thread may still need it in onFrame to
  // finish its sample.
  graph_.stopGraph();
  events_->deregisterCallback(&Progress::onEvent);
  grabber_.removeCB(&Progress::onFrame);
  std::lock_guard<std::mutex> lock(progress_.mutex);
  return progress_.totals;
}

std::string MediaFilePlayer::reason() {
  std::wstring text;
  {
    std::lock_guard<std::mutex> lock(reasons_.mutex);
    text = reasons_.last;
  }
  const std::wstring named = file_ + L": ";
  const std::size_t at = text.find(named);
  // For the file "a.avi", "[filesource] a.avi: no stream" becomes "no stream". If the name is not
  // there, only the part up to the first ": " is dropped.
  if (at != std::wstring::npos) {
    text = text.substr(at + named.size());
  } else if (const std::size_t level = text.find(L": "); level != std::wstring::npos) {
    text = text.substr(level + 2);
  }
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return Orvex::strWCharToString(text);
}

}  // namespace orvexctl
