/*
 * Checks who frees a component as it is created, handed over, released or deleted. Every probe
 * writes its name to a log shared by the test when it is destroyed, so the log shows both that
 * each was freed once and in what order. The log is declared before the probes because they keep a
 * reference to it.
 */
#include "platform/firebird/TComponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kovra::platform;

namespace {

// Records its own destruction in a shared log.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), FName(std::move(name)), FLog(log)
    {
    }
    // A derived destructor body runs before the base destructor, so an owner logs its own name
    // before those of the children it frees.
    ~Probe() override { FLog.push_back(FName); }
    using TComponent::FreeComponent;

private:
    std::string FName;
    std::vector<std::string>& FLog;
};

} // namespace

TEST(TComponent, OwnerListsChildrenByIndexAndFreesThemNewestFirst)
{
    std::vector<std::string> freed;
    auto* owner = new Probe(nullptr, "owner", freed);
    auto* a = new Probe(owner, "a", freed);
    auto* b = new Probe(owner, "b", freed);
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(b->Owner(), owner);
    EXPECT_THROW(owner->Components(2), std::out_of_range);

    delete owner;
    EXPECT_EQ(freed, (std::vector<std::string>{"owner", "b", "a"}));
}

TEST(TComponent, ChildFreedFirstLeavesItsOwnersList)
{
    std::vector<std::string> freed;
    Probe owner(nullptr, "owner", freed);
    auto* a = new Probe(&owner, "a", freed);
    auto* b = new Probe(&owner, "b", freed);
    delete a;
    // With a gone, b moves down from index 1 to 0; the owner on the stack still frees b when the
    // test ends.
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
}

TEST(TComponent, EachComponentHasOneKeeperAsItChangesHands)
{
    std::vector<std::string> freed;
    {
        Probe owner(nullptr, "owner", freed);
        Probe other(nullptr, "other", freed);
        // Own takes a component that has no owner yet and hands back a plain pointer, since the
        // owner now frees it.
        auto* a = owner.Own(std::make_unique<Probe>(nullptr, "a", freed));
        auto* b = new Probe(&owner, "b", freed);
        auto* c = new Probe(&owner, "c", freed);
        EXPECT_EQ(a->Owner(), &owner);

        other.InsertComponent(b); // moves: freed by other, not by both
        EXPECT_EQ(owner.ComponentCount(), 2);
        EXPECT_EQ(b->Owner(), &other);

        owner.FreeComponent(c);
        EXPECT_EQ(freed, (std::vector<std::string>{"c"}));
        EXPECT_EQ(owner.ComponentCount(), 1);
        owner.FreeComponent(b); // not its own: nothing happens
        EXPECT_EQ(b->Owner(), &other);

        // Removal frees nothing, so the pointer goes straight into a unique_ptr.
        owner.RemoveComponent(a); // the caller keeps it now
        std::unique_ptr<Probe> kept(a);
        EXPECT_EQ(a->Owner(), nullptr);
        EXPECT_EQ(owner.ComponentCount(), 0);
        // Made under an owner and offered to another: refused, and freed once on the way out.
        EXPECT_THROW(other.Own(std::make_unique<Probe>(&owner, "owned", freed)), std::logic_error);
        // The refused probe had joined owner's list in its constructor; its destruction took it
        // out again.
        EXPECT_EQ(owner.ComponentCount(), 0);
    }
    // After c and owned, the block's locals go in reverse order of declaration: kept frees a, then
    // other logs itself and frees b, then owner, by now without children, comes last.
    EXPECT_EQ(freed, (std::vector<std::string>{"c", "owned", "a", "other", "b", "owner"}));
}
