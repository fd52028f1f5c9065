/*
 * Runs the check command against real Firebird databases and verifies how it reports each thing
 * that can be wrong with them. A table of cases drives it: each one writes a configuration, may
 * alter the databases, runs the command once for text and once for JSON, undoes the alteration,
 * and then compares the exit status, the kinds of problem and the wording. The cases share the
 * same source and log databases, so every alteration needs its undo. It has to run as root,
 * because files are handed to another user.
 */
#include "service/TComandoVerificacao.h"

#include "support/TempFolder.h"
#include "support/readFile.h"
#include "transfer/TransferFixture.h"

#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "platform/file/TUserAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace kovra {
namespace {

namespace fs = std::filesystem;
using namespace kovra::test;

// A port of this machine on which nothing listens: one the kernel just handed out and took back.
int portaFechada()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave sin_port at zero, which asks bind to choose a free port.
    sockaddr_in endereco{};
    endereco.sin_family = AF_INET;
    endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size of the address, so
    // it has to be set beforehand.
    socklen_t tamanho = sizeof endereco;
    int porta = 0;
    // The order matters: only after bind has succeeded does getsockname have a chosen port to
    // report. If socket failed, bind fails on the bad descriptor as well and porta stays 0.
    if (::bind(s, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&endereco), &tamanho) == 0)
        porta = ntohs(endereco.sin_port);
    ::close(s);
    // 0 means that no port could be had. The caller has to test for it, since the cases put this
    // number into the configuration and the expected messages.
    return porta;
}

// The command has just written through this same stream. rewind flushes that output and moves to
// the start, which C requires before a stream can turn from writing to reading.
std::string lerTudo(std::FILE* arquivo)
{
    std::rewind(arquivo);
    std::string texto;
    char bloco[4096];
    // fread gives 0 at the end of the file, which ends the loop. The block has no terminating
    // zero, so append is given the count.
    for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, arquivo)) > 0;)
        texto.append(bloco, n);
    return texto;
}

// -check on a configuration beside a program in a folder of its own, whose entries point at real
// databases of the local server: an operational database and its log database made from the
// shipped scripts, and an empty database. Checked for the user nobody as the service's user, with
// the file and the log folder set up as the package does, so that only the databases can fail.
class TVerificacaoBancosTest : public ::testing::Test, public TransferFixture {
protected:
    // folder is inherited, and base classes are constructed before members, so it already exists
    // when vazio puts its file there.
    TVerificacaoBancosTest() : vazio(folder, "vazio.fdb") {}

    void SetUp() override
    {
        // GTEST_SKIP also leaves SetUp, so nothing below runs without the right to change the
        // owner of files.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the service's user is another user: only root can check for it";
        ::setenv("KOVRA_SERVICE_USER", "nobody", 1);
        // Tells the configuration class where the program is, before gravar saves through it and
        // asks it for the file name.
        TKovraConfiguracaoDao::initialize(folder.path() / "KovraLogTransferService");
        nobody = *platform::TUserAccount::find("nobody");
        // The log folder is given to nobody, the user the check is made for, so that it raises no
        // problem of its own in the cases.
        fs::create_directory(pastaLog());
        ASSERT_EQ(::chown(pastaLog().c_str(), nobody.uid, nobody.gid), 0);
        // The source once more, under another name: what only the server can tell is one file.
        fs::create_symlink(op.file(), ligacao());
    }

    fs::path pastaLog() const { return folder.path() / "logs"; }
    // A symbolic link to the source's file. Its path differs from that of the source while the
    // file is the same, so comparing configured paths could not reveal the match. Two cases depend
    // on this.
    fs::path ligacao() const { return folder.path() / "mesmo-operacional.fdb"; }

    // Replaces the whole configuration for one case. Owner root, the group of nobody and mode 0640
    // let the service's user read the file but not change it, and keep out everyone else. They are
    // applied on every call because each case saves the file again.
    void gravar(const TKovraBancoList& bancos)
    {
        auto cfg = std::make_shared<TKovraConfiguracao>();
        cfg->setBancos(bancos);
        cfg->setCaminhoLog(pastaLog().string());
        TKovraConfiguracaoDao::gravar(cfg);
        const std::string arquivo = TKovraConfiguracaoDao::getFileName();
        ASSERT_EQ(::chown(arquivo.c_str(), 0, nobody.gid), 0);
        ASSERT_EQ(::chmod(arquivo.c_str(), 0640), 0);
    }

    // A copy of the fixture's ready entry, to change for one case.
    std::shared_ptr<TKovraBanco> entrada(const std::string& descricao = "Matriz")
    {
        // Working on a clone keeps a case's changes out of the fixture's own entry, which the
        // following cases copy again.
        auto b = std::dynamic_pointer_cast<TKovraBanco>(banco->clone());
        b->setDescricao(descricao);
        // Only the entry called Matriz is the default one, so a list with several entries still
        // has a single default.
        b->setPadrao(descricao == "Matriz");
        return b;
    }

    TestDatabase vazio;
    platform::TUserAccount nobody;
};

// Each thing the databases can lack, or the settings can get wrong about them, is one problem
// line that names it and says what to do, and the exit status is 1; a ready entry is 0.
TEST_F(TVerificacaoBancosTest, NamesEachProblemOfTheDatabasesWithWhatToDo)
{
    const int porta = portaFechada();
    // With 0 the cases for a closed port would test something else, so the test stops here.
    ASSERT_NE(porta, 0);
    const auto& servidor = FirebirdTestServer::get();
    // This statement and the next one put back what a case drops, so that later cases find the
    // source complete again. The event name must be the one the check looks for, or the cases
    // after this one would report a missing trigger.
    const std::string recriarGatilho = "CREATE TRIGGER KOVRA_LOG_AI FOR KOVRA_LOG ACTIVE AFTER INSERT POSITION 0 "
                                       "AS BEGIN POST_EVENT 'EVT_INS_KOVRA_LOG'; END";
    const std::string recriarProcedimento =
        "CREATE PROCEDURE REGISTRAR_USUARIO (ID_USUARIO INTEGER, CODEMPRESA INTEGER, USUARIO VARCHAR(60)) AS BEGIN "
        "RDB$SET_CONTEXT('USER_SESSION', 'KOVRA_ID_USUARIO', ID_USUARIO); END";
    struct Caso {
        const char* oQue;
        // A function rather than a list, so the entries are cloned when the case runs and no two
        // cases share one.
        std::function<TKovraBancoList()> bancos;
        std::vector<std::function<void()>> mudar; // undone by desfazer, in the reverse order
        std::vector<std::function<void()>> desfazer;
        int codigo;
        // The kinds expected in the JSON, in order and with repeats: the empty log database gives
        // logTable twice. An empty list marks the case in which everything is ready.
        std::vector<std::string> tipos;
        // What the problem line says, and what it says to do (a part of each).
        std::string diz;
        std::string fazer;
    };
    // The command is captured by value because the step runs later, when the argument no longer
    // exists. The database is captured by reference and is a member of the fixture, so it outlives
    // the table.
    const auto sql = [](TestDatabase& db, std::string comando) { return [&db, comando] { db.execute(comando); }; };
    const Caso casos[] = {
        {"ready", [&] { return TKovraBancoList{entrada()}; }, {}, {}, 0, {}, "", ""},
        {"the server does not answer",
         [&] {
             auto b = entrada();
             b->setPort(porta);
             return TKovraBancoList{b};
         },
         {},
         {},
         1,
         {"sourceConnection"},
         "Não foi possível conectar ao banco de origem " + servidor.host + "/" + std::to_string(porta) + ":" +
             op.file().string() + " como " + servidor.user + ": ",
         "verifique se o Firebird roda em " + servidor.host + " e aceita conexões na porta " + std::to_string(porta)},
        {"a wrong password",
         [&] {
             // Only the log side gets the wrong password. The source still connects, so the one
             // problem expected is logConnection.
             auto b = entrada();
             b->getLog()->setPassword("nao-e-esta");
             return TKovraBancoList{b};
         },
         {},
         {},
         1,
         {"logConnection"},
         "Não foi possível conectar ao banco de log " + log.url() + " como " + servidor.user + ": ",
         "confira <log/userName> e a senha"},
        {"no such database",
         [&] {
             auto b = entrada();
             b->setDataBase((folder.path() / "nao-existe.fdb").string());
             return TKovraBancoList{b};
         },
         {},
         {},
         1,
         {"sourceConnection"},
         "Não foi possível conectar ao banco de origem " + servidor.host +
             "/3050:" + (folder.path() / "nao-existe.fdb").string(),
         "confira <dataBase>: o caminho do arquivo no servidor"},
        {"a log database without the tables",
         [&] {
             // vazio accepts the connection but has no tables, which separates this case from
             // those that cannot connect at all.
             auto b = entrada();
             configurar(*b->getLog(), vazio);
             return TKovraBancoList{b};
         },
         {},
         {},
         1,
         {"logTable", "logTable"},
         "Falta a tabela KOVRA_LOG no banco de log " + vazio.url(),
         "crie-a como em /usr/share/kovra-log-transfer/sql/audit-tables.sql"},
        {"a source without a column the transfer reads",
         [&] { return TKovraBancoList{entrada()}; },
         {sql(op, "ALTER TABLE KOVRA_LOG DROP OBSERVACAO")},
         {sql(op, "ALTER TABLE KOVRA_LOG ADD OBSERVACAO VARCHAR(500)")},
         1,
         {"sourceColumns"},
         "Faltam na tabela KOVRA_LOG do banco de origem " + op.url() + " as colunas que a transferência lê: OBSERVACAO",
         "acrescente-as (ALTER TABLE KOVRA_LOG ADD ...)"},
        {"a source without the trigger that posts the event",
         [&] { return TKovraBancoList{entrada()}; },
         {sql(op, "DROP TRIGGER KOVRA_LOG_AI")},
         {sql(op, recriarGatilho)},
         1,
         {"sourceTrigger"},
         "Nenhum gatilho de KOVRA_LOG ou KOVRA_LOG_CAMPOS no banco de origem " + op.url() +
             " posta o evento EVT_INS_KOVRA_LOG",
         "como KOVRA_LOG_AI em /usr/share/kovra-log-transfer/sql/operational.sql"},
        {"a source without the procedure",
         [&] { return TKovraBancoList{entrada()}; },
         {sql(op, "DROP PROCEDURE REGISTRAR_USUARIO")},
         {sql(op, recriarProcedimento)},
         1,
         {"sourceProcedure"},
         "Falta o procedimento REGISTRAR_USUARIO no banco de origem " + op.url(),
         "crie-o como em /usr/share/kovra-log-transfer/sql/operational.sql"},
        {"a log database without a key on KOVRA_LOG.ID",
         [&] { return TKovraBancoList{entrada()}; },
         {sql(log, "ALTER TABLE KOVRA_LOG_CAMPOS DROP CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG"),
          sql(log, "ALTER TABLE KOVRA_LOG DROP CONSTRAINT PK_KOVRA_LOG")},
         {sql(log, "ALTER TABLE KOVRA_LOG_CAMPOS ADD CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG FOREIGN KEY (ID_KOVRA_LOG) "
                   "REFERENCES KOVRA_LOG (ID)"),
          sql(log, "ALTER TABLE KOVRA_LOG ADD CONSTRAINT PK_KOVRA_LOG PRIMARY KEY (ID)")},
         1,
         {"logKey"},
         "A tabela KOVRA_LOG do banco de log " + log.url() + " não tem chave primária nem única em ID",
         "ALTER TABLE KOVRA_LOG ADD CONSTRAINT PK_KOVRA_LOG PRIMARY KEY (ID)"},
        {"a role the server does not give the user",
         [&] {
             // The expected kind is sourceRole and not sourceConnection: the connection itself
             // succeeds, and the problem is that the role was not given.
             auto b = entrada();
             b->setRole("KOVRA_SEM_PAPEL");
             return TKovraBancoList{b};
         },
         {},
         {},
         1,
         {"sourceRole"},
         "O banco de origem " + op.url() + " não deu ao usuário " + servidor.user + " o papel KOVRA_SEM_PAPEL",
         "GRANT KOVRA_SEM_PAPEL TO " + servidor.user},
        {"a log database that is the source under another name",
         [&] {
             // The log entry now leads to the source's file through the link. The message has to
             // show both spellings and the real path, which fs::canonical yields here by resolving
             // links.
             auto b = entrada();
             b->getLog()->setDataBase(ligacao().string());
             return TKovraBancoList{b};
         },
         {},
         {},
         1,
         {"logDatabaseIsSource"},
         "O banco de log " + servidor.host + "/3050:" + ligacao().string() + " é o próprio banco de origem " +
             op.url() + " (" + fs::canonical(op.file()).string() + " em ",
         "aponte <log> para o banco de log desta entrada"},
        // The third entry's problem is found before the comparison across entries, and printed after.
        {"two entries on one source spelled two ways",
         [&] {
             // Filial uses the link and Outra the closed port, so one run meets a problem between
             // entries and a problem of a single entry. The expected order is repeatedSource
             // first.
             auto filial = entrada("Filial");
             filial->setDataBase(ligacao().string());
             auto outra = entrada("Outra");
             outra->setPort(porta);
             return TKovraBancoList{entrada(), filial, outra};
         },
         {},
         {},
         1,
         {"repeatedSource", "sourceConnection"},
         "Os bancos \"Matriz\" (nº 1) e \"Filial\" (nº 2) têm a mesma origem (" + op.url() + " e " + servidor.host +
             "/3050:" + ligacao().string() + ": ",
         "remova ou desative uma das duas entradas (-config disable \"Filial\")"},
    };

    // Rows waiting at the source stay there: the check moves nothing.
    inserirCabecalhos(2, 1);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        // The configuration is written before the databases are altered, and the command runs only
        // after both.
        gravar(c.bancos());
        for (const auto& passo : c.mudar)
            passo();

        // Output and errors go to separate temporary files, and only the output is read.
        std::FILE* saida = std::tmpfile();
        std::FILE* erros = std::tmpfile();
        const int codigo = TComandoVerificacao::executar({}, saida, erros);
        const std::string texto = lerTudo(saida);
        std::fclose(saida);
        std::fclose(erros);
        // The second run needs fresh files, or its JSON would follow the earlier text. It happens
        // before the undo so that both forms describe the same state and must give the same exit
        // status.
        saida = std::tmpfile();
        erros = std::tmpfile();
        EXPECT_EQ(TComandoVerificacao::executar({"-json"}, saida, erros), codigo);
        const auto json = nlohmann::json::parse(lerTudo(saida));
        std::fclose(saida);
        std::fclose(erros);

        // Undoing runs from last to first. In the key case the primary key is listed second and so
        // comes back first, as the foreign key that refers to it can only be created after it.
        for (auto passo = c.desfazer.rbegin(); passo != c.desfazer.rend(); ++passo)
            (*passo)();

        EXPECT_EQ(codigo, c.codigo) << texto;
        std::vector<std::string> tipos;
        for (const auto& p : json["problems"])
            tipos.push_back(p["kind"]);
        EXPECT_EQ(tipos, c.tipos) << texto;
        // A ready entry has no problem line to take apart, so its own line is checked and the rest
        // of the loop is skipped.
        if (c.tipos.empty()) {
            EXPECT_NE(texto.find("  nº 1 \"Matriz\": pronto\n"), std::string::npos) << texto;
            continue;
        }
        // The first problem's line: the entry, what is wrong, then what to do.
        const std::string prefixo = "Problema (nº " + std::to_string(c.tipos[0] == "repeatedSource" ? 2 : 1) + " \"";
        // The prefix names entry 2 for a repeated source, because that problem is reported on the
        // later of the two entries, and entry 1 in the other cases.
        const auto inicio = texto.find(prefixo);
        ASSERT_NE(inicio, std::string::npos) << texto;
        const std::string linha = texto.substr(inicio, texto.find('\n', inicio) - inicio);
        const auto diz = linha.find(c.diz);
        // This separator divides the line into what is wrong and what to do. The first text has to
        // stand before it, and the advice is searched for only from here on, so neither can match
        // in the wrong half.
        const auto fazer = linha.find(". O que fazer: ");
        EXPECT_NE(diz, std::string::npos) << linha;
        ASSERT_NE(fazer, std::string::npos) << linha;
        EXPECT_LT(diz, fazer) << linha;
        EXPECT_NE(linha.find(c.fazer, fazer), std::string::npos) << linha;
        EXPECT_EQ(linha.find(servidor.password), std::string::npos) << "a password is never shown";
    }
    // Two headers with one field each were inserted before the loop. Both tables of the source
    // still hold two rows and the log table none, after two runs of the check per case.
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 2);
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 2);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 0);
}

} // namespace
} // namespace kovra
