// Writes records into <dir> as fast as it can until it is killed.
#include <cstdio>
#include <string>

#include "model/deployment.h"
#include "store/collection.h"

using namespace olvenk;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto db = store::DB::Open(argv[1]);
  if (!db) return 1;
  auto c = store::Collection<model::Deployment>::New(**db, "deployments");
  if (!c) {
    std::fprintf(stderr, "%s\n", c.error().Message().c_str());
    return 1;
  }
  for (long i = 0;; ++i) {
    model::Deployment d;
    d.ID = "rec" + std::to_string(i % 500);
    // Every record carries its own length so a reader can tell a torn one.
    d.Message = std::string(static_cast<std::size_t>(i % 997), 'x');
    d.Progress = static_cast<std::int64_t>(d.Message.size());
    IgnoreError((*c)->Put(d), "the writer is killed at any moment; only what reached the file counts");
    if (i % 50 == 0) (void)(*db)->Flush();
  }
}
