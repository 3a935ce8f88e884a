// The game's database on a PostgreSQL server ("postgresql://…" or "postgres://…").
// Needs: libpq.
#pragma once
#include <memory>
#include <string>

#include "database.h"

namespace hs::service {

// Null with a reason when the server cannot be reached or the address is wrong.
std::unique_ptr<Database> open_postgres_database(const std::string& url, std::string* error);

}  // namespace hs::service
