// Hexadecimal floods that cost the link stream's reassembly the most, for tests and
// benchmarks: `unit` repeated, or the run built so that the block beginning at its start
// passes the length field's test at every other end (the bytes at odd places repeat every
// four, each byte at an even place is the one five later XOR the index that end needs),
// a non-digit every `reset` characters starting it again.
// Needs: nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hs::test {

inline std::string repeated_flood(const std::string& unit, size_t chars) {
  std::string out;
  while (out.size() < chars) out += unit;
  out.resize(chars);
  return out;
}

inline std::string length_field_flood(size_t chars, size_t reset = 16000) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const size_t run_bytes = reset / 2;
  std::vector<uint8_t> b(run_bytes + 8);
  for (size_t i = 1; i < b.size(); i += 2) b[i] = (i / 2) % 2 ? 0x5A : 0xC3;
  // An end after E bytes holds a block of n = E - 6 bytes; its index is ((n - 1) mod 32) + 1.
  // So the end E = e + 6 (e even) needs byte e = byte e + 5 XOR (((e - 1) mod 32) + 1).
  for (size_t e = 0; e + 5 < b.size(); e += 2)
    b[e] = static_cast<uint8_t>(b[e + 5] ^ ((e + 31) % 32 + 1));
  std::string run;
  for (size_t i = 0; i < run_bytes; ++i) {
    run.push_back(kDigits[b[i] >> 4]);
    run.push_back(kDigits[b[i] & 15]);
  }
  std::string out;
  while (out.size() < chars) out += run + "\n";
  out.resize(chars);
  return out;
}

}  // namespace hs::test
