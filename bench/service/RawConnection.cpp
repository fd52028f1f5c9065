/*
 * Keeps one attachment to a Firebird database open through the client's object API, with a
 * long-lived read-only transaction and a count statement prepared in it. execute runs each SQL
 * text in a transaction of its own and commits it, and headersBetween reruns the prepared count,
 * which sees those commits. All calls report through the one FStatus, so they must not overlap on
 * the same object. close undoes the setup in reverse order.
 */
#include "RawConnection.h"

#include <firebird/Interface.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kovra::bench {

namespace {

using namespace Firebird;

IMaster* master()
{
    return fb_get_master_interface();
}

// Turns a failed client call into std::runtime_error carrying the server's text.
template <typename F> auto checked(F&& call)
{
    // Only FbException is translated; anything else passes through unchanged. The message is cut
    // to the buffer's size.
    try {
        return call();
    } catch (const FbException& e) {
        std::array<char, 1024> text{};
        master()->getUtilInterface()->formatStatus(text.data(), text.size(), e.getStatus());
        throw std::runtime_error(text.data());
    }
}

const char* const SqlContagem = "SELECT COUNT(*) FROM KOVRA_LOG WHERE ID BETWEEN ? AND ?";

} // namespace

RawConnection::RawConnection(const std::string& url, const std::string& user, const std::string& password)
    : FStatus(master()->getStatus())
{
    ThrowStatusWrapper status(FStatus);
    try {
        checked([&] {
            IUtil* util = master()->getUtilInterface();
            IXpbBuilder* dpb = util->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
            dpb->insertString(&status, isc_dpb_user_name, user.c_str());
            dpb->insertString(&status, isc_dpb_password, password.c_str());
            dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
            IProvider* provider = master()->getDispatcher();
            // The provider and the parameter block serve only to attach, so both are given back
            // whether or not that succeeds.
            try {
                FAttachment = provider->attachDatabase(&status, url.c_str(), dpb->getBufferLength(&status),
                                                       dpb->getBuffer(&status));
            } catch (...) {
                provider->release();
                dpb->dispose();
                throw;
            }
            provider->release();
            dpb->dispose();

            // Read-only read committed: sees new commits and holds back no garbage collection.
            IXpbBuilder* tpb = util->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
            tpb->insertTag(&status, isc_tpb_read);
            tpb->insertTag(&status, isc_tpb_read_committed);
            tpb->insertTag(&status, isc_tpb_rec_version);
            tpb->insertTag(&status, isc_tpb_nowait);
            try {
                FReader =
                    FAttachment->startTransaction(&status, tpb->getBufferLength(&status), tpb->getBuffer(&status));
            } catch (...) {
                tpb->dispose();
                throw;
            }
            tpb->dispose();
            FCount = FAttachment->prepare(&status, FReader, 0, SqlContagem, 3, 0);
            return 0;
        });
    } catch (...) {
        // A constructor that throws gets no destructor call, so what was opened so far is closed
        // here. close skips the members that are still null.
        close();
        throw;
    }
}

RawConnection::~RawConnection()
{
    close();
}

// Statement, transaction, attachment and status go in that order, because each depends on the ones
// after it. Every step has its own try, so a failure, such as a lost connection, does not keep the
// later ones from running.
void RawConnection::close() noexcept
{
    ThrowStatusWrapper status(FStatus);
    try {
        if (FCount)
            FCount->free(&status);
    } catch (...) {
    }
    FCount = nullptr;
    // A commit or detach that succeeds also releases the interface; only after a failure does it
    // have to be released by hand.
    try {
        if (FReader)
            FReader->commit(&status);
    } catch (...) {
        FReader->release();
    }
    FReader = nullptr;
    try {
        if (FAttachment)
            FAttachment->detach(&status);
    } catch (...) {
        FAttachment->release();
    }
    FAttachment = nullptr;
    if (FStatus)
        FStatus->dispose();
    FStatus = nullptr;
}

void RawConnection::execute(const std::string& sql)
{
    ThrowStatusWrapper status(FStatus);
    checked([&] {
        ITransaction* tra = FAttachment->startTransaction(&status, 0, nullptr);
        try {
            FAttachment->execute(&status, tra, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
            tra->commit(&status);
        } catch (...) {
            // A failed rollback is swallowed and the interface released instead, so that the throw
            // below still passes on the first error, not this one.
            try {
                tra->rollback(&status);
            } catch (...) {
                tra->release();
            }
            throw;
        }
        return 0;
    });
}

// Both bounds count: from 5 to 9 covers five IDs, and from greater than to gives 0.
int64_t RawConnection::headersBetween(int from, int to)
{
    ThrowStatusWrapper status(FStatus);
    return checked([&] {
        // The statement's own messages: two INTEGER parameters in, one BIGINT out.
        IMessageMetadata* in = FCount->getInputMetadata(&status);
        // Null until fetched, so that the handler below releases only what was obtained.
        IMessageMetadata* out = nullptr;
        try {
            out = FCount->getOutputMetadata(&status);
            std::vector<unsigned char> entrada(in->getMessageLength(&status));
            std::vector<unsigned char> saida(out->getMessageLength(&status));
            const int32_t limites[] = {from, to};
            for (unsigned i = 0; i < 2; ++i) {
                std::memcpy(entrada.data() + in->getOffset(&status, i), &limites[i], sizeof limites[i]);
                std::memset(entrada.data() + in->getNullOffset(&status, i), 0, sizeof(short));
            }
            // COUNT always returns exactly one row, so it comes back in the output message without
            // a cursor, and its null indicator needs no check.
            FCount->execute(&status, FReader, in, entrada.data(), out, saida.data());
            int64_t total = 0;
            std::memcpy(&total, saida.data() + out->getOffset(&status, 0), sizeof total);
            out->release();
            in->release();
            return total;
        } catch (...) {
            if (out)
                out->release();
            in->release();
            throw;
        }
    });
}

} // namespace kovra::bench
