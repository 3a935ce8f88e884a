// The local clock as a seam: production reads the system's local time; tests set it.
// Needs: nothing.
#pragma once
#include "base/date_time.h"

namespace hs {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DateTime now() = 0;  // local time
};

}  // namespace hs
