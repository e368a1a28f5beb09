// The evaluation core as the renderer's map, for native renders that reach
// the map without the module (tests, sanitizer runs, benchmarks).
#pragma once

#include "core/Evaluate.h"
#include "core/Requirements.h"
#include "raster/MapEvaluator.h"
#include "raster/Render.h"

namespace velquin::render {

struct CoreMap : MapEvaluator {
  EvalSettings settings;
  AColor Eval(ShadeContext& sc) override { return EvalColor(settings, sc); }

  // What these settings ask of the renderer, as the texture would answer.
  ShadingRequest Request() const {
    BitArray mapreq(100), bumpreq(100);
    LocalMappingsRequired(settings, mapreq, bumpreq);
    return RequestFrom(LocalRequirements(settings), mapreq);
  }
};

}  // namespace velquin::render
