// The one text type of the plug-in: GBK bytes in a std::string.
#pragma once
#include <string>
#include <string_view>

namespace hs {
using Gbk = std::string;
using GbkView = std::string_view;
}  // namespace hs
