#include "TCopiaLote.h"

#include "platform/firebird/EFIBConnectionLost.h"
#include "transfer/TColunasAuditoria.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace kovra {

namespace {

using Colunas = TColunasAuditoria;

// The batch's derived table names the header's CHAVE KOVRA_LOG_CHAVE, apart from the field row's.
constexpr std::string_view ChaveDoCabecalho = "KOVRA_LOG_CHAVE";

std::string cabecalhoNoLote()
{
    std::string lista;
    for (std::string_view coluna : Colunas::Cabecalho)
        lista += std::string(lista.empty() ? "\n  " : ",\n  ") + "KOVRA_LOG." +
                 std::string(coluna == "CHAVE" ? ChaveDoCabecalho : coluna);
    return lista;
}

// The next batch: the BUFFER lowest headers not above IDMAX, each with all its field rows.
const std::string SqlLote = "SELECT" + cabecalhoNoLote() + "," +
                            Colunas::selecionadas("KOVRA_LOG_CAMPOS", Colunas::Campo, {{"ID", "ID_CAMPOS"}}) + R"(
FROM
  (SELECT FIRST :BUFFER)" + Colunas::selecionadas("KOVRA_LOG", Colunas::Cabecalho, {{"CHAVE", ChaveDoCabecalho}}) +
                            R"(
   FROM
     KOVRA_LOG
   WHERE
     KOVRA_LOG.ID <= :IDMAX
   ORDER BY
     KOVRA_LOG.ID) KOVRA_LOG
  LEFT JOIN KOVRA_LOG_CAMPOS ON KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG)";

const std::string SqlInsereLog = Colunas::insercao("KOVRA_LOG", Colunas::Cabecalho);
const std::string SqlInsereCampo = Colunas::insercao("KOVRA_LOG_CAMPOS", Colunas::Campo);

// Bytes a batch row takes in the block's input message, from the log database's declared
// columns (lengths in bytes of their character sets), with room for each value's length, NULL
// indicator and alignment.
const std::string SqlBytesPorLinha = R"(SELECT
  SUM(RDB$FIELDS.RDB$FIELD_LENGTH + 8)
FROM
  RDB$RELATION_FIELDS
  JOIN RDB$FIELDS ON RDB$FIELDS.RDB$FIELD_NAME = RDB$RELATION_FIELDS.RDB$FIELD_SOURCE
WHERE
  RDB$RELATION_FIELDS.RDB$RELATION_NAME IN ('KOVRA_LOG', 'KOVRA_LOG_CAMPOS'))";

// One table's inserts in the block for row n: inputs "<prefixo><coluna>_<n>", written quoted
// (:"H_ID_0") because the parameter parser turns every unquoted :NAME into an input of the
// statement.
template <size_t N>
void insercaoNoBloco(const char* tabela, const std::array<std::string_view, N>& colunas, const char* prefixo,
                     const std::string& n, std::string& entradas, std::string& corpo)
{
    std::string nomes, valores;
    for (std::string_view coluna : colunas) {
        const std::string variavel = "\"" + std::string(prefixo) + std::string(coluna) + "_" + n + "\"";
        entradas += std::string(entradas.empty() ? "\n  " : ",\n  ") + variavel + " TYPE OF COLUMN " + tabela + "." +
                    std::string(coluna) + " = ?";
        nomes += std::string(nomes.empty() ? "" : ", ") + std::string(coluna);
        valores += std::string(valores.empty() ? ":" : ", :") + variavel;
    }
    corpo += "  IF (:\"" + std::string(prefixo) + std::string(colunas[0]) + "_" + n + "\" IS NOT NULL) THEN\n" +
             "    INSERT INTO " + tabela + " (" + nomes + ")\n    VALUES (" + valores + ");\n";
}

} // namespace

TCopiaLote::TCopiaLote(TKovraTransaction& aOrigem, TKovraTransaction& aLog, TInformar aInformar)
    : FOrigem(aOrigem), FLog(aLog), FInformar(std::move(aInformar))
{
}

TCopiados TCopiaLote::copiar(int32_t ciclo, int32_t idMax)
{
    FLinhaRejeitada.clear();
    auto lote =
        TDatasetUtil::openSQL(&FOrigem, SqlLote, TParametros{{"BUFFER", Variant(ciclo)}, {"IDMAX", Variant(idMax)}});
    lote->Last();
    lote->First();
    const std::vector<platform::TBookmark> ordem = ordemDoLote(*lote);
    gravar(*lote, ordem);
    return contar(*lote, ordem);
}

size_t TCopiaLote::linhasPorBloco(int64_t bytesPorLinha)
{
    if (bytesPorLinha <= 0)
        return 1;
    return std::clamp<size_t>(OrcamentoMensagem / size_t(bytesPorLinha), 1, MaximoLinhasPorBloco);
}

std::string TCopiaLote::blocoDeInsercao(size_t linhas)
{
    std::string entradas;
    std::string corpo;
    for (size_t i = 0; i < linhas; ++i) {
        insercaoNoBloco("KOVRA_LOG", Colunas::Cabecalho, "H_", std::to_string(i), entradas, corpo);
        insercaoNoBloco("KOVRA_LOG_CAMPOS", Colunas::Campo, "C_", std::to_string(i), entradas, corpo);
    }
    return "EXECUTE BLOCK (" + entradas + ")\nAS\nBEGIN\n" + corpo + "END";
}

std::vector<size_t> TCopiaLote::ordem(const std::vector<TChave>& chaves)
{
    std::vector<size_t> posicoes(chaves.size());
    std::iota(posicoes.begin(), posicoes.end(), size_t(0));
    std::stable_sort(posicoes.begin(), posicoes.end(), [&chaves](size_t a, size_t b) {
        const TChave& x = chaves[a];
        const TChave& y = chaves[b];
        return std::tie(x.id, x.comCampo, x.idCampo) < std::tie(y.id, y.comCampo, y.idCampo);
    });
    return posicoes;
}

void TCopiaLote::adicionarEntradas(IParametroBuild& entradas, const TLinha* linha)
{
    if (linha && linha->insereCabecalho) {
        const TCabecalho& c = linha->cabecalho;
        entradas.add("", c.id)
            .add("", c.tabela)
            .add("", c.idUsuario)
            .add("", c.usuario)
            .addDateTime("", c.data)
            .add("", c.tipoEvento)
            .add("", c.codEmpresa)
            .add("", c.observacao)
            .add("", c.chave);
    } else {
        for (size_t i = 0; i < Colunas::Cabecalho.size(); ++i)
            entradas.add("");
    }
    if (linha && linha->idCampo > 0) {
        entradas.add("", linha->idCampo)
            .add("", linha->cabecalho.id)
            .add("", linha->campo)
            .add("", linha->chave)
            .add("", linha->oldValue)
            .add("", linha->newValue)
            .add("", linha->tipoCampo);
    } else {
        for (size_t i = 0; i < Colunas::Campo.size(); ++i)
            entradas.add("");
    }
}

std::vector<platform::TBookmark> TCopiaLote::ordemDoLote(TKovraDataSet& lote)
{
    platform::TField* id = lote.FieldByName("ID");
    platform::TField* idCampos = lote.FieldByName("ID_CAMPOS");
    std::vector<TChave> chaves;
    std::vector<platform::TBookmark> posicoes;
    chaves.reserve(size_t(lote.RecordCount()));
    posicoes.reserve(size_t(lote.RecordCount()));
    for (lote.First(); !lote.Eof(); lote.Next()) {
        chaves.push_back({id->AsInteger(), !idCampos->IsNull(), idCampos->AsInteger()});
        posicoes.push_back(lote.GetBookmark());
    }
    std::vector<platform::TBookmark> emOrdem;
    emOrdem.reserve(posicoes.size());
    for (size_t i : ordem(chaves))
        emOrdem.push_back(posicoes[i]);
    return emOrdem;
}

void TCopiaLote::gravar(TKovraDataSet& lote, const std::vector<platform::TBookmark>& ordem)
{
    const int total = lote.RecordCount();
    if (total == 0)
        return;
    platform::TField* idCampos = lote.FieldByName("ID_CAMPOS");
    platform::TField* nomeCampo = lote.FieldByName("CAMPO");
    platform::TField* chave = lote.FieldByName("CHAVE");
    platform::TField* oldValue = lote.FieldByName("OLDVALUE");
    platform::TField* newValue = lote.FieldByName("NEWVALUE");
    platform::TField* tipoCampo = lote.FieldByName("TIPOCAMPO");

    const size_t porBloco = linhasPorBloco();
    const std::string deTotal = " / " + std::to_string(total) + " ";
    auto progresso = [this, &deTotal](int numero) { FInformar(" " + std::to_string(numero) + deTotal); };
    const std::string bloco = blocoDeInsercao(porBloco);
    std::vector<TLinha> grupo;
    grupo.reserve(porBloco);
    int32_t ultimoId = 0;
    int numero = 0;
    for (platform::TBookmark posicao : ordem) {
        lote.GotoBookmark(posicao);
        TLinha& linha = grupo.emplace_back();
        linha.numero = ++numero;
        linha.cabecalho = lerCabecalho(lote);
        linha.insereCabecalho = linha.cabecalho.id != ultimoId;
        ultimoId = linha.cabecalho.id;
        linha.idCampo = idCampos->AsInteger();
        linha.campo = nomeCampo->AsString();
        linha.chave = chave->AsString();
        linha.oldValue = oldValue->AsString();
        linha.newValue = newValue->AsString();
        linha.tipoCampo = tipoCampo->AsString();
        if (grupo.size() == porBloco) {
            gravarGrupo(bloco, porBloco, grupo, progresso);
            grupo.clear();
        }
    }
    if (!grupo.empty())
        gravarGrupo(bloco, porBloco, grupo, progresso);
}

void TCopiaLote::gravarGrupo(const std::string& bloco, size_t porBloco, const std::vector<TLinha>& grupo,
                             const std::function<void(int)>& progresso)
{
    auto entradas = TParametroBuild::construirBooleanString();
    for (size_t i = 0; i < porBloco; ++i)
        adicionarEntradas(*entradas, i < grupo.size() ? &grupo[i] : nullptr);
    try {
        TDatasetUtil::executeSQL(&FLog, bloco, entradas->build());
    } catch (const platform::EFIBConnectionLost&) {
        // No row is at fault, and nothing more can be written on this connection.
        throw;
    } catch (const std::exception&) {
        // The block is undone as a whole. The rows again one at a time meet the one the log
        // database rejects, fail with the database's own message for it, and tell the progress
        // lines just as far as that row.
        for (const TLinha& linha : grupo) {
            progresso(linha.numero);
            gravarLinha(linha);
        }
        return;
    }
    for (const TLinha& linha : grupo)
        progresso(linha.numero);
}

void TCopiaLote::gravarLinha(const TLinha& linha)
{
    const TCabecalho& c = linha.cabecalho;
    const std::string naLinha = " (linha " + std::to_string(linha.numero) + " do lote: ";
    if (linha.insereCabecalho) {
        FLinhaRejeitada = naLinha + "KOVRA_LOG " + std::to_string(c.id) + ")";
        TDatasetUtil::executeSQL(&FLog, SqlInsereLog,
                                 TParametroBuild::construirBooleanString()
                                     ->add("ID", c.id)
                                     .add("TABELA", c.tabela)
                                     .add("ID_USUARIO", c.idUsuario)
                                     .add("USUARIO", c.usuario)
                                     .addDateTime("DATA", c.data)
                                     .add("TIPOEVENTO", c.tipoEvento)
                                     .add("CODEMPRESA", c.codEmpresa)
                                     .add("OBSERVACAO", c.observacao)
                                     .add("CHAVE", c.chave)
                                     .build());
    }
    if (linha.idCampo > 0) {
        FLinhaRejeitada = naLinha + "KOVRA_LOG_CAMPOS " + std::to_string(linha.idCampo) + " de KOVRA_LOG " +
                          std::to_string(c.id) + ")";
        TDatasetUtil::executeSQL(&FLog, SqlInsereCampo,
                                 TParametroBuild::construirBooleanString()
                                     ->add("ID", linha.idCampo)
                                     .add("ID_KOVRA_LOG", c.id)
                                     .add("CAMPO", linha.campo)
                                     .add("CHAVE", linha.chave)
                                     .add("OLDVALUE", linha.oldValue)
                                     .add("NEWVALUE", linha.newValue)
                                     .add("TIPOCAMPO", linha.tipoCampo)
                                     .build());
    }
    FLinhaRejeitada.clear();
}

size_t TCopiaLote::linhasPorBloco()
{
    auto resultado = TDatasetUtil::openSQL(&FLog, SqlBytesPorLinha, TParametros{});
    return linhasPorBloco(resultado->Fields(0)->AsLargeInt());
}

TCopiados TCopiaLote::contar(TKovraDataSet& lote, const std::vector<platform::TBookmark>& ordem)
{
    TCopiados copiados;
    copiados.linhas = lote.RecordCount();
    platform::TField* id = lote.FieldByName("ID");
    platform::TField* idCampos = lote.FieldByName("ID_CAMPOS");
    int32_t ultimoId = 0;
    bool primeiro = true;
    for (platform::TBookmark posicao : ordem) {
        lote.GotoBookmark(posicao);
        if (primeiro || id->AsInteger() != ultimoId)
            ++copiados.cabecalhos;
        primeiro = false;
        ultimoId = id->AsInteger();
        if (idCampos->AsInteger() > 0)
            ++copiados.campos;
    }
    return copiados;
}

} // namespace kovra
