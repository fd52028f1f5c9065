#pragma once

#include "platform/thread/TMutex.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kovra::platform {

class TServiceThread;

// Control codes handed to a service. The values are the classic service-manager ones; the
// dispatcher maps the process's signals onto them.
constexpr uint32_t ControlStop = 1;
constexpr uint32_t ControlPause = 2;
constexpr uint32_t ControlContinue = 3;
constexpr uint32_t ControlInterrogate = 4;
constexpr uint32_t ControlShutdown = 5;
// The service's settings changed: reload them (SIGHUP).
constexpr uint32_t ControlParamChange = 6;
// ControlSignal + n: signal n arrived, one that would have ended the process and that carries no
// control of its own (SIGALRM...). The service notes it and goes on.
constexpr uint32_t ControlSignal = 128;

enum class TCurrentStatus {
    csStopped,
    csStartPending,
    csStopPending,
    csRunning,
    csContinuePending,
    csPausePending,
    csPaused
};

// "csRunning" and so on: what the status line of the service manager shows.
const char* StatusName(TCurrentStatus status);

enum class TStartType { stAuto, stManual };

// The free function through which the dispatcher reaches the one service of the process.
using TServiceController = void (*)(uint32_t code);

// A secret the service manager hands to the service at start: Name is what the service asks
// for, SourceFile the file beside the executable whose content INSTALL copies into the
// credential folder (once; an existing copy is kept).
struct TServiceCredential {
    std::string Name;
    std::string SourceFile;
};

// What the service's own user must reach once INSTALL has run: files it reads (given to the
// user's group, mode 0640), folders it writes (created for it, or opened to it by an ACL entry)
// and existing files in them that it goes on writing (an ACL entry each).
struct TServiceAccess {
    std::vector<std::string> ReadFiles;
    std::vector<std::string> WriteFolders;
    std::vector<std::string> WriteFiles;
};

// One service of a service process: its settings, its run procedure, its status and the
// handling of control codes.
//
// Threads: settings and OnExecute are set on the main thread before the application runs.
// Controller runs on the dispatcher thread and only posts; every control code is handled on
// the service thread inside ProcessRequests. Status and Terminated may be read on any thread.
class TService {
public:
    using TServiceEvent = std::function<void(TService& Sender)>;
    using TSignalEvent = std::function<void(TService& Sender, int signal)>;

    TService();
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const std::string& Name() const { return FName; }
    const std::string& DisplayName() const { return FDisplayName; }
    TStartType StartType() const { return FStartType; }
    bool AllowStop() const { return FAllowStop; }
    bool AllowPause() const { return FAllowPause; }
    // Whether a parameter change (SIGHUP, systemctl reload) makes the service reload its settings.
    bool AllowParamChange() const { return FAllowParamChange; }
    const std::vector<TServiceCredential>& Credentials() const { return FCredentials; }
    // The system user the service runs as; empty: root.
    const std::string& ServiceStartName() const { return FServiceStartName; }

    // Asked by INSTALL, on the main thread, for what the service's user needs. Empty by default.
    virtual TServiceAccess InstallAccess() const { return {}; }

    // The run procedure, called on the service thread once the service runs. Unassigned, the
    // service thread handles control codes until it is stopped. An exception leaving it fails
    // the run: the application reports it and the process ends with a non-zero status.
    TServiceEvent OnExecute;
    // Called on the service thread when a pause is accepted, before the status says csPaused,
    // and when a continue is accepted, before it says csRunning: whatever the service holds
    // still is held by the time the status tells so. Unassigned, nothing. Set on the main
    // thread before the application runs, or on the service thread (from the run procedure).
    TServiceEvent OnPause;
    TServiceEvent OnContinue;
    // Called on the service thread for a parameter change while the service is running or paused
    // (and AllowParamChange). The handler reports the reload with ReportReloading and
    // ReportReloaded, on whichever thread finishes it, so the service thread is never held up by a
    // reload. Unassigned, the change has no effect.
    TServiceEvent OnParamChange;
    // Called on the service thread for a signal handed over as ControlSignal + its number.
    // Unassigned, the signal is written to the system log. Either way the process goes on.
    TSignalEvent OnSignal;

    // The stop flag of the service thread: true once a stop or shutdown has been handled;
    // false while there is no service thread.
    bool Terminated() const;
    TCurrentStatus Status() const { return FStatus.load(); }
    // The service thread while the application serves; null before and after.
    TServiceThread* ServiceThread() const { return FServiceThread.load(); }

    // The control handler handed to the dispatcher.
    virtual TServiceController GetServiceController() = 0;

    // Posts code to the service thread's queue, which also wakes a paused service thread.
    // Any thread. Dropped while there is no service thread; a code posted while the start is
    // pending waits in the queue for the run's first pass.
    void Controller(uint32_t code);

    // One pass over the calling thread's queue: every waiting message, in arrival order; control
    // codes are handled, anything else is dropped. With wait false it returns once the queue is
    // empty; with wait true it waits for messages and returns after the pass that stopped the
    // service. A pause blocks the calling thread inside the pass until the next control code.
    void ProcessRequests(bool wait);
    // Counts the passes over queues made so far through this service, on every thread (how often
    // a waiting service thread woke). Any thread.
    uint64_t RequestPasses() const { return FRequestPasses.load(); }

    // Sets the status and reports it to the service manager (systemd, when it started us:
    // READY=1 with csRunning, STOPPING=1 with csStopPending, STATUS=<name> always).
    void ReportStatus(TCurrentStatus status);
    // Reports the current status again.
    void ReportStatus();
    // Shows text as the status line while the service is running; false, and nothing sent, in
    // any other status, so the start, pause and stop statuses stay as reported. Any thread.
    bool ReportRunningText(const std::string& text);
    // Tells the service manager that a reload begins (RELOADING=1 with the monotonic clock's
    // MONOTONIC_USEC), and that it has ended (READY=1 and the status again; nothing once a stop is
    // under way). Any thread.
    void ReportReloading();
    void ReportReloaded();
    // Counts the status reports made so far (not the running texts): a change tells that the
    // service manager now shows a control status again. Any thread.
    unsigned StatusReports() const { return FStatusReports.load(); }

    // Writes an error to the system log under the service's name and to standard error; to the
    // journal alone, as an error, when standard error is the journal's stream.
    void LogError(const std::string& text) const;

protected:
    // Settings, given by the derived service's constructor.
    std::string FName;
    std::string FDisplayName;
    TStartType FStartType = TStartType::stAuto;
    bool FAllowStop = true;
    bool FAllowPause = true;
    bool FAllowParamChange = false;
    std::vector<TServiceCredential> FCredentials;
    std::string FServiceStartName;

private:
    friend class TServiceThread; // registers itself for its lifetime
    void handleControl(uint32_t code);

    void notify(const std::string& state);

    // Held from a change of status to its report, so a running text never lands after a pause.
    TMutex FReportLock;
    std::atomic<TCurrentStatus> FStatus{TCurrentStatus::csStopped};
    std::atomic<unsigned> FStatusReports{0};
    std::atomic<uint64_t> FRequestPasses{0};
    std::atomic<TServiceThread*> FServiceThread{nullptr};
};

} // namespace kovra::platform
