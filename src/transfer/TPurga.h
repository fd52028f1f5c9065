#pragma once

#include "database/KovraDB.h"
#include "transfer/TCabecalho.h"
#include "transfer/TConflitos.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovra {

// The purge: deletes at the source every header, up to the log database's highest ID, that the
// log database already holds as the same row (its field rows go with it, by the source's
// cascade). A candidate the log database lacks was committed after a higher ID had been copied:
// it stays, and the next batch copies it like any other. A candidate whose ID the log database
// holds with other content was never copied: it stays too, and is returned as a conflict.
//
// The source is read a page of TamanhoLista headers at a time; each page costs one question to the
// log database and one or a few deletes, with statement texts that never change, so their
// prepared forms are reused; values go by position into typed messages, and rows are read a column
// at a time as the type the comparison needs. Each statement is prepared when a page first needs
// it, and a list of a few IDs goes through a short list statement: a purge of a small batch
// prepares neither list of a thousand inputs.
//
// Threads: the worker's, inside a run, on the worker's two transactions; a last page's deletes
// left for later (purgarAdiando) are made on whichever thread holds the source's transaction then
// (the copy's reading thread). The deletes stay uncommitted for the run to commit or roll back.
// Failures: errors of either database leave as they are (a layer error names the connection it
// came through); what was deleted before is undone by the run's rollback.
class TPurga final {
public:
    // Headers per page, and IDs per list statement. Firebird takes at most 1500 values in one IN
    // list.
    static constexpr size_t TamanhoLista = 1000;
    // IDs per short list statement, which takes a list of at most this many IDs: the server
    // prepares it in a small part of the time the full list takes, and a small batch's purge
    // never needs the full one.
    static constexpr size_t TamanhoListaCurta = 16;
    // Runs of consecutive IDs at least this long are deleted by range, the rest by list.
    static constexpr size_t MenorFaixa = 16;

    // Purges what the log database holds of the source's headers up to maximoLog, and returns
    // those it left for holding other content.
    static TConflitos purgarCopiados(TKovraTransaction& origem, TKovraTransaction& log, int32_t maximoLog);

    struct TFaixa {
        int32_t desde;
        int32_t ate;
    };
    // Deletes of one page: runs of consecutive IDs, and the rest.
    struct TApagar {
        std::vector<TFaixa> faixas;
        std::vector<int32_t> avulsos;
        bool vazio() const noexcept { return faixas.empty() && avulsos.empty(); }
    };

    // A purge whose last page is decided but not deleted yet.
    struct TAdiada {
        TConflitos conflitos;
        TApagar apagar; // the last page's deletes
        // Once apagar is made, none of the source's headers up to maximoLog that the purge read
        // is left: every one of them was held by the log database as the same row.
        bool completa = true;
    };
    // Purges as purgarCopiados does, but for the last page's deletes, which it returns to be made
    // later in the same transaction (apagar): a purge of one page then costs the source only its
    // read until they are made.
    static TAdiada purgarAdiando(TKovraTransaction& origem, TKovraTransaction& log, int32_t maximoLog);
    // Makes a page's deletes at the source. Repeating it deletes nothing more.
    static void apagar(TKovraTransaction& origem, const TApagar& partes);

    // The decisions of the purge that need no server.
    // Splits ids (ascending, at most TamanhoLista) into runs of MenorFaixa or more consecutive IDs,
    // each deleted by range, and the rest, deleted in one list. A run names exactly the IDs the
    // list would.
    static TApagar dividir(const std::vector<int32_t>& ids);

    // Whether the log database is asked about a page (ascending, not empty) by range rather than
    // by list: a range is one walk along the key where a list is a lookup for each ID, and it
    // returns at most twice the page's headers.
    static bool densa(const std::vector<int32_t>& ids);

    // The inputs of one list statement: ids (1 to TamanhoLista of them), the last one repeated to
    // fill the list.
    static std::vector<int32_t> idsDaLista(const std::vector<int32_t>& ids);

    // How many inputs the list statement for `ids` IDs (1 to TamanhoLista) takes: the short list's
    // when they fit it, the full list's otherwise.
    static size_t tamanhoDaLista(size_t ids);
    // The inputs of the list statement for ids: as idsDaLista, filled to tamanhoDaLista.
    static std::vector<int32_t> idsDaListaAjustada(const std::vector<int32_t>& ids);

    // Of one page of candidates, the IDs that the log database holds as the same row (noLog: what
    // it holds of those IDs, several rows of one ID only when its ID is not a key); the
    // candidates it holds with other content are added to conflitos.
    static std::vector<int32_t> copiados(const std::vector<TCabecalho>& candidatos,
                                         const std::vector<TCabecalho>& noLog, TConflitos& conflitos);
};

} // namespace kovra
