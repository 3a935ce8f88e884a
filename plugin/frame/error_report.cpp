#include "frame/error_report.h"

#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/codepage.h"

namespace hs {

Gbk error_report_line(GbkView kind, GbkView text) {
  Gbk line = "插件引起了一个";
  line += kind;
  line += "类型异常.异常信息:";
  line += text;
  return line;
}

std::pair<Gbk, Gbk> describe_current_exception() {
  // The most specific kinds first.
  try {
    throw;
  } catch (const BindError& e) {
    return {"函数绑定", e.what()};
  } catch (const std::bad_alloc& e) {
    return {"内存不足", e.what()};
  } catch (const std::out_of_range& e) {
    return {"越界", e.what()};
  } catch (const std::length_error& e) {
    return {"越界", e.what()};
  } catch (const std::invalid_argument& e) {
    return {"参数", e.what()};
  } catch (const std::system_error& e) {
    return {"系统", e.what()};
  } catch (const std::exception& e) {
    return {"运行时", e.what()};
  } catch (...) {
    return {"未知", "未知错误"};
  }
}

void report_current_exception(Host* host) {
  Gbk line;
  try {
    auto [kind, text] = describe_current_exception();
    line = error_report_line(kind, text);
    if (host) {
      host->output(line);
      return;
    }
  } catch (...) {
    // The host's output is out of reach: the operator reads standard error.
  }
  try {
    nlohmann::json row = {{"report", gbk_to_utf8(line)}};
    std::string text = row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
}

}  // namespace hs
