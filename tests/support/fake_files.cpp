#include "fake_files.h"

#include <algorithm>
#include <cstdint>

namespace hs::test {
namespace {

std::string key_of(const std::filesystem::path& file) { return file.lexically_normal().string(); }

const char* step_name(FakeFiles::Step step) {
  switch (step) {
    case FakeFiles::Step::kWrite:
      return "write";
    case FakeFiles::Step::kFsync:
      return "fsync";
    case FakeFiles::Step::kRename:
      return "rename";
  }
  return "write";
}

}  // namespace

void FakeFiles::fail(const std::filesystem::path& file, Step step, int code) {
  faults_[key_of(file)] = Fault{step, code};
}
void FakeFiles::fail_all(Step step, int code) { everywhere_ = Fault{step, code}; }
void FakeFiles::fail_read(const std::filesystem::path& file, int code) {
  read_faults_[key_of(file)] = ReadFault{code, std::nullopt};
}
void FakeFiles::cut_read(const std::filesystem::path& file, size_t bytes) {
  read_faults_[key_of(file)] = ReadFault{EIO, bytes};
}
void FakeFiles::heal() {
  faults_.clear();
  read_faults_.clear();
  everywhere_.reset();
}

int FakeFiles::count(const std::string& kind) const {
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

const FakeFiles::Fault* FakeFiles::fault_of(const std::filesystem::path& file) const {
  if (everywhere_) return &*everywhere_;
  auto it = faults_.find(key_of(file));
  return it == faults_.end() ? nullptr : &it->second;
}

FileStatus FakeFiles::read(const std::filesystem::path& file, std::string& out) {
  FileStamp stamp;
  return read_stamped(file, out, stamp, UINT64_MAX);
}

FileStatus FakeFiles::read_stamped(const std::filesystem::path& file, std::string& out,
                                   FileStamp& stamp, uint64_t max_bytes) {
  ++counts_["read"];
  auto fault = read_faults_.find(key_of(file));
  if (fault == read_faults_.end()) return real_.read_stamped(file, out, stamp, max_bytes);
  out.clear();
  if (fault->second.keep) {
    std::string whole;
    if (real_.read(file, whole)) out = whole.substr(0, *fault->second.keep);
  }
  return FileError{"read", file, fault->second.code};
}

FileStatus FakeFiles::read_part(const std::filesystem::path& file, uint64_t offset,
                                size_t max_bytes, std::string& out, FileStamp& stamp) {
  ++counts_["read"];
  auto fault = read_faults_.find(key_of(file));
  if (fault == read_faults_.end()) return real_.read_part(file, offset, max_bytes, out, stamp);
  if (fault->second.keep && offset < *fault->second.keep) {
    std::string part;
    if (real_.read_part(file, offset, std::min<uint64_t>(max_bytes, *fault->second.keep - offset),
                        part, stamp))
      out += part;
  }
  return FileError{"read", file, fault->second.code};
}

FileStatus FakeFiles::replace_with(const std::filesystem::path& file, const ContentWriter& content,
                                   const ReplaceOptions& options) {
  ++counts_["replace"];
  if (const Fault* f = fault_of(file)) return FileError{step_name(f->step), file, f->code};
  if (!before_rename) return real_.replace_with(file, content, options);
  ReplaceOptions hooked = options;
  hooked.before_rename = [this, file, inner = options.before_rename]() -> FileStatus {
    before_rename(file);
    return inner ? inner() : FileStatus{};
  };
  return real_.replace_with(file, content, hooked);
}

FileStatus FakeFiles::begin_replace(const std::filesystem::path& file,
                                    const ReplaceOptions& options,
                                    std::unique_ptr<StagedReplacement>& out) {
  ++counts_["replace"];
  out.reset();
  const Fault* f = fault_of(file);
  if (f && f->step == Step::kWrite) return FileError{step_name(f->step), file, f->code};
  ReplaceOptions hooked = options;
  if (f) {
    // The content is written, then the flush or the rename fails: nothing is replaced.
    hooked.before_rename = [file, error = FileError{step_name(f->step), file, f->code}] {
      return FileStatus(error);
    };
  } else if (before_rename) {
    hooked.before_rename = [this, file, inner = options.before_rename]() -> FileStatus {
      before_rename(file);
      return inner ? inner() : FileStatus{};
    };
  }
  return real_.begin_replace(file, hooked, out);
}

FileStatus FakeFiles::append(const std::filesystem::path& file, std::string_view data) {
  ++counts_["append"];
  if (const Fault* f = fault_of(file)) return FileError{step_name(f->step), file, f->code};
  return real_.append(file, data);
}

FileStatus FakeFiles::remove(const std::filesystem::path& file) {
  ++counts_["remove"];
  return real_.remove(file);
}

FileStatus FakeFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  ++counts_["rename"];
  if (const Fault* f = fault_of(from); f && f->step == Step::kRename)
    return FileError{"rename", to, f->code};
  return real_.rename(from, to);
}

FileStatus FakeFiles::list(const std::filesystem::path& dir, std::vector<std::string>& names) {
  ++counts_["list"];
  return real_.list(dir, names);
}

FileInfo FakeFiles::stat(const std::filesystem::path& path) {
  ++counts_["stat"];
  return real_.stat(path);
}

FileStatus FakeFiles::make_dirs(const std::filesystem::path& dir) {
  ++counts_["make_dirs"];
  return real_.make_dirs(dir);
}

FileStatus FakeFiles::set_mode(const std::filesystem::path& file, unsigned mode) {
  ++counts_["set_mode"];
  if (const Fault* f = fault_of(file); f && f->step == Step::kRename)
    return FileError{"chmod", file, f->code};
  return real_.set_mode(file, mode);
}

}  // namespace hs::test
