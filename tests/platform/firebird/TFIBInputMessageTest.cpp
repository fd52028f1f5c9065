#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TFIBTypedStatement.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TFIBInputMessageTest : public FirebirdFixture {
protected:
    TFIBInputMessageTest()
    {
        FDatabase.execute(
            "CREATE TABLE T (ID INTEGER, NOME VARCHAR(10), CODIGO CHAR(5), GRANDE BIGINT, VALOR NUMERIC(15,2), "
            "TAXA DOUBLE PRECISION, DIA DATE, HORA TIME, MOMENTO TIMESTAMP, ATIVO BOOLEAN, TEXTO BLOB SUB_TYPE TEXT, "
            "PEQUENO SMALLINT, LONGO VARCHAR(40))");
    }

    void open(const std::string& lcCtype)
    {
        db = openConnection(lcCtype);
        tr = newTransaction(*db);
        tr->StartTransaction();
    }

    Variant select(const std::string& sql)
    {
        TpFIBQuery q;
        q.SetTransaction(tr.get());
        q.SQL().SetText(sql);
        q.ExecQuery();
        return q.FieldValue(0);
    }

    // The server's error for a statement run with one value set by `set`, or "" when it ran.
    std::string run(const std::string& sql, const std::function<void(TFIBInputMessage&)>& set)
    {
        try {
            TFIBTypedStatement st(*tr, sql);
            set(st.Inputs());
            st.Execute();
            return "";
        } catch (const EFIBError& e) {
            EXPECT_EQ(e.Database(), db.get()) << e.what();
            return e.what();
        }
    }

    std::unique_ptr<TpFIBDatabase> db;
    std::unique_ptr<TpFIBTransaction> tr;
};

} // namespace

// A value set by position arrives as the same value sent in a parameter list arrives, whether it
// fits the message's own shape (a text, integer or date for an input of its kind) or not (a
// number for a text, a text for a number, a BLOB, a boolean).
TEST_F(TFIBInputMessageTest, ValuesArriveAsAParameterListWouldSendThem)
{
    struct Caso {
        const char* column;
        std::function<void(TFIBInputMessage&)> set;
        Variant read;
    };
    const Caso casos[] = {
        {"ID", [](TFIBInputMessage& m) { m.SetInteger(0, -42); }, Variant(int32_t{-42})},
        {"ID", [](TFIBInputMessage& m) { m.SetString(0, "17"); }, Variant(int32_t{17})},
        {"PEQUENO", [](TFIBInputMessage& m) { m.SetInteger(0, 200); }, Variant(int32_t{200})},
        {"GRANDE", [](TFIBInputMessage& m) { m.SetInteger(0, 9000000000); }, Variant(int64_t{9000000000})},
        {"VALOR", [](TFIBInputMessage& m) { m.SetInteger(0, 3); }, Variant(Currency{30000})},
        {"TAXA", [](TFIBInputMessage& m) { m.SetInteger(0, 2); }, Variant(2.0)},
        {"NOME", [](TFIBInputMessage& m) { m.SetInteger(0, 5); }, Variant("5")},
        {"NOME", [](TFIBInputMessage& m) { m.SetString(0, "Ação ç"); }, Variant("Ação ç")},
        {"NOME", [](TFIBInputMessage& m) { m.SetString(0, ""); }, Variant("")},
        {"CODIGO", [](TFIBInputMessage& m) { m.SetString(0, "ab"); }, Variant("ab   ")},
        // 2024-02-29 = OLE day 45351
        {"DIA", [](TFIBInputMessage& m) { m.SetDateTime(0, 45351.75); }, Variant::Date(45351.0)},
        {"MOMENTO", [](TFIBInputMessage& m) { m.SetDateTime(0, 45351.5); }, Variant::Date(45351.5)},
        {"MOMENTO", [](TFIBInputMessage& m) { m.SetDateTime(0, -1.25); }, Variant::Date(-1.25)},
        {"MOMENTO", [](TFIBInputMessage& m) { m.SetString(0, "2024-02-29 12:00:00"); }, Variant::Date(45351.5)},
        {"LONGO", [](TFIBInputMessage& m) { m.SetDateTime(0, 45351.5); }, Variant("2024-02-29 12:00:00")},
        {"HORA", [](TFIBInputMessage& m) { m.SetDateTime(0, 0.25); }, Variant::Date(0.25)},
        {"ATIVO", [](TFIBInputMessage& m) { m.SetInteger(0, 1); }, Variant(int32_t{1})},
        {"TEXTO", [](TFIBInputMessage& m) { m.SetString(0, std::string(70000, 'x') + "ç"); },
         Variant(std::string(70000, 'x') + "ç")},
        {"NOME", [](TFIBInputMessage& m) { m.SetNull(0); }, Variant::Null()},
        {"MOMENTO",
         [](TFIBInputMessage& m) {
             m.SetString(0, "not a date"); // replaced before it is sent
             m.SetDateTime(0, 45351.5);
         },
         Variant::Date(45351.5)},
    };
    for (const char* lcCtype : {"UTF8", "WIN1252"}) {
        open(lcCtype);
        for (const auto& caso : casos) {
            SCOPED_TRACE(std::string(lcCtype) + " " + caso.column + " " + caso.read.asStringOrEmpty().substr(0, 20));
            EXPECT_EQ(run(std::string("INSERT INTO T (") + caso.column + ") VALUES (?)", caso.set), "");
            EXPECT_EQ(select(std::string("SELECT ") + caso.column + " FROM T"), caso.read);
            EXPECT_EQ(run("DELETE FROM T", [](TFIBInputMessage&) {}), "");
        }
        tr->Commit();
        db->Close();
    }
}

// A text too long for its input is the server's truncation error, whether it fits the bytes the
// message holds for the input (eleven letters in VARCHAR(10) of UTF8 have room for forty bytes)
// or not; a text no parameter can carry, or that the connection's character set lacks, is the
// layer's error naming the input.
TEST_F(TFIBInputMessageTest, TextThatDoesNotFitIsRefusedWithTheErrorAListWouldGet)
{
    open("UTF8");
    const std::string insert = "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)";
    for (const std::string& texto : {std::string("onze letras"), std::string(41, 'x')}) {
        const std::string erro = run(insert, [&](TFIBInputMessage& m) {
            m.SetInteger(0, 1);
            m.SetString(1, texto);
        });
        EXPECT_NE(erro.find("string right truncation"), std::string::npos) << erro;
    }
    EXPECT_EQ(run(insert, [](TFIBInputMessage& m) { m.SetString(1, std::string(40000, 'x')); }),
              "Parameter 2 (NOME): text of 40000 bytes is longer than a parameter can carry");
    EXPECT_EQ(run(insert, [](TFIBInputMessage& m) { m.SetString(1, "\xff"); })
                  .rfind("Parameter 2 (NOME): Text is not "
                         "valid UTF-8",
                         0),
              0u);
    EXPECT_EQ(select("SELECT COUNT(*) FROM T"), Variant(int64_t{0}));
    tr->Commit();
    db->Close();

    open("WIN1252");
    EXPECT_EQ(run(insert, [](TFIBInputMessage& m) { m.SetString(1, "✓"); })
                  .rfind("Parameter 2 (NOME): Text cannot be "
                         "converted from UTF-8 to WINDOWS-1252",
                         0),
              0u);
}
