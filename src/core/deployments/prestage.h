// Pre-staging machines (serial or MAC bound to a client, build and name) and batches.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "model/prestage.h"
#include "model/views.h"

namespace olvenk::core {

class App;

// Stores a pre-stage (serial cleaned, MAC normalised, the name cleaned as a typed computer name)
// in place of an unused one of the same serial or MAC, which is handed back in replaced when
// given. Fails with the sentence a technician reads: no serial or MAC, a MAC that is not one,
// no client or build, a build of another client.
Result<model::Prestage> CreatePrestage(App& app, model::Prestage p, std::vector<model::Prestage>* replaced = nullptr);

using ImportResult = model::PrestageImport;
// Imports "serial or MAC[,computer name]" lines (a header line is skipped); reads at most 4 MiB.
// Lines that cannot be imported are reported in the result; a failure to read the input (an
// upload cut short) fails the whole import with the reader's error. A line that replaces a
// pre-stage with another client, build, name or batch says so in replaced.
Result<ImportResult> ImportPrestageCSV(App& app, Reader& r, const std::string& clientID, const std::string& buildID,
                                       const std::string& batchID);

Result<model::Batch> CreateBatch(App& app, model::Batch b);
Result<model::Batch> StopBatch(App& app, const std::string& id);
Status DeleteBatch(App& app, const std::string& id);
// Every batch with its machines and the pre-stages still waiting, newest first.
std::vector<model::BatchView> BatchViews(App& app);

}  // namespace olvenk::core
