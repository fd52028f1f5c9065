#pragma once

#include "configuration/banco.h"

#include <string>

namespace kovra {

// Where a database's settings point, in one spelling: two settings that name the same database
// file on the same server in different words give equal addresses, as far as that can be told
// without asking the server. The host is compared without letter case, and the names of this
// machine (localhost, 127.x.x.x, ::1, its own host name) are one; a port of 0 or below is the
// default port 3050 (the connection string then leaves it out); an absolute path is taken
// without "." and ".." steps, doubled or trailing slashes, and a Windows path (C:\...) also
// without letter case and with "/" for "\". An alias or a relative path is compared as written.
// What only the server knows (links, aliases that name a file, two names of one host) is not
// seen here. A plain value; any thread.
class TEnderecoBanco {
public:
    static TEnderecoBanco de(const IBanco& banco);

    // "host/port:path" in the normalised spelling, for messages and tests.
    std::string texto() const;

    bool operator==(const TEnderecoBanco&) const = default;

private:
    std::string Fservidor;
    int Fporta = 0;
    std::string Fcaminho;
};

} // namespace kovra
