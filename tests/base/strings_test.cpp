// Text helpers: the maker and model a screen or record shows.
#include <gtest/gtest.h>

#include "base/strings.h"

using namespace olvenk;

// The maker is left out when its first word already opens the model, ignoring case: "Dell Inc."
// adds nothing to "Dell Pro 14". "HPE" is not "HP", so it stays. Blanks around either text are
// trimmed.
TEST(Strings, MakerAndModel) {
  struct Case {
    const char *maker, *model, *want;
  } cases[] = {
      {"HP", "HP EliteBook 840 G8", "HP EliteBook 840 G8"},
      {"hp", "HP ProDesk 400", "HP ProDesk 400"},
      {"Dell Inc.", "OptiPlex 7010", "Dell Inc. OptiPlex 7010"},
      {"Dell Inc.", "Dell Pro 14", "Dell Pro 14"},
      {"HPE", "HP EliteBook", "HPE HP EliteBook"},
      {" LENOVO ", "20XW004GUS", "LENOVO 20XW004GUS"},
      {"", "Surface Pro", "Surface Pro"},
      {"Microsoft Corporation", " ", "Microsoft Corporation"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakerAndModel(c.maker, c.model), c.want) << c.maker << " / " << c.model;
}
