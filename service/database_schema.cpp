#include "database_schema.h"

namespace hs::service {
namespace {

constexpr const char* kVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)";

// One attempt in one transaction; `retry` tells whether a failure may be run again.
Migration attempt(Database& db, std::span<const MigrationStep> steps, bool& retry) {
  Migration m;
  const int64_t known = static_cast<int64_t>(steps.size());
  auto failed = [&](SqlStatus s, const std::string& where) {
    retry = s == SqlStatus::Retry;
    m.error = where + ": " + db.error();
    db.rollback();
    return m;
  };
  SqlStatus s = db.begin();
  if (s != SqlStatus::Ok) return failed(s, "begin");
  // A newer database holds the table already: reading it first writes nothing there.
  std::vector<SqlRow> rows;
  const bool has_table = db.exec("SELECT version FROM schema_version", {}, &rows) == SqlStatus::Ok;
  if (!has_table) {
    // The failed read ended the transaction on PostgreSQL: start again and make the table.
    db.rollback();
    if ((s = db.begin()) != SqlStatus::Ok) return failed(s, "begin");
    if ((s = db.exec(kVersionTable)) != SqlStatus::Ok) return failed(s, "schema_version");
    rows.clear();
  }
  if (rows.size() > 1 || (rows.size() == 1 && !std::holds_alternative<int64_t>(rows[0][0]))) {
    m.error = "the table schema_version holds no single version: the database is not the game's";
    db.rollback();
    return m;
  }
  m.from = rows.empty() ? 0 : std::get<int64_t>(rows[0][0]);
  if (m.from > known || m.from < 0) {
    m.error = "the game's database is at schema version " + std::to_string(m.from) +
              ", newer than this game-service knows (" + std::to_string(known) +
              "): it was made by a later release; start that release, or restore a backup. "
              "Nothing was written";
    db.rollback();
    return m;
  }
  for (int64_t v = m.from; v < known; ++v) {
    const MigrationStep& step = steps[static_cast<size_t>(v)];
    if (step.only && *step.only != db.dialect()) continue;
    for (const char* sql : step.statements)
      if ((s = db.exec(sql)) != SqlStatus::Ok)
        return failed(s, "schema step " + std::to_string(v + 1) + " (" + step.what + ")");
  }
  const SqlValue version[] = {known};
  if (m.from < known || rows.empty()) {
    s = rows.empty() ? db.exec("INSERT INTO schema_version (version) VALUES (?)", version)
                     : db.exec("UPDATE schema_version SET version = ?", version);
    if (s != SqlStatus::Ok) return failed(s, "schema_version");
  }
  if ((s = db.commit()) != SqlStatus::Ok) return failed(s, "commit");
  m.ok = true;
  m.to = known;
  return m;
}

}  // namespace

Migration migrate(Database& db, std::span<const MigrationStep> steps, int tries) {
  Migration m;
  for (int i = 0; i < std::max(1, tries); ++i) {
    bool retry = false;
    m = attempt(db, steps, retry);
    if (m.ok || !retry) break;
  }
  return m;
}

}  // namespace hs::service
