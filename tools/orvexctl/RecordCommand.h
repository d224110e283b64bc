// SPDX-License-Identifier: LGPL-2.1-or-later
// orvexctl record: a capture device into an AVI file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvexctl {

// record DEVICE FILE.avi [--format SUBTYPE:WxH] [--frames N | --seconds S]
//        [--interleave none|capture|full|buffered]
//        [--codec mjpeg|ffv1|huffyuv|mpeg4|h264 [--quality Q] [--keyframes N] [--settings FILE]]
// With --codec the frames pass a compressor (settings from FILE first, then the options).
// Records (default 3 s) through CAviFileWriter, prints a progress line each second (frames,
// MB written, fps, frames dropped) and a summary, and finishes the file by stopping the graph.
// With --frames N the stream ends after the N-th frame, so the file holds N frames. The
// summary's count is what the finished file holds, read back through the file source.
// 0 on success, 1 when the device, the library or the file failed (EC_ERRORABORT included),
// 2 for a usage error.
int runRecord(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvexctl
