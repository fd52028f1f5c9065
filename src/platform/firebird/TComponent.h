#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra::platform {

// Root of the component classes, so that events can carry their sender.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

// An event handler taking its sender; empty when no handler is installed.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component with an optional owner. The owner keeps the components it owns and frees them when
// it is freed itself; a component freed first by whoever made it leaves its owner's list.
// Components are listed by index in the order they were created (or inserted).
//
// Threads: a component tree is used by one thread at a time. The destructor never throws.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    TComponent* Owner() const noexcept { return FOwner; }
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    // Throws std::out_of_range for an index outside 0..ComponentCount()-1.
    TComponent* Components(int Index) const;

    const std::string& Name() const noexcept { return FName; }
    void SetName(const std::string& AName) { FName = AName; }

    // Moves the component under this owner, from its previous one (or none).
    void InsertComponent(TComponent* AComponent);
    // Takes the component out of this owner's keeping: whoever calls it frees it.
    void RemoveComponent(TComponent* AComponent) noexcept;
    // Takes a component made without owner into this owner's keeping.
    template <typename T> T* Own(std::unique_ptr<T> AComponent)
    {
        T* component = AComponent.get();
        adopt(std::unique_ptr<TComponent>(std::move(AComponent)));
        return component;
    }

    // Called once after a component's stored settings have been read by a loader; a component
    // created at run time never sees it.
    virtual void Loaded() {}

protected:
    // Frees the owned components, newest first (they may refer to older siblings). The base
    // destructor does it too, but a derived class whose children refer back to it (a connection
    // and its transactions) calls it first in its own destructor, while it is still whole.
    void DestroyComponents() noexcept;
    // Frees one owned component now rather than with its owner; nothing for one not owned here.
    void FreeComponent(TComponent* AComponent) noexcept;

private:
    using TOwned = std::vector<std::unique_ptr<TComponent>>;
    void adopt(std::unique_ptr<TComponent> AComponent);
    // Searched newest first: the components freed early are usually the newest.
    TOwned::iterator findComponent(const TComponent* AComponent) noexcept;

    TComponent* FOwner = nullptr;
    TOwned FComponents;
    std::string FName;
};

} // namespace kovra::platform
