#!/bin/bash
# The image operators beside their nearest peers: libvips, ImageMagick and PIL. On one photo-like
# 4000 x 3000 RGB image and one 1-bit scan, each operator runs through `limner convert` and through
# its peer, both single-threaded, in interleaved runs; the table gives the median time of ours over
# the median of the peer, and the PSNR between the two outputs on the interior (the middle 90%,
# so that edge rules and canvas sizes that differ by a pixel do not count).
#
#   bench/peers.sh [LIMNER] [RUNS]
#
# LIMNER defaults to build/bench/bin/limner, else build/default/bin/limner; RUNS to 3. Our side
# reads and writes BMP (its one format module); the peers read and write PPM/PBM, which they load
# natively. Quality bars checked at the end: linear and cubic scaling >= 35 dB against vips, the
# rotation >= 30 dB against ImageMagick. Exit status 1 when a bar is missed.
set -u
here="$(cd "$(dirname "$0")/.." && pwd)"
limner="${1:-}"
if [ -z "$limner" ]; then
  limner="$here/build/bench/bin/limner"
  [ -x "$limner" ] || limner="$here/build/default/bin/limner"
fi
runs="${2:-3}"
magick=/usr/bin/convert  # the Debian ImageMagick, not a stand-in earlier on PATH
py=/usr/bin/python3
for tool in "$limner" /usr/bin/vips "$magick" "$py"; do
  [ -x "$tool" ] || { echo "peers: $tool is missing" >&2; exit 2; }
done
export VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

# The inputs: a smooth fractal landscape with fine detail (photo-like), and a scan of blobs and
# rules in black and white.
"$magick" -seed 7 -size 4000x3000 plasma:fractal -blur 0x1.5 -depth 8 photo.ppm || exit 2
"$magick" photo.ppm -type TrueColor BMP3:photo.bmp || exit 2
"$magick" photo.ppm -colorspace Gray -depth 8 gray.pgm || exit 2
"$magick" -seed 3 -size 4000x3000 plasma:fractal -colorspace Gray -blur 0x6 -threshold 50% \
  -stroke black -strokewidth 3 -draw "line 100,100 3900,2900" -draw "line 100,2900 3900,100" \
  -monochrome scan.pbm || exit 2
"$magick" scan.pbm -monochrome BMP3:scan.bmp || exit 2
printf '5 5 25 0\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n1 1 1 1 1\n' >box5.mat

now() { date +%s.%N; }

# PSNR of two images on the middle 90% of the smaller size, centred in each; gray when either is.
psnr() {
  "$py" - "$1" "$2" <<'EOF'
import math, sys
from PIL import Image, ImageChops
a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])
mode = 'L' if a.mode in ('1', 'L') or b.mode in ('1', 'L') else 'RGB'
a, b = a.convert(mode), b.convert(mode)
w, h = min(a.size[0], b.size[0]), min(a.size[1], b.size[1])
cw, ch = int(w * 0.9), int(h * 0.9)
def middle(im):
    x, y = (im.size[0] - cw) // 2, (im.size[1] - ch) // 2
    return im.crop((x, y, x + cw, y + ch))
d = ImageChops.difference(middle(a), middle(b)).histogram()
n = cw * ch * (1 if mode == 'L' else 3)
mse = sum(count * (i % 256) ** 2 for i, count in enumerate(d)) / n
print('inf' if mse == 0 else '%.1f' % (10 * math.log10(255 * 255 / mse)))
EOF
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-34s %-44s %9s %9s %7s %8s\n' "operator (ours)" "peer" "ours s" "peer s" "ratio" "PSNR dB"
failed=0
# row NAME INPUT "OUR FLAGS" PEERNAME OUTPUT-EXT "PEER COMMAND (with IN and OUT)" [BAR]
row() {
  local name="$1" input="$2" flags="$3" peer="$4" ext="$5" command="$6" bar="${7:-}"
  local ours=() theirs=() t0 t1 i
  local peerIn="${input%.bmp}.ppm"
  [ "$input" = scan.bmp ] && peerIn=scan.pbm
  [ "$input" = gray.bmp ] && peerIn=gray.pgm
  for ((i = 0; i < runs; ++i)); do
    t0=$(now)
    # shellcheck disable=SC2086
    "$limner" convert "$input" ours.bmp $flags || { echo "peers: limner failed on $flags" >&2; return; }
    t1=$(now)
    ours+=("$(echo "$t1 - $t0" | bc -l)")
    t0=$(now)
    eval "${command//IN/$peerIn}" || { echo "peers: the peer failed: $command" >&2; return; }
    t1=$(now)
    theirs+=("$(echo "$t1 - $t0" | bc -l)")
  done
  local mo mt
  mo=$(median "${ours[@]}")
  mt=$(median "${theirs[@]}")
  local db
  db=$(psnr ours.bmp "theirs.$ext")
  printf '%-34s %-44s %9.3f %9.3f %7.2f %8s\n' "$name" "$peer" "$mo" "$mt" "$(echo "$mo / $mt" | bc -l)" "$db"
  if [ -n "$bar" ] && [ "$db" != inf ] && [ "$(echo "$db < $bar" | bc -l)" = 1 ]; then
    echo "  below the bar of $bar dB" >&2
    failed=1
  fi
}

# gray.bmp for the dithers: the photo's gray form.
"$magick" gray.pgm -type Grayscale BMP3:gray.bmp || exit 2

# The roads alone: our BMP read into a tiled image and the write from it, against a PPM copy.
row "(no operator)" photo.bmp "" "vips copy" ppm "vips copy IN theirs.ppm"
row "--scale 0.5,0.5,linear" photo.bmp "--scale 0.5,0.5,linear" "vips resize 0.5 --kernel linear" ppm \
  "vips resize IN theirs.ppm 0.5 --kernel linear" 35
row "--scale 0.5,0.5,cubic" photo.bmp "--scale 0.5,0.5,cubic" "vips resize 0.5 --kernel cubic" ppm \
  "vips resize IN theirs.ppm 0.5 --kernel cubic" 35
row "--scale 0.9,0.9,linear" photo.bmp "--scale 0.9,0.9,linear" "vips resize 0.9 --kernel linear" ppm \
  "vips resize IN theirs.ppm 0.9 --kernel linear" 35
row "--scale 1.5,1.5,linear" photo.bmp "--scale 1.5,1.5,linear" "vips resize 1.5 --kernel linear" ppm \
  "vips resize IN theirs.ppm 1.5 --kernel linear" 35
row "--scale 1.5,1.5,cubic" photo.bmp "--scale 1.5,1.5,cubic" "vips resize 1.5 --kernel cubic" ppm \
  "vips resize IN theirs.ppm 1.5 --kernel cubic" 35
row "--scale 0.5,0.5,nearest" photo.bmp "--scale 0.5,0.5,nearest" "vips resize 0.5 --kernel nearest" ppm \
  "vips resize IN theirs.ppm 0.5 --kernel nearest"
row "--lowpass box,5" photo.bmp "--lowpass box,5" "vips conv (5x5 box)" ppm \
  "vips conv IN theirs.ppm box5.mat --precision integer"
row "--lowpass gaussian,9" photo.bmp "--lowpass gaussian,9" "vips gaussblur 1.667 --min-ampl 0.05" ppm \
  "vips gaussblur IN theirs.ppm 1.6667 --min-ampl 0.05"
row "--rotate 12" photo.bmp "--rotate 12" "convert -rotate 12" ppm \
  "$magick IN -background black -rotate 12 theirs.ppm" 30
row "--rotate 12 (vips)" photo.bmp "--rotate 12" "vips rotate 12" ppm \
  "vips rotate IN theirs.ppm 12"
row "--affine 1.1,0.2,0.1,0.9" photo.bmp "--affine 1.1,0.2,0.1,0.9" "vips affine '1.1 0.1 0.2 0.9'" ppm \
  "vips affine IN theirs.ppm '1.1 0.1 0.2 0.9'"
row "--perspective 0,0,3999,300,3700,2999,200,2700" photo.bmp "--perspective 0,0,3999,300,3700,2999,200,2700" \
  "convert -distort Perspective" ppm \
  "$magick IN -virtual-pixel black -define distort:viewport=4000x3000+0+0 -distort Perspective '0.5,0.5 0.5,0.5  3999.5,0.5 3999.5,300.5  3999.5,2999.5 3700.5,2999.5  0.5,2999.5 200.5,2700.5' theirs.ppm"
row "--colors 64" photo.bmp "--colors 64" "convert -colors 64" ppm "$magick IN -colors 64 theirs.ppm"
row "--colors 64 (PIL)" photo.bmp "--colors 64" "PIL Image.quantize(64)" png \
  "$py -c \"from PIL import Image; Image.open('IN').quantize(64).save('theirs.png', compress_level=1)\""
row "--bitonal ordered:8" gray.bmp "--bitonal ordered:8" "convert -ordered-dither o8x8" pgm \
  "$magick IN -ordered-dither o8x8 theirs.pgm"
row "--bitonal diffuse" gray.bmp "--bitonal diffuse" "convert -dither FloydSteinberg -monochrome" pgm \
  "$magick IN -dither FloydSteinberg -monochrome theirs.pgm"
row "--scale 0.5,0.5,nearest (1-bit)" scan.bmp "--scale 0.5,0.5,nearest" "vips resize 0.5 --kernel nearest" pgm \
  "vips resize IN theirs.pgm 0.5 --kernel nearest"
row "--rotate 12 (1-bit)" scan.bmp "--rotate 12" "convert -rotate 12" pgm \
  "$magick IN -background white -rotate 12 theirs.pgm"
exit $failed
