#include "library/plugin_api.h"

#include <dlfcn.h>

#include "base/codepage.h"
#include "base/run_dir.h"

namespace hs::host {

namespace {
template <typename Fn>
bool resolve(void* handle, const char* name, Fn& out, std::string& error) {
  out = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!out) error = "export missing: " + hs::gbk_to_utf8(name);
  return out != nullptr;
}
}  // namespace

std::optional<PluginApi> load_plugin(const std::filesystem::path& library, std::string& error) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = why ? why : "cannot load the plug-in";
    return std::nullopt;
  }
  PluginApi api;
  // The literals are GBK bytes: the names as the export table holds them.
  if (resolve(handle, "info", api.info, error) && resolve(handle, "set", api.set, error) &&
      resolve(handle, "about", api.about, error) && resolve(handle, "end", api.end, error) &&
      resolve(handle, "EventFun", api.event_fun, error) &&
      resolve(handle, "语音合成", api.voice_synthesize, error) &&
      resolve(handle, "转码_silk", api.voice_to_silk, error))
    return api;
  return std::nullopt;
}

ApplySettingsFn load_host_settings_entry(const std::filesystem::path& library) {
  // The same instance the plug-in binds its Api_ functions from.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<ApplySettingsFn>(dlsym(handle, "HsHost_ApplySettings"))
                : nullptr;
}

SetOutputBatchedFn load_host_output_entry(const std::filesystem::path& library) {
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<SetOutputBatchedFn>(dlsym(handle, "HsHost_SetOutputBatched"))
                : nullptr;
}

std::filesystem::path program_dir() { return started_program_dir(); }

}  // namespace hs::host
