#include "library/host_functions.h"

#include <stdexcept>

namespace hs::host {

HostCall::HostCall(HostFunctionId function, std::vector<HostValue> args)
    : function_(function), args_(std::move(args)) {
  if (args_.size() != host_function(function_).args.size())
    throw std::invalid_argument("wrong count of arguments for " + std::string(name()));
}

const HostValue& HostCall::arg(std::string_view name, ArgKind kind) const {
  const HostFunction& f = host_function(function_);
  const auto i = argument_index(f, name);
  if (!i || f.args[*i].kind != kind)
    throw std::invalid_argument(std::string(f.name) +
                                " has no such argument: " + std::string(name));
  return args_[*i];
}

const std::string& HostCall::text(std::string_view name) const {
  return arg(name, ArgKind::Text).text;
}
int32_t HostCall::number(std::string_view name) const { return arg(name, ArgKind::Number).number; }
const std::vector<uint8_t>& HostCall::bytes(std::string_view name) const {
  return arg(name, ArgKind::Bytes).bytes;
}

}  // namespace hs::host
