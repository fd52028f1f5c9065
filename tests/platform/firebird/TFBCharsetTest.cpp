/*
 * Writes text through a connection of one character set and reads it back through another, to show
 * where conversion happens and where it fails. The fixture's table has a VARCHAR, a CHAR and a
 * text BLOB column, so each round trip covers three ways of carrying text. Writing and reading use
 * separate connections, and the write commits so that the later read can see the row. The last
 * test checks the charset class alone, without a database.
 */
#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TFBCharset.h"
#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

// A WIN1252 database, as the business application's databases are.
class TFBCharsetTest : public FirebirdFixture {
protected:
    TFBCharsetTest() : FirebirdFixture("WIN1252")
    {
        FDatabase.execute("CREATE TABLE T (ID INTEGER, NOME VARCHAR(20), CODIGO CHAR(4), TEXTO BLOB SUB_TYPE TEXT)");
    }

    // One value set for the name T fills all three text columns, as the repeated name is a single
    // parameter.
    void write(const std::string& lcCtype, int id, const std::string& text)
    {
        auto db = openConnection(lcCtype);
        auto tr = newTransaction(*db);
        tr->StartTransaction();
        TpFIBQuery q;
        q.SetTransaction(tr.get());
        q.SQL().SetText("INSERT INTO T (ID, NOME, CODIGO, TEXTO) VALUES (:ID, :T, :T, :T)");
        q.ParamByName("ID").SetAsInteger(id);
        q.ParamByName("T").SetAsString(text);
        q.ExecQuery();
        tr->Commit();
    }

    std::vector<std::string> read(const std::string& lcCtype, int id)
    {
        auto db = openConnection(lcCtype);
        auto tr = newTransaction(*db);
        TpFIBDataSet ds;
        // Trimming is switched off so that CODIGO comes back just as it was fetched; the
        // four-letter samples fill CHAR(4) exactly and need no padding.
        ds.SetOptions(ds.Options() - TpFIBDsOptions{poTrimCharFields});
        ds.SetTransaction(tr.get());
        ds.SelectSQL().SetText("SELECT NOME, CODIGO, TEXTO FROM T WHERE ID = :ID");
        ds.ParamByName("ID").SetAsInteger(id);
        ds.Open();
        return {ds.Fields(0)->AsString(), ds.Fields(1)->AsString(), ds.Fields(2)->AsString()};
    }
};

} // namespace

TEST_F(TFBCharsetTest, TextCrossesConnectionsOfDifferentCharsetsUnchanged)
{
    write("WIN1252", 1, "Ação");
    EXPECT_EQ(read("UTF8", 1), (std::vector<std::string>{"Ação", "Ação", "Ação"}));
    write("UTF8", 2, "Ação");
    EXPECT_EQ(read("WIN1252", 2), (std::vector<std::string>{"Ação", "Ação", "Ação"}));
    // The database holds WIN1252 bytes: one byte per letter.
    EXPECT_EQ(
        FDatabase.queryText("SELECT OCTET_LENGTH(CAST(NOME AS VARCHAR(20) CHARACTER SET OCTETS)) FROM T WHERE ID = 2"),
        "4");
}

TEST_F(TFBCharsetTest, NonePassesBytesThrough)
{
    write("WIN1252", 1, "Ação");
    // These are the WIN1252 bytes of the same word: four here, six in UTF-8, where ç and ã take
    // two each.
    const std::string win1252("A\xE7\xE3o", 4);
    EXPECT_EQ(read("NONE", 1), (std::vector<std::string>{win1252, win1252, win1252}));
    write("NONE", 2, win1252);
    EXPECT_EQ(read("UTF8", 2), (std::vector<std::string>{"Ação", "Ação", "Ação"}));
}

TEST_F(TFBCharsetTest, TextTheConnectionCharsetLacksIsAClearError)
{
    try {
        write("WIN1252", 1, "Łódź");
        FAIL() << "Polish letters went through a WIN1252 connection";
    } catch (const EFIBError& e) {
        // The message must name both character sets, which tells this conversion failure from any
        // other database error.
        EXPECT_NE(std::string(e.what()).find("cannot be converted from UTF-8 to WINDOWS-1252"), std::string::npos)
            << e.what();
    }
    // The conversion failed before the commit in write, so no row is left behind.
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "0");
    // Malformed UTF-8 is refused before it reaches a UTF8 connection.
    EXPECT_THROW(write("UTF8", 2, std::string("A\xC3", 2)), EFIBError);
}

TEST(TFBCharset, NamesAndPadding)
{
    EXPECT_TRUE(TFBCharset("").PassThrough());
    EXPECT_EQ(TFBCharset(" win1252 ").Name(), "WIN1252");
    EXPECT_THROW(TFBCharset("EBCDIC"), EFIBError);
    // With true the length counts characters: three letters and two blanks make 5, though they
    // take 7 bytes. Counting bytes would have cut both blanks.
    EXPECT_EQ(TFBCharset::CutPadding("ção       ", 5, true), "ção  ");
    EXPECT_EQ(TFBCharset::CutPadding("ab   x", 2, true), "ab   x"); // only blanks go
    EXPECT_EQ(TFBCharset::CutPadding("ab  ", 3, false), "ab ");
}
