#pragma once

#include "platform/firebird/TFIBCursor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kovra {

// A KOVRA_LOG header as the copy reads and writes it: NULL integers and texts read as 0 and empty
// texts, a NULL DATA as 0 (which the copy sends as NULL again). Two rows that read the same here
// are the same row for the log database.
//
// A plain value; any thread may use its own copies.
struct TCabecalho {
    int32_t id = 0;
    std::string tabela;
    int32_t idUsuario = 0;
    std::string usuario;
    double data = 0;
    std::string tipoEvento;
    int32_t codEmpresa = 0;
    std::string observacao;
    std::string chave;
};

// Reads the current row of a cursor whose first columns are TColunasAuditoria::Cabecalho, in that
// order, into c (its texts keep their storage). Conversion errors of the layer pass on.
void lerCabecalho(const platform::TFIBCursor& cursor, TCabecalho& c);

// The columns in which two headers of the same ID differ, in the table's order; empty when they
// are the same row. Timestamps keep a ten-thousandth of a second, and the day fractions they
// travel as are compared to well under that.
std::vector<std::string> diferencas(const TCabecalho& a, const TCabecalho& b);

} // namespace kovra
