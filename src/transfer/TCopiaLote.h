#pragma once

#include "database/KovraDB.h"
#include "platform/firebird/TFIBCursor.h"
#include "platform/firebird/TFIBTypedStatement.h"
#include "transfer/TCabecalho.h"
#include "transfer/TColunasAuditoria.h"
#include "transfer/TCronometro.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kovra {

// What one batch put in the log database.
struct TCopiados {
    int linhas = 0; // rows of the batch written; 0 when there was nothing to copy
    std::uint64_t cabecalhos = 0;
    std::uint64_t campos = 0;
    int32_t primeiroId = 0; // its lowest and highest header, when it wrote any
    int32_t ultimoId = 0;
};

// The copy of one batch: reads at the source the `ciclo` lowest headers not above a given ID,
// each with all its field rows, and inserts them into the log database, each header once at its
// first row and each of its field rows, whatever their IDs (a header without field rows is told
// by the join's missing row). NULL integers and texts arrive as 0 and empty texts; a NULL DATA
// reads as 0, which is sent as NULL again.
//
// The batch is counted first (its rows and its highest header), so that every progress line
// " n / N " carries its size, then streamed: read a slice of TamanhoFatia headers at a time with
// their field rows, put in order (by header, then by field row, as Firebird's ORDER BY would: the
// server would sort the joined rows at their full declared length), and written. A thread of the
// copy's own reads the next slice at the source while this one is written to the log database, so
// both servers' work and the conversions overlap; a batch of any size takes the memory of two
// slices. A header committed late inside the batch's range, after the count, is copied if its rows
// still fit the count; otherwise it and the rest wait for the next batch, so that a line never
// counts past N.
//
// The rows go in groups through one EXECUTE BLOCK each, whose inputs are typed after the log
// database's own columns, so that values are converted and checked as single inserts would; the
// block and the inserts are prepared once per connection and filled by position. A block has
// slots for headers and slots for field rows apart, as many header slots as the batch's first
// slice needs for a block's field rows: the server pays for every input of every execution, NULL
// or not, and a joined row of a header with several field rows sends its header once. A batch
// smaller than a full block goes through a short block of LinhasBlocoCurto rows, and each
// statement is prepared only when a batch first needs it. One progress line is told per row once
// its group is in.
//
// Threads: the worker's, inside a run; one object per run, on the worker's two transactions,
// which it neither starts nor commits. While a batch is copied the source's connection and
// transaction belong to the reading thread, which has ended when copiar returns or throws. Failures: errors of either
// database leave as they are. A group that the log database refuses is undone and written again a row at a time, so
// that the error is the database's own for the row at fault, which linhaRejeitada then names; a lost connection leaves
// at once.
class TCopiaLote final {
public:
    // Receives the progress lines of each group once it is in (of each row, when the rows go one
    // at a time).
    using TInformar = std::function<void(std::vector<std::string>)>;

    TCopiaLote(TKovraTransaction& aOrigem, TKovraTransaction& aLog, TInformar aInformar);
    ~TCopiaLote();

    // Copies the next batch of headers from desde up to idMax; uncommitted in both transactions.
    // depoisDaLeitura, when given, is made once on the source's transaction after the batch's last
    // read, on the reading thread while the last slices are written (or on the caller's, when
    // there was nothing to read or the batch was cut short): when copiar returns it was made, and
    // its error leaves copiar. When copiar throws, it may or may not have been made.
    TCopiados copiar(int32_t ciclo, int32_t idMax, int32_t desde = std::numeric_limits<int32_t>::min(),
                     const std::function<void()>& depoisDaLeitura = {});

    // A seam for tests: called after each slice of a batch is written, before the next is read.
    void setDepoisDaFatia(std::function<void()> aDepoisDaFatia) { FDepoisDaFatia = std::move(aDepoisDaFatia); }

    // For benchmarks: told how long each phase of the copy took ("contagem", "leitura",
    // "escrita", "linhas"), every time one ends.
    void setCronometro(TCronometro aCronometro) { FCronometro = std::move(aCronometro); }

    // " (linha N do lote: KOVRA_LOG <id>)" or " (linha N do lote: KOVRA_LOG_CAMPOS <id> de
    // KOVRA_LOG <id>)" while a row the log database rejected is the last one written; empty
    // otherwise.
    const std::string& linhaRejeitada() const noexcept { return FLinhaRejeitada; }

    // The decisions of the copy that need no server.

    // Headers read from the source at a time.
    static constexpr int32_t TamanhoFatia = 250;

    // Bounds of a group. Firebird 3 takes far larger blocks (messages of 3 MB and 4,096 inputs
    // were accepted), but the server's cost of a row grows again beyond about 16 rows a block,
    // and more with long declared texts, so the cap is 16 rows, and the budget lets a UTF8 table
    // of these columns (about 12.6 KB a row in the message) still fill it.
    static constexpr size_t OrcamentoMensagem = 256 * 1024;
    static constexpr size_t MaximoLinhasPorBloco = 16;
    // Rows of the short block, which a batch smaller than a full block goes through: the server
    // prepares a block in time that grows with its rows, and a small batch (a commit of a few
    // headers) would otherwise prepare the full block, far the costliest statement of its run,
    // to fill a part of it.
    static constexpr size_t LinhasBlocoCurto = 4;

    // Batch rows per block, for a row that takes bytesPorLinha in the block's input message.
    static size_t linhasPorBloco(int64_t bytesPorLinha);
    // Rows of the block a batch of linhasDoLote rows goes through, when a full block takes
    // linhasCheio: the short block for a batch smaller than a full one, the full block otherwise.
    static size_t linhasDoBloco(int linhasDoLote, size_t linhasCheio);

    // The slots of a block: headers and field rows.
    struct TForma {
        size_t cabecalhos = 0;
        size_t campos = 0;
        friend bool operator<(const TForma& a, const TForma& b)
        {
            return std::tie(a.cabecalhos, a.campos) < std::tie(b.cabecalhos, b.campos);
        }
    };
    // The full block's shape for a batch whose first slice has `linhas` rows of `cabecalhos`
    // headers, when a full block takes linhasCheio rows: a field slot for each row and as many
    // header slots as that many rows bring in headers, rounded up to an even number.
    static TForma formaCheia(size_t linhasCheio, size_t cabecalhos, size_t linhas);

    // The block for a shape: the header inserts, then the field inserts, each run only when its
    // first input is not NULL, so that one text serves every group. Inputs: each header slot's
    // columns in TColunasAuditoria::Cabecalho's order, then each field slot's in Campo's.
    static std::string blocoDeInsercao(TForma forma);

    // A batch row's place in the copy's order.
    struct TChave {
        int32_t id;
        bool comCampo;
        int32_t idCampo;
    };
    // The positions of rows in copy order: by header ID, then field rows by ID with a header's
    // missing field row first; equal keys keep their order.
    static std::vector<size_t> ordem(const std::vector<TChave>& chaves);

    // One batch row as the copy writes it.
    struct TLinha {
        int numero = 0;
        bool insereCabecalho = false;
        TCabecalho cabecalho;
        bool comCampo = false; // the row carries a field row (the join found one)
        int32_t idCampo = 0;
        std::string campo;
        std::string chave;
        std::string oldValue;
        std::string newValue;
        std::string tipoCampo;
    };

    // A slice of a batch as read: its rows (their storage kept from slice to slice), how many are
    // in use, their copy order and the highest header among them.
    struct TFatia {
        std::vector<TLinha> linhas;
        size_t usadas = 0;
        std::vector<size_t> ordem;
        int32_t cabecalhos = 0;
        int32_t ultimoId = 0;
    };

    // Whether a row fits a group that already fills `usadas` slots of a block of shape `forma`.
    static bool cabe(const TLinha& linha, TForma usadas, TForma forma)
    {
        return usadas.cabecalhos + linha.insereCabecalho <= forma.cabecalhos &&
               usadas.campos + linha.comCampo <= forma.campos;
    }

    // Sets the inputs of a block of shape `forma` for a group of rows that fits it: each header a
    // row inserts in the next header slot, each field row in the next field slot, NULLs in the
    // slots left over. A DATA of 0 goes as NULL. Entradas has the setters of a typed input
    // message.
    template <typename Entradas>
    static void adicionarEntradas(Entradas& entradas, TForma forma, const std::vector<const TLinha*>& grupo)
    {
        constexpr auto porCabecalho = unsigned(TColunasAuditoria::Cabecalho.size());
        constexpr auto porCampo = unsigned(TColunasAuditoria::Campo.size());
        const auto primeiroCampo = unsigned(forma.cabecalhos) * porCabecalho;
        unsigned cabecalhos = 0;
        unsigned campos = 0;
        for (const TLinha* linha : grupo) {
            if (linha->insereCabecalho)
                cabecalhoNasEntradas(entradas, porCabecalho * cabecalhos++, linha->cabecalho);
            if (linha->comCampo)
                campoNasEntradas(entradas, primeiroCampo + porCampo * campos++, *linha);
        }
        for (unsigned i = porCabecalho * cabecalhos; i < primeiroCampo; ++i)
            entradas.SetNull(i);
        for (unsigned i = primeiroCampo + porCampo * campos; i < primeiroCampo + porCampo * unsigned(forma.campos); ++i)
            entradas.SetNull(i);
    }

private:
    // A header's values as the inputs of its insert, from `i` on, in TColunasAuditoria::Cabecalho's
    // order; a field row's in TColunasAuditoria::Campo's.
    template <typename Entradas> static void cabecalhoNasEntradas(Entradas& entradas, unsigned i, const TCabecalho& c)
    {
        entradas.SetInteger(i++, c.id);
        entradas.SetString(i++, c.tabela);
        entradas.SetInteger(i++, c.idUsuario);
        entradas.SetString(i++, c.usuario);
        if (c.data == 0)
            entradas.SetNull(i++);
        else
            entradas.SetDateTime(i++, c.data);
        entradas.SetString(i++, c.tipoEvento);
        entradas.SetInteger(i++, c.codEmpresa);
        entradas.SetString(i++, c.observacao);
        entradas.SetString(i, c.chave);
    }
    template <typename Entradas> static void campoNasEntradas(Entradas& entradas, unsigned i, const TLinha& linha)
    {
        entradas.SetInteger(i++, linha.idCampo);
        entradas.SetInteger(i++, linha.cabecalho.id);
        entradas.SetString(i++, linha.campo);
        entradas.SetString(i++, linha.chave);
        entradas.SetString(i++, linha.oldValue);
        entradas.SetString(i++, linha.newValue);
        entradas.SetString(i, linha.tipoCampo);
    }
    // The batch as counted before it is read.
    struct TContagem {
        int linhas = 0;
        int32_t ultimoId = 0; // its highest header
    };
    TContagem contar(int32_t ciclo, int32_t desde, int32_t idMax);
    // The slice of headers from desde up to ate into fatia, in copy order; false when it is the
    // batch's last. Runs on the reading thread.
    bool lerFatia(int32_t desde, int32_t ate, TFatia& fatia);
    void gravarGrupo();
    void gravarLinha(const TLinha& linha);
    size_t linhasPorBloco();
    // The block of a shape, prepared on first use on this connection.
    platform::TFIBTypedStatement& bloco(TForma forma);
    // Adds a row to the group, writing the group first when the row does not fit it.
    void agrupar(const TLinha& linha);

    TKovraTransaction& FOrigem;
    TKovraTransaction& FLog;
    const TInformar FInformar;
    std::function<void()> FDepoisDaFatia;
    TCronometro FCronometro;
    std::string FLinhaRejeitada;

    platform::TFIBCursor FContagem;
    platform::TFIBCursor FFatia;
    std::map<TForma, std::unique_ptr<platform::TFIBTypedStatement>> FBlocos;
    platform::TFIBTypedStatement FInsereCabecalho;
    platform::TFIBTypedStatement FInsereCampo;
    size_t FLinhasCheio = 0; // rows of the full block, once read from the log database
    // The rows of the batch's block; its shape, once the first slice has come; the block.
    size_t FPorBloco = 0;
    TForma FForma;
    platform::TFIBTypedStatement* FBloco = nullptr;

    // The group being filled (its rows live in the slice being written), and the batch's
    // progress.
    std::vector<const TLinha*> FGrupo;
    TForma FUsadas; // the group's slots
    std::string FDeTotal;
    TCopiados FCopiados;
};

} // namespace kovra
