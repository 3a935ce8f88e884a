#include "database.h"

#include "sqlite_database.h"
#if HS_HAVE_POSTGRES
#include "postgres_database.h"
#endif

namespace hs::service {

std::unique_ptr<Database> open_database(const std::string& address, std::string* error,
                                        const DatabaseTimeouts& timeouts) {
  if (address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0) {
#if HS_HAVE_POSTGRES
    return open_postgres_database(address, error, timeouts);
#else
    if (error) *error = "PostgreSQL support not built";
    return nullptr;
#endif
  }
  return open_sqlite_database(address, error, timeouts.lock_ms);
}

}  // namespace hs::service
