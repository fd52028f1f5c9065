#include "platform/firebird/TComponent.h"

#include <gtest/gtest.h>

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
    ~Probe() override { FLog.push_back(FName); }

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
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
}
