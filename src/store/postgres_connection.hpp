// PostgreSQL through libpq: the database a line of stations shares.  The
// password is libpq's business (PGPASSWORD, the password file, the service
// file); a URL that carries one is refused, so that it never sits on a
// command line or in a message.
#pragma once

#include <memory>
#include <string>

#include "sql_connection.hpp"

namespace toneprobe::store {

// Throws StoreError when libpq cannot read the URL or it holds a password.
void check_postgres_url(const std::string& url);

// Throws StoreError (naming the URL) when the URL holds a password or the
// server cannot be reached or refuses the login.
std::unique_ptr<SqlConnection> open_postgres(const std::string& url);

}  // namespace toneprobe::store
