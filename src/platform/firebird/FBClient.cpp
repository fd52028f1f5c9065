#include "platform/firebird/FBClient.h"

#include "platform/thread/TMutexLock.h"

#include "platform/firebird/EFIBConnectionLost.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kovra::platform::fb {

namespace {

using MasterEntry = Firebird::IMaster* (*)();

TMutex librariesMutex;
// Read and changed under librariesMutex only.
std::map<std::string, std::unique_ptr<FBClient>>& libraries() REQUIRES(librariesMutex)
{
    static std::map<std::string, std::unique_ptr<FBClient>> loaded;
    return loaded;
}

std::string sqlStateOf(const ISC_STATUS* vector)
{
    // The vector is a sequence of (kind, value) pairs, except isc_arg_cstring which carries a
    // length and a pointer.
    for (const ISC_STATUS* p = vector; *p != isc_arg_end;) {
        if (*p == isc_arg_sql_state)
            return reinterpret_cast<const char*>(p[1]);
        p += (*p == isc_arg_cstring) ? 3 : 2;
    }
    return {};
}

// The client's codes for a connection that is gone: the network failed, the server or the
// database is shutting down, or the attachment was deleted or shut down. Any of them anywhere in
// the vector decides, as the client often puts a general code first ("Error reading data from
// the connection") and the cause after it. Two more leave the connection as good as gone: a
// cursor the server closed under it (a shutdown that ends the attachment while a fetch runs
// answers that fetch so), and an update refused because the database is read-only, which no
// connection can change while it stays attached (gfix -mode read_write needs it gone).
bool connectionLost(const ISC_STATUS* vector)
{
    for (const ISC_STATUS* p = vector; *p != isc_arg_end;) {
        if (*p == isc_arg_gds) {
            switch (p[1]) {
            case isc_network_error:
            case isc_net_read_err:
            case isc_net_write_err:
            case isc_net_connect_err:
            case isc_connect_reject: // also what a server silent past the connect timeout gives
            case isc_net_server_shutdown:
            case isc_lost_db_connection:
            case isc_conn_lost:
            case isc_shutdown:
            case isc_shutinprog:
            case isc_att_shutdown:
            case isc_cursor_not_open:
            case isc_read_only_database: return true;
            default: break;
            }
        }
        p += (*p == isc_arg_cstring) ? 3 : 2;
    }
    return false;
}

} // namespace

FBClient& FBClient::load(const std::string& libraryName)
{
    TMutexLock lock(librariesMutex);
    auto& loaded = libraries();
    if (auto it = loaded.find(libraryName); it != loaded.end())
        return *it->second;

    void* handle = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw EFIBError("Cannot load the Firebird client library \"" + libraryName +
                        "\": " + (why ? why : "unknown error"));
    }
    auto entry = reinterpret_cast<MasterEntry>(::dlsym(handle, "fb_get_master_interface"));
    if (!entry) {
        ::dlclose(handle);
        throw EFIBError("The library \"" + libraryName +
                        "\" is not a Firebird 3 client library (no fb_get_master_interface)");
    }
    auto sqlState = reinterpret_cast<SqlStateFunction>(::dlsym(handle, "fb_sqlstate"));
    auto client = std::unique_ptr<FBClient>(new FBClient(entry(), sqlState));
    FBClient& result = *client;
    loaded.emplace(libraryName, std::move(client));
    return result;
}

void FBClient::raise(const Firebird::IStatus* status) const
{
    auto* s = const_cast<Firebird::IStatus*>(status);
    std::vector<char> text(4096);
    FUtil->formatStatus(text.data(), static_cast<unsigned>(text.size()), s);
    std::string message = text.data();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    const ISC_STATUS* vector = s->getErrors();
    long code = (vector[0] == isc_arg_gds) ? static_cast<long>(vector[1]) : 0;
    std::string sqlState = sqlStateOf(vector);
    if (sqlState.empty() && FSqlState && code != 0) {
        char buffer[6] = {};
        FSqlState(buffer, vector);
        sqlState.assign(buffer, 5);
    }
    if (connectionLost(vector))
        throw EFIBConnectionLost(message, code, sqlState);
    throw EFIBError(message, code, sqlState);
}

} // namespace kovra::platform::fb
