/*
 * Holds one connection to a Firebird server and lends out prepared statements over it. Open turns
 * the DBParams lines into a parameter block, attaches with it, stores the client, charset and
 * attachment, then tells the registered users. Close goes the other way: users let go first, then
 * idle statements are freed, then the attachment is detached. FAttachment decides whether the
 * object counts as connected, so the order in which it is set and dropped matters to the users
 * called in between. Identity and PrepareStatement work on the open attachment and throw without
 * one.
 */
#include "platform/firebird/TpFIBDatabase.h"

#include "platform/firebird/EFIBConnectionLost.h"

#include "platform/firebird/Disposable.h"
#include "platform/firebird/Status.h"
#include "platform/firebird/TKeepAlive.h"
#include "platform/firebird/TpFIBTransaction.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>

namespace kovra::platform {

namespace {

enum class DpbKind { String, Int };

struct DpbItem {
    const char* name;
    unsigned char tag;
    DpbKind kind;
};

// Names stand here in lower case and without a prefix, because buildParameterBlock lowers and
// strips a name before it compares exactly. The kind decides between insertInt and insertString. A
// new parameter needs just a row here, unless its value is also wanted outside the block, as
// lc_ctype and connect_timeout are.
constexpr DpbItem DpbItems[] = {
    {"user_name", isc_dpb_user_name, DpbKind::String},
    {"password", isc_dpb_password, DpbKind::String},
    {"sql_role_name", isc_dpb_sql_role_name, DpbKind::String},
    {"lc_ctype", isc_dpb_lc_ctype, DpbKind::String},
    {"sql_dialect", isc_dpb_sql_dialect, DpbKind::Int},
    {"connect_timeout", isc_dpb_connect_timeout, DpbKind::Int},
};

std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    // The cast keeps bytes above 127, common in UTF-8 text, from reaching isspace as negative
    // values, which is undefined. The kept range is half open, so a blank string ends with b equal
    // to e and yields an empty result.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// A parameter's value as a whole number, all of it.
int wholeNumber(const std::string& name, const std::string& value)
{
    const std::string text = trim(value);
    try {
        // stoi stops at the first character it cannot use, so the count is compared with the full
        // length: "10s" gives 10 with used 2 against size 3 and is refused. An empty text and a
        // number too large for int both throw kinds of logic_error.
        std::size_t used = 0;
        const int number = std::stoi(text, &used);
        if (used == text.size())
            return number;
    } catch (const std::logic_error&) {
        // not a number, or out of range: the same message
    }
    throw EFIBError("Connection parameter \"" + name + "\" needs a whole number, not \"" + value + "\"");
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TpFIBDatabase::TpFIBDatabase(TComponent* AOwner) : TComponent(AOwner), FLibraryName("libfbclient.so.2") {}

TpFIBDatabase::~TpFIBDatabase()
{
    // Owned transactions and queries refer to this connection: free them while it is whole.
    DestroyComponents();
    Close();
    // The list is copied and emptied first, so a user that calls RemoveUser from its callback does
    // not disturb the loop. Users must drop their pointer to this object here, as TpFIBQuery does,
    // since it is about to vanish.
    auto users = FUsers;
    FUsers.clear();
    for (auto* user : users)
        user->ConnectionDestroying();
}

void TpFIBDatabase::SetLibraryName(const std::string& Value)
{
    // Assigning the present value again is accepted while connected, so reapplying the same
    // settings does not throw.
    if (Connected() && Value != FLibraryName)
        throw EFIBError("Cannot change the client library of an open connection");
    FLibraryName = Value;
}

void TpFIBDatabase::SetDatabaseName(const std::string& Value)
{
    if (Connected() && Value != FDatabaseName)
        throw EFIBError("Cannot change the database name of an open connection");
    FDatabaseName = Value;
}

void TpFIBDatabase::SetConnectTimeout(int Seconds)
{
    if (Seconds < 0)
        throw EFIBError("The connect timeout cannot be negative");
    FConnectTimeout = Seconds;
}

void TpFIBDatabase::SetConnected(bool Value)
{
    if (Value)
        Open();
    else
        Close();
}

// charset and timeout are written only when a value is found, so the caller must pass them in
// holding its defaults, as Open does with an empty name and 0.
std::vector<unsigned char> TpFIBDatabase::buildParameterBlock(fb::FBClient& client, std::string& charset,
                                                              int& timeout) const
{
    fb::Status status(client);
    fb::Disposable<Firebird::IXpbBuilder> dpb(
        client.util()->getXpbBuilder(&status, Firebird::IXpbBuilder::DPB, nullptr, 0));
    bool timeoutGiven = false;
    for (const std::string& line : FDBParams.Lines()) {
        if (trim(line).empty())
            continue;
        // The first "=" splits the line, so a value may contain more of them: "Password=a=b" gives
        // the name "password" and the value "a=b". Without any "=", the whole line is the name and
        // the value is empty. String values keep their surrounding blanks.
        std::size_t eq = line.find('=');
        std::string name = lower(trim(line.substr(0, eq)));
        std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // The prefix is 8 characters long and is tested after lowering, so "ISC_DPB_USER_NAME"
        // also ends up as "user_name".
        if (name.rfind("isc_dpb_", 0) == 0)
            name = name.substr(8);
        auto item =
            std::find_if(std::begin(DpbItems), std::end(DpbItems), [&](const DpbItem& i) { return name == i.name; });
        if (item == std::end(DpbItems))
            throw EFIBError("Unknown connection parameter \"" + trim(line.substr(0, eq)) + "\"");
        if (name == "lc_ctype")
            charset = trim(value);
        if (name == "connect_timeout")
            timeoutGiven = true;
        // What the builder refuses is named by the parameter.
        auto put = [&](const auto& insert) {
            try {
                insert();
            } catch (const EFIBError& error) {
                RethrowWithContext(error, "Connection parameter \"" + name + "\" cannot be used");
            }
        };
        if (item->kind == DpbKind::Int) {
            const int number = wholeNumber(name, value);
            put([&] { dpb->insertInt(&status, item->tag, number); });
            if (item->tag == isc_dpb_connect_timeout)
                timeout = number;
        } else {
            // The classic block carries a string's length in one byte; longer values come out
            // of the builder as a block the client later refuses.
            if (value.size() > 255)
                throw EFIBError("Connection parameter \"" + name + "\" is longer than 255 bytes");
            // insertString takes a C string, so everything after a NUL would be dropped without
            // notice.
            if (value.find('\0') != std::string::npos)
                throw EFIBError("Connection parameter \"" + name + "\" holds a NUL character");
            put([&] { dpb->insertString(&status, item->tag, value.c_str()); });
        }
    }
    // A line in DBParams wins over the property even when it says 0, which is why a flag is kept
    // instead of testing timeout. With "connect_timeout=0" the flag is set and FConnectTimeout is
    // not added.
    if (!timeoutGiven && FConnectTimeout > 0) {
        dpb->insertInt(&status, isc_dpb_connect_timeout, FConnectTimeout);
        timeout = FConnectTimeout;
    }
    // The buffer belongs to the builder, which dpb disposes of on return, so the bytes are copied
    // out.
    const unsigned char* buffer = dpb->getBuffer(&status);
    return std::vector<unsigned char>(buffer, buffer + dpb->getBufferLength(&status));
}

void TpFIBDatabase::Open()
{
    if (Connected())
        return;
    if (FDatabaseName.empty())
        throw EFIBError("Database name is empty");
    // Loading the library, building the block and checking the charset come before the attach, so
    // a mistake in the settings throws without contacting the server.
    fb::FBClient& client = fb::FBClient::load(FLibraryName);
    std::string charsetName;
    int timeout = 0;
    std::vector<unsigned char> dpb = buildParameterBlock(client, charsetName, timeout);
    TFBCharset charset(charsetName);

    fb::Status status(client);
    // A local holds the new attachment until the attach has succeeded; a throw before that leaves
    // the object's own fields as they were.
    fb::Ref<Firebird::IAttachment> attachment;
    try {
        fb::Ref<Firebird::IProvider> provider(client.master()->getDispatcher());
        attachment.reset(
            provider->attachDatabase(&status, FDatabaseName.c_str(), static_cast<unsigned>(dpb.size()), dpb.data()));
    } catch (const EFIBConnectionLost& e) {
        // The client names only the host, and a server silent past the limit reads as a
        // rejected connection: say which database, and what the limit was.
        const std::string limit = timeout > 0 ? " (connect timeout " + std::to_string(timeout) + " s)" : "";
        // The type, error code and SQL state are carried over, so callers that react to a lost
        // connection still can. Other errors, such as a wrong password, are not caught here and
        // pass unchanged.
        throw EFIBConnectionLost("Cannot open database \"" + FDatabaseName + "\"" + limit + ": " + e.what(),
                                 e.ErrorCode(), e.SQLState());
    }
    // Connected becomes true once FAttachment is set, so the client and charset are in place
    // before it and before a user is told.
    FClient = &client;
    FCharset = charset;
    FAttachment = std::move(attachment);
    TKeepAlive::Tune();

    auto users = FUsers;
    try {
        for (auto* user : users)
            user->ConnectionOpened();
    } catch (...) {
        // One user's failure undoes the whole opening. Close then calls ConnectionClosing on users
        // that never got ConnectionOpened too, so implementations must accept that.
        Close();
        throw;
    }
}

void TpFIBDatabase::Close() noexcept
{
    if (!Connected())
        return;
    // A copy is walked because closing a user may take it off FUsers: a TpFIBQuery that runs on
    // its transaction's database calls RemoveUser from its Close.
    auto users = FUsers;
    // Lower ClosingOrder goes first; a TpFIBQuery answers 1. The stable sort keeps users of equal
    // order in the sequence they registered.
    std::stable_sort(users.begin(), users.end(), [](IFIBConnectionUser* a, IFIBConnectionUser* b) {
        return a->ClosingOrder() < b->ClosingOrder();
    });
    for (auto* user : users)
        user->ConnectionClosing();
    // This has to follow the loop, because users give their statements back during it and, with
    // the attachment still set, ReleaseStatement puts them in the cache. It has to precede the
    // detach, which ends the handles.
    FStatements.Clear();
    fb::Status status(*FClient);
    try {
        FAttachment->detach(&status);
        FAttachment.release(); // a successful detach has released the interface
    } catch (const EFIBError&) {
        FAttachment.reset(); // a lost connection cannot detach; dropping our reference frees it
    }
}

Firebird::IAttachment* TpFIBDatabase::Attachment() const
{
    // The caller borrows the pointer: FAttachment keeps the reference, so it must not be released
    // or used after Close.
    if (!FAttachment)
        throw EFIBError("Database is not connected");
    return FAttachment.get();
}

namespace {

// The items of a database information answer: a tag, a two-byte little-endian length, the data;
// isc_info_end closes the list, isc_info_truncated means the buffer was too small.
std::map<unsigned char, std::string> infoItems(const std::vector<unsigned char>& answer)
{
    std::map<unsigned char, std::string> items;
    std::size_t at = 0;
    while (at < answer.size() && answer[at] != isc_info_end) {
        const unsigned char tag = answer[at];
        // A tag and its length take three bytes, so they must fit before the length is read; the
        // data is checked separately below.
        if (tag == isc_info_truncated || at + 3 > answer.size())
            throw EFIBError("The server's answer about the database does not fit its buffer");
        // The low byte comes first: bytes 5 and 1 give 5 + 256 = 261.
        const std::size_t length = answer[at + 1] | (std::size_t{answer[at + 2]} << 8);
        if (at + 3 + length > answer.size())
            throw EFIBError("The server's answer about the database is cut short");
        // The length is passed explicitly because the data is binary and may contain zero bytes.
        items[tag].assign(reinterpret_cast<const char*>(answer.data() + at + 3), length);
        at += 3 + length;
    }
    return items;
}

// isc_info_db_id: a count, then that many strings, each behind its one-byte length: the
// database's file name, then the server's host name.
std::vector<std::string> counted(const std::string& data)
{
    std::vector<std::string> strings;
    // Position 0 holds the count, so reading starts at 1. For the bytes 2, 3, "abc", 1, "h" the
    // strings begin at 1 and 5 and come out as "abc" and "h".
    std::size_t at = 1;
    // An empty answer yields no strings, and the test on at stops a count larger than the data.
    // substr shortens a last string whose length runs past the end.
    for (std::size_t i = 0; !data.empty() && i < static_cast<unsigned char>(data[0]) && at < data.size(); ++i) {
        const std::size_t length = static_cast<unsigned char>(data[at]);
        strings.push_back(data.substr(at + 1, length));
        at += 1 + length;
    }
    return strings;
}

std::string timestampText(fb::FBClient& client, const std::string& data)
{
    // A missing or odd-sized value gives an empty text instead of an error, so CreationDate may be
    // empty.
    if (data.size() != sizeof(ISC_DATE) + sizeof(ISC_TIME))
        return {};
    // Building the number byte by byte gives the same result on hosts of either byte order. The
    // date is read from offset 0 and the time from offset 4.
    auto little = [&](std::size_t from) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i)
            value |= std::uint32_t(static_cast<unsigned char>(data[from + i])) << (8 * i);
        return value;
    };
    unsigned year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, fractions = 0;
    client.util()->decodeDate(static_cast<ISC_DATE>(little(0)), &year, &month, &day);
    client.util()->decodeTime(static_cast<ISC_TIME>(little(4)), &hours, &minutes, &seconds, &fractions);
    // Fractions are ten-thousandths of a second, hence four digits. The usual text is 24
    // characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%04u", year, month, day, hours, minutes, seconds,
                  fractions);
    return text;
}

} // namespace

TFIBDatabaseIdentity TpFIBDatabase::Identity() const
{
    return EFIBError::OnDatabase(this, [&] {
        Firebird::IAttachment* attachment = Attachment();
        fb::FBClient& client = Client();
        fb::Status status(client);
        const unsigned char request[] = {isc_info_db_id, fb_info_db_file_id, isc_info_creation_date, isc_info_end};
        // If the answer needs more than this, the server marks it truncated and infoItems throws,
        // so no partial identity is returned.
        std::vector<unsigned char> answer(1024);
        attachment->getInfo(&status, sizeof request, request, static_cast<unsigned>(answer.size()), answer.data());
        const auto items = infoItems(answer);

        TFIBDatabaseIdentity identity;
        if (auto it = items.find(isc_info_db_id); it != items.end()) {
            const auto strings = counted(it->second);
            if (!strings.empty())
                identity.FileName = strings[0];
            if (strings.size() > 1)
                identity.Site = strings[1];
        }
        // A server older than the item answers isc_info_error for it instead.
        if (auto it = items.find(fb_info_db_file_id); it != items.end())
            identity.FileId = it->second;
        if (auto it = items.find(isc_info_creation_date); it != items.end())
            identity.CreationDate = timestampText(client, it->second);
        // The other fields may stay empty, but without a file name two unrelated databases could
        // compare as equal.
        if (identity.FileName.empty())
            throw EFIBError("The server did not say which database this connection reached");
        return identity;
    });
}

fb::FBClient& TpFIBDatabase::Client() const
{
    if (!FClient)
        throw EFIBError("Database is not connected");
    return *FClient;
}

std::unique_ptr<TFIBPreparedStatement> TpFIBDatabase::PrepareStatement(const std::string& SQL,
                                                                       TpFIBTransaction& Transaction)
{
    return EFIBError::OnDatabase(this, [&] {
        // Asked for before the cache is tried, so a closed connection throws its own message.
        Firebird::IAttachment* attachment = Attachment();
        // A hit skips the server and does not use Transaction, since a prepared statement outlives
        // the transaction it was prepared in.
        if (auto cached = FStatements.Take(SQL))
            return cached;
        fb::FBClient& client = Client();
        fb::Status status(client);
        auto prepared = std::make_unique<TFIBPreparedStatement>();
        // The text travels with the statement, which is all that ReleaseStatement gets back later.
        prepared->SQL = SQL;
        // Length 0 means the text ends at its NUL. Prefetching brings the metadata along with the
        // prepare, sparing the calls below further round trips.
        prepared->Statement.reset(attachment->prepare(&status, Transaction.Handle(), 0, SQL.c_str(), SQLDialect(),
                                                      Firebird::IStatement::PREPARE_PREFETCH_METADATA));
        prepared->Input.reset(prepared->Statement->getInputMetadata(&status));
        prepared->Output.reset(prepared->Statement->getOutputMetadata(&status));
        prepared->HasCursor = (prepared->Statement->getFlags(&status) & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;
        return prepared;
    });
}

void TpFIBDatabase::ReleaseStatement(std::unique_ptr<TFIBPreparedStatement> Statement) noexcept
{
    // When not connected, the statement is freed as the parameter goes out of scope.
    if (Connected())
        FStatements.Give(std::move(Statement));
}

void TpFIBDatabase::AddUser(IFIBConnectionUser* User)
{
    // A second registration is ignored, so a user is called once per event and one RemoveUser is
    // enough.
    if (std::find(FUsers.begin(), FUsers.end(), User) == FUsers.end())
        FUsers.push_back(User);
}

void TpFIBDatabase::RemoveUser(IFIBConnectionUser* User) noexcept
{
    FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), User), FUsers.end());
}

} // namespace kovra::platform
