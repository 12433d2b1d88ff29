// The JFIF reader module (qvjfif16): JPEG files decoded by libjpeg one row a call, grey as one
// byte a pixel, colour as red, green, blue and 0xFF. The source manager reads the file through the
// borrowed channel. A fatal libjpeg error fails the running operation; a warning (corrupt data, a
// premature end) fails the row it arose in. CMYK and YCCK files are refused, not passed as RGB.
#include <cstring>

#include "jfif.h"

namespace {

using namespace qv::jfif;

const char kCredits[] =
    "QV 16 Bit JPEG File Reader\n"
    "Baseline and progressive JPEG files, grey or colour, decoded by libjpeg.";

const qv::ModuleIdentity kIdentity = {QVSERVICE_READER,           kShortName, "IJG JFIF 5.0 Reader",
                                      "QV 16 Bit JPEG File Reader", kCredits,   kExtensions};

const char kCompressionName[] = "JFIF JPEG";

// libjpeg's working memory for one file, in proportion to the file (a progressive file keeps every
// coefficient of the image, which a few bytes can claim): 64 MiB and 256 bytes for each byte of
// the file, at most 1 GiB. Images that need more are refused.
constexpr int64_t kBaseDecoderMemory = int64_t(64) << 20;
constexpr int64_t kDecoderMemoryPerByte = 256;
constexpr int64_t kMaxDecoderMemory = int64_t(1) << 30;
// Each scan of a progressive file goes over every coefficient of the image, and a scan can take a
// dozen bytes: files of more scans than this are refused, so a small file cannot ask for the
// decoding of a large image thousands of times over. Encoders write ten or so.
constexpr int32_t kMaxScans = 500;

// libjpeg's progress callback, called at least once a scan while the input is consumed: past the
// scan limit it ends the operation as a fatal error does.
void LimitScans(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number > kMaxScans) (*common->err->error_exit)(common);
}

// The source manager: libjpeg's record, then the channel, the buffer and the start-of-file flag.
struct SourceManager {
  jpeg_source_mgr pub;
  QVFILEACCESS* access;
  JOCTET* buffer;
  int16_t startOfFile;
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr info) { reinterpret_cast<SourceManager*>(info->src)->startOfFile = 1; }

boolean FillInputBuffer(j_decompress_ptr info) {
  auto* source = reinterpret_cast<SourceManager*>(info->src);
  int32_t got = source->access->READ(source->buffer, kBufferBytes);
  if (got <= 0) {
    if (source->startOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);
    // An end-of-image marker in place of the missing data.
    source->pub.next_input_byte = kEndOfImage;
    source->pub.bytes_in_buffer = 2;
  } else {
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = size_t(got);
  }
  source->startOfFile = 0;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<SourceManager*>(info->src);
  if (count <= 0) return;
  while (size_t(count) > source->pub.bytes_in_buffer) {
    count -= long(source->pub.bytes_in_buffer);
    FillInputBuffer(info);
  }
  source->pub.next_input_byte += count;
  source->pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

// The reader's format object over one borrowed channel.
class QVJFIFREADER : public QVFORMATOBJECT {
 public:
  explicit QVJFIFREADER(QVFILEACCESS* access) : access_(access) {}
  ~QVJFIFREADER() override { CLOSE(); }
  QVJFIFREADER(const QVJFIFREADER&) = delete;
  QVJFIFREADER& operator=(const QVJFIFREADER&) = delete;

  int16_t OPEN(int16_t mode) override;
  void CLOSE() override;
  int16_t REOPEN() override { return open_ ? access_->REOPEN() : 0; }
  void SUSPEND() override {
    if (open_) access_->SUSPEND();
  }
  int16_t READROW(int32_t row, void* buffer) override;
  int16_t GETFIELD(int32_t field, void* value) override;
  int16_t ALLOWEDVALUES(int32_t field, void* value) override;

 private:
  bool StartDecoding();
  void EndDecoding();
  bool ReadNextRow(uint8_t* out);

  QVFILEACCESS* access_;
  jpeg_decompress_struct info_{};
  ErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
  int16_t open_ = 0;
  int16_t error_ = 0;
  int32_t rowBytes_ = 0;
  int32_t nextRow_ = 0;
  int32_t warningsReported_ = 0;
  bool finished_ = false;  // the last row was read and the end of the image checked
  uint8_t* skipRow_ = nullptr;
};

int16_t QVJFIFREADER::OPEN(int16_t mode) {
  if (open_) CLOSE();
  if (mode != QVFORMAT_READ || !access_) return 0;
  open_ = access_->OPEN(QVFORMAT_READ) ? 1 : 0;
  if (!open_) return 0;
  if (!StartDecoding()) {
    CLOSE();
    return 0;
  }
  return 1;
}

// Creates the decompression record over the channel's current position (the start of the file),
// reads the header and starts decompressing; false on a fatal error or a colour space that is not
// grey, YCbCr or RGB.
bool QVJFIFREADER::StartDecoding() {
  error_ = 0;
  warningsReported_ = 0;
  nextRow_ = 0;
  finished_ = false;
  info_.err = SetUpErrors(errors_);
  if (setjmp(errors_.jump)) {
    error_ = 1;
    return false;
  }
  jpeg_create_decompress(&info_);
  created_ = true;
  const int64_t budget = kBaseDecoderMemory + kDecoderMemoryPerByte * int64_t(access_->SIZE());
  info_.mem->max_memory_to_use = long(budget < kMaxDecoderMemory ? budget : kMaxDecoderMemory);
  progress_.progress_monitor = LimitScans;
  info_.progress = &progress_;
  auto* source = static_cast<SourceManager*>(
      (*info_.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info_), JPOOL_PERMANENT, sizeof(SourceManager)));
  source->buffer = static_cast<JOCTET*>(
      (*info_.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&info_), JPOOL_PERMANENT, kBufferBytes));
  source->access = access_;
  source->pub.init_source = InitSource;
  source->pub.fill_input_buffer = FillInputBuffer;
  source->pub.skip_input_data = SkipInputData;
  source->pub.resync_to_restart = jpeg_resync_to_restart;
  source->pub.term_source = TermSource;
  source->pub.bytes_in_buffer = 0;
  source->pub.next_input_byte = nullptr;
  info_.src = &source->pub;
  jpeg_read_header(&info_, TRUE);
  // Four-component files hold ink densities, which are no red, green and blue.
  if (info_.jpeg_color_space == JCS_CMYK || info_.jpeg_color_space == JCS_YCCK || info_.num_components == 2 ||
      info_.num_components > 3) {
    error_ = 1;
    return false;
  }
  const bool grey = info_.num_components < 2;
  info_.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;  // the fourth byte comes as 0xFF
  jpeg_start_decompress(&info_);
  rowBytes_ = int32_t(info_.output_width) * (grey ? 1 : 4);
  return true;
}

void QVJFIFREADER::EndDecoding() {
  if (!created_) return;
  if (setjmp(errors_.jump)) {
    error_ = 1;
  } else if (!error_) {
    // Ends a read stopped early too: the rest of the file is not decoded.
    if (info_.output_scanline < info_.output_height) {
      jpeg_abort_decompress(&info_);
    } else if (!finished_) {
      jpeg_finish_decompress(&info_);
    }
  }
  jpeg_destroy_decompress(&info_);
  created_ = false;
}

void QVJFIFREADER::CLOSE() {
  if (!open_) return;
  EndDecoding();
  qvfree(skipRow_);
  skipRow_ = nullptr;
  access_->CLOSE();
  open_ = 0;
}

// One scanline into out; a warning raised on the way fails the row, once.
bool QVJFIFREADER::ReadNextRow(uint8_t* out) {
  if (setjmp(errors_.jump)) {
    error_ = 1;
    return false;
  }
  JSAMPROW rows[1] = {out};
  if (jpeg_read_scanlines(&info_, rows, 1) != 1) return false;
  ++nextRow_;
  // The last row reads on to the end-of-image marker, so that a file cut after its last coded
  // byte fails its last row whatever the decoder happened to read ahead.
  if (info_.output_scanline == info_.output_height && !finished_) {
    finished_ = true;
    jpeg_finish_decompress(&info_);
  }
  if (errors_.warnings > warningsReported_) {
    warningsReported_ = errors_.warnings;
    return false;
  }
  return true;
}

// Rows come in file order. An earlier row than the next one starts the file again, a later one
// decodes the rows in between.
int16_t QVJFIFREADER::READROW(int32_t row, void* buffer) {
  if (!open_ || !created_ || error_ || !buffer || row < 0 || uint32_t(row) >= info_.output_height) return 0;
  if (row < nextRow_) {
    EndDecoding();
    if (access_->SEEK(0, QVSEEK_BASE) != 0 || !StartDecoding()) return 0;
  }
  while (nextRow_ < row) {
    if (!skipRow_) skipRow_ = static_cast<uint8_t*>(qvmalloc(size_t(rowBytes_)));
    if (!skipRow_ || !ReadNextRow(skipRow_)) return 0;
  }
  return ReadNextRow(static_cast<uint8_t*>(buffer)) ? 1 : 0;
}

int16_t QVJFIFREADER::GETFIELD(int32_t field, void* value) {
  if (!open_ || !created_) return 0;
  switch (field) {
    case QVFIELD_IMAGEWIDTH:
      return qv::PutFieldInteger(value, int32_t(info_.output_width));
    case QVFIELD_IMAGEHEIGHT:
      return qv::PutFieldInteger(value, int32_t(info_.output_height));
    case QVFIELD_BITSPERSAMPLE:
      return qv::PutFieldInteger(value, info_.data_precision);
    case QVFIELD_COMPRESSION:
      return qv::PutFieldPointer(value, kCompressionName);
    case QVFIELD_PHOTOMETRIC:
      return qv::PutFieldInteger(value, info_.num_components < 2 ? QVPHOTOMETRIC_BLACKISZERO : QVPHOTOMETRIC_RGB);
    case QVFIELD_SAMPLESPERPIXEL:
      return qv::PutFieldInteger(value, info_.num_components < 2 ? 1 : 3);
    default:
      return 0;
  }
}

int16_t QVJFIFREADER::ALLOWEDVALUES(int32_t field, void*) { return field == QVFIELD_FOURBYTERGB ? 1 : 0; }

namespace {

class JfifReaderAnalyzer : public qv::ModuleAnalyzer {
 public:
  JfifReaderAnalyzer() : ModuleAnalyzer(kIdentity) {}
  QVFORMATOBJECT* NEWREADER(QVFILEACCESS* access) override { return new QVJFIFREADER(access); }

 protected:
  int32_t MAGICBYTES() override { return 4; }
  int16_t TESTMAGIC(const uint8_t* start, int32_t) override {
    return start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF ? QVACCEPT_YES : QVACCEPT_NO;
  }
};

}  // namespace

QV_MODULE_EXPORT const char* MODULEIDENTIFY(int16_t n) { return qv::ModuleIdentify(kIdentity, n); }
QV_MODULE_EXPORT QVFILEANALYZER* NEWQVFILEANALYZER() { return new JfifReaderAnalyzer; }
