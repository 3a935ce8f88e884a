#include "database.h"

#include "sqlite_database.h"
#if HS_HAVE_POSTGRES
#include "postgres_database.h"
#endif

namespace hs::service {

std::unique_ptr<Database> open_database(const std::string& address, std::string* error) {
  if (address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0) {
#if HS_HAVE_POSTGRES
    return open_postgres_database(address, error);
#else
    if (error) *error = "PostgreSQL support not built";
    return nullptr;
#endif
  }
  return open_sqlite_database(address, error);
}

}  // namespace hs::service
