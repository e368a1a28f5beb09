// Writes 8-bit RGB pixels as a PNG file; the file appears whole or not at all.
#pragma once

#include <string>
#include <vector>

// rgb: width * height * 3 bytes, rows top to bottom. On failure returns
// false and sets error to one line.
bool WritePng(const std::wstring& path, int width, int height, const std::vector<unsigned char>& rgb,
              std::string& error);
