// A shading context that answers from its fields and records every query, so
// a test can check which queries a branch made and in what order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hostsdk/shading.h"

namespace velquin_test {

class RecordingShadeContext : public ShadeContext {
 public:
  // Answers.
  BOOL inMtlEditor = FALSE;
  int nodeId = 0;
  int faceNumber = 0;
  Point3 bary{0.2f, 0.3f, 0.5f};
  Point3 uvw{2.25f, -0.25f, 0.5f};
  Point3 normal{0.125f, 0.25f, 0.375f};
  Point3 reflect{0.5f, 0.625f, 0.75f};
  Point3 refract{-0.5f, -0.625f, -0.75f};
  float ior = 1.5f;
  Point3 box{-1.0f, 0.0f, 1.0f};
  // VectorToNoScale's answer per frame 0, 1, 2.
  Point3 inFrame[3] = {{0.0f, 0.0f, -1.0f}, {0.5f, -0.5f, 0.25f}, {-1.0f, 1.0f, 0.5f}};

  std::vector<std::string> calls;

  BOOL InMtlEditor() override { return record("InMtlEditor"), inMtlEditor; }
  int NodeID() override { return record("NodeID"), nodeId; }
  int FaceNumber() override { return record("FaceNumber"), faceNumber; }
  Point3 BarycentricCoords() override { return record("BarycentricCoords"), bary; }
  Point3 UVW(int channel) override { return record("UVW(" + std::to_string(channel) + ")"), uvw; }
  Point3 Normal() override { return record("Normal"), normal; }
  Point3 ReflectVector() override { return record("ReflectVector"), reflect; }
  float GetIOR() override { return record("GetIOR"), ior; }
  Point3 RefractVector(float iorIn) override {
    char buf[32];
    std::snprintf(buf, sizeof buf, "RefractVector(%g)", static_cast<double>(iorIn));
    return record(buf), refract;
  }
  Point3 PObjRelBox() override { return record("PObjRelBox"), box; }
  Point3 VectorToNoScale(const Point3& v, RefFrame to) override {
    // Names the vector by where it came from, so a test sees what was handed on.
    const char* what = v == normal ? "normal" : v == reflect ? "reflect" : v == refract ? "refract" : "other";
    record(std::string("VectorToNoScale(") + what + "," + std::to_string(static_cast<int>(to)) + ")");
    return to >= 0 && to <= 2 ? inFrame[to] : Point3();
  }

 private:
  void record(const std::string& call) { calls.push_back(call); }
};

}  // namespace velquin_test
