// limner models: the picture library's fifteen colour models in table order, each with its class
// identifier, bits and bytes per pixel, and whether it has alpha and image channels.
#include <cstdio>

#include "cli.h"
#include "pictures.h"

namespace {

int Run(const limner::cli::Args& args) {
  args.Positionals(0, 0);
  const canvas::ModelEntry* models = canvas::BuiltInModels();
  for (int i = 0; i < canvas::kModelCount; ++i) {
    ICOLORMODEL* model = nullptr;
    if (FAILED(FINDCOLORMODEL(*models[i].id, &model))) return limner::cli::Fail("no colour model %s", models[i].name);
    const GUID& g = model->MODELID();
    std::printf("%s {%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X} bits %u bytes %u alpha %s image %s\n",
                models[i].name, unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], unsigned(model->BITCOUNT()),
                unsigned(model->BYTECOUNT(1)), model->HASALPHA() ? "yes" : "no", model->HASIMAGE() ? "yes" : "no");
    model->RELEASE();
  }
  return 0;
}

}  // namespace

namespace limner::commands {
extern const cli::Command models = {
    "models", "", "list the picture library's colour models", {}, "limner models", Run,
};
}  // namespace limner::commands
