// A time value held by an object: the engine makes one and sets its value,
// and others read it through the one-operation interface.
#pragma once

#include "core/SysObj.h"

class ITiming {
 public:
  virtual double GetTime() = 0;

 protected:
  ~ITiming() = default;
};

class TTiming : public TRefObject, public ITiming {
 public:
  void Create(double value = 0);
  double GetTime() override { return Value; }

  double Value = 0;
};
