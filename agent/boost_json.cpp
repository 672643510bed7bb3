// Boost.JSON compiled into the Windows build (header-only mode, this one source file).
#include <boost/json/src.hpp>
