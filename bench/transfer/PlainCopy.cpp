/*
 * Copies audit headers and their field rows from one Firebird database to another through two
 * attachments, each with one transaction that lives for the whole run. A joined query fetches a
 * batch of headers with their fields, and each fetched row is split into a header insert, when its
 * header ID is new, and a field insert, when it has a field. Values move as raw message bytes from
 * the row buffer to the insert buffers. After each batch both sides commit, and the last header ID
 * becomes the starting point of the next.
 */
#include "PlainCopy.h"

#include <firebird/Interface.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kovra::bench {

namespace {

using namespace Firebird;

// FIRST sits inside the derived table, so it limits headers and not joined rows: with 1000 headers
// of 3 fields each, a batch is 3000 rows and no header is split between two batches. The outer
// ORDER BY keeps the rows of one header together, which the copy loop relies on to insert it once.
// Parameter 0 is the limit, parameter 1 the last ID already copied.
const char* const SqlLote =
    "SELECT KOVRA_LOG.ID, KOVRA_LOG.TABELA, KOVRA_LOG.ID_USUARIO, KOVRA_LOG.USUARIO, KOVRA_LOG.DATA, "
    "KOVRA_LOG.TIPOEVENTO, KOVRA_LOG.CODEMPRESA, KOVRA_LOG.OBSERVACAO, KOVRA_LOG.KOVRA_LOG_CHAVE, "
    "KOVRA_LOG_CAMPOS.ID ID_CAMPOS, KOVRA_LOG_CAMPOS.CAMPO, KOVRA_LOG_CAMPOS.CHAVE, KOVRA_LOG_CAMPOS.OLDVALUE, "
    "KOVRA_LOG_CAMPOS.NEWVALUE, KOVRA_LOG_CAMPOS.TIPOCAMPO "
    "FROM (SELECT FIRST (?) KOVRA_LOG.ID, KOVRA_LOG.TABELA, KOVRA_LOG.ID_USUARIO, KOVRA_LOG.USUARIO, KOVRA_LOG.DATA, "
    "KOVRA_LOG.TIPOEVENTO, KOVRA_LOG.CODEMPRESA, KOVRA_LOG.OBSERVACAO, KOVRA_LOG.CHAVE KOVRA_LOG_CHAVE "
    "FROM KOVRA_LOG WHERE KOVRA_LOG.ID > ? ORDER BY KOVRA_LOG.ID) KOVRA_LOG "
    "LEFT JOIN KOVRA_LOG_CAMPOS ON KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG "
    "ORDER BY KOVRA_LOG.ID, KOVRA_LOG_CAMPOS.ID";
const char* const SqlCabecalho = "INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, "
                                 "CODEMPRESA, OBSERVACAO, CHAVE) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const SqlCampo = "INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, "
                             "TIPOCAMPO) VALUES (?, ?, ?, ?, ?, ?, ?)";

// Batch columns feeding each insert's parameters, by position.
constexpr std::array<unsigned, 9> DoCabecalho{0, 1, 2, 3, 4, 5, 6, 7, 8};
// The indexes follow the select list of SqlLote, so a change there must be made here too.
// Parameter 1, ID_KOVRA_LOG, takes column 0, the header's ID, and parameter 3, CHAVE, takes column
// 11, the field's own key, while the header's key is column 8.
constexpr std::array<unsigned, 7> DoCampo{9, 0, 10, 11, 12, 13, 14};

IMaster* master()
{
    return fb_get_master_interface();
}

IAttachment* conectar(ThrowStatusWrapper& st, const std::string& url, const Credenciais& login)
{
    // Both ends attach with the same character set, so text has the same encoding and byte lengths
    // in both messages, as the raw copy in copiarCampo needs.
    IXpbBuilder* dpb = master()->getUtilInterface()->getXpbBuilder(&st, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&st, isc_dpb_user_name, login.user.c_str());
    dpb->insertString(&st, isc_dpb_password, login.password.c_str());
    dpb->insertString(&st, isc_dpb_lc_ctype, "UTF8");
    IProvider* prov = master()->getDispatcher();
    IAttachment* att = prov->attachDatabase(&st, url.c_str(), dpb->getBufferLength(&st), dpb->getBuffer(&st));
    prov->release();
    // The attach call reads the builder's own buffer, so the builder can go only after it. The
    // caller owns the returned attachment and must detach it.
    dpb->dispose();
    return att;
}

ITransaction* iniciar(ThrowStatusWrapper& st, IAttachment* att)
{
    // Read committed lets each new batch see rows committed since the one before; rec_version
    // reads the last committed version of a row that another transaction is changing, and nowait
    // makes a lock conflict fail at once.
    const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                                 isc_tpb_rec_version};
    return att->startTransaction(&st, sizeof tpb, tpb);
}

// Copies one batch column into one insert parameter: both sides share the schema, so the bytes
// (and the NULL flag) carry over as they are.
void copiarCampo(ThrowStatusWrapper& st, IMessageMetadata* de, const unsigned char* origem, unsigned coluna,
                 IMessageMetadata* para, unsigned char* destino, unsigned parametro)
{
    std::memcpy(destino + para->getNullOffset(&st, parametro), origem + de->getNullOffset(&st, coluna), sizeof(short));
    // For SQL_VARYING, getLength leaves out the 2-byte length prefix that precedes the text: a
    // VARCHAR(20) in UTF8 reports 80 bytes and 82 are copied. Without the extra 2, the end of a
    // full value would be lost.
    std::memcpy(destino + para->getOffset(&st, parametro), origem + de->getOffset(&st, coluna),
                para->getLength(&st, parametro) + (para->getType(&st, parametro) == SQL_VARYING ? 2 : 0));
}

} // namespace

long copiarDireto(const std::string& origem, const std::string& destino, const Credenciais& login, int ciclo)
{
    IStatus* status = master()->getStatus();
    // The wrapper turns an error status into an FbException, which is why no call below checks a
    // result.
    ThrowStatusWrapper st(status);
    long linhas = 0;
    try {
        IAttachment* de = conectar(st, origem, login);
        IAttachment* para = conectar(st, destino, login);
        ITransaction* trDe = iniciar(st, de);
        ITransaction* trPara = iniciar(st, para);

        IStatement* lote = de->prepare(&st, trDe, 0, SqlLote, 3, IStatement::PREPARE_PREFETCH_METADATA);
        IStatement* cabecalho = para->prepare(&st, trPara, 0, SqlCabecalho, 3, IStatement::PREPARE_PREFETCH_METADATA);
        IStatement* campo = para->prepare(&st, trPara, 0, SqlCampo, 3, IStatement::PREPARE_PREFETCH_METADATA);
        IMessageMetadata* loteIn = lote->getInputMetadata(&st);
        IMessageMetadata* loteOut = lote->getOutputMetadata(&st);
        IMessageMetadata* cabIn = cabecalho->getInputMetadata(&st);
        IMessageMetadata* campoIn = campo->getInputMetadata(&st);
        // Message sizes and offsets come from the server's metadata, so each buffer is valid only
        // with the metadata it was sized from.
        std::vector<unsigned char> bufLoteIn(loteIn->getMessageLength(&st));
        std::vector<unsigned char> row(loteOut->getMessageLength(&st));
        std::vector<unsigned char> bufCab(cabIn->getMessageLength(&st));
        std::vector<unsigned char> bufCampo(campoIn->getMessageLength(&st));

        int ultimo = 0;
        // One pass is one batch, and the pass that fetches nothing ends the loop: 2500 headers
        // with ciclo 1000 take passes of 1000, 1000, 500 and 0. Starting from 0 means only headers
        // with a positive ID are copied.
        for (;;) {
            *reinterpret_cast<int*>(&bufLoteIn[loteIn->getOffset(&st, 0)]) = ciclo;
            *reinterpret_cast<short*>(&bufLoteIn[loteIn->getNullOffset(&st, 0)]) = 0;
            *reinterpret_cast<int*>(&bufLoteIn[loteIn->getOffset(&st, 1)]) = ultimo;
            *reinterpret_cast<short*>(&bufLoteIn[loteIn->getNullOffset(&st, 1)]) = 0;
            IResultSet* rs = lote->openCursor(&st, trDe, loteIn, bufLoteIn.data(), loteOut, 0);
            int idAnterior = 0;
            long noLote = 0;
            while (rs->fetchNext(&st, row.data()) == IStatus::RESULT_OK) {
                int id = *reinterpret_cast<int*>(&row[loteOut->getOffset(&st, 0)]);
                // Zero can stand for "no header yet", since the query returns only IDs above 0. A
                // header with 3 fields arrives as 3 rows and adds 4 to linhas: one header and
                // three fields.
                if (id != idAnterior) {
                    idAnterior = id;
                    for (unsigned p = 0; p < DoCabecalho.size(); ++p)
                        copiarCampo(st, loteOut, row.data(), DoCabecalho[p], cabIn, bufCab.data(), p);
                    cabecalho->execute(&st, trPara, cabIn, bufCab.data(), nullptr, nullptr);
                    ++linhas;
                }
                // The LEFT JOIN gives a header without fields one row with a NULL field ID; the
                // header is still copied, but there is no field to insert.
                if (!*reinterpret_cast<short*>(&row[loteOut->getNullOffset(&st, 9)]) &&
                    *reinterpret_cast<int*>(&row[loteOut->getOffset(&st, 9)]) > 0) {
                    for (unsigned p = 0; p < DoCampo.size(); ++p)
                        copiarCampo(st, loteOut, row.data(), DoCampo[p], campoIn, bufCampo.data(), p);
                    campo->execute(&st, trPara, campoIn, bufCampo.data(), nullptr, nullptr);
                    ++linhas;
                }
                ++noLote;
            }
            // A retaining commit leaves cursors open, and lote cannot open its next one while this
            // is. The same commit keeps both transaction handles usable for the next batch.
            rs->close(&st);
            trDe->commitRetaining(&st);
            trPara->commitRetaining(&st);
            if (noLote == 0)
                break;
            ultimo = idAnterior;
        }
        // A plain commit ends the transactions, which must happen before detach, as Firebird
        // refuses to detach with one still active.
        trDe->commit(&st);
        trPara->commit(&st);
        for (IReferenceCounted* r : {static_cast<IReferenceCounted*>(loteIn), static_cast<IReferenceCounted*>(loteOut),
                                     static_cast<IReferenceCounted*>(cabIn), static_cast<IReferenceCounted*>(campoIn)})
            r->release();
        lote->free(&st);
        cabecalho->free(&st);
        campo->free(&st);
        de->detach(&st);
        para->detach(&st);
    } catch (const FbException& e) {
        char texto[1024];
        // The message is formatted into the fixed buffer, so callers handle a standard exception
        // and need nothing from the Firebird client.
        master()->getUtilInterface()->formatStatus(texto, sizeof texto, e.getStatus());
        status->dispose();
        throw std::runtime_error(texto);
    }
    status->dispose();
    return linhas;
}

} // namespace kovra::bench
