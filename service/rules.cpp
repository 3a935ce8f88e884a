#include "rules.h"

namespace hs::service {

Rules make_rules(const std::string& db_path, std::string* error) {
  (void)db_path;
  (void)error;
  return [](const Command& c) -> std::optional<Gbk> { return "[@" + c.member + "]收到指令：" + c.name; };
}

}  // namespace hs::service
