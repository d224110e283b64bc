#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The peer of bench/overlay_path: GStreamer's textoverlay drawing a 20-character caption into
# 1920x1080 frames. The cost per frame is the pipeline's time with textoverlay minus the same
# pipeline without it, divided by the number of frames; the best of several runs each.
#   bench/overlay_peer.sh [FRAMES] [RUNS]      (defaults 300 and 5)
set -euo pipefail
frames="${1:-300}"
runs="${2:-5}"
command -v gst-launch-1.0 >/dev/null || { echo "overlay_peer: gst-launch-1.0 missing (scripts/setup-deps)" >&2; exit 2; }

# Best wall time in nanoseconds of `runs` runs of the pipeline.
best() {
  local best_ns=""
  for ((r = 0; r < runs; r++)); do
    local start end
    start=$(date +%s%N)
    gst-launch-1.0 -q "$@" >/dev/null
    end=$(date +%s%N)
    local ns=$((end - start))
    if [[ -z "$best_ns" || $ns -lt $best_ns ]]; then best_ns=$ns; fi
  done
  echo "$best_ns"
}

for format in BGRx YUY2; do
  caps="video/x-raw,format=$format,width=1920,height=1080"
  plain=$(best videotestsrc num-buffers="$frames" ! "$caps" ! fakesink)
  text=$(best videotestsrc num-buffers="$frames" ! "$caps" ! textoverlay text="Frame 000123 12:34:5" ! fakesink)
  awk -v f="$format" -v a="$plain" -v b="$text" -v n="$frames" \
    'BEGIN { printf "textoverlay %-5s %.3f ms/frame (pipeline %.3f ms/frame without, %.3f with)\n", f, (b - a) / n / 1e6, a / n / 1e6, b / n / 1e6 }'
done
