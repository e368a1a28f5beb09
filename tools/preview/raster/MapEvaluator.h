// The map as the renderer sees it: something that turns one shading sample
// into a colour. The program plugs in the texture loaded from the module;
// native builds plug in the evaluation core directly.
#pragma once

#include "hostsdk/shading.h"

namespace velquin::render {

struct MapEvaluator {
  virtual ~MapEvaluator() = default;
  // Called concurrently from the render threads, each with its own context.
  virtual AColor Eval(ShadeContext& sc) = 0;
};

}  // namespace velquin::render
