// Pre-staging machines (serial or MAC bound to a client, build and name) and batches.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "model/prestage.h"

namespace olvenk::core {

class App;

Result<model::Prestage> CreatePrestage(App& app, model::Prestage p);

struct ImportResult {
  int imported = 0;
  std::vector<std::string> errors;  // "line %d: %v"
};
// Imports "serial or MAC[,computer name]" lines (a header line is skipped); reads at most 4 MiB.
// Lines that cannot be imported are reported in the result; a failure to read the input (an
// upload cut short) fails the whole import with the reader's error.
Result<ImportResult> ImportPrestageCSV(App& app, Reader& r, const std::string& clientID, const std::string& buildID,
                                       const std::string& batchID);

Result<model::Batch> CreateBatch(App& app, model::Batch b);
Result<model::Batch> StopBatch(App& app, const std::string& id);
Status DeleteBatch(App& app, const std::string& id);
// [{"batch":..., "machines":[public deployments], "waiting": n}], newest first.
std::string BatchesJSON(App& app);

}  // namespace olvenk::core
