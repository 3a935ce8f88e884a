// How the host prints what crosses the plug-in interface: a GBK text as a UTF-8 JSON
// text (a null pointer as null), and a byte block, passed as the address of its first
// data byte, as {"bytes": N, "head": hex of its first 16 bytes}. Also the depth check
// every JSON input of the host passes before it is parsed.
// Needs: the GBK conversions of the frame.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace hs::host {

nlohmann::json text_json(const char* gbk);
nlohmann::json block_json(const uint8_t* block);
// The same form from the data of a block.
nlohmann::json bytes_json(const std::vector<uint8_t>& bytes);

// Appends `utf8` as a JSON text, in the bytes nlohmann::json's dump writes (no ASCII
// escapes for other characters, invalid UTF-8 replaced), without building a document.
void append_json_text(std::string& out, std::string_view utf8);

// Whether no array or object in `text` is nested deeper than `max_depth` (brackets in
// strings not counted); one pass, nothing built, so a deep input costs no memory.
bool json_depth_within(std::string_view text, size_t max_depth);

}  // namespace hs::host
