#include "TService.h"

#include "platform/thread/TMutexLock.h"

#include "TServiceThread.h"
#include "platform/thread/TThreadMessages.h"

#include <cstdio>

#include <syslog.h>
#include <systemd/sd-daemon.h>

namespace kovra::platform {

namespace {

// The kind of a thread message that carries a control code.
constexpr uint32_t ControlMessage = 0x4B435443;

} // namespace

const char* StatusName(TCurrentStatus status)
{
    switch (status) {
    case TCurrentStatus::csStopped: return "csStopped";
    case TCurrentStatus::csStartPending: return "csStartPending";
    case TCurrentStatus::csStopPending: return "csStopPending";
    case TCurrentStatus::csRunning: return "csRunning";
    case TCurrentStatus::csContinuePending: return "csContinuePending";
    case TCurrentStatus::csPausePending: return "csPausePending";
    case TCurrentStatus::csPaused: return "csPaused";
    }
    return "unknown";
}

TService::TService() = default;
TService::~TService() = default;

bool TService::Terminated() const
{
    TServiceThread* thread = FServiceThread.load();
    return thread && thread->Terminated();
}

void TService::Controller(uint32_t code)
{
    TServiceThread* thread = FServiceThread.load();
    if (!thread)
        return;
    // The post is also the resume: a paused service thread waits for exactly this.
    TThreadMessages::Post(thread->ThreadID(), {ControlMessage, code});
}

void TService::ProcessRequests(bool wait)
{
    auto handle = [this](const TThreadMessage& msg) {
        if (msg.kind == ControlMessage)
            handleControl(msg.value);
    };
    if (!wait) {
        FRequestPasses.fetch_add(1);
        TThreadMessages::ProcessPending(handle);
        return;
    }
    while (!Terminated()) {
        TThreadMessages::WaitForMessage();
        FRequestPasses.fetch_add(1);
        TThreadMessages::ProcessPending(handle);
    }
}

// Codes that the current status does not accept (a pause while paused, anything once a stop is
// under way) are dropped, as a service manager would refuse them.
void TService::handleControl(uint32_t code)
{
    const TCurrentStatus status = Status();
    const bool active = status == TCurrentStatus::csRunning || status == TCurrentStatus::csPaused;
    switch (code) {
    case ControlStop:
    case ControlShutdown:
        if (!active || (code == ControlStop && !FAllowStop))
            return;
        ReportStatus(TCurrentStatus::csStopPending);
        if (TServiceThread* thread = FServiceThread.load())
            thread->Terminate();
        return;
    case ControlPause:
        if (!FAllowPause || status != TCurrentStatus::csRunning)
            return;
        ReportStatus(TCurrentStatus::csPausePending);
        if (OnPause)
            OnPause(*this);
        ReportStatus(TCurrentStatus::csPaused);
        // Suspended here, inside the pass, until the next control code is posted; the pass then
        // goes on with that code.
        TThreadMessages::WaitForMessage();
        return;
    case ControlContinue:
        if (!FAllowPause || status != TCurrentStatus::csPaused)
            return;
        ReportStatus(TCurrentStatus::csContinuePending);
        if (OnContinue)
            OnContinue(*this);
        ReportStatus(TCurrentStatus::csRunning);
        return;
    case ControlInterrogate: ReportStatus(); return;
    default: return;
    }
}

void TService::ReportStatus(TCurrentStatus status)
{
    TMutexLock lock(FReportLock);
    FStatus.store(status);
    notify(StatusName(status));
}

void TService::ReportStatus()
{
    TMutexLock lock(FReportLock);
    notify(StatusName(Status()));
}

bool TService::ReportRunningText(const std::string& text)
{
    TMutexLock lock(FReportLock);
    if (Status() != TCurrentStatus::csRunning)
        return false;
    // A line break would start another assignment of the protocol.
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    sd_notify(0, ("STATUS=" + line).c_str());
    return true;
}

void TService::notify(const std::string& text)
{
    FStatusReports.fetch_add(1);
    const TCurrentStatus status = Status();
    std::string state;
    if (status == TCurrentStatus::csRunning)
        state = "READY=1\n";
    else if (status == TCurrentStatus::csStopPending)
        state = "STOPPING=1\n";
    state += "STATUS=";
    state += text;
    // Does nothing unless systemd gave us NOTIFY_SOCKET; a lost report is no reason to fail.
    sd_notify(0, state.c_str());
}

void TService::LogError(const std::string& text) const
{
    openlog(FName.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace kovra::platform
