#include "TCopiaLote.h"

#include "database/datasetUtil.h"
#include "platform/firebird/EFIBConnectionLost.h"
#include "platform/thread/TMutex.h"
#include "platform/thread/TMutexLock.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <numeric>
#include <thread>
#include <tuple>

namespace kovra {

namespace {

using Colunas = TColunasAuditoria;

// The batch's derived table names the header's CHAVE KOVRA_LOG_CHAVE, apart from the field row's.
constexpr std::string_view ChaveDoCabecalho = "KOVRA_LOG_CHAVE";

// Positions of the columns of a slice: the header's, then the field row's.
constexpr unsigned ColunaIdCampo = 9;
constexpr unsigned ColunaCabecalhoDoCampo = 10;
constexpr unsigned ColunaCampo = 11;

std::string cabecalhoNoLote()
{
    std::string lista;
    for (std::string_view coluna : Colunas::Cabecalho)
        lista += std::string(lista.empty() ? "\n  " : ",\n  ") + "KOVRA_LOG." +
                 std::string(coluna == "CHAVE" ? ChaveDoCabecalho : coluna);
    return lista;
}

// The size of the next batch: the BUFFER lowest headers from DESDE up to IDMAX, each with all its
// field rows (a header without field rows is one row), and its highest header.
const std::string SqlContagem = R"(SELECT
  COUNT(*),
  MAX(KOVRA_LOG.ID)
FROM
  (SELECT FIRST :BUFFER
     KOVRA_LOG.ID
   FROM
     KOVRA_LOG
   WHERE
     KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :IDMAX
   ORDER BY
     KOVRA_LOG.ID) KOVRA_LOG
  LEFT JOIN KOVRA_LOG_CAMPOS ON KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG)";

// A slice of the batch: the FATIA lowest headers from DESDE up to ATE, each with all its field
// rows.
const std::string SqlFatia = "SELECT" + cabecalhoNoLote() + "," +
                             Colunas::selecionadas("KOVRA_LOG_CAMPOS", Colunas::Campo, {{"ID", "ID_CAMPOS"}}) + R"(
FROM
  (SELECT FIRST :FATIA)" + Colunas::selecionadas("KOVRA_LOG", Colunas::Cabecalho, {{"CHAVE", ChaveDoCabecalho}}) +
                             R"(
   FROM
     KOVRA_LOG
   WHERE
     KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :ATE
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

// Reads the slices of one batch on a thread of its own, one ahead of the slice being written: the
// source's server reads and the client converts the next slice while the log database writes
// this one. Two slices exist, whose storage is reused. An error of the reading reaches the writer
// when it asks for the slice that failed; a writer that stops early stops the reader, which ends
// with the slice in hand. Once the last slice is handed over, the thread makes the batch's closing
// step (depois) on the source while the writer still writes.
class TLeitorDeFatias {
public:
    // ler fills a slice and says whether another may follow.
    using TLer = std::function<bool(TCopiaLote::TFatia&)>;

    TLeitorDeFatias(TLer ler, std::function<void()> depois) : FLer(std::move(ler)), FDepois(std::move(depois))
    {
        FLivres = {&FFatias[0], &FFatias[1]};
        FThread = std::thread([this] { executar(); });
    }
    ~TLeitorDeFatias() { parar(); }
    TLeitorDeFatias(const TLeitorDeFatias&) = delete;
    TLeitorDeFatias& operator=(const TLeitorDeFatias&) = delete;

    // The next slice, or null after the last; the reading's error when it failed.
    TCopiaLote::TFatia* proxima()
    {
        platform::TMutexLock lock(FLock);
        FSinal.wait(lock, [this]() REQUIRES(FLock) { return !FProntas.empty() || FFim; });
        if (FProntas.empty()) {
            if (FErro)
                std::rethrow_exception(FErro);
            return nullptr;
        }
        TCopiaLote::TFatia* fatia = FProntas.front();
        FProntas.pop_front();
        return fatia;
    }

    // Stops the reading and waits for its thread: whether the closing step was made (only after the
    // batch's last slice); its error, when it failed.
    bool concluir()
    {
        parar();
        platform::TMutexLock lock(FLock);
        if (FErroDoFim)
            std::rethrow_exception(FErroDoFim);
        return FDepoisFeito;
    }

    // The slice proxima gave is written: its storage goes back to the reading.
    void devolver(TCopiaLote::TFatia* fatia)
    {
        {
            platform::TMutexLock lock(FLock);
            FLivres.push_back(fatia);
        }
        FSinal.notify_all();
    }

private:
    void parar()
    {
        {
            platform::TMutexLock lock(FLock);
            FParar = true;
        }
        FSinal.notify_all();
        if (FThread.joinable())
            FThread.join();
    }

    void executar()
    {
        for (;;) {
            TCopiaLote::TFatia* fatia = nullptr;
            {
                platform::TMutexLock lock(FLock);
                FSinal.wait(lock, [this]() REQUIRES(FLock) { return FParar || !FLivres.empty(); });
                if (FParar)
                    return;
                fatia = FLivres.back();
                FLivres.pop_back();
            }
            bool mais = false;
            std::exception_ptr erro;
            try {
                mais = FLer(*fatia);
            } catch (...) {
                erro = std::current_exception();
            }
            {
                platform::TMutexLock lock(FLock);
                if (erro)
                    FErro = erro;
                else
                    FProntas.push_back(fatia);
                FFim = !mais;
            }
            FSinal.notify_all();
            if (!mais) {
                if (!erro)
                    fechar();
                return;
            }
        }
    }

    void fechar()
    {
        {
            platform::TMutexLock lock(FLock);
            if (FParar || !FDepois)
                return;
        }
        std::exception_ptr erro;
        try {
            FDepois();
        } catch (...) {
            erro = std::current_exception();
        }
        platform::TMutexLock lock(FLock);
        FDepoisFeito = !erro;
        FErroDoFim = erro;
    }

    const TLer FLer;
    const std::function<void()> FDepois;
    std::array<TCopiaLote::TFatia, 2> FFatias;
    platform::TMutex FLock;
    std::condition_variable_any FSinal;
    std::vector<TCopiaLote::TFatia*> FLivres GUARDED_BY(FLock);
    std::deque<TCopiaLote::TFatia*> FProntas GUARDED_BY(FLock);
    bool FFim GUARDED_BY(FLock) = false;
    bool FParar GUARDED_BY(FLock) = false;
    std::exception_ptr FErro GUARDED_BY(FLock);
    bool FDepoisFeito GUARDED_BY(FLock) = false;
    std::exception_ptr FErroDoFim GUARDED_BY(FLock);
    std::thread FThread;
};

} // namespace

TCopiaLote::TCopiaLote(TKovraTransaction& aOrigem, TKovraTransaction& aLog, TInformar aInformar)
    : FOrigem(aOrigem), FLog(aLog), FInformar(std::move(aInformar)), FContagem(aOrigem, SqlContagem),
      FFatia(aOrigem, SqlFatia), FInsereCabecalho(aLog, SqlInsereLog), FInsereCampo(aLog, SqlInsereCampo)
{
}

TCopiaLote::~TCopiaLote() = default;

TCopiados TCopiaLote::copiar(int32_t ciclo, int32_t idMax, int32_t desde, const std::function<void()>& depoisDaLeitura)
{
    FLinhaRejeitada.clear();
    FCopiados = {};
    FGrupo.clear();
    FUsadas = {};
    TContagem contagem = medir(FCronometro, "contagem", [&] { return contar(ciclo, desde, idMax); });
    if (contagem.linhas == 0) {
        if (depoisDaLeitura)
            depoisDaLeitura();
        return FCopiados;
    }
    int total = contagem.linhas;
    FDeTotal = " / " + std::to_string(total) + " ";
    if (FLinhasCheio == 0)
        FLinhasCheio = linhasPorBloco();
    FPorBloco = linhasDoBloco(total, FLinhasCheio);
    FBloco = nullptr;

    int numero = 0;
    TLeitorDeFatias leitor(
        [this, desde, ate = contagem.ultimoId](TFatia& fatia) mutable {
            const bool mais = lerFatia(desde, ate, fatia);
            if (fatia.ultimoId == std::numeric_limits<int32_t>::max())
                return false;
            desde = fatia.ultimoId + 1;
            return mais;
        },
        depoisDaLeitura);
    for (bool mais = true; mais;) {
        TFatia* fatia = medir(FCronometro, "leitura", [&] { return leitor.proxima(); });
        if (!fatia)
            break;
        if (!FBloco) {
            FForma = FPorBloco < FLinhasCheio ? TForma{FPorBloco, FPorBloco}
                                              : formaCheia(FLinhasCheio, size_t(fatia->cabecalhos), fatia->usadas);
            FBloco = &bloco(FForma);
        }
        const std::vector<TLinha>& linhas = fatia->linhas;
        const std::vector<size_t>& ordem = fatia->ordem;
        for (size_t k = 0; k < ordem.size();) {
            // The rows of one header: all of them go, or none.
            const int32_t id = linhas[ordem[k]].cabecalho.id;
            size_t fim = k + 1;
            while (fim < ordem.size() && linhas[ordem[fim]].cabecalho.id == id)
                ++fim;
            const int linhasDoCabecalho = int(fim - k);
            if (numero + linhasDoCabecalho > total) {
                // Rows committed after the count. Before the first line the count may still grow;
                // after it, they wait for the next batch.
                if (numero > 0) {
                    mais = false;
                    break;
                }
                total = linhasDoCabecalho;
                FDeTotal = " / " + std::to_string(total) + " ";
            }
            if (numero == 0)
                FCopiados.primeiroId = id;
            FCopiados.ultimoId = id;
            for (size_t primeira = k; k < fim; ++k) {
                TLinha& linha = fatia->linhas[ordem[k]];
                linha.numero = ++numero;
                linha.insereCabecalho = k == primeira;
                agrupar(linha);
            }
        }
        // The group's rows live in the slice, whose storage goes back to the reading.
        gravarGrupo();
        leitor.devolver(fatia);
        if (FDepoisDaFatia)
            FDepoisDaFatia();
    }
    // A batch cut short by rows committed after its count was not read to its end.
    if (!leitor.concluir() && depoisDaLeitura)
        depoisDaLeitura();
    FCopiados.linhas = numero;
    return FCopiados;
}

TCopiaLote::TContagem TCopiaLote::contar(int32_t ciclo, int32_t desde, int32_t idMax)
{
    platform::TFIBInputMessage& entradas = FContagem.Inputs();
    entradas.SetInteger(0, ciclo);
    entradas.SetInteger(1, desde);
    entradas.SetInteger(2, idMax);
    FContagem.Open();
    TContagem contagem;
    if (FContagem.Next()) {
        contagem.linhas = FContagem.AsInteger(0);
        contagem.ultimoId = FContagem.AsInteger(1);
    }
    FContagem.Close();
    return contagem;
}

bool TCopiaLote::lerFatia(int32_t desde, int32_t ate, TFatia& fatia)
{
    platform::TFIBInputMessage& entradas = FFatia.Inputs();
    entradas.SetInteger(0, TamanhoFatia);
    entradas.SetInteger(1, desde);
    entradas.SetInteger(2, ate);
    FFatia.Open();
    fatia.usadas = 0;
    std::vector<TChave> chaves;
    while (FFatia.Next()) {
        if (fatia.usadas == fatia.linhas.size())
            fatia.linhas.emplace_back();
        TLinha& linha = fatia.linhas[fatia.usadas++];
        lerCabecalho(FFatia, linha.cabecalho);
        // The join's missing row, not any value of the field row's ID, says there is none.
        linha.comCampo = !FFatia.IsNull(ColunaCabecalhoDoCampo);
        linha.idCampo = FFatia.AsInteger(ColunaIdCampo);
        FFatia.ReadString(ColunaCampo, linha.campo);
        FFatia.ReadString(ColunaCampo + 1, linha.chave);
        FFatia.ReadString(ColunaCampo + 2, linha.oldValue);
        FFatia.ReadString(ColunaCampo + 3, linha.newValue);
        FFatia.ReadString(ColunaCampo + 4, linha.tipoCampo);
        chaves.push_back({linha.cabecalho.id, linha.comCampo, linha.idCampo});
    }
    fatia.ordem = ordem(chaves);
    fatia.cabecalhos = 0;
    for (size_t k = 0; k < fatia.ordem.size(); ++k) {
        const int32_t id = fatia.linhas[fatia.ordem[k]].cabecalho.id;
        if (k == 0 || id != fatia.linhas[fatia.ordem[k - 1]].cabecalho.id)
            ++fatia.cabecalhos;
        fatia.ultimoId = id;
    }
    return fatia.cabecalhos == TamanhoFatia;
}

size_t TCopiaLote::linhasPorBloco(int64_t bytesPorLinha)
{
    if (bytesPorLinha <= 0)
        return 1;
    return std::clamp<size_t>(OrcamentoMensagem / size_t(bytesPorLinha), 1, MaximoLinhasPorBloco);
}

size_t TCopiaLote::linhasDoBloco(int linhasDoLote, size_t linhasCheio)
{
    if (linhasDoLote >= 0 && size_t(linhasDoLote) >= linhasCheio)
        return linhasCheio;
    return std::min(LinhasBlocoCurto, linhasCheio);
}

TCopiaLote::TForma TCopiaLote::formaCheia(size_t linhasCheio, size_t cabecalhos, size_t linhas)
{
    if (linhas == 0)
        return {linhasCheio, linhasCheio};
    // Even counts only: a connection keeps every shape it prepared, and the ratio of a database's
    // rows drifts from batch to batch.
    size_t porBloco = (linhasCheio * cabecalhos + linhas - 1) / linhas;
    porBloco += porBloco % 2;
    return {std::clamp<size_t>(porBloco, 1, linhasCheio), linhasCheio};
}

platform::TFIBTypedStatement& TCopiaLote::bloco(TForma forma)
{
    std::unique_ptr<platform::TFIBTypedStatement>& comando = FBlocos[forma];
    if (!comando)
        comando = std::make_unique<platform::TFIBTypedStatement>(FLog, blocoDeInsercao(forma));
    return *comando;
}

std::string TCopiaLote::blocoDeInsercao(TForma forma)
{
    std::string entradas;
    std::string corpo;
    for (size_t i = 0; i < forma.cabecalhos; ++i)
        insercaoNoBloco("KOVRA_LOG", Colunas::Cabecalho, "H_", std::to_string(i), entradas, corpo);
    for (size_t i = 0; i < forma.campos; ++i)
        insercaoNoBloco("KOVRA_LOG_CAMPOS", Colunas::Campo, "C_", std::to_string(i), entradas, corpo);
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

void TCopiaLote::agrupar(const TLinha& linha)
{
    if (!cabe(linha, FUsadas, FForma))
        gravarGrupo();
    FGrupo.push_back(&linha);
    FUsadas.cabecalhos += linha.insereCabecalho;
    FUsadas.campos += linha.comCampo;
}

void TCopiaLote::gravarGrupo()
{
    if (FGrupo.empty())
        return;
    auto contarLinha = [this](const TLinha& linha) {
        FCopiados.cabecalhos += linha.insereCabecalho;
        FCopiados.campos += linha.comCampo;
        return " " + std::to_string(linha.numero) + FDeTotal;
    };
    try {
        medir(FCronometro, "escrita", [&] {
            adicionarEntradas(FBloco->Inputs(), FForma, FGrupo);
            FBloco->Execute();
        });
    } catch (const platform::EFIBConnectionLost&) {
        // No row is at fault, and nothing more can be written on this connection.
        throw;
    } catch (const std::exception&) {
        // The block is undone as a whole. The rows again one at a time meet the one the log
        // database rejects, fail with the database's own message for it, and tell the progress
        // lines just as far as that row.
        for (const TLinha* linha : FGrupo) {
            FInformar({contarLinha(*linha)});
            gravarLinha(*linha);
        }
        FGrupo.clear();
        FUsadas = {};
        return;
    }
    std::vector<std::string> linhas;
    linhas.reserve(FGrupo.size());
    for (const TLinha* linha : FGrupo)
        linhas.push_back(contarLinha(*linha));
    medir(FCronometro, "linhas", [&] { FInformar(std::move(linhas)); });
    FGrupo.clear();
    FUsadas = {};
}

void TCopiaLote::gravarLinha(const TLinha& linha)
{
    const TCabecalho& c = linha.cabecalho;
    const std::string naLinha = " (linha " + std::to_string(linha.numero) + " do lote: ";
    if (linha.insereCabecalho) {
        FLinhaRejeitada = naLinha + "KOVRA_LOG " + std::to_string(c.id) + ")";
        cabecalhoNasEntradas(FInsereCabecalho.Inputs(), 0, c);
        FInsereCabecalho.Execute();
    }
    if (linha.comCampo) {
        FLinhaRejeitada = naLinha + "KOVRA_LOG_CAMPOS " + std::to_string(linha.idCampo) + " de KOVRA_LOG " +
                          std::to_string(c.id) + ")";
        campoNasEntradas(FInsereCampo.Inputs(), 0, linha);
        FInsereCampo.Execute();
    }
    FLinhaRejeitada.clear();
}

size_t TCopiaLote::linhasPorBloco()
{
    auto resultado = TDatasetUtil::openSQL(&FLog, SqlBytesPorLinha, TParametros{});
    return linhasPorBloco(resultado->Fields(0)->AsLargeInt());
}

} // namespace kovra
