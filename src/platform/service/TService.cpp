#include "TService.h"

#include "platform/thread/TMutexLock.h"

#include "TJournal.h"
#include "TServiceDispatcher.h"
#include "TServiceThread.h"
#include "platform/thread/TThreadMessages.h"

#include <csignal>
#include <cstdio>
#include <ctime>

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
    case ControlParamChange:
        if (FAllowParamChange && active && OnParamChange)
            OnParamChange(*this);
        return;
    default:
        if (code > ControlSignal && code < ControlSignal + NSIG) {
            const int signal = static_cast<int>(code - ControlSignal);
            if (OnSignal)
                OnSignal(*this, signal);
            else
                LogError("Signal " + TServiceDispatcher::SignalName(signal) + " received and ignored");
        }
        return;
    }
}

void TService::ReportReloading()
{
    TMutexLock lock(FReportLock);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t microseconds = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
    sd_notify(0, ("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(microseconds)).c_str());
}

void TService::ReportReloaded()
{
    TMutexLock lock(FReportLock);
    const TCurrentStatus status = Status();
    if (status == TCurrentStatus::csStopPending || status == TCurrentStatus::csStopped)
        return;
    // Counted as a status report: the running text replaced here is shown again.
    FStatusReports.fetch_add(1);
    sd_notify(0, (std::string("READY=1\nSTATUS=") + StatusName(status)).c_str());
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
    // Under systemd the journal takes it once, as an error; the system log and standard error
    // would both land there too.
    if (TJournal::IsStandardError() && TJournal::Send(LOG_ERR, FName, text))
        return;
    openlog(FName.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", text.c_str());
    closelog();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace kovra::platform
