#pragma once

#include "platform/firebird/FBClient.h"
#include "platform/firebird/IFIBConnectionUser.h"
#include "platform/firebird/Ref.h"
#include "platform/firebird/TComponent.h"
#include "platform/firebird/TFBCharset.h"
#include "platform/firebird/TFIBPreparedStatement.h"
#include "platform/firebird/TFIBStatementCache.h"
#include "platform/firebird/TStringList.h"

#include <memory>
#include <string>
#include <vector>

namespace kovra::platform {

class TpFIBTransaction;

// A database as its server sees it, whatever a connection string called it (host spelling, port,
// alias, a path through a link): two connections whose identities match reach the same file.
struct TFIBDatabaseIdentity {
    std::string Site;         // the server's host name, as the server itself gives it
    std::string FileName;     // the file's full name on that server, links resolved
    std::string FileId;       // the server's own id of the file (device and inode), hex; empty if not given
    std::string CreationDate; // "yyyy-mm-dd hh:mm:ss.ffff", from the database's header
};

// A connection to one Firebird database through the client library named by LibraryName.
//
// DBParams holds "name=value" lines: user_name, password, sql_role_name, lc_ctype (also
// sql_dialect and connect_timeout; an "isc_dpb_" prefix is accepted). The attachment's
// parameter block is built by the client's own builder, so an unknown name or a value the
// block cannot hold is an EFIBError before anything is sent. lc_ctype (default NONE) is the
// character set of all text on the wire; the layer converts it to and from UTF-8.
//
// Owns: the attachment, the cache of prepared statements, and owned components (usually its
// transactions). Closing first disarms bound event listeners, closes bound datasets and
// statements and rolls back bound active transactions.
//
// Threads: one thread at a time (a bound event listener queues its events from its own
// thread, which the client allows). The destructor closes and never throws.
class TpFIBDatabase : public TComponent {
public:
    explicit TpFIBDatabase(TComponent* AOwner = nullptr);
    ~TpFIBDatabase() override;

    // File name of the client library, loaded on the first Open. Throws EFIBError when
    // changed while connected.
    const std::string& LibraryName() const noexcept { return FLibraryName; }
    void SetLibraryName(const std::string& Value);

    // The connection string ("host/port:path" or a path). Throws when changed while connected.
    const std::string& DatabaseName() const noexcept { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);

    TStringList& DBParams() noexcept { return FDBParams; }
    const TStringList& DBParams() const noexcept { return FDBParams; }

    // Seconds Open waits for the server to answer before it gives up, when DBParams names no
    // connect_timeout; 0 leaves it to the client's configuration (minutes by default).
    int ConnectTimeout() const noexcept { return FConnectTimeout; }
    void SetConnectTimeout(int Seconds);

    // Attaches. Throws EFIBError with the client's text (wrong password, missing file) or the
    // layer's (library not found, unknown parameter, unsupported lc_ctype); a server that cannot
    // be reached (refused, silent past ConnectTimeout) is an EFIBConnectionLost whose text names
    // the database. A failed Open leaves nothing attached. Opening an open connection does
    // nothing.
    void Open();
    // Detaches after the bound components let go (see above). Never throws; closing a closed
    // connection does nothing.
    void Close() noexcept;
    bool Connected() const noexcept { return static_cast<bool>(FAttachment); }
    void SetConnected(bool Value);

    // Asks the server which database this connection reached (one round trip, no transaction).
    // Throws EFIBError when not connected or when the server fails the request.
    TFIBDatabaseIdentity Identity() const;

    // The rest is for the layer's components.

    // Valid while connected; throws EFIBError("Database is not connected") otherwise.
    Firebird::IAttachment* Attachment() const;
    fb::FBClient& Client() const;
    const TFBCharset& Charset() const noexcept { return FCharset; }
    unsigned SQLDialect() const noexcept { return 3; }

    // A prepared statement for this text, taken from the cache or prepared in Transaction's
    // handle. Throws EFIBError with the server's text for a statement that does not prepare.
    std::unique_ptr<TFIBPreparedStatement> PrepareStatement(const std::string& SQL, TpFIBTransaction& Transaction);
    // Back into the cache for the next user of the same text (freed when not connected).
    void ReleaseStatement(std::unique_ptr<TFIBPreparedStatement> Statement) noexcept;
    std::size_t CachedStatementCount() const noexcept { return FStatements.IdleCount(); }
    // Frees the idle prepared statements but those of the text Keep (a text without parameters,
    // as a query runs it; blanks and line ends around it do not count): their handles at the
    // server and what the client keeps for them. Statements lent out stay with their holders.
    void FreeCachedStatements(const std::string& Keep = std::string()) noexcept { FStatements.Clear(Keep); }

    void AddUser(IFIBConnectionUser* User);
    void RemoveUser(IFIBConnectionUser* User) noexcept;

private:
    // The attachment's parameter block; charset and timeout receive the lc_ctype and the
    // connect timeout in force (0: the client's own).
    std::vector<unsigned char> buildParameterBlock(fb::FBClient& client, std::string& charset, int& timeout) const;

    std::string FLibraryName;
    std::string FDatabaseName;
    TStringList FDBParams;
    int FConnectTimeout = 10;
    TFBCharset FCharset;
    fb::FBClient* FClient = nullptr;
    fb::Ref<Firebird::IAttachment> FAttachment;
    TFIBStatementCache FStatements;
    std::vector<IFIBConnectionUser*> FUsers;
};

} // namespace kovra::platform
