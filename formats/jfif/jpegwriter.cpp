// The JFIF writer module (qvjpgw16): baseline JPEG files coded by libjpeg with its default
// parameters, one row a call, grey rows of one byte a pixel or colour rows of red, green, blue and
// a filler byte. The destination manager writes through the borrowed channel; a failed write or
// any other fatal libjpeg error fails the running operation.
#include <cstring>

#include "jfif.h"

namespace {

using namespace qv::jfif;

const char kCredits[] =
    "QV 16 Bit JPEG File Writer\n"
    "Baseline JFIF files, grey or colour, coded by libjpeg.";

const qv::ModuleIdentity kIdentity = {QVSERVICE_WRITER,           kShortName, "IJG JFIF 5.0 Writer",
                                      "QV 16 Bit JPEG File Writer", kCredits,   kExtensions};

const char kCompressionName[] = "JFIF JPG";
const char* const kCompressionNames[] = {kCompressionName, nullptr};

// The destination manager: libjpeg's record, then the channel and the buffer.
struct DestinationManager {
  // Must stay the first member: info->dest points at it, and the callbacks cast that pointer back
  // to the whole record.
  jpeg_destination_mgr pub;
  QVFILEACCESS* access;
  JOCTET* buffer;
};

void InitDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  // Image-pool memory belongs to libjpeg, which releases it when the image is finished or
  // destroyed, so no callback frees the buffer.
  destination->buffer = static_cast<JOCTET*>(
      (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE, kBufferBytes));
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kBufferBytes;
}

boolean EmptyOutputBuffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  // Writes the whole buffer and ignores free_in_buffer, which libjpeg need not have brought up to
  // date when it calls this.
  if (destination->access->WRITE(destination->buffer, kBufferBytes) != kBufferBytes) ERREXIT(info, JERR_FILE_WRITE);
  destination->pub.next_output_byte = destination->buffer;
  destination->pub.free_in_buffer = kBufferBytes;
  return TRUE;
}

// Runs from jpeg_finish_compress, not from jpeg_destroy_compress. It writes only the filled part:
// with 10 bytes still free, all but the last 10 go out.
void TermDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<DestinationManager*>(info->dest);
  const int32_t held = kBufferBytes - int32_t(destination->pub.free_in_buffer);
  if (held > 0 && destination->access->WRITE(destination->buffer, held) != held) ERREXIT(info, JERR_FILE_WRITE);
}

}  // namespace

// The writer's format object over one borrowed channel.
class QVJPEGWRITER : public QVFORMATOBJECT {
 public:
  explicit QVJPEGWRITER(QVFILEACCESS* access) : access_(access) {}
  // Uses the borrowed channel when still open, so the channel must outlive the writer.
  ~QVJPEGWRITER() override { CLOSE(); }
  QVJPEGWRITER(const QVJPEGWRITER&) = delete;
  QVJPEGWRITER& operator=(const QVJPEGWRITER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t WRITEROW(int32_t row, const void* data) override;
  int16_t SETFIELD(int32_t field, const void* value) override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool StartCompression();
  void FinishCompression();

  int16_t started_ = 0;
  QVFILEACCESS* access_;
  int16_t open_ = 0;
  int16_t error_ = 0;
  int32_t photometric_ = QVPHOTOMETRIC_RGB;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int16_t bits_ = 8;
  int16_t samples_ = 3;
  jpeg_compress_struct info_{};
  ErrorManager errors_{};
  // Separate from started_ because a start can fail after the libjpeg object exists; that object
  // must still be destroyed.
  bool created_ = false;
};

int16_t QVJPEGWRITER::OPEN(int16_t mode) {
  if (mode != QVFORMAT_WRITE || !access_ || open_) return 0;
  open_ = access_->OPEN(QVFORMAT_WRITE) ? 1 : 0;
  return open_;
}

// Only stores values, before or after OPEN. StartCompression reads the size and sample count once,
// so changes made after the first row do not affect the image being written.
int16_t QVJPEGWRITER::SETFIELD(int32_t field, const void* value) {
  if (!value) return 0;
  const int32_t v = qv::GetField(value).integer;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      width_ = v;
      return 1;
    case QVFIELD_IMAGEHEIGHT:
      height_ = v;
      return 1;
    case QVFIELD_BITSPERSAMPLE:
      bits_ = int16_t(v);  // kept even when refused
      return v == 8 ? 1 : 0;
    case QVFIELD_COMPRESSION:
      return v == 0 ? 1 : 0;
    case QVFIELD_PHOTOMETRIC:
      photometric_ = v;
      return v == QVPHOTOMETRIC_BLACKISZERO || v == QVPHOTOMETRIC_RGB ? 1 : 0;
    case QVFIELD_SAMPLESPERPIXEL:
      samples_ = int16_t(v);
      return v == 1 || v == 3 ? 1 : 0;
    default:
      return 0;
  }
}

int16_t QVJPEGWRITER::GETFIELD(int32_t field, void* value) {
  return field == QVFIELD_COMPRESSION ? qv::PutFieldPointer(value, kCompressionName) : 0;
}

int16_t QVJPEGWRITER::ALLOWEDVALUES(int32_t field, void* value) {
  if (field == QVFIELD_COMPRESSION) return qv::PutFieldPointer(value, kCompressionNames);
  // Matches the four input components that StartCompression sets for colour; value is left
  // untouched.
  return field == QVFIELD_FOURBYTERGB ? 1 : 0;
}

// The first row starts compression with the fields as set: grey for one sample, else four-byte
// RGB pixels; libjpeg's default quality and tables.
bool QVJPEGWRITER::StartCompression() {
  error_ = 0;
  // The error manager and the jump target come before jpeg_create_compress because that call can
  // itself fail.
  info_.err = SetUpErrors(errors_);
  if (setjmp(errors_.jump)) {
    error_ = 1;
    return false;
  }
  jpeg_create_compress(&info_);
  created_ = true;
  // The permanent pool keeps this record until jpeg_destroy_compress, so it outlasts the buffer
  // taken from the image pool.
  auto* destination = static_cast<DestinationManager*>(
      (*info_.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info_), JPOOL_PERMANENT, sizeof(DestinationManager)));
  destination->access = access_;
  destination->buffer = nullptr;
  destination->pub.init_destination = InitDestination;
  destination->pub.empty_output_buffer = EmptyOutputBuffer;
  destination->pub.term_destination = TermDestination;
  info_.dest = &destination->pub;
  // Sizes libjpeg cannot code (0, negative, past its limit) fail in jpeg_start_compress.
  info_.image_width = width_ > 0 ? JDIMENSION(width_) : 0;
  info_.image_height = height_ > 0 ? JDIMENSION(height_) : 0;
  if (samples_ < 2) {
    info_.input_components = 1;
    info_.in_color_space = JCS_GRAYSCALE;
  } else {
    info_.input_components = 4;
    info_.in_color_space = JCS_EXT_RGBX;
  }
  // Needs in_color_space already set, since the defaults depend on it.
  jpeg_set_defaults(&info_);
  jpeg_start_compress(&info_, TRUE);
  started_ = 1;
  return true;
}

int16_t QVJPEGWRITER::WRITEROW(int32_t, const void* data) {
  if (!open_ || !data) return 0;
  if (!started_ && !StartCompression()) {
    // Releases whatever the failed start created and closes the channel, so later rows stop at the
    // open_ check.
    CLOSE();
    return 0;
  }
  // After a failed row every later one is refused until the writer is closed, reopened and started
  // again.
  if (error_) return 0;
  // Armed again on each call: the jump target set in StartCompression died when that function
  // returned, and jumping to it would be undefined.
  if (setjmp(errors_.jump)) {
    error_ = 1;
    return 0;
  }
  JSAMPROW rows[1] = {static_cast<JSAMPLE*>(const_cast<void*>(data))};
  // The row number is ignored, so rows must arrive from top to bottom. Past the image height
  // libjpeg takes no row and the answer is 0.
  return jpeg_write_scanlines(&info_, rows, 1) == 1 ? 1 : 0;
}

void QVJPEGWRITER::FinishCompression() {
  if (!created_) return;
  // Finishing writes the last bytes and can fail; the jump lands here and still reaches the
  // destroy below.
  if (setjmp(errors_.jump)) {
    error_ = 1;
  } else if (started_ && !error_ && info_.next_scanline == info_.image_height) {
    jpeg_finish_compress(&info_);
  }
  jpeg_destroy_compress(&info_);
  created_ = false;
}

void QVJPEGWRITER::CLOSE() {
  if (!open_) return;
  // Comes before the channel is closed because finishing still writes through it.
  FinishCompression();
  started_ = 0;
  access_->CLOSE();
  open_ = 0;
}

namespace {

class JpegWriterAnalyzer : public qv::ModuleAnalyzer {
 public:
  JpegWriterAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWWRITER(QVFILEACCESS* access) override { return new QVJPEGWRITER(access); }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new JpegWriterAnalyzer; }
