// A file the naming check must refuse: each name below breaks one rule of the convention, and
// with KEEP_IT defined each is written as the convention wants.
#include <string>

namespace olvenk::guard {

#ifdef KEEP_IT
enum class Mode { kProxy, kFull };
int RegisterRoutes(int n) { return n; }
class Packet {
 public:
  void SetOption(int o) { option_ = o; }
  int Option() const { return option_; }

 private:
  int option_ = 0;
};
#else
enum class Mode { Proxy, Full };
int registerRoutes(int n) { return n; }
class Packet {
 public:
  void setOption(int o) { option = o; }
  int Option() const { return option; }

 private:
  int option = 0;
};
#endif

}  // namespace olvenk::guard
