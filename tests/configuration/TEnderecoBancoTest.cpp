/*
 * Checks when two sets of connection settings count as one database address. Each case builds two
 * TBanco values, turns both into addresses with TEnderecoBanco::de and compares them with ==. The
 * cases that must match come first, then those that must differ, and a last check fixes the exact
 * normalised text.
 */
#include "useTestDefaultPassword.h"

#include "configuration/TEnderecoBanco.h"
#include "configuration/bancoImpl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

namespace kovra {
namespace {

TBanco banco(const std::string& host, int port, const std::string& dataBase)
{
    TBanco b;
    b.setHostName(host);
    b.setPort(port);
    b.setDataBase(dataBase);
    return b;
}

// Settings that name one database in other words compare equal; settings that may name another
// database do not, since only the first of two entries on one source runs.
TEST(TEnderecoBanco, SpellingsOfOneDatabaseAreOneAddressAndOthersAreNot)
{
    struct Case {
        TBanco a;
        TBanco b;
        bool same;
    };
    // The machine's own name is read at run time, because the case that pairs it with localhost
    // holds just for the host running the test. The zeroed array and the byte held back keep the
    // name null-terminated even when it fills the buffer.
    char hostName[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    // A port of 0 or -1 stands for 3050. A path with a drive letter ignores case and slash
    // direction, so C:\Dados\Loja.FDB matches c:/dados/x/../loja.fdb, while a path from / and a
    // bare name such as loja keep their case. The host 127.0.0.1.example must not pass for
    // loopback because of how it begins.
    const Case cases[] = {
        {banco("localhost", 3050, "/db/a.fdb"), banco("LOCALHOST", 3050, "/db/a.fdb"), true},
        {banco("localhost", 3050, "/db/a.fdb"), banco("127.0.0.1", 3050, "/db/a.fdb"), true},
        {banco("localhost", 3050, "/db/a.fdb"), banco("127.0.1.1", 3050, "/db/a.fdb"), true},
        {banco("localhost", 3050, "/db/a.fdb"), banco("::1", 3050, "/db/a.fdb"), true},
        {banco("localhost", 3050, "/db/a.fdb"), banco("[::1]", 3050, "/db/a.fdb"), true},
        {banco("localhost", 3050, "/db/a.fdb"), banco(hostName, 3050, "/db/a.fdb"), true},
        {banco(" srv.example ", 3050, "/db/a.fdb"), banco("SRV.example", 3050, "/db/a.fdb"), true},
        {banco("srv", 0, "/db/a.fdb"), banco("srv", 3050, "/db/a.fdb"), true},
        {banco("srv", -1, "/db/a.fdb"), banco("srv", 3050, "/db/a.fdb"), true},
        {banco("srv", 3050, "/db/./x/../a.fdb"), banco("srv", 3050, "//db//a.fdb"), true},
        {banco("srv", 3050, "/db/a.fdb/"), banco("srv", 3050, "/db/a.fdb"), true},
        {banco("srv", 3050, "C:\\Dados\\Loja.FDB"), banco("srv", 3050, "c:/dados/x/../loja.fdb"), true},
        {banco("srv", 3050, "loja"), banco("srv", 3050, " loja "), true},

        {banco("srv", 3050, "/db/a.fdb"), banco("srv", 3051, "/db/a.fdb"), false},
        {banco("srv", 3050, "/db/a.fdb"), banco("other", 3050, "/db/a.fdb"), false},
        {banco("srv", 3050, "/db/a.fdb"), banco("srv", 3050, "/db/A.fdb"), false},
        {banco("srv", 3050, "/db/a.fdb"), banco("srv", 3050, "/db/b.fdb"), false},
        {banco("srv", 3050, "loja"), banco("srv", 3050, "LOJA"), false},
        {banco("srv", 3050, "loja"), banco("srv", 3050, "/db/loja"), false},
        {banco("127.0.0.1.example", 3050, "/a"), banco("localhost", 3050, "/a"), false},
        {banco("10.0.0.1", 3050, "/a"), banco("localhost", 3050, "/a"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.getUrl() + " / " + c.b.getUrl());
        const auto a = TEnderecoBanco::de(c.a);
        const auto b = TEnderecoBanco::de(c.b);
        EXPECT_EQ(a == b, c.same) << a.texto() << " / " << b.texto();
    }
    // Traced: LocalHost is lowercased, port 0 becomes 3050, and "//./" collapses to one slash.
    EXPECT_EQ(TEnderecoBanco::de(banco("LocalHost", 0, "/db//./a.fdb")).texto(), "localhost/3050:/db/a.fdb");
}

} // namespace
} // namespace kovra
