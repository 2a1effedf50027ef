#pragma once

#include <QString>
#include <variant>

namespace varnel::uninstaller {

// The errors the removal run raises itself. The description is what the user
// reads as the first part of the failure message.
class UninstallError {
public:
    enum class Code {
        preparationFailed,
        authorizedRemovalFailed,
        varnelNotFound,
        invalidVarnelApplication,
        preparationTimedOut,
    };

    static UninstallError preparationFailed(QString text) { return {Code::preparationFailed, std::move(text)}; }
    static UninstallError authorizedRemovalFailed(QString text)
    {
        return {Code::authorizedRemovalFailed, std::move(text)};
    }
    static UninstallError varnelNotFound() { return {Code::varnelNotFound, {}}; }
    static UninstallError invalidVarnelApplication() { return {Code::invalidVarnelApplication, {}}; }
    static UninstallError preparationTimedOut() { return {Code::preparationTimedOut, {}}; }

    Code code() const { return code_; }
    // The text carried by preparationFailed and authorizedRemovalFailed; empty for the others.
    const QString& payload() const { return payload_; }
    QString errorDescription() const;

    bool operator==(const UninstallError&) const = default;

private:
    UninstallError(Code code, QString payload) : code_(code), payload_(std::move(payload)) {}

    Code code_;
    QString payload_;
};

// An error of the platform (a launcher or a script runner that could not
// start), passed through with its own text.
struct PlatformError {
    QString description;
    bool operator==(const PlatformError&) const = default;
};

using RunError = std::variant<UninstallError, PlatformError>;

// The text a run error is shown with.
QString describe(const RunError& error);

}  // namespace varnel::uninstaller
