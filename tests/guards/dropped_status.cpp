// A Status dropped on the floor, which the test build must refuse; with KEEP_IT the same call
// handled and passed on, which it must accept (guards_test.py compiles both).
#include "base/error.h"

olvenk::Status Save();

#ifdef KEEP_IT
olvenk::Status Caller() {
  if (auto st = Save(); !st) return st;
  IgnoreError(Save(), "a second save is best effort");
  return {};
}
#else
void Caller() { Save(); }
#endif
