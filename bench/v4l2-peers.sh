#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The emulated 1920x1080 YUY2 device, as fast as it goes, read by the library (capture_path's
# captureV4l2) and, through the LD_PRELOAD shim, by ffmpeg and v4l2-ctl: ns per frame of each,
# in one run on one description. Usage: bench/v4l2-peers.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
frames="${2:-3000}"
shim="$build/lib/liborvex_v4l2_shim.so"
[ -x "$build/bin/capture_path" ] && [ -f "$shim" ] || { echo "build capture_path and orvex_v4l2_shim in $build first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/device.json" <<'JSON'
{"devices": [{"paths": ["/dev/video0"], "card": "Bench V4L2", "pacing": "ondemand",
  "formats": [{"fourcc": "YUYV", "sizes": [[1920, 1080]], "intervals": [[1, 30]]}]}]}
JSON
node=/dev/video42

# ns per frame of a command that reads $frames frames.
timed() {
  local started ended
  started=$(date +%s%N)
  "$@" >"$work/out.log" 2>&1 || { cat "$work/out.log" >&2; return 1; }
  ended=$(date +%s%N)
  echo $(((ended - started) / frames))
}

echo "== orvex (capture_path captureV4l2: source -> frame grabber -> null renderer)"
ORVEX_V4L2_EMULATE="$work/device.json" "$build/bin/capture_path" --benchmark_filter=captureV4l2 \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "captureV4l2"

peer() {
  ORVEX_V4L2_EMULATE="$work/device.json" ORVEX_V4L2_SHIM_DEVICE="$node" LD_PRELOAD="$PWD/$shim" "$@"
}
if command -v ffmpeg >/dev/null; then
  echo "== ffmpeg -f v4l2 ... -f null - : $(timed peer ffmpeg -hide_banner -nostdin -f v4l2 -input_format yuyv422 \
    -video_size 1920x1080 -i "$node" -frames:v "$frames" -f null -) ns per frame (whole process, start-up included)"
else
  echo "== ffmpeg: not installed (Debian: ffmpeg)"
fi
if command -v v4l2-ctl >/dev/null; then
  echo "== v4l2-ctl --stream-mmap: $(timed peer v4l2-ctl -d "$node" --stream-mmap=4 --stream-count="$frames") ns per frame (whole process)"
else
  echo "== v4l2-ctl: not installed (Debian: v4l-utils)"
fi
