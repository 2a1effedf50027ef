/*
 * Checks each UninstallError factory's user-facing text, both through errorDescription and through
 * describe on a RunError that holds it. Also checks that a PlatformError inside a RunError is
 * described by its own text with nothing added. The two factories that take a message put it on
 * its own line after a fixed lead-in.
 */
#include "engine/UninstallError.h"

#include <gtest/gtest.h>

using namespace varnel::uninstaller;

TEST(UninstallErrorTest, EachErrorHasItsReadableDescription)
{
    const struct {
        UninstallError error;
        const char* description;
    } cases[] = {
        {UninstallError::preparationFailed(QStringLiteral("Filter still on")),
         "Varnel could not safely prepare for removal:\nFilter still on"},
        {UninstallError::authorizedRemovalFailed(QStringLiteral("Not authorized")),
         "The authorized removal failed:\nNot authorized"},
        {UninstallError::varnelNotFound(),
         "Varnel.app could not be found. Run this uninstaller from inside Varnel.app."},
        {UninstallError::invalidVarnelApplication(), "The selected app is not a valid copy of Varnel."},
        {UninstallError::preparationTimedOut(),
         "Varnel did not finish disabling its protections. Nothing was deleted."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription().toStdString(), c.description);
        EXPECT_EQ(describe(RunError{c.error}).toStdString(), c.description);
    }
}

TEST(UninstallErrorTest, PlatformErrorsKeepTheirOwnText)
{
    EXPECT_EQ(describe(RunError{PlatformError{QStringLiteral("pkexec could not be started")}}),
              QStringLiteral("pkexec could not be started"));
}
