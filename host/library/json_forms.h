// How the host prints what crosses the plug-in interface: a GBK text as a UTF-8 JSON
// text (a null pointer as null), and a byte block, passed as the address of its first
// data byte, as {"bytes": N, "head": hex of its first 16 bytes}.
// Needs: the GBK conversions of the frame.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>

namespace hs::host {

nlohmann::json text_json(const char* gbk);
nlohmann::json block_json(const uint8_t* block);

}  // namespace hs::host
