/*
 * Builds status vectors by hand, passes them to the client's raise and inspects the exception that
 * comes out. Each table row pairs a list of gds codes with the exception type and flags expected
 * for it. The loop encodes the codes, loads them into a status object, catches the error through
 * its base class and disposes of the status before the next row.
 */
#include "platform/firebird/FBClient.h"
#include "platform/firebird/EFIBConnectionLost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kovra::platform;

namespace {

// A status vector as the client hands it over, and the kind of error it must become.
struct Case {
    const char* what;
    std::vector<ISC_STATUS> codes; // gds codes, in order
    // True when the exception must be an EFIBConnectionLost; the two flags below are checked on
    // every error, lost or not.
    bool lost;
    bool shutDown;
    bool goingDown;
};

// Which codes end the connection's usefulness is decided by the codes alone; this needs the
// client library but no server.
TEST(FBClientTest, RaiseChoosesTheKindOfErrorByTheClientsCodes)
{
    const Case cases[] = {
        {"a key violation", {isc_unique_key_violation}, false, false, false},
        {"an unknown table", {isc_dsql_error, isc_dsql_relation_err}, false, false, false},
        {"a closed cursor named by the client", {isc_dsql_error, isc_dsql_cursor_err}, false, false, false},
        {"a network read failed", {isc_network_error, isc_net_read_err}, true, false, false},
        {"the cause after a general code", {isc_network_error, isc_shutdown}, true, false, false},
        {"the attachment shut down", {isc_att_shutdown}, true, false, false},
        {"a cursor the server closed under a shutdown", {isc_cursor_not_open}, true, false, false},
        {"an update of a read-only database", {isc_read_only_database}, true, false, false},
        {"an attachment refused: shut down", {isc_shutdown}, true, true, false},
        {"an attachment refused: going down", {isc_shutinprog}, true, false, true},
    };
    fb::FBClient& client = fb::FBClient::load("libfbclient.so.2");
    for (const Case& c : cases) {
        // Every code goes in behind its own isc_arg_gds tag, so two codes give tag, code, tag,
        // code, end.
        std::vector<ISC_STATUS> vector;
        for (ISC_STATUS code : c.codes) {
            vector.push_back(isc_arg_gds);
            vector.push_back(code);
        }
        // setErrors gets a bare pointer with no length, so the vector must carry its own end mark.
        vector.push_back(isc_arg_end);
        Firebird::IStatus* status = client.master()->getStatus();
        status->setErrors(vector.data());
        try {
            client.raise(status);
        } catch (const EFIBError& e) {
            EXPECT_EQ(dynamic_cast<const EFIBConnectionLost*>(&e) != nullptr, c.lost) << c.what << ": " << e.what();
            // The reported code is the first one even when a later one explains it:
            // isc_network_error followed by isc_shutdown reports isc_network_error and leaves
            // shutDown false, while isc_shutdown alone sets it.
            EXPECT_EQ(e.ErrorCode(), c.codes.front()) << c.what;
            EXPECT_EQ(e.DatabaseShutDown(), c.shutDown) << c.what;
            EXPECT_EQ(e.ShutdownInProgress(), c.goingDown) << c.what;
            EXPECT_FALSE(std::string(e.what()).empty()) << c.what;
        }
        status->dispose();
    }
}

} // namespace
