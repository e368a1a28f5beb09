// The values the tests pin, written out here and nowhere in the product's
// headers, so that a wrong constant in the product cannot agree with itself:
// the class and interface ids, the parameter ids with their ranges and
// defaults, and the 28 texts of the string table.
#pragma once

#include <climits>

#include "hostsdk/paramblock.h"

namespace velquin_test {

constexpr Class_ID kVelquinClassID(0x2b3d38d2, 0x5cd7152f);
constexpr Interface_ID kVelquinInterface(0x51340541, 0x43526a26);
constexpr const MCHAR* kVelquinInterfaceName = L"IVelquin";

// Parameter ids of the block.
enum : ParamID { kInfoType = 0, kCoordSys = 1, kFullRange = 2, kUvwChannel = 3, kWrapMode = 4, kDataChannel = 5 };

// Each parameter's declared range and default, in id order;
// useFullCameraNormalRange is a flag that takes any integer.
struct ParamRange {
  ParamID id;
  int low;
  int high;
  int def;
};
constexpr ParamRange kParamRanges[6] = {
    {kInfoType, 0, 7, 0},   {kCoordSys, 0, 2, 0}, {kFullRange, INT_MIN, INT_MAX, 0},
    {kUvwChannel, 0, 99, 1}, {kWrapMode, 0, 2, 2}, {kDataChannel, 1, 100, 1},
};

// The string table, ids 1..28 in order.
struct StringRow {
  unsigned id;
  const wchar_t* text;
};
constexpr StringRow kStrings[28] = {
    {1, L"Shade the surface according to various surface properties."},
    {2, L"Velquin"},
    {3, L"Velquin"},
    {4, L"Velquin Tools"},
    {5, L"Velquin"},
    {6, L"2022.03.31"},
    {7, L"Parameters"},
    {8, L"Info Type"},
    {9, L"CoordSys"},
    {10, L"UVW Channel"},
    {11, L"Wrap Mode"},
    {12, L"Normal"},
    {13, L"Face Index"},
    {14, L"Barycentric Coordinates"},
    {15, L"UVW Coordinates"},
    {16, L"Reflect Vector"},
    {17, L"Refract Vector"},
    {18, L"Object Bounding Box"},
    {19, L"None"},
    {20, L"Clamp"},
    {21, L"Repeat"},
    {22, L"Camera"},
    {23, L"World"},
    {24, L"Object"},
    {25, L"Use Full Camera Normal Range"},
    {26, L"Vertex Data"},
    {27, L"Data Channel"},
    {28, L"No description available"},
};

}  // namespace velquin_test
