/*
 * Turns run errors into the first part of the text the user reads. A removal error maps its code
 * to a fixed sentence, and a platform error is passed through with its own text.
 */
#include "UninstallError.h"

namespace varnel::uninstaller {

QString UninstallError::errorDescription() const
{
    switch (code_) {
    // The two codes that carry text put it on its own line after the heading.
    case Code::preparationFailed: return QStringLiteral("Varnel could not safely prepare for removal:\n") + payload_;
    case Code::authorizedRemovalFailed: return QStringLiteral("The authorized removal failed:\n") + payload_;
    case Code::varnelNotFound:
        return QStringLiteral("Varnel.app could not be found. Run this uninstaller from inside Varnel.app.");
    case Code::invalidVarnelApplication: return QStringLiteral("The selected app is not a valid copy of Varnel.");
    case Code::preparationTimedOut:
        return QStringLiteral("Varnel did not finish disabling its protections. Nothing was deleted.");
    }
    // Reached only for a code value outside the listed enumerators.
    return {};
}

QString describe(const RunError& error)
{
    if (const auto* uninstallError = std::get_if<UninstallError>(&error)) {
        return uninstallError->errorDescription();
    }
    // Anything other than an UninstallError in the variant is a PlatformError.
    return std::get<PlatformError>(error).description;
}

}  // namespace varnel::uninstaller
