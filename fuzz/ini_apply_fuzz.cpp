// The INI store's batch of changes over arbitrary file bytes: up to eight writes and
// section removals drawn from the input, applied in one replacement to one copy of the
// file and one by one to another. Properties: both copies hold the same bytes; the
// applying store reads every section and key as a fresh store does (its parse, brought
// up to the new text without a new parse, is the parse of that text). A third copy gets
// the same changes as a staged apply, one piece of work a step: the same bytes again,
// and its parse, made piece by piece, reads as a fresh one.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "fuzz_support.h"

using hs::Gbk;
using hs::IniChange;
using hs::IniStore;

namespace {

const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() /
             ("hs-fuzz-ini-apply-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string bytes_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every section with every key and value, as one text.
std::string everything(IniStore& ini, const std::filesystem::path& file) {
  std::string out;
  for (const Gbk& s : ini.sections(file)) {
    out += "[" + s + "]" + std::to_string(ini.has_section_named(file, s)) + "\n";
    for (const Gbk& k : ini.keys(file, s)) out += k + "=" + ini.read(file, s, k, "\x01") + "\n";
  }
  return out + std::to_string(ini.section_count(file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hs::fuzz::Input in(data, size);
  std::vector<IniChange> changes(in.byte() % 9);
  for (IniChange& c : changes) {
    c.kind = in.byte() % 3 == 0 ? IniChange::Kind::kRemoveSection : IniChange::Kind::kWrite;
    c.section = Gbk(in.piece());
    c.key = Gbk(in.piece());
    c.value = Gbk(in.piece());
  }
  const std::string bytes(in.rest());
  const auto batch = scratch_dir() / "batch.ini", one = scratch_dir() / "one.ini",
             staged = scratch_dir() / "staged.ini";
  for (const auto& file : {batch, one, staged})
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  hs::PosixFiles files;
  IniStore ini{files};
  everything(ini, batch);  // parsed before the change, as a running plug-in has it
  everything(ini, one);
  const bool applied = ini.apply(batch, changes).ok();
  bool each = true;
  for (const IniChange& c : changes)
    each = (c.kind == IniChange::Kind::kWrite ? ini.write(one, c.section, c.key, c.value)
                                              : ini.remove_section(one, c.section))
               .ok() &&
           each;
  HS_FUZZ_CHECK(applied == each, "the batch and the calls one by one fare differently");
  HS_FUZZ_CHECK(bytes_of(batch) == bytes_of(one), "the batch leaves other bytes");
  IniStore fresh{files};
  HS_FUZZ_CHECK(everything(ini, batch) == everything(fresh, batch),
                "the applying store reads otherwise than a fresh parse");

  IniStore in_steps{files};
  const IniStore::Budget one_piece = [] { return true; };
  int steps = 0;
  in_steps.stage_apply(staged, changes);
  hs::FileStatus status;
  IniStore::Step step = IniStore::Step::kMore;
  while ((step = in_steps.advance_staged(one_piece, status)) == IniStore::Step::kMore &&
         ++steps < 100000) {
  }
  HS_FUZZ_CHECK(step == IniStore::Step::kDone && status.ok() == applied,
                "the staged apply fares otherwise than the batch");
  HS_FUZZ_CHECK(bytes_of(staged) == bytes_of(batch), "the staged apply leaves other bytes");
  IniStore fresh_staged{files};
  HS_FUZZ_CHECK(everything(in_steps, staged) == everything(fresh_staged, staged),
                "the store that applied in steps reads otherwise than a fresh parse");
  return 0;
}
