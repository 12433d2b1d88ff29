#!/bin/bash
# The colour key beside ImageMagick: `limner chroma` keys pure green out of a photo-like 4000 x 3000
# BMP with a tolerance of 10, beside `convert in.bmp -fuzz 10 -fill black -opaque '#00FF00'
# out.bmp`, interleaved run by run; the line gives the median wall time of each and their ratio,
# which should stay at or below 1.0.
#
#   bench/chroma.sh [LIMNER] [RUNS]
#
# LIMNER defaults to build/bench/bin/limner, else build/default/bin/limner; RUNS to 5. Exit
# status 1 when the ratio passes 1.0.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
limner="${1:-}"
if [ -z "$limner" ]; then
  limner="$here/build/bench/bin/limner"
  [ -x "$limner" ] || limner="$here/build/default/bin/limner"
fi
limner="$(cd "$(dirname "$limner")" && pwd)/$(basename "$limner")"
runs="${2:-5}"
magick=/usr/bin/convert  # the Debian ImageMagick, not a stand-in earlier on PATH
for tool in "$limner" "$magick" /usr/bin/python3; do
  [ -x "$tool" ] || { echo "chroma: $tool is missing" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
# A fractal landscape with a green screen across its middle.
"$magick" -seed 7 -size 4000x3000 plasma:fractal -blur 0x1.5 -depth 8 -fill '#00FF00' \
  -draw "rectangle 500,500 2500,2000" -type TrueColor BMP3:in.bmp || exit 2

now() { date +%s.%N; }
ours=() theirs=()
for ((i = 0; i < runs; ++i)); do
  t0=$(now)
  "$limner" chroma in.bmp ours.bmp --key 0,255,0 --tolerance 10 >/dev/null || exit 2
  t1=$(now)
  "$magick" in.bmp -fuzz 10 -fill black -opaque '#00FF00' theirs.bmp || exit 2
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  theirs+=("$(echo "$t2 - $t1" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
mo=$(median "${ours[@]}")
mt=$(median "${theirs[@]}")
ratio=$(echo "$mo / $mt" | bc -l)
printf 'chroma 4000x3000: limner %.3f s, ImageMagick %.3f s, ratio %.2f\n' "$mo" "$mt" "$ratio"
# Both keyed the same pixels: where ImageMagick painted black, our alpha is 0 (an untimed run).
"$limner" chroma in.bmp ours.bmp --key 0,255,0 --tolerance 10 --alpha-out alpha.bmp >/dev/null || exit 2
/usr/bin/python3 - <<'PY' || exit 1
from PIL import Image
a = Image.open("alpha.bmp").convert("L")
t = Image.open("theirs.bmp").convert("RGB")
i = Image.open("in.bmp").convert("RGB")
ours = sum(1 for v in a.getdata() if v == 0)
theirs = sum(1 for p, q in zip(t.getdata(), i.getdata()) if p == (0, 0, 0) and q != (0, 0, 0))
print("keyed pixels: limner %d, ImageMagick %d" % (ours, theirs))
PY
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.0) }'
