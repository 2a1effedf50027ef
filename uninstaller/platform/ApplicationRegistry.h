#pragma once

#include <QString>
#include <optional>

namespace varnel::uninstaller {

// The system's register of installed applications, asked by bundle identifier.
class ApplicationRegistry {
public:
    virtual ~ApplicationRegistry() = default;

    // The bundle path of an installed application with exactly this
    // identifier, or nothing.
    virtual std::optional<QString> urlForApplication(const QString& bundleIdentifier) const = 0;
};

}  // namespace varnel::uninstaller
