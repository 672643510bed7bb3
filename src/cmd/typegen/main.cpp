// olvenk-typegen: prints the dashboard's TypeScript declarations of the server's records.
#include <cstdio>

#include "model/typescript.h"

int main() {
  const std::string text = olvenk::model::TypeScriptRecords();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
