#include "postgres_database.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#if HS_HAVE_POSTGRES
#include <libpq-fe.h>
#endif

namespace hs::service {

std::string postgres_statement(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {  // a quoted text or name; a doubled quote stays inside
      const size_t close = sql.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? sql.size() : close + 1;
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t nl = sql.find('\n', i);
      const size_t end = nl == std::string_view::npos ? sql.size() : nl;
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t close = sql.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? sql.size() : close + 2;
      out.append(sql.substr(i, end - i));
      i = end - 1;
    } else if (c == '?') {
      size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
      out += '$';
      if (j > i + 1) {
        out.append(sql.substr(i + 1, j - i - 1));
        next = std::max(next, std::atoi(std::string(sql.substr(i + 1, j - i - 1)).c_str()));
      } else {
        out += std::to_string(++next);
      }
      i = j - 1;
    } else {
      out += c;
    }
  }
  return out;
}

#if HS_HAVE_POSTGRES
namespace {

constexpr unsigned kInt8 = 20, kInt2 = 21, kInt4 = 23, kNumeric = 1700;
constexpr size_t kMaxPrepared = 1000;  // statements kept prepared on one connection

bool is_integer_text(const char* s) {
  if (*s == '-') ++s;
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The failure's SQLSTATE and primary message; data and constraint errors (classes 22
// and 23) may quote values, so only their SQLSTATE is kept.
std::string describe(const PGresult* r, PGconn* conn) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string text = "PostgreSQL";
  if (state) text += std::string(" SQLSTATE ") + state;
  if (state && (std::strncmp(state, "22", 2) == 0 || std::strncmp(state, "23", 2) == 0))
    return text;
  if (primary) return text + ": " + primary;
  const char* conn_msg = PQerrorMessage(conn);
  std::string m = conn_msg ? conn_msg : "";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return text + ": " + (m.empty() ? "no answer" : m);
}

// SAVEPOINT or RELEASE of one savepoint (one statement, no parameter).
bool is_savepoint_step(std::string_view sql) {
  return (sql.starts_with("SAVEPOINT ") || sql.starts_with("RELEASE ")) &&
         sql.find_first_of(";?") == std::string_view::npos;
}

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

class PostgresDatabase : public Database {
 public:
  PostgresDatabase(PGconn* conn, const DatabaseTimeouts& timeouts)
      : conn_(conn), timeouts_(timeouts) {}
  ~PostgresDatabase() override { PQfinish(conn_); }

  SqlStatus exec(std::string_view sql, std::span<const SqlValue> params,
                 std::vector<SqlRow>* rows) override {
    if (!in_transaction_ && !usable()) return SqlStatus::Failed;
    Result r;
    if (in_transaction_ && !rows && is_savepoint_step(sql)) {
      // A savepoint made or released: answered "done", so it goes in the pipeline too.
      if (!queue_text(std::string(sql).c_str())) return failed(nullptr);
      return SqlStatus::Ok;
    }
    if (params.empty() && sql.find('?') == std::string_view::npos) {
      // The simple protocol: a script of several statements (a schema) runs whole.
      if (!sent_.empty())
        if (const SqlStatus s = drain(nullptr); s != SqlStatus::Ok) return s;
      if (begin_pending_ && send_begin() != SqlStatus::Ok) return SqlStatus::Failed;
      r.reset(PQexec(conn_, std::string(sql).c_str()));
    } else {
      const std::string key = statement_key(sql, params);
      // Preparing, and a statement outside a transaction, wait for their own answer:
      // what the pipeline holds is read first.
      if (!sent_.empty() && (!in_transaction_ || !statements_.count(key)))
        if (const SqlStatus s = drain(nullptr); s != SqlStatus::Ok) return s;
      const std::string* name = prepared(key, sql, params);
      if (!name) return failed(nullptr);
      std::vector<std::string> texts(params.size());
      std::vector<const char*> values(params.size(), nullptr);
      for (size_t i = 0; i < params.size(); ++i) {
        if (const auto* v = std::get_if<int64_t>(&params[i])) {
          texts[i] = std::to_string(*v);
          values[i] = texts[i].c_str();
        } else if (const auto* s = std::get_if<std::string>(&params[i])) {
          if (s->find('\0') != std::string::npos) {
            error_ = "a text parameter holds a zero byte";
            return SqlStatus::Failed;
          }
          values[i] = s->c_str();
        }
      }
      if (in_transaction_) {
        if (!queue_prepared(*name, params.size(), values.data())) return failed(nullptr);
        if (!rows) return SqlStatus::Ok;  // answered by the next wait (see flush())
        if (const SqlStatus s = drain(&r); s != SqlStatus::Ok) return s;
      } else {
        r.reset(PQexecPrepared(conn_, name->c_str(), static_cast<int>(params.size()), values.data(),
                               nullptr, nullptr, 0));
      }
    }
    const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return failed(r.get());
    if (rows && st == PGRES_TUPLES_OK) append_rows(r.get(), *rows);
    return SqlStatus::Ok;
  }

  // Inside a transaction the statements whose rows nobody asked for, and its BEGIN, are
  // not waited for: they go out in one pipeline with the next statement that gives rows,
  // or with the COMMIT, and that wait answers for all of them. A command's transaction
  // was a dozen round trips to the server, each a wake-up of both processes, most of
  // them for writes whose only answer is "done". PostgreSQL takes the snapshot at the
  // first statement either way, and runs the statements in the order they were sent.
  SqlStatus begin() override {
    if (!usable()) return SqlStatus::Failed;
    in_transaction_ = begin_pending_ = true;
    return SqlStatus::Ok;
  }

  SqlStatus flush() override { return sent_.empty() ? SqlStatus::Ok : drain(nullptr); }

  SqlStatus commit() override {
    if (begin_pending_) {  // nothing was run in it
      in_transaction_ = begin_pending_ = false;
      return SqlStatus::Ok;
    }
    SqlStatus s = SqlStatus::Ok;
    if (!queue_text("COMMIT")) {
      s = failed(nullptr);
    } else if (Result r;
               (s = drain(&r)) == SqlStatus::Ok && PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      s = failed(r.get());
    }
    in_transaction_ = false;
    // A statement before the COMMIT failed: the COMMIT was skipped and the transaction
    // is still open on the server, ended here.
    if (s != SqlStatus::Ok && PQstatus(conn_) == CONNECTION_OK &&
        PQtransactionStatus(conn_) != PQTRANS_IDLE)
      Result(PQexec(conn_, "ROLLBACK"));
    return s;
  }

  // The ROLLBACK is sent at once and its answer read with the next exchange: the server
  // ends the transaction (and lets its locks go) without the service waiting for it.
  void rollback() override {
    in_transaction_ = false;
    if (std::exchange(begin_pending_, false) && sent_.empty()) return;  // nothing was sent
    if (PQstatus(conn_) != CONNECTION_OK) return;
    for (Sent& s : sent_) s = Sent::Ignored;  // what failed among them no longer matters
    // A failed statement makes the server skip the rest of its part of the pipeline: the
    // ROLLBACK goes in a part of its own.
    const bool sent =
        (sent_.empty() || end_part()) && open_pipeline() &&
        PQsendQueryParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    if (sent) sent_.push_back(Sent::Ignored);
    if (!sent || !end_part()) {  // the exchange went wrong: read what came and end it here
      drain(nullptr);
      if (PQstatus(conn_) == CONNECTION_OK) Result(PQexec(conn_, "ROLLBACK"));
    }
  }

  std::string error() const override { return error_; }
  Dialect dialect() const override { return Dialect::Postgres; }

 private:
  // The connection, opened again when it broke (outside a transaction only).
  bool usable() {
    if (PQstatus(conn_) == CONNECTION_OK) return true;
    PQreset(conn_);
    statements_.clear();
    sent_.clear();
    if (PQstatus(conn_) == CONNECTION_OK && setup(conn_, timeouts_, &error_)) return true;
    error_ = describe(nullptr, conn_);
    return false;
  }

  static constexpr const char* kBegin = "BEGIN ISOLATION LEVEL SERIALIZABLE";

  // The transaction's BEGIN on its own, before a statement of the simple protocol.
  SqlStatus send_begin() {
    begin_pending_ = false;
    Result r(PQexec(conn_, kBegin));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      failed(r.get());
      return SqlStatus::Failed;
    }
    return SqlStatus::Ok;
  }

  // Puts a statement in the pipeline (opened at the first one, after the BEGIN it
  // still owes); false when the connection refused it.
  bool open_pipeline() {
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && PQenterPipelineMode(conn_) != 1) return false;
    if (begin_pending_) {
      begin_pending_ = false;
      if (!queue_text(kBegin)) return false;
    }
    return true;
  }
  bool queue_text(const char* sql) {
    if (!open_pipeline()) return false;
    if (PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) return false;
    sent_.push_back(Sent::Answer);
    return true;
  }
  bool queue_prepared(const std::string& name, size_t count, const char* const* values) {
    if (!open_pipeline()) return false;
    if (PQsendQueryPrepared(conn_, name.c_str(), static_cast<int>(count), values, nullptr, nullptr,
                            0) != 1)
      return false;
    sent_.push_back(Sent::Answer);
    return true;
  }
  // Ends a part of the pipeline with a sync, which also sends what is buffered.
  bool end_part() {
    if (PQpipelineSync(conn_) != 1) return false;
    sent_.push_back(Sent::Sync);
    return true;
  }

  // Sends the pipeline and reads every answer in it. The first failure among the
  // statements it answers for is the answer (the server skipped what came after it in
  // that part); otherwise Ok, with the last statement's result in `last` when asked for.
  SqlStatus drain(Result* last) {
    SqlStatus status = SqlStatus::Ok;
    bool broken = !sent_.empty() && sent_.back() != Sent::Sync && !end_part();
    const std::vector<Sent> sent = std::exchange(sent_, {});
    for (size_t i = 0; i < sent.size() && !broken; ++i) {
      if (sent[i] == Sent::Sync) {  // the sync's own answer; a broken connection gives nulls
        int nulls = 0;
        for (Result r(PQgetResult(conn_)); PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC;
             r.reset(PQgetResult(conn_)))
          if (!r && ++nulls == 2) break;
        broken = nulls == 2;
        continue;
      }
      Result r(PQgetResult(conn_));
      if (!r) {
        broken = true;
        break;
      }
      while (PGresult* more = PQgetResult(conn_)) PQclear(more);  // to the query's end
      if (sent[i] == Sent::Ignored) continue;
      const ExecStatusType st = PQresultStatus(r.get());
      if (status == SqlStatus::Ok && st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        status = failed(r.get());
      else if (last)
        *last = std::move(r);
    }
    PQexitPipelineMode(conn_);
    if (broken && status == SqlStatus::Ok) status = failed(nullptr);
    return status;
  }

  SqlStatus failed(const PGresult* r) {
    error_ = describe(r, conn_);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    if (state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0))
      return SqlStatus::Retry;
    return SqlStatus::Failed;
  }

  static std::string statement_key(std::string_view sql, std::span<const SqlValue> params) {
    std::string key(sql);
    key += '\0';
    for (const auto& p : params) key += static_cast<char>('0' + p.index());
    return key;
  }

  // The statement prepared once per text and parameter types (`key`).
  const std::string* prepared(const std::string& key, std::string_view sql,
                              std::span<const SqlValue> params) {
    if (auto it = statements_.find(key); it != statements_.end()) return &it->second;
    if (statements_.size() >= kMaxPrepared) {  // statements that differ by more than values
      PQclear(PQexec(conn_, "DEALLOCATE ALL"));
      statements_.clear();
    }
    std::vector<unsigned> types(params.size(), 0);  // NULL and texts: as the statement needs
    for (size_t i = 0; i < params.size(); ++i)
      if (std::holds_alternative<int64_t>(params[i])) types[i] = kInt8;
    const std::string name = "s" + std::to_string(++prepared_count_);
    Result r(PQprepare(conn_, name.c_str(), postgres_statement(sql).c_str(),
                       static_cast<int>(types.size()), types.data()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      failed(r.get());
      return nullptr;
    }
    return &statements_.emplace(key, name).first->second;
  }

  static void append_rows(const PGresult* r, std::vector<SqlRow>& rows) {
    const int n = PQntuples(r), cols = PQnfields(r);
    for (int i = 0; i < n; ++i) {
      SqlRow row(cols);
      for (int c = 0; c < cols; ++c) {
        if (PQgetisnull(r, i, c)) continue;
        const char* v = PQgetvalue(r, i, c);
        const unsigned type = PQftype(r, c);
        if (type == kInt8 || type == kInt2 || type == kInt4 ||
            (type == kNumeric && is_integer_text(v)))
          row[c] = static_cast<int64_t>(std::strtoll(v, nullptr, 10));
        else
          row[c] = std::string(v, PQgetlength(r, i, c));
      }
      rows.push_back(std::move(row));
    }
  }

 public:
  // Every byte a character of its own, checked against the database's encoding.
  static bool setup(PGconn* conn, const DatabaseTimeouts& timeouts, std::string* error) {
    const char* server = PQparameterStatus(conn, "server_encoding");
    const std::string enc = server ? server : "";
    if (enc != "UTF8" && enc != "SQL_ASCII") {
      *error = "the database's encoding is " + enc + "; the game needs UTF8 or SQL_ASCII";
      return false;
    }
    if (PQsetClientEncoding(conn, "LATIN1") != 0) {
      *error = describe(nullptr, conn);
      return false;
    }
    // The bounds of every statement of the session (0 is PostgreSQL's own "none"). The
    // game reads by key: a sequential scan, which the planner prefers while a table is
    // small and keeps in the statement's plan as it grows, takes a predicate lock on the
    // whole table under SERIALIZABLE, and every other session's write to it then
    // conflicts with the reader. Index scans lock only the pages and rows they read.
    const std::string bounds =
        "SET lock_timeout = " + std::to_string(std::max(0, timeouts.lock_ms)) +
        "; SET statement_timeout = " + std::to_string(std::max(0, timeouts.statement_ms)) +
        "; SET enable_seqscan = off";
    Result r(PQexec(conn, bounds.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      *error = describe(r.get(), conn);
      return false;
    }
    return true;
  }

 private:
  PGconn* conn_;
  DatabaseTimeouts timeouts_;
  bool in_transaction_ = false;
  bool begin_pending_ = false;  // begun, its BEGIN not yet sent (see begin())
  // What was sent in the pipeline, its answers unread: statements the next wait answers
  // for, answers only read (a ROLLBACK, a rolled-back transaction's), and syncs.
  enum class Sent { Answer, Ignored, Sync };
  std::vector<Sent> sent_;
  std::unordered_map<std::string, std::string> statements_;
  uint64_t prepared_count_ = 0;
  std::string error_;
};

}  // namespace

std::unique_ptr<Database> open_postgres_database(const std::string& url, std::string* error,
                                                 const DatabaseTimeouts& timeouts) {
  PGconn* conn = PQconnectdb(url.c_str());
  std::string reason;
  if (!conn) {
    reason = "out of memory";
  } else if (PQstatus(conn) != CONNECTION_OK) {
    reason = describe(nullptr, conn);
  } else if (PostgresDatabase::setup(conn, timeouts, &reason)) {
    return std::make_unique<PostgresDatabase>(conn, timeouts);
  }
  PQfinish(conn);
  if (error) *error = reason;
  return nullptr;
}

#else

std::unique_ptr<Database> open_postgres_database(const std::string&, std::string* error,
                                                 const DatabaseTimeouts&) {
  if (error) *error = "this game-service was built without PostgreSQL (libpq)";
  return nullptr;
}

#endif

}  // namespace hs::service
