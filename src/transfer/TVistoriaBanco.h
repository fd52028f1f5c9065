#pragma once

#include "database/KovraDB.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// A database as its server sees it: the server's host name, the file's full name there, the
// server's own id of the file and the database's creation time.
using TIdentidadeBanco = platform::TFIBDatabaseIdentity;

// The administrator's modes that keep the transfer off a database (gfix -shut, gfix -mode).
struct TModoBanco {
    int desligamento = 0; // MON$SHUTDOWN_MODE: 0 online, 1 multi, 2 single, 3 full
    bool somenteLeitura = false;

    bool emManutencao() const noexcept { return desligamento != 0 || somenteLeitura; }
    // In gfix's words: "shutdown single", "read_only", "shutdown multi, read_only"; empty online.
    std::string texto() const;
};

// Whether anything posts EVT_INS_KOVRA_LOG when audit rows are inserted. Desconhecido when a
// trigger's source is hidden (stripped) and none of the visible ones posts it.
enum class TGatilhoEvento { Posta, NaoPosta, Desconhecido };

// What the transfer needs to know about a database before it works on it: which database it is,
// whether the administrator has it in maintenance, and whether it holds the objects the transfer
// reads and writes. Reads only: nothing here changes a database.
//
// Stateless; any thread, with a connection that no other thread uses meanwhile. Every routine
// takes an open connection and runs its queries in a read-only transaction of its own, ended
// before it returns. The platform's EFIBError passes through unchanged (the connection's
// errors, a lost connection included).
class TVistoriaBanco final {
public:
    TVistoriaBanco() = delete;

    static TIdentidadeBanco identidade(TKovraDataBase& banco);
    // One database file: on the same server (host name as the server gives it), the same file (by
    // the server's id of it, else by its full name) and created at the same moment.
    static bool mesmoBanco(const TIdentidadeBanco& a, const TIdentidadeBanco& b) noexcept;
    // "<file> em <host>", for messages.
    static std::string descrever(const TIdentidadeBanco& identidade);

    static TModoBanco modo(TKovraDataBase& banco);

    // A trigger of KOVRA_LOG or KOVRA_LOG_CAMPOS, active, that posts the event in its own source or
    // in that of a procedure it calls.
    static TGatilhoEvento gatilhoDoEvento(TKovraDataBase& banco);

    // Whether KOVRA_LOG has an active unique index (a primary or unique key) on ID alone.
    static bool temChaveEmId(TKovraDataBase& banco);

    static bool temTabela(TKovraDataBase& banco, std::string_view tabela);
    // The columns of the list that the table lacks, in the list's order.
    static std::vector<std::string> colunasAusentes(TKovraDataBase& banco, std::string_view tabela,
                                                    std::span<const std::string_view> colunas);
    static bool temProcedimento(TKovraDataBase& banco, std::string_view procedimento);
    // The role the connection works under ("NONE" without one): the server drops a role that was
    // asked for and is not granted to the user, without an error.
    static std::string papelAtual(TKovraDataBase& banco);
};

} // namespace kovra
