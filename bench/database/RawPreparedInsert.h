#pragma once

#include <string>

namespace kovra::bench {

// The baseline of the insert benchmark: the client's object API with nothing of ours in between.
// Attaches to url, starts one transaction, prepares sql once and executes it `rows` times with
// fresh values per row (filled by fillRow into the statement's own input message), commits, and
// returns the seconds spent from the first execute to the commit.
// The statement must be the header insert of the audit table (nine parameters: INTEGER, text,
// INTEGER, text, TIMESTAMP, text, INTEGER, text, text). Throws std::runtime_error with the
// server's text on any failure.
double runRawPreparedInserts(const std::string& url, const std::string& user, const std::string& password,
                             const std::string& sql, int firstId, int rows);

} // namespace kovra::bench
