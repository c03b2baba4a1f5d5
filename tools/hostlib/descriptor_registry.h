// The module calls its host back through one plain function that carries no context but the
// instance's descriptor, so a host finds its own record of the instance by descriptor.
#pragma once

#include <unordered_map>

#include "se_sdk/se_abi.h"

namespace host {

template <typename Instance>
class DescriptorRegistry {
public:
    // Registers `instance` for `descriptor`, replacing an earlier registration. False when
    // there was one: main handed out a descriptor that is still in use.
    bool Add(const ModuleDescriptor* descriptor, Instance* instance) {
        return by_descriptor_.insert_or_assign(descriptor, instance).second;
    }
    // Forgets `descriptor` if it is still registered for `instance` (and not for a later
    // instance that was handed the same descriptor).
    void Remove(const ModuleDescriptor* descriptor, const Instance* instance) {
        const auto found = by_descriptor_.find(descriptor);
        if (found != by_descriptor_.end() && found->second == instance) {
            by_descriptor_.erase(found);
        }
    }
    // The instance of `descriptor`, or null when none is registered.
    Instance* Find(const ModuleDescriptor* descriptor) const {
        const auto found = by_descriptor_.find(descriptor);
        return found != by_descriptor_.end() ? found->second : nullptr;
    }
    size_t Size() const { return by_descriptor_.size(); }

private:
    std::unordered_map<const ModuleDescriptor*, Instance*> by_descriptor_;
};

}  // namespace host
