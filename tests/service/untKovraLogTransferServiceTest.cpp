/*
 * Drives the service from the test's own thread and checks the status and finalizado() that
 * result. The first two tests run it in a TServiceThread, wait for csRunning, send requests
 * through the controller and join the thread before reading the final state. The other two start
 * no service thread: one calls sincronizar() directly, the other watches the global pointer.
 */
#include "service/untKovraLogTransferService.h"
#include "platform/service/TServiceThread.h"
#include "platform/thread/TThreadMessages.h"
#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using kovra::TKovraLogTransferService;
using kovra::platform::TCurrentStatus;
using kovra::platform::TServiceThread;

TEST(KovraLogTransferService, TheControlHandlerReachesTheServiceThread)
{
    TKovraLogTransferService service;
    service.OnExecute = nullptr; // the framework's own loop: no configuration needed
    TServiceThread thread(service);
    thread.Start();
    // Polls up to 10000 times, at least 1 ms apart, and goes on as soon as the service reports
    // that it is running.
    for (int i = 0; i < 10000 && service.Status() != TCurrentStatus::csRunning; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(service.finalizado());
    service.GetServiceController()(kovra::platform::ControlStop);
    // After the join the service thread has ended, so the final state can be read without polling.
    thread.WaitFor();
    EXPECT_TRUE(service.finalizado());
    EXPECT_EQ(service.Status(), TCurrentStatus::csStopped);
}

TEST(KovraLogTransferService, TheControlLoopSleepsUntilARequestAndServesEachOne)
{
    using kovra::test::waitUntil;
    TKovraLogTransferService service;
    service.OnExecute = [&service](kovra::platform::TService&) { service.servirControles(); };
    TServiceThread thread(service);
    thread.Start();
    ASSERT_TRUE(waitUntil([&] { return service.Status() == TCurrentStatus::csRunning; }));

    // A second of idleness is what is measured here, not a wait for something to happen.
    const uint64_t before = service.RequestPasses();
    std::this_thread::sleep_for(1s);
    // One pass is allowed for work still in progress at the first reading; a loop that woke every
    // 5 ms would add about 200.
    EXPECT_LE(service.RequestPasses() - before, 1u) << "passes of an idle control loop in one second";

    auto controller = service.GetServiceController();
    controller(kovra::platform::ControlPause);
    // Each status is awaited before the next request goes out, so the continue is sent to a
    // service that is already paused.
    ASSERT_TRUE(waitUntil([&] { return service.Status() == TCurrentStatus::csPaused; }));
    controller(kovra::platform::ControlContinue);
    ASSERT_TRUE(waitUntil([&] { return service.Status() == TCurrentStatus::csRunning; }));
    EXPECT_FALSE(service.finalizado());
    controller(kovra::platform::ControlStop);
    thread.WaitFor();
    EXPECT_TRUE(service.finalizado());
    EXPECT_EQ(service.Status(), TCurrentStatus::csStopped);
}

TEST(KovraLogTransferService, SincronizarServesOnlyTheCallersQueueAndNeverWaits)
{
    TKovraLogTransferService service;
    EXPECT_FALSE(service.finalizado()); // no service thread yet

    // A stop posted to this thread is handled by this thread's pass, which does not wait for more.
    kovra::platform::TThreadMessages::Forget();
    int handled = 0;
    kovra::platform::TThreadMessages::Post(std::this_thread::get_id(), {1, 1});
    kovra::platform::TThreadMessages::Post(std::this_thread::get_id(), {1, 2});
    service.sincronizar();
    kovra::platform::TThreadMessages::ProcessPending([&](const auto&) { ++handled; });
    // A pass that took just one message would leave {1, 2} in the queue and make this 1.
    EXPECT_EQ(handled, 0); // the pass took every waiting message
    service.sincronizar(); // and an empty queue returns at once
    kovra::platform::TThreadMessages::Forget();
}

TEST(KovraLogTransferService, IsTheGlobalServiceForItsLifetime)
{
    // Held by pointer so that the test can end the lifetime and then look at the global.
    auto service = std::make_unique<TKovraLogTransferService>();
    EXPECT_EQ(kovra::KovraLogTransferService, service.get());
    service.reset();
    EXPECT_EQ(kovra::KovraLogTransferService, nullptr);
}
