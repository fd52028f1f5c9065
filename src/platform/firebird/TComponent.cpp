/*
 * Keeps a tree of components in which the parent's list owns its children and each child's FOwner
 * points back to the parent. The methods here change both sides together. A dying child with an
 * owner takes itself off that owner's list, so code that deletes a child from the owner's side
 * first unlinks it and clears FOwner.
 */
#include "platform/firebird/TComponent.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace kovra::platform {

TComponent::TComponent(TComponent* AOwner)
{
    if (AOwner)
        AOwner->InsertComponent(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() noexcept
{
    while (!FComponents.empty()) {
        // The child dies at the end of the round, already unlinked. The list is read afresh each
        // time, as a child's destructor may change it.
        std::unique_ptr<TComponent> child = std::move(FComponents.back());
        FComponents.pop_back();
        child->FOwner = nullptr;
    }
}

TComponent::TOwned::iterator TComponent::findComponent(const TComponent* AComponent) noexcept
{
    auto it =
        std::find_if(FComponents.rbegin(), FComponents.rend(),
                     [AComponent](const std::unique_ptr<TComponent>& owned) { return owned.get() == AComponent; });
    // base() lies one past the element found: for the last of three it is end(), and the step back
    // gives index 2.
    return it == FComponents.rend() ? FComponents.end() : std::prev(it.base());
}

TComponent* TComponent::Components(int Index) const
{
    if (Index < 0 || Index >= ComponentCount())
        throw std::out_of_range("Component index out of bounds (" + std::to_string(Index) + ")");
    return FComponents[static_cast<std::size_t>(Index)].get();
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (AComponent->FOwner == this)
        return;
    // Room first: a failed allocation must leave the component where it was.
    FComponents.reserve(FComponents.size() + 1);
    // The old owner lets go without deleting, so the pointer can be wrapped anew below without two
    // owners freeing it.
    if (AComponent->FOwner)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.emplace_back(AComponent);
    AComponent->FOwner = this;
}

void TComponent::adopt(std::unique_ptr<TComponent> AComponent)
{
    if (AComponent->FOwner)
        throw std::logic_error("A component with an owner cannot be taken by another");
    FComponents.push_back(std::move(AComponent));
    FComponents.back()->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) noexcept
{
    auto it = findComponent(AComponent);
    if (it != FComponents.end()) {
        // The caller (or the component's own destructor) is its keeper from now on.
        static_cast<void>(it->release());
        FComponents.erase(it);
        AComponent->FOwner = nullptr;
    }
}

void TComponent::FreeComponent(TComponent* AComponent) noexcept
{
    auto it = findComponent(AComponent);
    if (it == FComponents.end())
        return;
    // Keeps the component alive until the list is in order again; it is freed on return.
    std::unique_ptr<TComponent> child = std::move(*it);
    FComponents.erase(it);
    child->FOwner = nullptr;
}

} // namespace kovra::platform
