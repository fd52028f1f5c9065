/*
 * Times prepared inserts made directly through the Firebird client's object API. Attaching,
 * starting the transaction, preparing and reading the parameter layout happen once, before the
 * clock starts; each row then overwrites the same message buffer and executes the statement, and
 * the commit ends the timed span. Small owner structs give the client objects back on every way
 * out, and client errors leave as std::runtime_error.
 */
#include "RawPreparedInsert.h"

#include <firebird/Interface.h>

#include <array>
#include <chrono>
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

std::runtime_error toError(const FbException& e)
{
    std::array<char, 1024> text{};
    master()->getUtilInterface()->formatStatus(text.data(), text.size(), e.getStatus());
    return std::runtime_error(text.data());
}

// Releases a reference-counted client interface on every way out.
template <typename T> struct Released {
    T* p = nullptr;
    ~Released()
    {
        if (p != nullptr)
            p->release();
    }
};

// Writes a VARCHAR value as the client lays it out: a two-byte length, then the bytes without a
// terminator. CLIENTE gives the length 7 and seven bytes. Text longer than capacity is cut
// silently; capacity does not count the length prefix.
void putText(unsigned char* at, unsigned capacity, const std::string& text)
{
    const auto length = static_cast<unsigned short>(std::min<size_t>(text.size(), capacity));
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, text.data(), length);
}

} // namespace

// Writes the IDs firstId to firstId + rows - 1, so 1 and 3 give 1, 2 and 3. None of them may exist
// in a table keyed by ID.
double runRawPreparedInserts(const std::string& url, const std::string& user, const std::string& password,
                             const std::string& sql, int firstId, int rows)
{
    IStatus* rawStatus = master()->getStatus();
    ThrowStatusWrapper status(rawStatus);
    struct StatusOwner {
        IStatus* s;
        ~StatusOwner() { s->dispose(); }
    } statusOwner{rawStatus};

    try {
        IUtil* util = master()->getUtilInterface();
        IXpbBuilder* dpb = util->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
        struct XpbOwner {
            IXpbBuilder* b;
            ~XpbOwner() { b->dispose(); }
        } dpbOwner{dpb};
        dpb->insertString(&status, isc_dpb_user_name, user.c_str());
        dpb->insertString(&status, isc_dpb_password, password.c_str());
        dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");

        // Destructors run in reverse order of declaration, so metadata, statement and transaction
        // are released before the attachment, and that before the provider.
        Released<IProvider> provider{master()->getDispatcher()};
        Released<IAttachment> attachment{
            provider.p->attachDatabase(&status, url.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status))};
        Released<ITransaction> transaction{attachment.p->startTransaction(&status, 0, nullptr)};
        Released<IStatement> statement{attachment.p->prepare(&status, transaction.p, 0, sql.c_str(), SQL_DIALECT_V6,
                                                             IStatement::PREPARE_PREFETCH_METADATA)};
        Released<IMessageMetadata> input{statement.p->getInputMetadata(&status)};

        const unsigned count = input.p->getCount(&status);
        std::vector<unsigned char> message(input.p->getMessageLength(&status));
        std::vector<unsigned> offsets(count), nullOffsets(count), types(count), lengths(count);
        for (unsigned i = 0; i < count; ++i) {
            offsets[i] = input.p->getOffset(&status, i);
            nullOffsets[i] = input.p->getNullOffset(&status, i);
            // The lowest bit of a type code only marks the column as nullable; clearing it lets
            // one case below serve both forms.
            types[i] = input.p->getType(&status, i) & ~1u;
            lengths[i] = input.p->getLength(&status, i);
        }

        const auto start = std::chrono::steady_clock::now();
        for (int row = 0; row < rows; ++row) {
            const int id = firstId + row;
            // In the order of the statement's text parameters, since textIndex hands them out one
            // by one as the loop meets them.
            const std::string texts[] = {"CLIENTE", "usuario", "I", "observacao da linha " + std::to_string(id),
                                         "ID=" + std::to_string(id)};
            unsigned textIndex = 0;
            for (unsigned i = 0; i < count; ++i) {
                unsigned char* at = message.data() + offsets[i];
                // A zero null indicator means that the value is present.
                std::memset(message.data() + nullOffsets[i], 0, sizeof(short));
                switch (types[i]) {
                case SQL_LONG: {
                    const int32_t value = i == 0 ? id : 1;
                    std::memcpy(at, &value, sizeof value);
                    break;
                }
                case SQL_VARYING: putText(at, lengths[i], texts[textIndex++ % 5]); break;
                case SQL_TIMESTAMP: {
                    // The same moments as oleDateOfRow in the insert benchmark: row 30 gives 3
                    // January 2024, 12:00:30.
                    ISC_TIMESTAMP stamp{util->encodeDate(2024, 1, 1 + row % 28),
                                        util->encodeTime(12, 0, static_cast<unsigned>(row % 60), 0)};
                    std::memcpy(at, &stamp, sizeof stamp);
                    break;
                }
                default: throw std::runtime_error("unexpected parameter type in the benchmark statement");
                }
            }
            statement.p->execute(&status, transaction.p, input.p, message.data(), nullptr, nullptr);
        }
        transaction.p->commit(&status);
        // A commit that throws skips this line, and Released then releases the transaction; the
        // same holds for the statement below.
        transaction.p = nullptr; // commit released it
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        statement.p->free(&status);
        statement.p = nullptr;
        return seconds;
    } catch (const FbException& e) {
        throw toError(e);
    }
}

} // namespace kovra::bench
