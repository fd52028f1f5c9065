#pragma once

#include "configuration/banco.h"
#include "support/TestDatabase.h"

namespace kovra::test {

// Points connection settings at a test database on the local server, with the test login,
// no role and UTF8 text. Header-only: its users link the configuration library themselves.
inline void configurarBanco(IBanco& banco, const TestDatabase& db)
{
    const auto& server = FirebirdTestServer::get();
    banco.setHostName(server.host);
    banco.setPort(3050);
    banco.setDataBase(db.file().string());
    banco.setUserName(server.user);
    banco.setPassword(server.password);
    banco.setRole("");
    banco.setCharset("UTF8");
}

} // namespace kovra::test
