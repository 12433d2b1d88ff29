// A fixed font set for one test: copies of a few of the machine's font files in a scratch folder,
// made the platform's font set for the fixture's life (never the machine's whole set).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "scratch.h"

namespace limner::testing {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kUrwType1 = "/usr/share/fonts/type1/urw-base35/";
constexpr const char* kUrwOpenType = "/usr/share/fonts/opentype/urw-base35/";

class FontFolder {
 public:
  // Each file is a full path of a machine font; the copy keeps its name.
  explicit FontFolder(const std::vector<std::string>& files) {
    std::filesystem::create_directory(scratch_ / "fonts");
    std::filesystem::create_directory(scratch_ / "spare");
    for (const std::string& file : files) Copy(file, "fonts");
    platform::testing::UseFontFolder(folder().c_str());
  }
  ~FontFolder() { platform::testing::UseFontFolder(nullptr); }
  FontFolder(const FontFolder&) = delete;
  FontFolder& operator=(const FontFolder&) = delete;

  std::string folder() const { return scratch_ / "fonts"; }
  // A copy outside the set's folder, for AddFontResource.
  std::string Spare(const std::string& file) { return Copy(file, "spare"); }
  std::string InFolder(const std::string& name) const { return folder() + "/" + name; }
  std::string Scratch(const std::string& name) const { return scratch_ / name; }

 private:
  std::string Copy(const std::string& file, const char* where) {
    std::string to = scratch_ / (std::string(where) + "/" + std::filesystem::path(file).filename().string());
    std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
  ScratchFolder scratch_;
};

}  // namespace limner::testing
