#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# orvexctl play and repair on AVI files that ffmpeg writes and this script then damages the
# way a killed recorder does. Usage: FileCommandsTest.sh ORVEXCTL. Exit 77: skipped.
set -u
tool=$1
if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "skipped: ffmpeg or ffprobe is not installed (Debian: ffmpeg)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

clip() {  # clip FILE FRAMES [ffmpeg output options...]: the test pattern, raw YUY2 64x48 at 25 fps
  local file=$1 frames=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v "$frames" \
    -c:v rawvideo -pix_fmt yuyv422 "$@" "$file" || { echo "ffmpeg failed"; exit 1; }
}
frames_read() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
frames_in_header() { ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$1"; }
frame_md5s() { ffmpeg -nostdin -v error -i "$1" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
data_pos() { ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 "$1" | sed -n "$2p"; }

# --- play: every frame, the format, the end ------------------------------------------------
clip "$dir/clip.avi" 20
out=$("$tool" play "$dir/clip.avi" 2>&1) || fail "play of a whole clip: exit $?: $out"
grep -q "playing .*clip.avi: YUY2 64x48, 25.000 fps" <<<"$out" || fail "play: no format line: $out"
grep -q "played 20 frames" <<<"$out" || fail "play: not 20 frames: $out"

# --- a killed recorder's file: sizes never written, no index, the last frame cut -----------
# Written to a pipe the muxer cannot go back, so the header keeps its placeholders.
ffmpeg -nostdin -v error -i "$dir/clip.avi" -c copy -f avi - >"$dir/killed.avi"
pos=$(data_pos "$dir/killed.avi" 16)  # inside the 16th frame
truncate -s $((pos + 2000)) "$dir/killed.avi"
[ "$(frames_in_header "$dir/killed.avi")" != 15 ] || fail "the cut file's header should not know its frames"
cp "$dir/killed.avi" "$dir/killed-copy.avi"
out=$("$tool" repair "$dir/killed.avi" 2>&1) || fail "repair in place: exit $?: $out"
grep -q "repaired .*killed.avi in place: 15 video frames; 1 cut-off packet(s) dropped" <<<"$out" || fail "repair: $out"
[ "$(frames_read "$dir/killed.avi")" = 15 ] || fail "after repair ffprobe reads $(frames_read "$dir/killed.avi") frames, not 15"
[ "$(frames_in_header "$dir/killed.avi")" = 15 ] || fail "after repair the header says $(frames_in_header "$dir/killed.avi") frames"
[ "$(frame_md5s "$dir/killed.avi")" = "$(frame_md5s "$dir/clip.avi" | head -15)" ] || fail "repaired frames differ"
ls -a "$dir" | grep -q repair- && fail "a temporary file was left behind"
out=$("$tool" play "$dir/killed.avi" 2>&1) || fail "play of the repaired file: $out"
grep -q "played 15 frames" <<<"$out" || fail "play of the repaired file: $out"

# --- an index zeroed out: every frame kept, into a new file --------------------------------
clip "$dir/noindex.avi" 12
python3 - "$dir/noindex.avi" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
at = data.rfind(b'idx1')
data[at:] = bytes(len(data) - at)  # the tag, its size and every entry
open(path, 'wb').write(data)
PY
before=$(md5sum <"$dir/noindex.avi")
out=$("$tool" repair "$dir/noindex.avi" "$dir/fixed.avi" 2>&1) || fail "repair IN OUT: exit $?: $out"
grep -q "into .*fixed.avi: 12 video frames" <<<"$out" || fail "repair IN OUT: $out"
[ "$(md5sum <"$dir/noindex.avi")" = "$before" ] || fail "repair IN OUT changed IN"
[ "$(frames_read "$dir/fixed.avi")" = 12 ] || fail "the fixed file has $(frames_read "$dir/fixed.avi") frames"
[ "$(frame_md5s "$dir/fixed.avi")" = "$(frame_md5s "$dir/clip.avi" | head -12)" ] || fail "fixed frames differ"
grep -q idx1 "$dir/fixed.avi" || fail "the fixed file has no index"

# --- what is refused, and loses nothing ----------------------------------------------------
before=$(md5sum <"$dir/fixed.avi")
out=$("$tool" repair "$dir/killed-copy.avi" "$dir/fixed.avi" 2>&1)
rc=$?
[ $rc = 1 ] || fail "repair onto an existing OUT: exit $rc"
grep -q "fixed.avi exists: it is not overwritten" <<<"$out" || fail "repair onto an existing OUT: $out"
[ "$(md5sum <"$dir/fixed.avi")" = "$before" ] || fail "an existing OUT was changed"
out=$("$tool" repair "$dir/missing.avi" 2>&1)
[ $? = 1 ] && grep -q "cannot read .*missing.avi: No such file or directory" <<<"$out" || fail "missing input: $out"
echo "not a video" >"$dir/notes.avi"
before=$(md5sum <"$dir/notes.avi")
out=$("$tool" repair "$dir/notes.avi" 2>&1)
[ $? = 1 ] && grep -q "cannot read .*notes.avi: Invalid data" <<<"$out" || fail "text input: $out"
[ "$(md5sum <"$dir/notes.avi")" = "$before" ] || fail "a refused input was changed"
ls -a "$dir" | grep -q repair- && fail "a temporary file was left behind by a failure"
out=$("$tool" play "$dir/notes.avi" 2>&1)
[ $? = 1 ] && grep -q "cannot play .*notes.avi: libavformat knows no format like it" <<<"$out" || fail "play text: $out"
out=$("$tool" play "$dir/missing.avi" 2>&1)
[ $? = 1 ] && grep -q "cannot play .*missing.avi: cannot open it: No such file or directory" <<<"$out" || fail "play missing: $out"
out=$("$tool" repair 2>&1)
[ $? = 2 ] && grep -q "usage: orvexctl repair IN.avi \[OUT.avi\]" <<<"$out" || fail "repair usage: $out"

[ $failures = 0 ] && echo "all file command checks passed"
exit $((failures > 0))
