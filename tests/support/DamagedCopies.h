// Damaged copies of saved data for load tests: cut at every offset, or with
// one bit flipped at every position. Each copy lives in a buffer of its exact
// size, so AddressSanitizer sees any read past its end, and each load runs
// under a trace that names the damage.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace velquin_test {

enum class Damage {
  Truncate,  // every prefix shorter than the whole: lengths 0 .. size - 1
  FlipBit,   // the whole with one bit flipped, for every bit of every byte
};

// Calls load(data, size) once for each copy of `whole` damaged as asked.
// A truncated copy's size is the offset it was cut at.
template <class Load>
void forEachDamagedCopy(const std::vector<unsigned char>& whole, Damage damage, Load&& load) {
  const std::unique_ptr<unsigned char[]> copy(new unsigned char[whole.empty() ? 1 : whole.size()]);
  if (damage == Damage::Truncate) {
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << whole.size());
      // The prefix at the end of the buffer: its last byte is the buffer's last.
      unsigned char* prefix = copy.get() + (whole.size() - cut);
      std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut), prefix);
      load(static_cast<const unsigned char*>(prefix), cut);
    }
    return;
  }
  for (size_t at = 0; at < whole.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit << " flipped");
      std::copy(whole.begin(), whole.end(), copy.get());
      copy[at] = static_cast<unsigned char>(copy[at] ^ (1u << bit));
      load(static_cast<const unsigned char*>(copy.get()), whole.size());
    }
  }
}

}  // namespace velquin_test
