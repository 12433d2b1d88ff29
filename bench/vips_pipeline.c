/* The peer's side of bench/pipeline.sh: the same runs as pipeline_run through libvips, single
 * threaded when VIPS_CONCURRENCY=1: read, scale (0.9 linear), conv (3x3 box), rotate (12 degrees),
 * affine, pipeline (crop 100 px each edge, scale 0.9 linear, 3x3 box) and bitonal (scale 0.5 then
 * rotate). Every pixel is pulled (into an average); with OUT the result is written there (.v). */
#include <stdio.h>
#include <string.h>
#include <vips/vips.h>

static VipsImage* Box(VipsImage* in) {
  VipsImage* mask = vips_image_new_matrixv(3, 3, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
  vips_image_set_double(mask, "scale", 9.0);
  VipsImage* out = NULL;
  int failed = vips_conv(in, &out, mask, "precision", VIPS_PRECISION_INTEGER, NULL);
  g_object_unref(mask);
  return failed ? NULL : out;
}

static VipsImage* Scale(VipsImage* in, double by) {
  VipsImage* out = NULL;
  return vips_resize(in, &out, by, "kernel", VIPS_KERNEL_LINEAR, NULL) ? NULL : out;
}

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) || argc < 3) return 2;
  const char* mode = argv[1];
  /* Rotations read their input at random; the rest stream it. */
  int random = !strcmp(mode, "rotate") || !strcmp(mode, "affine") || !strcmp(mode, "bitonal");
  VipsImage* in = vips_image_new_from_file(argv[2], "access", random ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL, NULL);
  if (!in) return 1;
  VipsImage* out = NULL;
  if (!strcmp(mode, "read")) {
    out = in;
    g_object_ref(out);
  } else if (!strcmp(mode, "scale")) {
    out = Scale(in, 0.9);
  } else if (!strcmp(mode, "conv")) {
    out = Box(in);
  } else if (!strcmp(mode, "rotate")) {
    vips_rotate(in, &out, 12.0, NULL);
  } else if (!strcmp(mode, "affine")) {
    vips_affine(in, &out, 0.9, 0.2, -0.1, 1.1, NULL);
  } else if (!strcmp(mode, "pipeline")) {
    VipsImage* crop = NULL;
    if (!vips_crop(in, &crop, 100, 100, in->Xsize - 200, in->Ysize - 200, NULL)) {
      VipsImage* scaled = Scale(crop, 0.9);
      if (scaled) out = Box(scaled);
      if (scaled) g_object_unref(scaled);
      g_object_unref(crop);
    }
  } else if (!strcmp(mode, "bitonal")) {
    VipsImage* scaled = Scale(in, 0.5);
    if (scaled) {
      vips_rotate(scaled, &out, 12.0, NULL);
      g_object_unref(scaled);
    }
  }
  int status = 1;
  if (out) {
    double average = 0;
    status = argc > 3 ? vips_image_write_to_file(out, argv[3], NULL) : vips_avg(out, &average, NULL);
    if (argc <= 3) printf("%g\n", average);
    g_object_unref(out);
  }
  if (status) fprintf(stderr, "%s\n", vips_error_buffer());
  g_object_unref(in);
  vips_shutdown();
  return status ? 1 : 0;
}
