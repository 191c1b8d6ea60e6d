#pragma once
// Managed state: one value per type, registered before the event loop starts
// and alive until the process ends.
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace vantorel {

struct StateRegistry {
  std::unordered_map<std::type_index, std::shared_ptr<void>> values;

  template <class T>
  void manage(std::shared_ptr<T> value) {
    values.emplace(std::type_index(typeid(T)), std::move(value));
  }

  template <class T>
  T& get() const {
    auto found = values.find(std::type_index(typeid(T)));
    if (found == values.end()) std::abort();  // every state is registered at start-up
    return *static_cast<T*>(found->second.get());
  }
};

}  // namespace vantorel
