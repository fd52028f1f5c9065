#pragma once

#include "database/KovraDB.h"
#include "database/datasetUtil.h"
#include "transfer/TCabecalho.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovra {

// What one batch put in the log database.
struct TCopiados {
    int linhas = 0; // rows of the batch; 0 when there was nothing to copy
    std::uint64_t cabecalhos = 0;
    std::uint64_t campos = 0;
};

// The copy of one batch: reads at the source the `ciclo` lowest headers not above a given ID,
// each with all its field rows, and inserts them into the log database, each header once at its
// first row and each field row whose ID is above 0. NULL integers and texts arrive as 0 and empty
// texts; a NULL DATA reads as 0, which the parameter rule sends as NULL again.
//
// The rows go in groups through one EXECUTE BLOCK each, whose inputs are typed after the log
// database's own columns, so that values are converted and checked as single inserts would. The
// batch is put in order here (by header, then by field row, NULL first, as Firebird orders
// them): sorted in the server, the joined rows with their full-length texts cost several times
// the rest of the query. One progress line " n / N " is told per row once its group is in.
//
// Threads: the worker's, inside a run; one object per run, on the worker's two transactions,
// which it neither starts nor commits. Failures: errors of either database leave as they are. A
// group that the log database refuses is undone and written again a row at a time, so that the
// error is the database's own for the row at fault, which linhaRejeitada then names; a lost
// connection leaves at once.
class TCopiaLote final {
public:
    using TInformar = std::function<void(const std::string&)>;

    TCopiaLote(TKovraTransaction& aOrigem, TKovraTransaction& aLog, TInformar aInformar);

    // Copies the next batch; uncommitted in both transactions.
    TCopiados copiar(int32_t ciclo, int32_t idMax);

    // " (linha N do lote: KOVRA_LOG <id>)" or " (linha N do lote: KOVRA_LOG_CAMPOS <id> de
    // KOVRA_LOG <id>)" while a row the log database rejected is the last one written; empty
    // otherwise.
    const std::string& linhaRejeitada() const noexcept { return FLinhaRejeitada; }

    // The decisions of the copy that need no server.

    // Bounds of a group. Firebird 3 takes far larger blocks (messages of 3 MB and 4,096 inputs
    // were accepted), but the server's cost of a row grows again beyond about 16 rows a block,
    // and more with long declared texts, so the cap is 16 rows, and the budget lets a UTF8 table
    // of these columns (about 12.6 KB a row in the message) still fill it.
    static constexpr size_t OrcamentoMensagem = 256 * 1024;
    static constexpr size_t MaximoLinhasPorBloco = 16;

    // Batch rows per block, for a row that takes bytesPorLinha in the block's input message.
    static size_t linhasPorBloco(int64_t bytesPorLinha);

    // The block for a group of `linhas` batch rows: for each row a header insert and a field
    // insert, each run only when its ID input is not NULL, so that one text serves every group.
    static std::string blocoDeInsercao(size_t linhas);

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
        int32_t idCampo = 0;
        std::string campo;
        std::string chave;
        std::string oldValue;
        std::string newValue;
        std::string tipoCampo;
    };
    // Adds a row's inputs to a block's list: the header's and the field row's values, or NULLs for
    // what the row does not insert (linha null: a padding row). A DATA of 0 goes as NULL.
    static void adicionarEntradas(IParametroBuild& entradas, const TLinha* linha);

private:
    std::vector<platform::TBookmark> ordemDoLote(TKovraDataSet& lote);
    void gravar(TKovraDataSet& lote, const std::vector<platform::TBookmark>& ordem);
    void gravarGrupo(const std::string& bloco, size_t porBloco, const std::vector<TLinha>& grupo,
                     const std::function<void(int)>& progresso);
    void gravarLinha(const TLinha& linha);
    size_t linhasPorBloco();
    static TCopiados contar(TKovraDataSet& lote, const std::vector<platform::TBookmark>& ordem);

    TKovraTransaction& FOrigem;
    TKovraTransaction& FLog;
    const TInformar FInformar;
    std::string FLinhaRejeitada;
};

} // namespace kovra
