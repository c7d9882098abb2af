#pragma once
// Fault injection into the library storage for tests.

#include "services/library_storage_io/library_storage.h"

#include <functional>
#include <optional>
#include <utility>

namespace korvelin {

class LibraryStorageTestAccess {
public:
    using Hook = std::function<std::optional<QString>(LibraryStorage::Step step, const QString& path)>;

    // Called before each step of a write; a returned reason fails the step with it.
    static void beforeStep(LibraryStorage& storage, Hook hook) { storage.m_failStep = std::move(hook); }
};

} // namespace korvelin
