/*
 * Checks the TVistoriaBanco queries: two plain tests compare identities and word the modes without
 * a server, and the rest run against Firebird databases that TransferFixture builds. The mode and
 * trigger tests walk a table of cases. Each case changes the database, reads it through a new
 * connection from abrir, closes that connection and undoes the change, so the next case starts
 * from the original state. The last test makes its changes once and leaves them in place.
 */
#include "transfer/TVistoriaBanco.h"

#include "TransferFixture.h"
#include "transfer/TColunasAuditoria.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace kovra;
using namespace kovra::test;

namespace {

// The braces fill TIdentidadeBanco by position, and all four arguments are strings, so a swapped
// pair would still compile.
TIdentidadeBanco identidade(std::string site, std::string arquivo, std::string id, std::string criacao)
{
    return {std::move(site), std::move(arquivo), std::move(id), std::move(criacao)};
}

// Which parts of two identities make one database: the server, then the server's id of the file
// when both have one, else the file's name; and always the moment it was created.
TEST(MesmoBancoTest, TheServerTheFileAndTheCreationMustAllMatch)
{
    const auto base = identidade("srv", "/db/a.fdb", "00fe01", "2024-01-01 10:00:00.0000");
    struct Caso {
        const char* oQue;
        TIdentidadeBanco outra;
        bool mesmo;
    };
    // In the last two cases only base has a file id, so "00fe01" is not compared with the empty id
    // and the name decides: /db/a.fdb matches, /db/b.fdb does not.
    const Caso casos[] = {
        {"the same", base, true},
        {"a hard link: another name, the same file", identidade("srv", "/db/b.fdb", "00fe01", base.CreationDate), true},
        {"another file", identidade("srv", "/db/b.fdb", "00fe02", base.CreationDate), false},
        {"the same path on another server", identidade("other", "/db/a.fdb", "00fe01", base.CreationDate), false},
        {"a copy: the same id, another creation", identidade("srv", "/db/a.fdb", "00fe01", "2024-01-02 10:00:00.0000"),
         false},
        {"no file id: by name", identidade("srv", "/db/a.fdb", "", base.CreationDate), true},
        {"no file id: another name", identidade("srv", "/db/b.fdb", "", base.CreationDate), false},
    };
    // Both argument orders are checked because the answer must not depend on which side lacks the
    // file id.
    for (const Caso& c : casos) {
        EXPECT_EQ(TVistoriaBanco::mesmoBanco(base, c.outra), c.mesmo) << c.oQue;
        EXPECT_EQ(TVistoriaBanco::mesmoBanco(c.outra, base), c.mesmo) << c.oQue;
    }
}

TEST(TModoBancoTest, TheModeInGfixsWords)
{
    // The outer parentheses stop the macro from splitting the braces at their comma.
    EXPECT_EQ((TModoBanco{0, false}).texto(), "");
    EXPECT_FALSE((TModoBanco{0, false}).emManutencao());
    EXPECT_EQ((TModoBanco{1, false}).texto(), "shutdown multi");
    EXPECT_EQ((TModoBanco{2, false}).texto(), "shutdown single");
    EXPECT_EQ((TModoBanco{3, false}).texto(), "shutdown full");
    EXPECT_EQ((TModoBanco{0, true}).texto(), "read_only");
    EXPECT_EQ((TModoBanco{1, true}).texto(), "shutdown multi, read_only");
    // Read-only alone counts as maintenance, even with shutdown number 0.
    EXPECT_TRUE((TModoBanco{0, true}).emManutencao());
    EXPECT_TRUE((TModoBanco{2, false}).emManutencao());
}

// GoogleTest builds a new object for each test, so every test gets its own freshly created pair of
// databases.
class TVistoriaBancoTest : public ::testing::Test, public TransferFixture {
protected:
    // The caller owns the returned connection and decides by scope when it ends.
    std::unique_ptr<TKovraDataBase> abrir(const TestDatabase& db)
    {
        auto conexao = std::make_unique<TKovraDataBase>();
        configurarConexao(*conexao, db);
        conexao->Open();
        return conexao;
    }
};

} // namespace

// The modes an administrator sets with gfix, read through a connection that the mode still
// admits (the test login owns the database).
TEST_F(TVistoriaBancoTest, ReadsTheMaintenanceModeOfADatabase)
{
    struct Caso {
        std::vector<std::string> entrar;
        std::vector<std::string> sair;
        std::string modo;
    };
    // "-force 0" shuts down without waiting for other connections to leave. Full shutdown has no
    // case here because it admits no connection to read the mode through.
    const Caso casos[] = {
        {{}, {}, ""},
        {{"-shut", "multi", "-force", "0"}, {"-online"}, "shutdown multi"},
        {{"-shut", "single", "-force", "0"}, {"-online"}, "shutdown single"},
        {{"-mode", "read_only"}, {"-mode", "read_write"}, "read_only"},
    };
    for (const Caso& c : casos) {
        std::string saida;
        if (!c.entrar.empty()) {
            ASSERT_TRUE(log.gfix(c.entrar, &saida)) << saida;
        }
        std::string modo;
        {
            // The connection must be gone before gfix runs again: single shutdown admits only one,
            // and changing the access mode needs the database to itself. Only the text outlives
            // the block.
            auto conexao = abrir(log);
            modo = TVistoriaBanco::modo(*conexao).texto();
        }
        if (!c.sair.empty()) {
            ASSERT_TRUE(log.gfix(c.sair, &saida)) << saida;
        }
        EXPECT_EQ(modo, c.modo);
    }
}

// The shipped trigger posts the event; so does one that hands the work to a procedure; a trigger
// that is gone, inactive or posts another event does not.
TEST_F(TVistoriaBancoTest, FindsTheTriggerThatPostsTheEvent)
{
    struct Caso {
        const char* oQue;
        std::vector<std::string> mudar;
        std::vector<std::string> desfazer;
        TGatilhoEvento esperado;
    };
    // A dropped trigger can only come back from its full text; the other cases can be undone with
    // ALTER.
    const std::string Recriar = "CREATE TRIGGER KOVRA_LOG_AI FOR KOVRA_LOG ACTIVE AFTER INSERT POSITION 0 "
                                "AS BEGIN POST_EVENT 'EVT_INS_KOVRA_LOG'; END";
    // The procedure case writes post_event in lower case and fires from KOVRA_LOG_CAMPOS, so
    // neither letter case nor table may matter to the search. Its statements depend on their
    // order: the procedure is created before the trigger that calls it and dropped after it.
    const Caso casos[] = {
        {"the shipped schema", {}, {}, TGatilhoEvento::Posta},
        {"no trigger", {"DROP TRIGGER KOVRA_LOG_AI"}, {Recriar}, TGatilhoEvento::NaoPosta},
        {"an inactive trigger",
         {"ALTER TRIGGER KOVRA_LOG_AI INACTIVE"},
         {"ALTER TRIGGER KOVRA_LOG_AI ACTIVE"},
         TGatilhoEvento::NaoPosta},
        {"another event",
         {"ALTER TRIGGER KOVRA_LOG_AI AS BEGIN POST_EVENT 'EVT_OUTRO'; END"},
         {"ALTER TRIGGER KOVRA_LOG_AI AS BEGIN POST_EVENT 'EVT_INS_KOVRA_LOG'; END"},
         TGatilhoEvento::NaoPosta},
        {"through a procedure, from the field rows' table",
         {"DROP TRIGGER KOVRA_LOG_AI", "CREATE PROCEDURE AVISAR AS BEGIN post_event 'EVT_INS_KOVRA_LOG'; END",
          "CREATE TRIGGER KOVRA_LOG_CAMPOS_AI FOR KOVRA_LOG_CAMPOS AFTER INSERT AS BEGIN EXECUTE PROCEDURE AVISAR; "
          "END"},
         {"DROP TRIGGER KOVRA_LOG_CAMPOS_AI", "DROP PROCEDURE AVISAR", Recriar},
         TGatilhoEvento::Posta},
    };
    for (const Caso& c : casos) {
        for (const auto& sql : c.mudar)
            op.execute(sql);
        TGatilhoEvento gatilho;
        {
            auto conexao = abrir(op);
            gatilho = TVistoriaBanco::gatilhoDoEvento(*conexao);
        }
        EXPECT_EQ(gatilho, c.esperado) << c.oQue;
        // Without this undo, the ALTER TRIGGER of the inactive case would find no trigger after
        // the case that drops it.
        for (const auto& sql : c.desfazer)
            op.execute(sql);
    }
}

TEST_F(TVistoriaBancoTest, FindsTheTablesColumnsKeyAndProcedureTheTransferUses)
{
    auto origem = abrir(op);
    auto destino = abrir(log);
    for (TKovraDataBase* db : {origem.get(), destino.get()}) {
        EXPECT_TRUE(TVistoriaBanco::temTabela(*db, "KOVRA_LOG"));
        EXPECT_TRUE(TVistoriaBanco::temTabela(*db, "KOVRA_LOG_CAMPOS"));
        EXPECT_TRUE(TVistoriaBanco::colunasAusentes(*db, "KOVRA_LOG", TColunasAuditoria::Cabecalho).empty());
        EXPECT_TRUE(TVistoriaBanco::colunasAusentes(*db, "KOVRA_LOG_CAMPOS", TColunasAuditoria::Campo).empty());
        EXPECT_TRUE(TVistoriaBanco::temChaveEmId(*db));
        // Firebird reports NONE as the current role when the connection names none, and
        // configurarConexao sets none.
        EXPECT_EQ(TVistoriaBanco::papelAtual(*db), "NONE");
    }
    EXPECT_TRUE(TVistoriaBanco::temProcedimento(*origem, "REGISTRAR_USUARIO"));
    EXPECT_FALSE(TVistoriaBanco::temProcedimento(*destino, "REGISTRAR_USUARIO"));
    // KOVRA is only the beginning of existing table names, so this fails if names are matched by
    // prefix.
    EXPECT_FALSE(TVistoriaBanco::temTabela(*origem, "KOVRA"));
    origem.reset();

    op.execute("ALTER TABLE KOVRA_LOG DROP OBSERVACAO");
    op.execute("ALTER TABLE KOVRA_LOG DROP CHAVE");
    // The foreign key goes first, since Firebird refuses to drop a primary key that one still
    // refers to.
    log.execute("ALTER TABLE KOVRA_LOG_CAMPOS DROP CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG");
    log.execute("ALTER TABLE KOVRA_LOG DROP CONSTRAINT PK_KOVRA_LOG");
    origem = abrir(op);
    destino = abrir(log);
    // Vector equality also compares order, so OBSERVACAO must be reported before CHAVE.
    EXPECT_EQ(TVistoriaBanco::colunasAusentes(*origem, "KOVRA_LOG", TColunasAuditoria::Cabecalho),
              (std::vector<std::string>{"OBSERVACAO", "CHAVE"}));
    // A table that does not exist gives no error: every column asked for is reported absent.
    EXPECT_EQ(TVistoriaBanco::colunasAusentes(*origem, "NADA", TColunasAuditoria::Campo).size(),
              TColunasAuditoria::Campo.size());
    EXPECT_FALSE(TVistoriaBanco::temChaveEmId(*destino));
}
