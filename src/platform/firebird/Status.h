#pragma once

#include "platform/firebird/FBClient.h"

#include <firebird/Interface.h>

namespace kovra::platform::fb {

// A status for one sequence of client calls on one thread, passed as the calls' status
// argument. A call that fails throws at once, before the next line runs, as EFIBError with the
// client's text (EFIBConnectionLost when the connection is gone): the object API's own
// throwing wrapper, throwing the layer's error type.
class Status : public Firebird::BaseStatusWrapper<Status> {
public:
    explicit Status(const FBClient& client) : BaseStatusWrapper(client.master()->getStatus()), FClient(client) {}
    ~Status() { status->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // Called by the client's interface templates after every call.
    static void checkException(Status* s)
    {
        if (s->dirty && (s->getState() & Firebird::IStatus::STATE_ERRORS))
            s->FClient.raise(s->status);
    }

private:
    const FBClient& FClient;
};

} // namespace kovra::platform::fb
