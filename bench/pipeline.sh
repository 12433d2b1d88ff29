#!/bin/bash
# Times the row pipeline and each operator alone here (bench/pipeline_run, built by the bench
# preset), in libvips (a small C harness, bench/vips_pipeline.c) and in ImageMagick, every peer on
# one thread (VIPS_CONCURRENCY=1, MAGICK_THREAD_LIMIT=1), runs interleaved, and prints the medians
# of wall time and peak memory with the ratios ours / peer. Then a 1-bit 10000x14000 scan through
# scale and rotate, the pipeline through `limner convert` into a BMP (the peers writing their own
# files), and a 24-bit 6000x4000 BMP to BMP copy. Besides wall time the table gives the ratio of
# processor time (user + system): libvips keeps helper threads even at a concurrency of 1.
# Usage: bench/pipeline.sh [RUNS]   (default 5; needs libvips-dev, libvips-tools, ImageMagick)
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/build/bench/bin
[ -x "$bin/pipeline_run" ] || { cmake --preset bench >/dev/null && cmake --build --preset bench -j8 >/dev/null; }
work=$(mktemp -d /tmp/limner_pipeline.XXXXXX)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/vips_pipeline" "$here/bench/vips_pipeline.c" $(pkg-config --cflags --libs vips)
export VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

echo "making the inputs in $work ..." >&2
/usr/bin/convert -size 5000x5000 plasma:fractal -seed 1 -type TrueColor "BMP3:$work/rgb.bmp"
vips copy "$work/rgb.bmp" "$work/rgb.tif"
# The scan: blocks of random bits like lines of print, as PBM, then a 1-bit BMP.
python3 - "$work/scan.pbm" <<'PY'
import random, sys
w, h, rb = 10000, 14000, (10000 + 7) // 8
random.seed(2)
with open(sys.argv[1], "wb") as out:
    out.write(b"P4\n%d %d\n" % (w, h))
    for y in range(h):
        if y % 20 == 0:
            line = bytes(random.getrandbits(8) if (x // 40 + y // 200) % 3 else 0 for x in range(rb))
        out.write(line)
PY
ppmtobmp -bpp 1 "$work/scan.pbm" >"$work/scan.bmp" 2>/dev/null
vips copy "$work/scan.pbm" "$work/scan.tif"
# ImageMagick's policy refuses images past 128 megapixels; the scan needs a wider one.
mkdir -p "$work/magick"
sed 's/value="128MP"/value="2GP"/; s/value="256MiB"/value="4GiB"/; s/value="512MiB"/value="4GiB"/; s/value="1GiB"/value="8GiB"/' \
  /etc/ImageMagick-6/policy.xml >"$work/magick/policy.xml"
export MAGICK_CONFIGURE_PATH=$work/magick
/usr/bin/convert -size 6000x4000 plasma:fractal -seed 3 -type TrueColor "BMP3:$work/photo.bmp"

box="-define convolve:scale=! -convolve 1,1,1,1,1,1,1,1,1"
magick_args() {
  case $1 in
    read) echo "";;
    scale) echo "-filter Triangle -resize 90%";;
    conv) echo "$box";;
    rotate) echo "-rotate 12";;
    affine) echo "-distort AffineProjection 0.9,0.2,-0.1,1.1,0,0";;
    pipeline) echo "-shave 100x100 -filter Triangle -resize 90% $box";;
    bitonal) echo "-resize 50% -rotate 12";;
  esac
}

# One timed run: prints "seconds kilobytes cpu-seconds".
timed() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "nan nan nan"; return; }
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/t"
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

printf "%-10s %9s %9s %9s  %8s %8s %8s  %7s %7s  %7s %7s  %7s\n" case ours_s vips_s magick_s ours_MB vips_MB magick_MB t/vips t/magick m/vips m/magick cpu/vips
row() {
  local name=$1 ours=$2 vips=$3 magick=$4
  : >"$work/o"; : >"$work/v"; : >"$work/m"
  for ((i = 0; i < runs; ++i)); do
    timed $ours >>"$work/o"
    timed $vips >>"$work/v"
    timed $magick >>"$work/m"
  done
  local ot om vt vm mt mm oc vc
  ot=$(cut -d' ' -f1 "$work/o" | median); om=$(cut -d' ' -f2 "$work/o" | median)
  vt=$(cut -d' ' -f1 "$work/v" | median); vm=$(cut -d' ' -f2 "$work/v" | median)
  mt=$(cut -d' ' -f1 "$work/m" | median); mm=$(cut -d' ' -f2 "$work/m" | median)
  oc=$(cut -d' ' -f3 "$work/o" | median); vc=$(cut -d' ' -f3 "$work/v" | median)
  awk -v n="$name" -v ot="$ot" -v om="$om" -v vt="$vt" -v vm="$vm" -v mt="$mt" -v mm="$mm" -v oc="$oc" -v vc="$vc" 'BEGIN {
    printf "%-10s %9.3f %9.3f %9.3f  %8.1f %8.1f %8.1f  %7.2f %7.2f  %7.2f %7.2f  %7.2f\n", n, ot, vt, mt,
      om / 1024, vm / 1024, mm / 1024, ot / vt, ot / mt, om / vm, om / mm, (vc > 0 ? oc / vc : 0) }'
}

for mode in pipeline read scale conv rotate affine; do
  row "$mode" "$bin/pipeline_run $mode $work/rgb.bmp" "$work/vips_pipeline $mode $work/rgb.tif" \
    "/usr/bin/convert $work/rgb.bmp $(magick_args $mode) null:"
done
row "convert" "$bin/limner convert $work/rgb.bmp $work/ours.bmp --crop 100,100,4800,4800 --scale 0.9,0.9,linear --lowpass box,2" \
  "$work/vips_pipeline pipeline $work/rgb.tif $work/vips.v" \
  "/usr/bin/convert $work/rgb.bmp $(magick_args pipeline) BMP3:$work/magick.bmp"
row "1-bit scan" "$bin/pipeline_run bitonal $work/scan.bmp" "$work/vips_pipeline bitonal $work/scan.tif" \
  "/usr/bin/convert $work/scan.bmp $(magick_args bitonal) null:"
row "BMP copy" "$bin/limner convert $work/photo.bmp $work/ours.bmp" \
  "vips copy $work/photo.bmp $work/vips.v" "/usr/bin/convert $work/photo.bmp BMP3:$work/magick.bmp"
