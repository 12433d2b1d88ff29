#!/bin/bash
# The whole `limner avi edit` run beside ffmpeg's stream copy: a 640x480, 300-frame raw BGR clip
# with PCM audio is opened editable, a second is cut out and pasted over frames further on, and the
# clip is saved under a new name (`limner avi edit clip.avi -o out.avi cut 1000..2000 paste 6000`),
# beside `ffmpeg -i clip.avi -c copy copy.avi`, interleaved run by run; the line gives the median
# wall time of each and their ratio, which should stay at or below 1.5.
#
#   bench/avi_edit_save.sh [LIMNER] [RUNS]
#
# LIMNER defaults to build/bench/bin/limner, else build/default/bin/limner; RUNS to 5. Exit
# status 1 when the ratio passes 1.5 or the saved clip has other than 275 frames.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
limner="${1:-}"
if [ -z "$limner" ]; then
  limner="$here/build/bench/bin/limner"
  [ -x "$limner" ] || limner="$here/build/default/bin/limner"
fi
limner="$(cd "$(dirname "$limner")" && pwd)/$(basename "$limner")"
runs="${2:-5}"
for tool in "$limner" /usr/bin/ffmpeg /usr/bin/ffprobe /usr/bin/bc; do
  [ -x "$tool" ] || { echo "avi_edit_save: $tool is missing" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 \
  -frames:v 300 -t 12 -map 0:v -map 1:a -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le clip.avi || exit 2

now() { date +%s.%N; }
ours=() theirs=()
for ((i = 0; i < runs; ++i)); do
  rm -f out.avi copy.avi
  t0=$(now)
  "$limner" avi edit clip.avi -o out.avi cut 1000..2000 paste 6000 >/dev/null || exit 2
  t1=$(now)
  /usr/bin/ffmpeg -v error -y -i clip.avi -c copy copy.avi || exit 2
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  theirs+=("$(echo "$t2 - $t1" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
mo=$(median "${ours[@]}")
mt=$(median "${theirs[@]}")
ratio=$(echo "$mo / $mt" | bc -l)
frames=$(/usr/bin/ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 out.avi)
printf 'avi edit 640x480x300 (open, cut, paste, save): limner %.3f s, ffmpeg -c copy %.3f s, ratio %.2f; %s frames saved\n' \
  "$mo" "$mt" "$ratio" "$frames"
[ "$frames" = 275 ] || exit 1
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.5) }'
